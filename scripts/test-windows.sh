#!/usr/bin/env bash
# The Windows build under wine: cross-compiles build-windows/ with mingw-w64,
# starts one wine session (Xvfb and a persistent wineserver), runs the tree's
# tests through ctest and the smoke tests, and ends the session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_WIN_BUILD_DIR:-$root/build-windows}
bash "$root/scripts/build-windows.sh"
prefix=$build/wine
trap 'bash "$root/scripts/wine-session.sh" stop "$prefix"' EXIT
bash "$root/scripts/wine-session.sh" start "$prefix"
(cd "$build" && ctest --output-on-failure -j 4 --timeout 300)
python3 "$root/scripts/windows_smoke.py" "$build" "$build/smoke"
