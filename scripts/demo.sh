#!/usr/bin/env bash
# Builds the program and runs the demo job of examples/ without a terminal:
# the two file names come as blank answers followed by command-line arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=OFF >/dev/null
cmake --build build --target korvand
mkdir -p out
printf "\n\n" | ./build/korvand examples/typical.job out/typical.lst
echo "== report written to out/typical.lst"
