#!/usr/bin/env bash
# Cross-compiles the Windows trees with mingw-w64: the 64-bit tree into
# build-windows/ (or $YAT_WIN_BUILD_DIR) and the 32-bit tree (the video
# wallpaper) into build-windows-32/ beside it. Their tests run under wine
# through ctest, both in the 64-bit tree's wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_WIN_BUILD_DIR:-$root/build-windows}
source "$root/scripts/ccache-env.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake -S "$root" -B "$build-32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DYAT_WINE_PREFIX="$build/wine" >/dev/null
cmake --build "$build-32" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
