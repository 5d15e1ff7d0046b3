#!/usr/bin/env bash
# Builds the three programs (korvand, korvand-study, korvand-map) and runs the
# demo job of examples/ without a terminal: the two file names come as blank
# answers followed by command-line arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# A build folder made earlier keeps its generator (cmake refuses to change it).
generator=(-G Ninja)
[ -f build/CMakeCache.txt ] && generator=()
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build --target korvand korvand-study korvand-map
mkdir -p out
printf "\n\n" | ./build/korvand examples/typical.job out/typical.lst
echo "== report written to out/typical.lst"
