#!/usr/bin/env bash
# Builds and runs every test: a Release build for the tests and the examples,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer for the tests,
# and the fuzz targets for a bounded time (when clang is there).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVAND_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

if command -v clang++ >/dev/null 2>&1 && ls fuzz/*.cpp >/dev/null 2>&1; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAND_FUZZ=ON -DKORVAND_TESTS=OFF
  cmake --build build-fuzz -j "$jobs"
  for target in build-fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus/${name#fuzz_}"
    mkdir -p "build-fuzz/corpus-$name"
    seeds=()
    [ -d "$corpus" ] && seeds+=("$corpus")
    echo "== $name: 30 seconds"
    "$target" -max_total_time=30 -timeout=10 -rss_limit_mb=2048 "build-fuzz/corpus-$name" "${seeds[@]}"
  done
fi
echo "== all tests passed"
