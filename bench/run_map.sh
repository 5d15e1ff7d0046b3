#!/usr/bin/env bash
# korvand-map on a large results file, measured side by side with another
# build of it in one run: peak resident memory and wall time of the whole
# process (read, draw, write), RUNS runs each (default 5), alternately, with
# the median of each and the median of the time's ratios pair by pair; and the
# size of the largest SVG and of index.html.
#
# The results file: korvand on a generated deck of 99,999 rows x 20 stimuli in
# two dimensions (analyses VM UM WM, metric, statistics on, no listing).
#
# usage: bench/run_map.sh [BASE [RUNS]]  (BASE: the git revision to compare
#                                        with, default main; built in a folder
#                                        of its own)
# BIG_JSON=PATH keeps the results file there (and uses it when it exists).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
base=${1:-main}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build-bench -j6 --target korvand korvand-map >/dev/null
git archive "$base" | tar -x -C "$work" --one-top-level=base
cmake -S "$work/base" -B "$work/base-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build "$work/base-build" -j6 --target korvand-map >/dev/null
new=$root/build-bench/korvand-map
old=$work/base-build/korvand-map

if [ -n "${BIG_JSON:-}" ] && [ -s "$BIG_JSON" ]; then
  cp "$BIG_JSON" "$work/big.json"
else
# The deck: 20 stimuli on two rings, each row the squared distances to its own
# ideal point, with a little noise (a fixed linear congruential sequence).
awk 'BEGIN {
  NROW = 99999; NCOL = 20; s = 12345
  printf "%-80s\r\n", "MAP BENCHMARK, 99999 ROWS, 20 STIMULI"
  printf "%5d%5d%5d%-65s\r\n", NROW, NCOL, 0, ""
  printf "%5d%5d%5d%5d%5d%5d%5d%5d%5d%-35s\r\n", 2, 3, 0, 0, 1, 1, 1, 0, 0, ""
  printf "%5d%5d%5d%5d%5d%5d%5d%5d%5d%-35s\r\n", 0, 0, 0, 0, 0, 0, 1, 0, 0, ""
  printf "%5d%5d%5d%5d%5d%5d%5d%5d%5d%-35s\r\n", 0, 0, 0, 1, 2, 0, 0, 0, 0, ""
  printf "%-80s\r\n", "(2F10.4)"
  for (i = 0; i < NCOL; ++i) {
    a = 6.2831853 * i / NCOL; r = (i % 2) ? 1.0 : 1.6
    x[i] = r * cos(a); y[i] = r * sin(a)
    printf "%10.4f%10.4f%-60s\r\n", x[i], y[i], ""
  }
  printf "%-80s\r\n", "(10F8.4)"
  for (l = 0; l < NROW; ++l) {
    s = (s * 1103515245 + 12345) % 2147483648; px = 2 * s / 2147483648 - 1
    s = (s * 1103515245 + 12345) % 2147483648; py = 2 * s / 2147483648 - 1
    line = ""
    for (i = 0; i < NCOL; ++i) {
      s = (s * 1103515245 + 12345) % 2147483648
      d = (x[i] - px) ^ 2 + (y[i] - py) ^ 2 + 0.2 * s / 2147483648
      line = line sprintf("%8.4f", d)
      if (i % 10 == 9) { printf "%-80s\r\n", line; line = "" }
    }
  }
  printf "%-80s\r\n", "VM  UM  WM"
}' > "$work/big.job"
"$root/build-bench/korvand" -i "$work/big.job" -o "$work/big.lst" --results "$work/big.json" >/dev/null 2>&1
[ -z "${BIG_JSON:-}" ] || cp "$work/big.json" "$BIG_JSON"
fi
echo "== korvand-map on $(stat -c %s "$work/big.json" | awk '{ printf "%.0f MB", $1 / 1e6 }') of results (99999 rows x 20 stimuli, VM UM WM)"

# Runs korvand-map; prints "wall_seconds peak_kb".
timed_map() {
  rm -rf "$work/out"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$1" "$work/big.json" --out "$work/out" </dev/null >/dev/null 2>"$work/err" ||
    { echo "failed: $(head -c 300 "$work/err")" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v m="$(cat "$work/time")" 'BEGIN { printf "%.3f %s\n", b - a, m }'
}

: > "$work/new.txt"
: > "$work/old.txt"
: > "$work/ratio.txt"
for ((k = 1; k <= runs; ++k)); do
  o=$(timed_map "$old")
  n=$(timed_map "$new")
  echo "$o" >> "$work/old.txt"
  echo "$n" >> "$work/new.txt"
  awk -v a="${n% *}" -v b="${o% *}" 'BEGIN { printf "%.4f\n", a / b }' >> "$work/ratio.txt"
done
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ot=$(median "$work/old.txt" 1); om=$(median "$work/old.txt" 2)
nt=$(median "$work/new.txt" 1); nm=$(median "$work/new.txt" 2)
echo "base ($base): ${ot} s wall, peak $((${om%.*} / 1024)) MB (medians of $runs runs)"
echo "this build:  ${nt} s wall, peak $((${nm%.*} / 1024)) MB"
echo "time:        $(median "$work/ratio.txt" 1) of the base, median of the $runs pairs' ratios (range $(sort -n "$work/ratio.txt" | head -1)-$(sort -n "$work/ratio.txt" | tail -1); goal at most 0.333)"
echo "memory:      $((${nm%.*} / 1024)) MB (goal within 150 MB)"
largest=$(find "$work/out/maps" -name '*.svg' -printf '%s %f\n' | sort -n | tail -1)
echo "largest SVG: ${largest% *} bytes (${largest#* }; goal below 2 MB)"
echo "index.html:  $(stat -c %s "$work/out/index.html") bytes (goal below 3 MB)"
