#!/usr/bin/env bash
# Builds and runs every test: a Release build for the tests and the examples,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer for the tests,
# and the fuzz targets for a bounded time (when clang is there); first, that
# the sources keep the house style.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

# configure DIR OPTION...: a new build directory is made for Ninja; one that
# exists keeps the generator it was made with (cmake refuses to change it).
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "$@"
  else
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

# Every option that decides what is built is given here, whatever an earlier
# configuration of the same directory left in its cache (the demo configures
# build/ without the tests), and a run that finds no test fails.
# The sources keep the house style (.clang-format): a file that clang-format
# would change fails the run, naming the file.
find src apps tests bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format --dry-run --Werror

configure build -DCMAKE_BUILD_TYPE=Release -DKORVAND_TESTS=ON -DKORVAND_SANITIZE=OFF -DKORVAND_FUZZ=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

configure build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVAND_TESTS=ON -DKORVAND_SANITIZE=ON -DKORVAND_FUZZ=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

if command -v clang++ >/dev/null 2>&1 && ls fuzz/*.cpp >/dev/null 2>&1; then
  CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAND_FUZZ=ON -DKORVAND_TESTS=OFF -DKORVAND_SANITIZE=OFF
  cmake --build build-fuzz -j "$jobs"
  for target in build-fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus/${name#fuzz_}"
    mkdir -p "build-fuzz/corpus-$name"
    seeds=()
    [ -d "$corpus" ] && seeds+=("$corpus")
    echo "== $name: 15 seconds"
    "$target" -max_total_time=15 -timeout=10 -rss_limit_mb=2048 "build-fuzz/corpus-$name" "${seeds[@]}"
  done
fi
echo "== all tests passed"
