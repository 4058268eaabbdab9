#!/usr/bin/env bash
# What the lines and the reasons cost: varnox as built against a baseline
# build ($VARNOX_BENCH_BASELINE, default the commit before reasons were
# printed), on the tiny corpus (bench/make-tiny-corpus.sh), output on
# tmpfs, with standard output to a pipe, to a file and to a terminal
# (script(1)'s pseudo-terminal) where every file is written; and into a
# read-only folder, where every entry fails and each prints a reason.
#   bench/reasons.sh [--rounds N] [--files N] [--work DIR]
# Prints the median wall time of each, and the ratio to the baseline.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rounds=5
files=40000
work=/tmp/varnox-bench-reasons
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: bench/reasons.sh [--rounds N] [--files N] [--work DIR]" >&2; exit 2 ;;
  esac
done
baseline=${VARNOX_BENCH_BASELINE:-f7b959e}
"$root/scripts/build.sh" >/dev/null
build=${VARNOX_BUILD_DIR:-$root/build}
mkdir -p "$work"

prev=$(build_baseline "$root" "$baseline" "$work/prev-$baseline")

corpus=$work/tiny-$files
if [ ! -f "$corpus.idx" ]; then
  "$root/bench/make-tiny-corpus.sh" "$corpus" "$files"
  "$build/tools/varnox-pack" "$corpus" "$corpus.idx" >/dev/null
fi

out=/dev/shm/varnox-bench-reasons
ms() { date +%s%3N; }
# One run of one way; prints its milliseconds.
run_once() {
  local bin=$1 way=$2 start end
  rm -rf "$out" "$out-ro"
  sync
  start=$(ms)
  case "$way" in
    pipe) "$bin" "$corpus.idx" "$out" | cat >/dev/null ;;
    file) "$bin" "$corpus.idx" "$out" >"$work/lines.txt" ;;
    terminal) script -qec "$bin $corpus.idx $out" /dev/null >/dev/null ;;
    readonly)
      mkdir -m 555 "$out-ro"
      setpriv --reuid=65534 --regid=65534 --clear-groups "$bin" "$corpus.idx" "$out-ro" >/dev/null 2>"$work/reasons.txt" || true
      ;;
  esac
  end=$(ms)
  echo $((end - start))
}

chmod o+rx "$work" "$corpus.idx" "$corpus.dat" 2>/dev/null || true
declare -A times
for round in $(seq 1 "$rounds"); do
  for way in pipe file terminal readonly; do
    # The two builds in turn, their order swapped each round.
    if [ $((round % 2)) -eq 0 ]; then order="new prev"; else order="prev new"; fi
    for who in $order; do
      bin=$build/varnox
      [ "$who" = prev ] && bin=$prev
      times[$who-$way]="${times[$who-$way]:-} $(run_once "$bin" "$way")"
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-10s %10s %10s %7s\n' way "prev ms" "new ms" ratio
for way in pipe file terminal readonly; do
  p=$(echo "${times[prev-$way]}" | median)
  n=$(echo "${times[new-$way]}" | median)
  printf '%-10s %10s %10s %7s\n' "$way" "$p" "$n" "$(awk -v n="$n" -v p="$p" 'BEGIN { printf "%.2fx", n / p }')"
done
rm -rf "$out" "$out-ro"
