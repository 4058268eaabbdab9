#!/usr/bin/env bash
# Extraction benchmark: varnox against the extractors users would pick
# instead and against its own one-thread predecessor, on two corpora, with
# the output on disk and on tmpfs; then, with every close of a written file
# made slow, how far its threads overlap those waits.
#
#   bench/run.sh [--rounds N] [--corpus-mb N] [--work DIR] [--fresh] [--only bench|tiny|big|close|quiet|again]
#
# --only runs one part: a corpus ("bench", "tiny" or "big"), the
# close-latency run ("close"), the quiet run ("quiet") or the run over
# earlier output ("again"); without it, the first four.
#
# Corpora: "bench", real files of this machine (bench/make-corpus.sh, 400 MB
# by default), "tiny", 40,000 files of 0 to 4 KiB of text in about
# 2,000 folders (bench/make-tiny-corpus.sh), and "big", one file of 1 GiB
# of this machine's files concatenated (bench/make-big-corpus.sh). Each is
# packed with varnox-pack (zlib level 6), zipped (zip -r -6) and tarred
# (uncompressed).
#
# Tools, interleaved over N rounds (their order rotated each round), with
# the output folder removed and the disks synced before each run:
#   tar-floor    tar -xf of the plain tar: writing the files, no decoding
#   unzip, bsdtar, 7z   on the zip
#   varnox-prev  varnox built from $VARNOX_BENCH_BASELINE (default: the
#                last commit before large items streamed)
#   varnox       varnox as built, default threads
#   varnox-tN    --threads=N, for each N in $VARNOX_BENCH_THREADS (default "1 2")
# Every tool's output is checked against the corpus byte for byte first.
# Prints, per corpus and place: median wall time, min-max, the ratio to the
# floor and to varnox-prev, median CPU time (user + system), median minor
# page faults, and the peak resident memory of all rounds.
#
# One core: on tmpfs, tar-floor, varnox and varnox-t2 also run under
# "taskset -c 0", interleaved with the rest, for a table of one-core against
# two-core time and, from those, an estimate of varnox's time on 8 cores
# (see one_core_report).
#
# Close latency: a third corpus, "close", of 3,000 files made like "tiny",
# extracted to tmpfs with bench/close_delay.c preloaded, which sleeps
# $VARNOX_CLOSE_DELAY_US microseconds (default 1000) in each close of a
# written file. A program that closes its files one after another cannot
# take less than files x delay, the serial close time; one that closes
# them from several threads at once can. Tools, interleaved over N rounds:
# tar-floor, varnox --threads=1, varnox (default), --threads=2, 8 and 16,
# all under the preload. Prints median wall time, min-max, the serial
# close time, serial / wall (above 1: the closes overlapped) and CPU time.
#
# Quiet (--only quiet): the tiny corpus extracted to tmpfs by varnox
# (default threads) with its lines going to a pipe (read by cat) and to a
# terminal (a pseudo-terminal that "script -q" reads, as a terminal
# emulator would, though it draws nothing), each without and with
# --quiet, interleaved over N rounds. Prints median wall time, min-max,
# CPU time (script's and cat's included) and without / with --quiet.
#
# Again (--only again): the bench and tiny corpora extracted by
# varnox-prev and varnox, default threads, each over its own earlier
# output on disk and on tmpfs, so that every file replaces one, as a
# modder re-extracting an archive meets it; interleaved over N rounds, the
# disks synced before each. Prints median wall time, min-max, prev / tool
# and CPU time; the output is checked against the corpus after the rounds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rounds=5
corpus_mb=400
work=/tmp/varnox-bench
fresh=0
only=""
usage() { echo "usage: bench/run.sh [--rounds N] [--corpus-mb N] [--work DIR] [--fresh] [--only bench|tiny|big|close|quiet|again]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --corpus-mb) corpus_mb=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --only) only=$2; shift 2 ;;
    *) usage ;;
  esac
done
case "$only" in
  '' | bench | tiny | big | close | quiet | again) ;;
  *) usage ;;
