#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (and the fuzz targets, fuzz/) into build-sanitize/ (or $YAT_SANITIZE_BUILD_DIR)
# and runs the whole suite there. The programs that black-box tests start are
# the sanitized ones; a leak or undefined behaviour ends a program with a
# non-zero code and a report on its standard error, which fails its test
# (testing/blackbox.cpp). scripts/fuzz.sh runs the fuzz targets of this build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_SANITIZE_BUILD_DIR:-$root/build-sanitize}
source "$root/scripts/ccache-env.sh"
source "$root/scripts/test-ports.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DYAT_FUZZ=ON >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
source "$root/scripts/sanitizer-env.sh"
cd "$build"
ctest --output-on-failure -j "${YAT_TEST_JOBS:-$(nproc)}" --timeout 600
