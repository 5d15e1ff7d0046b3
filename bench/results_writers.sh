#!/usr/bin/env bash
# The cost of the results file and the table on a large metric job: 99,999
# rows x 20 stimuli x 2 dimensions, the option set VM UM WM GM, no listing.
# Each program is run alternately without and with --results and --table
# (fresh output files every time), and the medians of the runs' CPU time
# (user + system) and wall time are compared: the ratio "with / without" is
# the figure, measured side by side in one run. The rows' text is made on
# threads of its own (one a file), beside the engine: the wall time is the figure, the CPU
# time (all threads) says what the files cost in all. Given a second program (say
# a build of an earlier commit), both are measured in the same rounds.
# The engine fits the rows on one thread a core (its default); THREADS=N in
# the environment gives it N (--threads N) in every run.
# usage: bench/results_writers.sh [OTHER_KORVAND [RUNS]]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
other=${1:-}
runs=${2:-7}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build-bench --target korvand >/dev/null
progs=("$root/build-bench/korvand")
[ -n "$other" ] && progs+=("$(realpath "$other")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The deck: a fixed pseudo-random configuration in [-1, 1]^2 and ratings 1..9.
awk 'BEGIN {
  srand(20261231); nrow = 99999; ncol = 20;
  printf "%-80s\r\n", "RESULTS WRITERS: 99999 ROWS, 20 POINTS, 2 DIM, VM UM WM GM";
  printf "%-80s\r\n", sprintf("%5d%5d%5d", nrow, ncol, 0);
  printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 2, 4, 0, 0, 1, 1, 1, 1, 0);
  printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 0, 0, 0, 0, 0, 0);
  printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 1, 2, 0, 0, 0, 0);
  printf "%-80s\r\n", "(2F10.5)";
  for (i = 1; i <= ncol; i++) printf "%-80s\r\n", sprintf("%10.5f%10.5f", 2 * rand() - 1, 2 * rand() - 1);
  printf "%-80s\r\n", "(20F3.0)";
  for (r = 1; r <= nrow; r++) {
    s = "";
    for (i = 1; i <= ncol; i++) s = s sprintf("%3d", 1 + int(9 * rand()));
    printf "%-80s\r\n", s;
  }
  printf "%-80s\r\n", "VM  UM  WM  GM";
}' > "$work/job.dat"

# One run; appends "cpu_seconds wall_seconds" to the file $1.
run() {
  local out=$1 prog=$2
  shift 2
  rm -f "$work/r.json" "$work/t.csv"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%U %S" -o "$work/time" "$prog" ${THREADS:+--threads "$THREADS"} -i "$work/job.dat" -o "$work/job.lst" "$@" </dev/null >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" '{ printf "%.3f %.3f\n", $1 + $2, b - a }' "$work/time" >> "$out"
}

for ((k = 1; k <= runs; k++)); do
  for i in "${!progs[@]}"; do
    run "$work/plain.$i" "${progs[$i]}"
    run "$work/files.$i" "${progs[$i]}" --results "$work/r.json" --table "$work/t.csv"
  done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for i in "${!progs[@]}"; do
  cp=$(awk '{ print $1 }' "$work/plain.$i" | median)
  cf=$(awk '{ print $1 }' "$work/files.$i" | median)
  wp=$(awk '{ print $2 }' "$work/plain.$i" | median)
  wf=$(awk '{ print $2 }' "$work/files.$i" | median)
  echo "== ${progs[$i]} (medians of $runs runs)"
  awk -v cp="$cp" -v cf="$cf" -v wp="$wp" -v wf="$wf" 'BEGIN {
    printf "without the files: %.3f s CPU, %.3f s wall\n", cp, wp;
    printf "with both files:   %.3f s CPU, %.3f s wall\n", cf, wf;
    printf "ratio:             %.2f (CPU), %.2f (wall); %.2f microseconds a row for the files (CPU)\n",
           cf / cp, wf / wp, (cf - cp) / 99999 * 1e6 }'
done