esac
baseline=${VARNOX_BENCH_BASELINE:-a393883}
threads=${VARNOX_BENCH_THREADS:-1 2}
for n in $threads; do
  case "$n" in
    '' | *[!0-9]* | 0*) echo "bench/run.sh: VARNOX_BENCH_THREADS holds '$n', not a thread count" >&2; exit 2 ;;
  esac
done
close_delay_us=${VARNOX_CLOSE_DELAY_US:-1000}
case "$close_delay_us" in
  '' | *[!0-9]*) echo "bench/run.sh: VARNOX_CLOSE_DELAY_US holds '$close_delay_us', not microseconds" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh" bench
"$root/scripts/build.sh" >/dev/null
build=${VARNOX_BUILD_DIR:-$root/build}
mkdir -p "$work"

# The baseline, from the repository's history.
if [ "$only" != close ] && [ "$only" != quiet ] && [ "$(cat "$work/prev.stamp" 2>/dev/null)" != "$baseline" ]; then
  rm -rf "$work/prev-src" "$work/prev-build"
  mkdir -p "$work/prev-src"
  git -C "$root" archive "$baseline" | tar -x -C "$work/prev-src"
  cmake -S "$work/prev-src" -B "$work/prev-build" -DCMAKE_BUILD_TYPE=Release -DVARNOX_BUILD_TESTS=OFF \
    -DVARNOX_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$work/prev-build" -j "$(nproc)" >/dev/null
  echo "$baseline" >"$work/prev.stamp"
fi

# corpus name, maker command
prepare() {
  local name=$1 stamp=$2
  shift 2
  if [ $fresh = 1 ] || [ "$(cat "$work/$name.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -f "$work/$name.stamp" "$work/$name".*
    "$@"
    "$build/tools/varnox-pack" -6 "$work/$name" "$work/$name.idx" | tee "$work/$name.pack.log"
    (cd "$work/$name" && zip -r -6 -q "$work/$name.zip" .)
    tar -cf "$work/$name.tar" -C "$work/$name" .
    echo "$stamp" >"$work/$name.stamp"
  fi
}
corpora=()
if [ "$only" = "" ] || [ "$only" = bench ]; then
  prepare bench "$corpus_mb" "$root/bench/make-corpus.sh" "$work/bench" "$corpus_mb"
  corpora+=(bench)
fi
if [ "$only" = "" ] || [ "$only" = tiny ]; then
  prepare tiny 40000 "$root/bench/make-tiny-corpus.sh" "$work/tiny" 40000
  corpora+=(tiny)
fi
if [ "$only" = again ]; then
  prepare bench "$corpus_mb" "$root/bench/make-corpus.sh" "$work/bench" "$corpus_mb"
fi
if [ "$only" = quiet ] || [ "$only" = again ]; then
  prepare tiny 40000 "$root/bench/make-tiny-corpus.sh" "$work/tiny" 40000
fi
if [ "$only" = "" ] || [ "$only" = big ]; then
  prepare big 1024 "$root/bench/make-big-corpus.sh" "$work/big" 1024
  corpora+=(big)
fi
if [ "$only" = "" ] || [ "$only" = close ]; then
  prepare close 3000 "$root/bench/make-tiny-corpus.sh" "$work/close" 3000
  # Built here, for this machine's libc; never part of varnox.
  cc -shared -fPIC -O2 -Wall -o "$work/close_delay.so" "$root/bench/close_delay.c" -ldl
fi

tools=(tar-floor unzip bsdtar 7z varnox-prev varnox)
for n in $threads; do tools+=("varnox-t$n"); done
# A tool name ending in -slowclose runs that tool with close_delay.so
# preloaded into it alone, not into the shell and time that measure it;
# one ending in -1core runs it on the first processor only.
extract() {  # tool, corpus, output folder
  local c=$work/$2 tool=$1 with=()
  case "$tool" in
    *-1core) with=(taskset -c 0); tool=${tool%-1core} ;;
    *-slowclose)
      with=(env "LD_PRELOAD=$work/close_delay.so" "VARNOX_CLOSE_DELAY_US=$close_delay_us")
      tool=${tool%-slowclose} ;;
  esac
  case "$tool" in
    tar-floor) mkdir -p "$3" && "${with[@]}" tar -xf "$c.tar" -C "$3" ;;
    unzip) "${with[@]}" unzip -q "$c.zip" -d "$3" ;;
    bsdtar) mkdir -p "$3" && "${with[@]}" bsdtar -xf "$c.zip" -C "$3" ;;
    7z) "${with[@]}" 7z x -y -bd "-o$3" "$c.zip" >/dev/null ;;
    varnox-prev) "${with[@]}" "$work/prev-build/varnox" "$c.idx" "$3" >/dev/null ;;
    varnox) "${with[@]}" "$build/varnox" "$c.idx" "$3" >/dev/null ;;
    varnox-t*) "${with[@]}" "$build/varnox" --threads="${tool#varnox-t}" "$c.idx" "$3" >/dev/null ;;
    pipe) "$build/varnox" "$c.idx" "$3" | cat >/dev/null ;;
    pipe-quiet) "$build/varnox" --quiet "$c.idx" "$3" | cat >/dev/null ;;
    terminal) script -qec "'$build/varnox' '$c.idx' '$3'" /dev/null >/dev/null ;;
    terminal-quiet) script -qec "'$build/varnox' --quiet '$c.idx' '$3'" /dev/null >/dev/null ;;
    *) echo "bench/run.sh: no tool $1" >&2; return 2 ;;
  esac
}

