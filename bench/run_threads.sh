#!/usr/bin/env bash
# The speed-up of the analysis pass over threads: the fit-heavy job (20,000
# rows x 40 stimuli x 4 dimensions, the four non-metric analyses GP WP UP VP,
# NITER 50, CRIT 1.0E-10, no listing) run with --threads 1, 2, 4, 8 and one a
# core, in rounds (each round runs every count once, so that the machine's
# drift falls on all alike); the figure is the median wall time of each count
# against the median of one thread, and every report is checked to be the
# report of one thread, byte for byte.
# usage: bench/run_threads.sh [DECK [RUNS]]   (default: a deck made here of that shape; 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
deck=${1:-}
runs=${2:-5}

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build-bench --target korvand >/dev/null
prog=$root/build-bench/korvand
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$deck" ]; then
  # A fixed pseudo-random configuration in [-2, 2]^4 and ratings 1..9.
  awk 'BEGIN {
    srand(20261231); nrow = 20000; ncol = 40;
    printf "%-80s\r\n", "FIT HEAVY: 20000 ROWS, 40 POINTS, 4 DIM, GP WP UP VP, NITER 50, CRIT 1E-10";
    printf "%-80s\r\n", sprintf("%5d%5d%5d", nrow, ncol, 0);
    printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d   1.0E-10", 4, 4, 0, 0, 1, 1, 1, 1, 50);
    printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 0, 0, 0, 0, 0, 0);
    printf "%-80s\r\n", sprintf("%5d%5d%5d%5d%5d%5d%5d%5d%5d", 0, 0, 0, 1, 2, 0, 0, 0, 0);
    printf "%-80s\r\n", "(4F10.5)";
    for (i = 1; i <= ncol; i++)
      printf "%-80s\r\n", sprintf("%10.5f%10.5f%10.5f%10.5f", 4 * rand() - 2, 4 * rand() - 2, 4 * rand() - 2, 4 * rand() - 2);
    printf "%-80s\r\n", "(40F2.0)";
    for (r = 1; r <= nrow; r++) {
      s = "";
      for (i = 1; i <= ncol; i++) s = s sprintf("%2d", 1 + int(9 * rand()));
      printf "%-80s\r\n", s;
    }
    printf "%-80s\r\n", "GP  WP  UP  VP";
  }' > "$work/job.dat"
  deck=$work/job.dat
fi

cores=$(nproc)
counts=(1 2 4 8 "$cores")
# One run; appends its wall seconds to $work/wall.N.
run() {
  local n=$1
  local t0=$EPOCHREALTIME
  "$prog" --threads "$n" -i "$deck" -o "$work/job.$n.lst" </dev/null >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >> "$work/wall.$n"
}
for ((k = 1; k <= runs; k++)); do
  for n in "${counts[@]}"; do run "$n"; done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
one=$(median < "$work/wall.1")
echo "== fit-heavy job, $cores cores, medians of $runs rounds"
for n in "${counts[@]}"; do
  w=$(median < "$work/wall.$n")
  same=yes
  cmp -s "$work/job.1.lst" "$work/job.$n.lst" || same=NO
  awk -v n="$n" -v w="$w" -v one="$one" -v same="$same" \
    'BEGIN { printf "threads %3d: %7.3f s wall, speed-up %5.2f; report the same as one thread'"'"'s: %s\n", n, w, one / w, same }'
done
