#!/usr/bin/env bash
# Whole-job benchmarks, measured side by side in one run:
#   fit-heavy    20000 rows x 4 non-metric analyses, no listings: rows per second
#                of the whole process (deck read and report written) next to the
#                numpy/scikit-learn peer's own rows per second;
#   print-heavy  500 rows with every listing and plot: the bytes per second that
#                the report costs (the time it adds over the same job with every
#                listing off) next to cat copying the same bytes;
#   results      the fit-heavy job with and without --results and --table,
#                alternately, medians of 7 runs each: the time the two files add;
#   memory       peak resident memory at NROW 1000 and 20000, and at 20000
#                with both files.
# usage: bench/run_jobs.sh [PEER_DIR]   (default: ../shared/peer beside the repo)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
peer=${1:-$root/../shared/peer}
[ -f "$peer/fit_heavy.job" ] || { echo "no peer material in $peer" >&2; exit 2; }

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build-bench --target korvand >/dev/null
prog=$root/build-bench/korvand
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a job; prints "wall_seconds peak_kb" (wall time from the shell's clock,
# peak resident memory from the kernel's accounting of the finished process).
timed_job() {
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$prog" "$1" "$2" </dev/null >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v m="$(cat "$work/time")" 'BEGIN { printf "%.3f %s\n", b - a, m }'
}

# Decks derived from fit_heavy: the first N rows; the print-heavy deck with card 4 blank.
head_deck() {
  local n=$1 out=$2
  awk -v n="$n" 'NR == 2 { printf "%5d%s\n", n, substr($0, 6) ; next }
                 NR <= 47 + n { print }' "$peer/fit_heavy.job" > "$out"
  tail -n 1 "$peer/fit_heavy.job" >> "$out"
}
head_deck 1000 "$work/fit1000.job"
# The same 1000 rows with the fit lines on (IPRRES 2), for the cross-check of the fits.
awk 'NR == 4 { printf "    0    2%s\n", substr($0, 11); next } { print }' "$work/fit1000.job" > "$work/fits1000.job"
awk 'NR == 4 { printf "%-80s\r\n", ""; next } { print }' "$peer/print_heavy.job" > "$work/quiet.job"

echo "== fit-heavy (20000 rows, GP WP UP VP, NITER 50, CRIT 1.0E-10)"
read -r wall peak < <(timed_job "$peer/fit_heavy.job" "$work/fit.lst")
rows=$(awk -v w="$wall" 'BEGIN { printf "%.0f", 20000 / w }')
echo "korvand: ${wall} s wall, ${rows} rows/s (whole process), peak ${peak} kB"
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import numpy, sklearn' 2>/dev/null; then
  peer_out=$(cd "$peer" && env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 peer_numpy.py --stop32 --rows 1000 --out "$work/peer_fits.npy")
  peer_rows=$(echo "$peer_out" | awk '/rows\/s/ { for (i = 1; i < NF; i++) if ($(i + 1) == "rows/s") print $i }')
  echo "peer:    ${peer_rows} rows/s (its own timer, 1000 rows)"
  awk -v a="$rows" -v b="$peer_rows" 'BEGIN { printf "ratio:   %.1f times the peer\n", a / b }'
  # Cross-check: the non-metric fits of the first 1000 rows against the peer's.
  timed_job "$work/fits1000.job" "$work/fits1000.lst" >/dev/null
  /usr/bin/python3 - "$work/fits1000.lst" "$work/peer_fits.npy" <<'PY'
import sys
import numpy as np
ours = np.array([float(l.split()[-1]) for l in open(sys.argv[1]) if "NON-METRIC FIT" in l]).reshape(-1, 4)
peer = np.load(sys.argv[2])
d = np.abs(ours - peer)
print("fits:    %d non-metric fits, largest difference from the peer %.4f (printed to 3 decimals)" % (d.size, d.max()))
PY
else
  echo "peer:    not run (install python3-numpy python3-scipy python3-sklearn)"
fi

# The median wall time of five runs of a job.
median_job() {
  for _ in 1 2 3 4 5; do timed_job "$1" "$2"; done | awk '{ print $1 }' | sort -n | sed -n 3p
}

echo "== print-heavy (500 rows, every listing and plot; medians of 5 runs)"
won=$(median_job "$peer/print_heavy.job" "$work/print.lst")
woff=$(median_job "$work/quiet.job" "$work/quiet.lst")
bytes=$(( $(stat -c %s "$work/print.lst") - $(stat -c %s "$work/quiet.lst") ))
t0=$EPOCHREALTIME
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/print.lst" > "$work/copy.lst"; done
t1=$EPOCHREALTIME
wcat=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 10 }')
awk -v b="$bytes" -v on="$won" -v off="$woff" -v c="$wcat" -v all="$(stat -c %s "$work/print.lst")" 'BEGIN {
  cost = on - off; if (cost <= 0) cost = 0.001; if (c <= 0) c = 0.001;
  printf "jobs:   %.3f s with every listing, %.3f s with none\n", on, off;
  printf "report: %d bytes over the quiet job in %.3f s: %.1f MB/s\n", b, cost, b / cost / 1e6;
  printf "cat:    %d bytes in %.4f s: %.1f MB/s\n", all, c, all / c / 1e6;
  printf "ratio:  %.2f of cat'"'"'s rate\n", (b / cost) / (all / c) }'

echo "== results file and table (fit-heavy, alternately with and without; medians of 7 runs)"
# Runs the job with the given options; prints "cpu_seconds peak_kb" (user +
# system time of the process, which other work on the machine disturbs less
# than the wall clock).
cpu_job() {
  local deck=$1 report=$2
  shift 2
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$prog" -i "$deck" -o "$report" "$@" </dev/null >/dev/null
  awk '{ printf "%.3f %s\n", $1 + $2, $3 }' "$work/time"
}
rm -f "$work/plain.t" "$work/files.t"
for _ in 1 2 3 4 5 6 7; do
  cpu_job "$peer/fit_heavy.job" "$work/plain.lst" >> "$work/plain.t"
  cpu_job "$peer/fit_heavy.job" "$work/files.lst" --results "$work/fit.json" --table "$work/fit.csv" >> "$work/files.t"
done
cmp -s "$work/plain.lst" "$work/files.lst" || echo "the reports differ!"
tplain=$(awk '{ print $1 }' "$work/plain.t" | sort -n | sed -n 4p)
tfiles=$(awk '{ print $1 }' "$work/files.t" | sort -n | sed -n 4p)
pfiles=$(awk '{ print $2 }' "$work/files.t" | sort -n | tail -1)
awk -v a="$tplain" -v b="$tfiles" -v j="$(stat -c %s "$work/fit.json")" -v c="$(stat -c %s "$work/fit.csv")" 'BEGIN {
  printf "without: %.3f s of CPU; with: %.3f s (results %.1f MB, table %.1f MB)\n", a, b, j / 1e6, c / 1e6;
  printf "ratio:   %.3f (the files add %.1f %%)\n", b / a, 100 * (b / a - 1) }'

echo "== peak memory"
read -r _ p1 < <(timed_job "$work/fit1000.job" "$work/m1.lst")
echo "NROW  1000: ${p1} kB"
echo "NROW 20000: ${peak} kB"
echo "NROW 20000 with --results and --table: ${pfiles} kB"