clear_output() { rm -rf "$out"; sync; }
timed_extract() {  # tool, round; peak KiB, user s, system s, minor faults go to $times/TOOL.ROUND
  /usr/bin/time -f "%M %U %S %R" -o "$times/$1.$2" \
    bash -c "$(declare -f extract); work='$work' build='$build' close_delay_us='$close_delay_us' extract '$1' '$corpus' '$out'"
}

# The tools timed on one core beside their usual run. Default varnox sizes
# its thread pool by the processors it may run on, so pinned to one it
# starts as few workers as it can, not the two-core count.
one_core_tools=(tar-floor varnox varnox-t2)

# Prints the one-core table of $corpus from $times, then the 8-core estimate.
one_core_report() {
  local tool c1 w2 cpu1 cpu2 floor
  read -r floor _ _ < <(stats <"$times/tar-floor.ms")
  echo
  echo "### $corpus, output on tmpfs, one core (taskset -c 0) against two"
  echo
  echo "| tool | 1-core median ms | 2-core median ms | 1-core / 2-core | CPU ms 1-core | CPU ms 2-core |"
  echo "|---|---:|---:|---:|---:|---:|"
  for tool in "${one_core_tools[@]}"; do
    read -r c1 _ _ < <(stats <"$times/$tool-1core.ms")
    read -r w2 _ _ < <(stats <"$times/$tool.ms")
    read -r cpu1 _ _ < <(median_cpu "$tool-1core")
    read -r cpu2 _ _ < <(median_cpu "$tool")
    awk -v t="$tool" -v a="$c1" -v b="$w2" -v p="$cpu1" -v q="$cpu2" \
      'BEGIN {printf "| %s | %d | %d | %.2fx | %d | %d |\n", t, a, b, a / b, p, q}'
  done
  # The estimate splits the wall time into a serial part s, which more
  # cores do not shorten, and a part p that spreads evenly over them:
  # W(n) = s + p / n. On one core everything runs one piece after another,
  # so C1 = W(1) = s + p (about all the CPU work); on two, W2 = s + p / 2.
  # Hence s = 2 W2 - C1 and p = C1 - s, and W8 = s + (C1 - s) / 8.
  # s is held between 0 and C1: a two-core run faster than half the
  # one-core one (noise, or switching that only one core pays for) would
  # make it negative, one slower than the one-core run larger than C1.
  # It assumes the program keeps 8 cores busy with p. The default's pool
  # grows with the cores; --threads=2 runs 3 threads at most, so its row
  # says what the same work could give spread out, not what that
  # configuration would do. The floor is tar's two-core time: tar is one
  # thread, so more cores would not change it.
  echo
  echo "ESTIMATE for 8 cores, not a measurement: s = max(0, 2 W2 - C1), W8 = s + (C1 - s) / 8," \
    "C1 the 1-core and W2 the 2-core median; floor = tar-floor on 2 cores ($floor ms)"
  echo
  echo "| tool | C1 ms | W2 ms | serial s ms | estimated W8 ms | estimated W8 / floor | note |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  for tool in "${one_core_tools[@]}"; do
    [ "$tool" = tar-floor ] && continue
    read -r c1 _ _ < <(stats <"$times/$tool-1core.ms")
    read -r w2 _ _ < <(stats <"$times/$tool.ms")
    awk -v t="$tool" -v c1="$c1" -v w2="$w2" -v f="$floor" 'BEGIN {
      s = 2 * w2 - c1; note = ""
      if (s < 0) { s = 0; note = "2 cores over twice as fast as 1: s taken as 0" }
      if (s > c1) { s = c1; note = "2 cores slower than 1: no gain from cores assumed" }
      w8 = s + (c1 - s) / 8
      printf "| %s | %d | %d | %d | %d | %.2fx | %s |\n", t, c1, w2, s, w8, w8 / f, note
    }'
  done
}

