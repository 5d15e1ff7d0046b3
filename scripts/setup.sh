#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the program:
# CMake, Ninja, g++, clang (for the fuzz targets), GoogleTest, Google Benchmark,
# and the libraries and tools of the study and map programs and their tests.
# Does nothing when everything is there.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
# The test command checks the sources' style with clang-format.
command -v clang-format >/dev/null || need+=(clang-format)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -d /usr/include/benchmark ] || need+=(libbenchmark-dev)
# korvand-study reads CSV with libcsv; the programs' options are parsed with
# CLI11; korvand writes its results file with nlohmann-json and the p-values
# of its F tests with Boost.Math, refitting the models for those tests in
# double with Eigen; korvand-map reads results with nlohmann-json,
# and its tests parse SVG with pugixml, render it with rsvg-convert, read the PNG with libpng and load
# the page in headless chromium.
[ -f /usr/include/csv.h ] || need+=(libcsv-dev)
# korvand-study computes configurations (principal components, classical
# scaling) with Eigen.
[ -f /usr/include/eigen3/Eigen/Dense ] || need+=(libeigen3-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/boost/math/distributions/fisher_f.hpp ] || need+=(libboost-math-dev)
[ -f /usr/include/eigen3/Eigen/SVD ] || need+=(libeigen3-dev)
[ -f /usr/include/pugixml.hpp ] || need+=(libpugixml-dev)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v chromium >/dev/null || need+=(chromium)
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "== installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y "${need[@]}"
