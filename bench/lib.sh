# shellcheck shell=bash
# Shared by the benchmark scripts: source it.

# Median, min and max of the numbers on stdin.
stats() { sort -n | awk '{v[NR]=$1} END {m = NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%d %d %d\n", m, v[1], v[NR]}'; }

# median_cpu TOOL: median, min and max CPU ms (user + system) of the
# tool's runs, from the "... USER SYSTEM ..." lines /usr/bin/time left in
# $times/TOOL.ROUND (the first field the peak KiB).
median_cpu() { cat "$times/$1".[0-9]* | awk '{printf "%d\n", ($2 + $3) * 1000}' | stats; }

# time_rounds ROUNDS TIMES BEFORE RUN TOOL...
# Runs every tool ROUNDS times, interleaved, the order rotated by one tool
# each round, so that drifts of the machine fall on all tools alike. For
# each run, "BEFORE TOOL" (untimed: clearing the output, syncing) and then
# "RUN TOOL ROUND" (timed); the wall time in ms goes on a line of TIMES/TOOL.ms.
time_rounds() {
  local rounds=$1 times=$2 before=$3 run=$4
  shift 4
  local tools=("$@") round i tool start end
  for round in $(seq "$rounds"); do
    for i in "${!tools[@]}"; do
      tool=${tools[$(((i + round) % ${#tools[@]}))]}
      "$before" "$tool"
      start=$(date +%s%N)
      "$run" "$tool" "$round"
      end=$(date +%s%N)
      echo $(((end - start) / 1000000)) >>"$times/$tool.ms"
    done
  done
}

# build_baseline ROOT COMMIT DIR: varnox as it was at COMMIT, built once
# into DIR/build from a copy of its tree (no worktree is added), again when
# COMMIT changes. Prints the program's path.
build_baseline() {
  local root=$1 commit=$2 dir=$3
  if [ ! -x "$dir/build/varnox" ] || [ "$(cat "$dir/stamp" 2>/dev/null)" != "$commit" ]; then
    rm -rf "$dir" && mkdir -p "$dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DVARNOX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir/build" -j "$(nproc)" --target varnox >/dev/null
    echo "$commit" >"$dir/stamp"
  fi
  echo "$dir/build/varnox"
}
