#!/bin/sh
# A process named yat.exe elsewhere on the machine does not reach the
# seeder's tests: its no-host test passes beside one, in a PID namespace of
# its own and with the process list scoped to the test alike.
#
#   host_check_isolation.sh <own_pids.sh> <yat_p2p_program_test>
# The decoy runs in a namespace of this check's own, so no other test of the
# machine sees it; without the right to make one the check is skipped (77).
set -eu
launcher=$1
tests=$2
unshare --pid --fork --mount-proc --kill-child true 2>/dev/null || { echo "no PID namespace here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /bin/sleep "$work/yat.exe"
exec unshare --pid --fork --mount-proc --kill-child sh -c '
    "$1/yat.exe" 600 &
    filter=--gtest_filter=Program.WithoutHostItEndsAtOnceTouchingNothing
    "$2" "$3" "$filter" && YAT_OWN_PIDS=scope "$2" "$3" "$filter"
' sh "$work" "$launcher" "$tests"
