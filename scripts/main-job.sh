#!/usr/bin/env bash
# The main job: builds the programs, then runs each one end to end on loopback
# and the simulated desktop, printing what it did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
build=${YAT_BUILD_DIR:-$root/build}
for part in yat_web yat_down yat_color_picker; do
  echo "=== $part"
  if [ -f "$root/scripts/main_job/$part.py" ]; then python3 "$root/scripts/main_job/$part.py" "$build"; else bash "$root/scripts/main_job/$part.sh" "$build"; fi
done
