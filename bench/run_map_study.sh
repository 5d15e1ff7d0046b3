#!/usr/bin/env bash
# Peak memory of a large study and of korvand-map on its results file,
# measured side by side with another build in one run: the whole korvand-study
# (CSV files -> study folder, maps included) and korvand-map alone on the
# study's results.json, each build in turn, RUNS rounds (default 1), with the
# peak resident memory and wall time of each process; and whether the two
# builds drew the same pictures and page, byte for byte.
#
# The study: 20 stimuli (name,d1,d2 on two rings) and 99,999 rows of squared
# distances from each row's own random ideal point plus a little noise; the
# default analyses (VM UM WM GM), direction low, no listing (a results file of
# about 285 MB).
#
# usage: bench/run_map_study.sh [BASE [RUNS]]  (BASE: the git revision to compare
#                                               with, default integ; built in a
#                                               folder of its own)
# BASE_BIN=DIR takes the base's korvand-study and korvand-map from DIR instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
base=${1:-integ}
runs=${2:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build-bench -j6 --target korvand-study korvand-map >/dev/null
if [ -n "${BASE_BIN:-}" ]; then
  old=$(realpath "$BASE_BIN")
  base=$old
else
  git archive "$base" | tar -x -C "$work" --one-top-level=base
  cmake -S "$work/base" -B "$work/base-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
  cmake --build "$work/base-build" -j6 --target korvand-study korvand-map >/dev/null
  old=$work/base-build
fi
new=$root/build-bench

awk -v dir="$work" 'BEGIN {
  NCOL = 20; srand(4242)
  print "name,d1,d2" > (dir "/s.csv")
  for (i = 0; i < NCOL; ++i) {
    a = 6.2831853 * i / NCOL; r = (i % 2) ? 1.0 : 1.6
    x[i] = r * cos(a); y[i] = r * sin(a)
    printf "S%d,%.4f,%.4f\n", i + 1, x[i], y[i] > (dir "/s.csv")
  }
  h = "row"; for (i = 0; i < NCOL; ++i) h = h ",S" (i + 1)
  print h > (dir "/d.csv")
  for (l = 1; l <= 99999; ++l) {
    px = 2 * rand() - 1; py = 2 * rand() - 1; line = "R" l
    for (i = 0; i < NCOL; ++i) line = line sprintf(",%.4f", (x[i] - px) ^ 2 + (y[i] - py) ^ 2 + 0.2 * rand())
    print line > (dir "/d.csv")
  }
}'

# Runs a command; prints "wall_seconds peak_MB".
measure() {
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" </dev/null >/dev/null 2>"$work/err" ||
    { echo "failed: $*: $(head -c 300 "$work/err")" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" -v m="$(cat "$work/time")" 'BEGIN { printf "%.2f s, peak %.0f MB", b - a, m / 1024 }'
}

study() { # BIN_DIR NAME
  rm -rf "$work/$2"
  measure "$1/korvand-study" --stimuli "$work/s.csv" --data "$work/d.csv" --direction low --listing none \
    --out "$work/$2"
}
map() { # BIN_DIR NAME (the maps of the base's study folder)
  rm -rf "$work/$2"
  measure "$1/korvand-map" "$work/study-base/results.json" --out "$work/$2"
}

for ((k = 1; k <= runs; ++k)); do
  sb=$(study "$old" study-base)
  sn=$(study "$new" study-new)
  [ "$k" -eq 1 ] && echo "== results file: $(stat -c %s "$work/study-base/results.json" | awk '{ printf "%.0f MB", $1 / 1e6 }') (99999 rows x 20 stimuli x 2 dimensions, VM UM WM GM)"
  mb=$(map "$old" map-base)
  mn=$(map "$new" map-new)
  echo "round $k"
  echo "  korvand-study  base ($base): $sb    this build: $sn    (goal: within 200 MB)"
  echo "  korvand-map    base ($base): $mb    this build: $mn    (goal: within 150 MB)"
done
same=yes
for f in index.html $(cd "$work/map-base" && ls maps/*.svg); do
  cmp -s "$work/map-base/$f" "$work/map-new/$f" || { same=no; echo "differs: $f"; }
  cmp -s "$work/study-base/$f" "$work/study-new/$f" || { same=no; echo "differs in the study: $f"; }
done
echo "pictures and page the same as the base's: $same"
