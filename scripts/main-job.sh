#!/usr/bin/env bash
# The main job: installs what is needed, builds the programs (showing the
# build's progress), then runs each program end to end on loopback and the
# simulated desktop, printing what it did.
#
# Each program has one section, scripts/main_job/<program>.sh or .py, run with
# the build folder as its argument; a new program adds its own file there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}

echo "=== installing dependencies (Debian packages)"
bash "$root/scripts/install-deps.sh" || exit 1
echo "=== building into $build"
bash "$root/scripts/build.sh" || exit 1

failed=()
for section in "$root"/scripts/main_job/*; do
  case "$section" in
    *.py) run=(python3 -u) ;;
    *.sh) run=(bash) ;;
    *) continue ;;
  esac
  name=$(basename "${section%.*}")
  echo
  echo "=== $name"
  "${run[@]}" "$section" "$build" || failed+=("$name")
done
echo
if ((${#failed[@]})); then
  echo "=== main job: failed: ${failed[*]}"
  exit 1
fi
echo "=== main job: every program did its part"