echo
echo "machine: $(nproc) cores, $(sed -n 's/model name\s*: //p' /proc/cpuinfo | head -1), $(uname -r)"
if [ "$only" = close ] || [ "$only" = quiet ]; then
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $rounds rounds"
else
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $rounds rounds; varnox-prev from ${baseline:0:12};" \
    "VARNOX_BENCH_THREADS=\"$threads\""
fi

for corpus in "${corpora[@]}"; do
  files=$(find "$work/$corpus" -type f | wc -l)
  folders=$(find "$work/$corpus" -mindepth 1 -type d | wc -l)
  corpus_bytes=$(du -s --apparent-size --block-size=1 "$work/$corpus" | cut -f1)
  echo
  echo "## corpus $corpus: $files files in $folders folders, $((corpus_bytes / 1048576)) MiB;" \
    "archive $(($(stat -c %s "$work/$corpus.dat") / 1048576)) MiB, zip $(($(stat -c %s "$work/$corpus.zip") / 1048576)) MiB"
  for place in "disk:/tmp/varnox-bench-out" "tmpfs:/dev/shm/varnox-bench-out"; do
    label=${place%%:*}
    out=${place#*:}
    times="$work/times-$corpus-$label"
    rm -rf "$out" "$times"
    mkdir -p "$times"
    timed=("${tools[@]}")
    if [ "$label" = tmpfs ]; then
      for tool in "${one_core_tools[@]}"; do
        case " ${timed[*]} " in *" $tool "*) ;; *) timed+=("$tool") ;; esac
        timed+=("$tool-1core")
      done
    fi
    # Check every tool's output once; this also warms the page cache.
    for tool in "${timed[@]}"; do
      extract "$tool" "$corpus" "$out"
      if ! diff -rq "$work/$corpus" "$out" >/dev/null; then
        echo "$tool: output of $corpus on $label differs from the corpus" >&2
        exit 1
      fi
      rm -rf "$out"
    done
    time_rounds "$rounds" "$times" clear_output timed_extract "${timed[@]}"
    rm -rf "$out"

    read -r floor_median _ _ < <(stats <"$times/tar-floor.ms")
    read -r prev_median _ _ < <(stats <"$times/varnox-prev.ms")
    echo
    echo "### $corpus, output on $label ($out)"
    echo
    echo "| tool | median ms | min-max ms | tool / floor | prev / tool | CPU ms | minor faults | peak MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    for tool in "${tools[@]}"; do
      read -r median low high < <(stats <"$times/$tool.ms")
      read -r cpu _ _ < <(median_cpu "$tool")
      read -r faults _ _ < <(cat "$times/$tool".[0-9]* | awk '{print $4}' | stats)
      peak=$(cat "$times/$tool".[0-9]* | awk '{print $1}' | sort -n | tail -1)
      awk -v t="$tool" -v m="$median" -v l="$low" -v h="$high" -v f="$floor_median" -v p="$prev_median" \
        -v c="$cpu" -v pf="$faults" -v pk="$peak" \
        'BEGIN {printf "| %s | %d | %d-%d | %.2fx | %.2fx | %d | %d | %.0f |\n", t, m, l, h, m / f, p / m, c, pf, pk / 1024}'
    done
    echo
    echo "memory bound (the largest item decoded whole, at most 10 MiB, + 64 MiB + 16 MiB): 90 MiB"
    if [ "$label" = tmpfs ]; then one_core_report; fi
  done
