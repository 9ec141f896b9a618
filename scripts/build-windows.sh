#!/usr/bin/env bash
# Cross-compiles the Windows tree into build-windows/ (or $YAT_WIN_BUILD_DIR)
# with mingw-w64; its tests run under wine through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_WIN_BUILD_DIR:-$root/build-windows}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
