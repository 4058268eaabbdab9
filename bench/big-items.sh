#!/usr/bin/env bash
# Big items: one item per archive, extracted to tmpfs, against 0.7.0 and
# the floor, rounds interleaved; then how its stream decodes when split.
#
#   bench/big-items.sh [--rounds N] [--work DIR]
#
# Items, each 1 GiB unpacked: "real" (this machine's files concatenated,
# bench/make-big-corpus.sh, zlib level 6), "zeros" (level 6), "random"
# (stored blocks) and "fixed" (the real content, fixed Huffman codes
# only, level 6). Tools: tar-floor (tar -xf of an uncompressed tar: merely
# writing the file), varnox-prev (built from $VARNOX_BENCH_BASELINE,
# default the last 0.7.0 commit), varnox (default threads), varnox-t8
# (--threads=8), each of prev and varnox pinned to one core
# (taskset -c 0), and the gzip peers, the single-stream decoders users
# reach for, on a gzip file of the same content (gzip -6; none for the
# fixed item, which gzip can't make): gzip -dc, pigz -dc and igzip -dc
# (ISA-L's own tool), each writing the file. Prints per item: median wall
# ms, min-max, ratio to prev, median CPU ms, peak resident KiB.
#
# Then split_ways decodes the real item's stream in memory, output thrown
# away: the streaming inflater against the split decoder with 0, 1, 2 and
# 3 helpers, with the work, the owner's serial part and the model for 8
# and 16 cores (see bench/split_ways.cpp).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rounds=5
work=/tmp/varnox-big-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: bench/big-items.sh [--rounds N] [--work DIR]" >&2; exit 2 ;;
  esac
done
"$root/scripts/install-deps.sh" bench
build=${VARNOX_BUILD_DIR:-$root/build}
baseline=${VARNOX_BENCH_BASELINE:-acdc087}
mkdir -p "$work"
out=/dev/shm/varnox-big-bench-out

# The baseline, from the repository's history, built again when it changes
# (a copy of its tree, so that no worktree is left in the repository).
if [ ! -x "$work/prev-build/varnox" ] || [ "$(cat "$work/prev.stamp" 2>/dev/null)" != "$baseline" ]; then
  rm -rf "$work/prev-src" "$work/prev-build"
  mkdir -p "$work/prev-src"
  git -C "$root" archive "$baseline" | tar -x -C "$work/prev-src"
  cmake -S "$work/prev-src" -B "$work/prev-build" -DCMAKE_BUILD_TYPE=Release -DVARNOX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/prev-build" -j "$(nproc)" --target varnox >/dev/null
  echo "$baseline" >"$work/prev.stamp"
fi

# One archive, one tar, per item.
make_item() {  # name, then how the content file is made
  local name=$1
  shift
  [ -f "$work/$name.idx" ] && return 0
  rm -rf "$work/$name"
  mkdir -p "$work/$name/big"
  "$@" >"$work/$name/big/content.bin"
  if [ "$name" = fixed ]; then
    "$build/tools/varnox-pack" -6 --fixed "$work/$name" "$work/$name.idx" >/dev/null
  else
    "$build/tools/varnox-pack" -6 "$work/$name" "$work/$name.idx" >/dev/null
  fi
  tar -cf "$work/$name.tar" -C "$work/$name" .
}
# The gzip peers' input: the same content, gzip -6.
make_gzip() {  # name
  [ -f "$work/$1.gz" ] || gzip -6 -c "$work/$1/big/content.bin" >"$work/$1.gz"
}
[ -f "$work/real-source/big/content.bin" ] || "$root/bench/make-big-corpus.sh" "$work/real-source" 1024 >/dev/null
make_item real cat "$work/real-source/big/content.bin"
make_item zeros head -c 1073741824 /dev/zero
make_item random head -c 1073741824 /dev/urandom
make_item fixed cat "$work/real-source/big/content.bin"
for name in real zeros random; do make_gzip "$name"; done

extract() {  # tool, item
  local with=() tool=$1
  case "$tool" in *-1core) with=(taskset -c 0); tool=${tool%-1core} ;; esac
  case "$tool" in
    tar-floor) mkdir -p "$out" && "${with[@]}" tar -xf "$work/$2.tar" -C "$out" ;;
    varnox-prev) "${with[@]}" "$work/prev-build/varnox" "$work/$2.idx" "$out" >/dev/null ;;
    varnox) "${with[@]}" "$build/varnox" "$work/$2.idx" "$out" >/dev/null ;;
    varnox-t8) "${with[@]}" "$build/varnox" --threads=8 "$work/$2.idx" "$out" >/dev/null ;;
    gzip | pigz | igzip) mkdir -p "$out/big" && "$tool" -dc "$work/$2.gz" >"$out/big/content.bin" ;;
  esac
}
for item in real zeros random fixed; do
  tools=(tar-floor varnox-prev varnox varnox-t8 varnox-prev-1core varnox-1core)
  [ "$item" = fixed ] || tools+=(gzip pigz igzip)
  times=$(mktemp -d)
  before() { rm -rf "$out"; }
  run() {
    /usr/bin/time -f "%M %U %S" -o "$times/$1.$2" bash -c "$(declare -f extract); work='$work' build='$build' out='$out' extract '$1' '$item'"
    cmp -s "$out/big/content.bin" "$work/$([ "$item" = fixed ] && echo real-source || echo "$item")/big/content.bin" ||
      { echo "big-items: $1 wrote other bytes for $item" >&2; exit 1; }
  }
  time_rounds "$rounds" "$times" before run "${tools[@]}"
  read -r prev _ _ < <(stats <"$times/varnox-prev.ms")
  read -r prev1 _ _ < <(stats <"$times/varnox-prev-1core.ms")
  echo
  echo "### $item, 1 GiB, output on tmpfs, $rounds rounds"
  echo
  echo "| tool | median ms | min-max | / varnox-prev | CPU ms | peak KiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  for tool in "${tools[@]}"; do
    read -r med lo hi < <(stats <"$times/$tool.ms")
    read -r cpu _ _ < <(median_cpu "$tool")
    peak=$(cat "$times/$tool".[0-9]* | awk '$1 > m {m = $1} END {print m}')
    base=$prev
    case "$tool" in *-1core) base=$prev1 ;; esac
    awk -v t="$tool" -v m="$med" -v l="$lo" -v h="$hi" -v b="$base" -v c="$cpu" -v p="$peak" \
      'BEGIN {printf "| %s | %d | %d-%d | %.2fx | %d | %d |\n", t, m, l, h, m / b, c, p}'
  done
  rm -rf "$times" "$out"
done

# The real item's stream alone, decoded in memory.
[ -f "$work/real.zz" ] || python3 -c "import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], 'rb').read(), 6))" \
  "$work/real-source/big/content.bin" >"$work/real.zz"
echo
echo "### the real item's stream decoded in memory, output thrown away ($rounds rounds)"
echo
"$build/tools/split_ways" "$work/real.zz" "$rounds" 0 1 2 3
