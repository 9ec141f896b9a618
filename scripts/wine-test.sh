#!/usr/bin/env bash
# Runs one of the Windows tree's test programs under wine for ctest
# (scripts/wine-run.sh), with the program's own report of its tests.
# Wineserver kills a process whose Unix side still runs a second after its
# last thread has ended; on a loaded machine a program that loaded wine's
# media stack can take longer than that to go. A kill that comes after the
# report says every test ran and passed counts as the pass it is.
set -uo pipefail
report=$(mktemp "${TMPDIR:-/tmp}/yat-wine-test.XXXXXX")
trap 'rm -f "$report"' EXIT
"$(dirname "$0")/wine-run.sh" "$@" "--gtest_output=xml:Z:${report//\//\\}"
rc=$?
if [ "$rc" = 137 ] && grep -q '<testsuites ' "$report" &&
   ! grep -qE '<testsuites [^>]*(failures|errors)="[1-9]' "$report"; then
  echo "wine-test: every test passed; wineserver then killed the process, whose exit outlasted its second"
  exit 0
fi
exit "$rc"
