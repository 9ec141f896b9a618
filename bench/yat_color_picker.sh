#!/usr/bin/env bash
# Colour picker benchmark. The CPU time of the running picker, open with the
# cursor still, over a measured span (60 s by default, goal: under 1 % of one
# core), beside a peer that does the least any 16 ms timer can do (a Python
# loop that only sleeps 16 ms at a time), both measured in the same rounds
# (ROUNDS, default 6): min and median of both and their ratios; then the same
# while picking (the magnifier repainted at every tick) over a sixth of the
# span; then the cost of one sampling tick (bench driver, cut after 300 s).
# Usage: bench/yat_color_picker.sh [seconds]   (build first: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
seconds=${1:-60}
rounds=${ROUNDS:-6}
python3 - "$build/yat_color_picker/yat_color_picker" "$seconds" "$root/testing/tools" "$root/bench" "$rounds" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, sys.argv[3])
sys.path.insert(0, sys.argv[4])
from sim_desktop import Desk
import cpu_rounds

exe, seconds, rounds = sys.argv[1], float(sys.argv[2]), int(sys.argv[5])
work = tempfile.mkdtemp(prefix="yat-bench-")
prog = os.path.join(work, "yat_color_picker")
shutil.copy(exe, prog)
sock = os.path.join(work, "desk.sock")

env = dict(os.environ, YAT_SIM_DESKTOP=sock, YAT_MUTEX_DIR=work)
picker = subprocess.Popen([prog], cwd=work, env=env)
peer = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(0.016)"])
try:
    call = Desk(sock).call

    deadline = time.monotonic() + 60
    while not any(w["label"] == "YatPickerMain" for w in call(cmd="popups").get("popups", [])):
        if time.monotonic() > deadline or picker.poll() is not None:
            sys.exit("the picker did not open within 60 s")
        time.sleep(0.05)
    time.sleep(1)  # start-up work out of the measurement

    ours, peer_shares = cpu_rounds.shares([picker.pid, peer.pid], seconds, rounds)
    print(cpu_rounds.summary("open, cursor still, %.0f s" % seconds, ours, peer_shares, "peer (16 ms sleep loop)", goal=1))

    call(cmd="button", down=True)
    call(cmd="popup_mouse", label="YatPickerMain", event="down", x=280, y=60)
    call(cmd="button", down=False)
    span = seconds / 6
    ours, peer_shares = cpu_rounds.shares([picker.pid, peer.pid], span, rounds)
    print(cpu_rounds.summary("picking, cursor still, %.0f s" % span, ours, peer_shares, "peer (16 ms sleep loop)"))
finally:
    picker.kill()
    peer.kill()
    shutil.rmtree(work, ignore_errors=True)
PY
timeout 300 "$build/bench/yat_color_picker_tick_bench"
