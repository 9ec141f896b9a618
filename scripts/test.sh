#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the clang build
# with a short run of every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
source "$root/scripts/ccache-env.sh"
source "$root/scripts/test-ports.sh"
bash "$root/scripts/build.sh"
build=${YAT_BUILD_DIR:-$root/build}
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
bash "$root/scripts/test-sanitized.sh"
bash "$root/scripts/fuzz.sh"
# The Windows build: cross-compiled, tested and smoke-tested under wine.
bash "$root/scripts/test-windows.sh"
