#!/usr/bin/env bash
# Peak memory of many streamed items at once: 64 files of 12 MiB of
# sixteen letters (stored in about 7 MiB each, so each is read and written
# in pieces), extracted to tmpfs at 1 to 64 threads, by varnox as built and
# by a baseline build ($VARNOX_BENCH_BASELINE, default the commit before a
# streamed item's writer pieces came from the run's budget). Prints the
# peak resident memory of each run; the budget keeps it near 80 MiB
# whatever the thread count.
#   bench/streamed-memory.sh [--work DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=/tmp/varnox-bench-memory
[ "${1:-}" = --work ] && work=$2
baseline=${VARNOX_BENCH_BASELINE:-f7b959e}
"$root/scripts/build.sh" >/dev/null
build=${VARNOX_BUILD_DIR:-$root/build}
mkdir -p "$work"

prev=$(build_baseline "$root" "$baseline" "$work/prev-$baseline")

if [ ! -f "$work/pack.idx" ]; then
  mkdir -p "$work/src"
  python3 - "$work/src" <<'PY'
import os, sys
letters = b"abcdefghijklmnop"
table = bytes(letters[b & 15] for b in range(256))
for i in range(64):
    data = os.urandom(12 << 20).translate(table)
    with open(os.path.join(sys.argv[1], "f%02d.bin" % i), "wb") as f:
        f.write(data)
PY
  "$build/tools/varnox-pack" "$work/src" "$work/pack.idx" >/dev/null
fi

out=/dev/shm/varnox-bench-memory
printf '%-8s %12s %12s\n' threads "prev KiB" "new KiB"
for t in 1 8 16 32 64; do
  peaks=""
  for bin in "$prev" "$build/varnox"; do
    rm -rf "$out"
    /usr/bin/time -f %M -o "$work/rss" "$bin" --threads=$t "$work/pack.idx" "$out" >/dev/null
    peaks="$peaks $(cat "$work/rss")"
  done
  printf '%-8s %12s %12s\n' "$t" $peaks
done
rm -rf "$out"