done

if [ "$only" = "" ] || [ "$only" = close ]; then
  corpus=close
  out=/dev/shm/varnox-bench-out
  times="$work/times-close-tmpfs"
  rm -rf "$out" "$times"
  mkdir -p "$times"
  files=$(find "$work/$corpus" -type f | wc -l)
  serial_ms=$((files * close_delay_us / 1000))
  close_tools=(tar-floor varnox-t1 varnox varnox-t2 varnox-t8 varnox-t16)
  slow_tools=()
  for tool in "${close_tools[@]}"; do slow_tools+=("$tool-slowclose"); done

  # Check every tool's output once. tar closes each file it writes with
  # close(), so under the preload it cannot finish in less than the serial
  # close time; if it does, the library is not delaying and the numbers
  # below would mean nothing.
  for tool in "${slow_tools[@]}"; do
    start=$(date +%s%N)
    extract "$tool" "$corpus" "$out"
    took=$((($(date +%s%N) - start) / 1000000))
    if ! diff -rq "$work/$corpus" "$out" >/dev/null; then
      echo "$tool: output of $corpus on tmpfs differs from the corpus" >&2
      exit 1
    fi
    rm -rf "$out"
    if [ "$tool" = tar-floor-slowclose ]; then
      tar_check_ms=$took
      if [ "$took" -lt "$serial_ms" ]; then
        echo "close_delay.so does not delay: tar wrote $files files in $took ms, under $serial_ms ms" >&2
        exit 1
      fi
    fi
  done
  time_rounds "$rounds" "$times" clear_output timed_extract "${slow_tools[@]}"
  rm -rf "$out"

  echo
  echo "## close latency: $files files (bench/make-tiny-corpus.sh), output on tmpfs ($out)," \
    "each close of a written file delayed $close_delay_us us by close_delay.so"
  echo
  echo "Serial close ms = files x delay, the least time for a program that closes its files one by one."
  echo "serial / wall above 1: closes overlapped. A sleep overshoots its delay a little, so one file"
  echo "after another shows somewhat under 1. Check run: tar took $tar_check_ms ms under close_delay.so."
  echo
  echo "| tool | median ms | min-max ms | serial close ms | serial / wall | CPU ms |"
  echo "|---|---:|---:|---:|---:|---:|"
  for tool in "${close_tools[@]}"; do
    read -r median low high < <(stats <"$times/$tool-slowclose.ms")
    read -r cpu _ _ < <(median_cpu "$tool-slowclose")
    awk -v t="$tool" -v m="$median" -v l="$low" -v h="$high" -v s="$serial_ms" -v c="$cpu" \
      'BEGIN {printf "| %s | %d | %d-%d | %d | %.2fx | %d |\n", t, m, l, h, s, s / m, c}'
  done
fi

