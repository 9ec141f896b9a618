#!/usr/bin/env bash
# The Windows build under wine: cross-compiles both Windows trees with
# mingw-w64, starts one wine session (Xvfb and a persistent wineserver),
# runs the trees' tests through ctest and the smoke tests, and ends the session.
# The 32-bit tree's tests need wine's 32-bit loader and a kernel that runs
# 32-bit processes; without them that tree is built only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_WIN_BUILD_DIR:-$root/build-windows}
bash "$root/scripts/build-windows.sh"
prefix=$build/wine
trap 'bash "$root/scripts/wine-session.sh" stop "$prefix"' EXIT
bash "$root/scripts/wine-session.sh" start "$prefix"
(cd "$build" && ctest --output-on-failure -j 4 --timeout 300)
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  (cd "$build-32" && ctest --output-on-failure -j 4 --timeout 300)
else
  echo "the 32-bit Windows tree is built, not run: no 32-bit wine here (or the kernel runs no 32-bit processes)"
fi
python3 "$root/scripts/windows_smoke.py" "$build" "$build/smoke"
