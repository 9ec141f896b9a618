#!/bin/sh
# Runs a test program so that the process list it and its children see holds
# only what the test made: in a PID namespace of its own with a /proc of its
# own where the kernel allows one (as root), else with the process list scoped
# to the test's descendants (YAT_PROCESS_ROOT). YAT_OWN_PIDS=scope forces the
# second form.
#
#   own_pids.sh <program> [args...]
if [ "${YAT_OWN_PIDS:-}" != scope ] && unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    # sh stays as the namespace's first process: it reaps orphans, and the
    # test keeps the ordinary signal rules of a process that is not init.
    exec unshare --pid --fork --mount-proc --kill-child sh -c '"$@"; exit $?' sh "$@"
fi
YAT_PROCESS_ROOT=$$
export YAT_PROCESS_ROOT
exec "$@"
