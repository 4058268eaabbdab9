#!/usr/bin/env bash
# varnox.exe under Wine, output on tmpfs: the libdeflate build with its
# default threads against a zlib build of the same source run with
# --threads=1, with the Linux build beside them and what Wine itself adds
# (starting varnox.exe with nothing to do). Two corpora: "bench", the real
# files of bench/run.sh, and "large", those of its files over 1 MiB, where
# Wine's cost per file (about 2 ms: a few dozen requests to the Wine
# server, and a directory scan for names that differ only in case) no
# longer hides the decoder.
#
#   bench/run-windows.sh [--rounds N] [--work DIR]
#
# Uses the corpus and archive bench/run.sh made in the same work folder
# (run that first, or this makes them).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rounds=5
work=/tmp/varnox-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: bench/run-windows.sh [--rounds N] [--work DIR]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh" bench
"$root/scripts/install-deps.sh" wine
"$root/scripts/build.sh" >/dev/null
build=${VARNOX_BUILD_DIR:-$root/build}
exe_libdeflate=$work/windows-libdeflate
exe_zlib=$work/windows-zlib
VARNOX_WINDOWS_BUILD_DIR=$exe_libdeflate "$root/scripts/build-windows.sh" >/dev/null
VARNOX_WINDOWS_BUILD_DIR=$exe_zlib "$root/scripts/build-windows.sh" -DVARNOX_DECODER=zlib >/dev/null

if [ ! -f "$work/bench.idx" ]; then
  "$root/bench/make-corpus.sh" "$work/bench" 400
  "$build/tools/varnox-pack" -6 "$work/bench" "$work/bench.idx"
fi
if [ ! -f "$work/large.idx" ] || [ "$work/large.idx" -ot "$work/bench.idx" ]; then
  rm -rf "$work/large"
  mkdir -p "$work/large"
  (cd "$work/bench" && find . -type f -size +1024k -print0 | xargs -0 -I{} cp --parents --preserve=timestamps {} "$work/large/")
  "$build/tools/varnox-pack" -6 "$work/large" "$work/large.idx" >/dev/null
fi

export WINEPREFIX=$work/wine-prefix
mkdir -p "$WINEPREFIX"
wineserver=/usr/lib/wine/wineserver
"$wineserver" -p || true
trap '"$wineserver" -k || true' EXIT
wine() { "$root/tests/wine-launcher.sh" "$@"; }
wine "$exe_libdeflate/varnox.exe" >/dev/null 2>&1 || true  # makes the prefix

tools=(linux exe-libdeflate exe-zlib-t1 wine-start)
out=/dev/shm/varnox-bench-windows-out
extract() {  # tool, corpus
  case "$1" in
    linux) "$build/varnox" "$work/$2.idx" "$out" >/dev/null ;;
    exe-libdeflate) wine "$exe_libdeflate/varnox.exe" "$work/$2.idx" "$out" >/dev/null ;;
    exe-zlib-t1) wine "$exe_zlib/varnox.exe" --threads=1 "$work/$2.idx" "$out" >/dev/null ;;
    wine-start) wine "$exe_libdeflate/varnox.exe" --version >/dev/null ;;
  esac
}
clear_output() { rm -rf "$out"; }
timed_extract() { extract "$1" "$corpus"; }  # tool, round

echo "machine: $(nproc) cores, $(sed -n 's/model name\s*: //p' /proc/cpuinfo | head -1), $(uname -r); $(wine --version 2>/dev/null)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $rounds rounds"
for corpus in bench large; do
  # Windows names are case-insensitive: of corpus files whose paths differ
  # only in case (index.html, Index.html) the last one written stays, so
  # those paths are left out of the check for the Windows programs.
  collisions=$work/$corpus.case-collisions
  (cd "$work/$corpus" && find . -type f | tr '[:upper:]' '[:lower:]' | sort | uniq -d | sed 's|^\./||') >"$collisions"
  for tool in linux exe-libdeflate exe-zlib-t1; do
    rm -rf "$out"
    extract "$tool" "$corpus"
    differences=$(diff -rq "$work/$corpus" "$out" | sed -E 's|^Only in (.*): (.*)$|Only in \1/\2|' || true)
    if [ "$tool" != linux ] && [ -s "$collisions" ]; then
      differences=$(grep -v -i -F -f "$collisions" <<<"$differences" || true)
    fi
    if [ -n "$differences" ]; then
      echo "$tool: output of $corpus differs from the corpus:" >&2
      head -5 <<<"$differences" >&2
      exit 1
    fi
  done
  times=$work/times-windows-$corpus
  rm -rf "$times"
  mkdir -p "$times"
  time_rounds "$rounds" "$times" clear_output timed_extract "${tools[@]}"
  rm -rf "$out"
  read -r zlib_median _ _ < <(stats <"$times/exe-zlib-t1.ms")
  read -r linux_median _ _ < <(stats <"$times/linux.ms")
  echo
  echo "### $corpus: $(find "$work/$corpus" -type f | wc -l) files, $(du -s --apparent-size --block-size=1M "$work/$corpus" | cut -f1) MiB"
  echo
  echo "| run | median ms | min-max ms | zlib --threads=1 .exe / run | run / Linux |"
  echo "|---|---:|---:|---:|---:|"
  for tool in "${tools[@]}"; do
    read -r median low high < <(stats <"$times/$tool.ms")
    awk -v t="$tool" -v m="$median" -v l="$low" -v h="$high" -v z="$zlib_median" -v x="$linux_median" \
      'BEGIN {printf "| %s | %d | %d-%d | %.2fx | %.2fx |\n", t, m, l, h, z / m, m / x}'
  done
done