if [ "$only" = quiet ]; then
  corpus=tiny
  out=/dev/shm/varnox-bench-out
  times="$work/times-quiet-tmpfs"
  rm -rf "$out" "$times"
  mkdir -p "$times"
  quiet_tools=(pipe pipe-quiet terminal terminal-quiet)
  # Check every way once: the same files, and a quiet run prints the total alone.
  for tool in "${quiet_tools[@]}"; do
    extract "$tool" "$corpus" "$out"
    if ! diff -rq "$work/$corpus" "$out" >/dev/null; then
      echo "$tool: output of $corpus on tmpfs differs from the corpus" >&2
      exit 1
    fi
    rm -rf "$out"
  done
  lines=$("$build/varnox" --quiet "$work/$corpus.idx" "$out" | wc -l)
  rm -rf "$out"
  if [ "$lines" -ne 1 ]; then
    echo "varnox --quiet printed $lines lines on $corpus, not the total alone" >&2
    exit 1
  fi
  time_rounds "$rounds" "$times" clear_output timed_extract "${quiet_tools[@]}"
  rm -rf "$out"

  files=$(find "$work/$corpus" -type f | wc -l)
  echo
  echo "## --quiet: $corpus corpus ($files files), output on tmpfs ($out), default threads"
  echo
  echo "| lines go to | without median ms | min-max | CPU ms | with --quiet median ms | min-max | CPU ms | without / with |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for sink in pipe terminal; do
    read -r m1 l1 h1 < <(stats <"$times/$sink.ms")
    read -r c1 _ _ < <(median_cpu "$sink")
    read -r m2 l2 h2 < <(stats <"$times/$sink-quiet.ms")
    read -r c2 _ _ < <(median_cpu "$sink-quiet")
    awk -v s="$sink" -v m1="$m1" -v l1="$l1" -v h1="$h1" -v c1="$c1" -v m2="$m2" -v l2="$l2" -v h2="$h2" -v c2="$c2" \
      'BEGIN {printf "| %s | %d | %d-%d | %d | %d | %d-%d | %d | %.2fx |\n", s, m1, l1, h1, c1, m2, l2, h2, c2, m1 / m2}'
  done
fi

if [ "$only" = again ]; then
  again_tools=(varnox-prev varnox)
  sync_only() { sync; }
  # Each tool extracts over its own output folder.
  timed_again() { local out="$out-$1"; timed_extract "$1" "$2"; }
  for corpus in bench tiny; do
    files=$(find "$work/$corpus" -type f | wc -l)
    for place in "disk:/tmp/varnox-bench-out" "tmpfs:/dev/shm/varnox-bench-out"; do
      label=${place%%:*}
      out=${place#*:}
      times="$work/times-again-$corpus-$label"
      rm -rf "$times"
      mkdir -p "$times"
      for tool in "${again_tools[@]}"; do
        rm -rf "$out-$tool"
        extract "$tool" "$corpus" "$out-$tool"
      done
      time_rounds "$rounds" "$times" sync_only timed_again "${again_tools[@]}"
      for tool in "${again_tools[@]}"; do
        if ! diff -rq "$work/$corpus" "$out-$tool" >/dev/null; then
          echo "$tool: output of $corpus on $label, extracted again, differs from the corpus" >&2
          exit 1
        fi
        rm -rf "$out-$tool"
      done
      read -r prev_median _ _ < <(stats <"$times/varnox-prev.ms")
      echo
      echo "## again: $corpus corpus ($files files) over its own earlier output on $label ($out), default threads"
      echo
      echo "| tool | median ms | min-max ms | prev / tool | CPU ms |"
      echo "|---|---:|---:|---:|---:|"
      for tool in "${again_tools[@]}"; do
        read -r median low high < <(stats <"$times/$tool.ms")
        read -r cpu _ _ < <(median_cpu "$tool")
        awk -v t="$tool" -v m="$median" -v l="$low" -v h="$high" -v p="$prev_median" -v c="$cpu" \
          'BEGIN {printf "| %s | %d | %d-%d | %.2fx | %d |\n", t, m, l, h, p / m, c}'
      done
    done
  done
fi
