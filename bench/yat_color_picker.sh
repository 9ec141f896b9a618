#!/usr/bin/env bash
# Colour picker benchmark. The CPU time of the running picker, open with the
# cursor still, over a measured span (60 s by default, goal: under 1 % of one
# core), beside a peer that does the least any 16 ms timer can do (a Python
# loop that only sleeps 16 ms at a time), and their ratio; then the same
# while picking (the magnifier repainted at every tick) over a sixth of the
# span; then the cost of one sampling tick (bench driver).
# Usage: bench/yat_color_picker.sh [seconds]   (build first: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
seconds=${1:-60}
python3 - "$build/yat_color_picker/yat_color_picker" "$seconds" "$root/testing/tools" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, sys.argv[3])
from sim_desktop import Desk, cpu_share

exe, seconds = sys.argv[1], float(sys.argv[2])
work = tempfile.mkdtemp(prefix="yat-bench-")
prog = os.path.join(work, "yat_color_picker")
shutil.copy(exe, prog)
sock = os.path.join(work, "desk.sock")

env = dict(os.environ, YAT_SIM_DESKTOP=sock, YAT_MUTEX_DIR=work)
picker = subprocess.Popen([prog], cwd=work, env=env)
peer = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(0.016)"])
try:
    call = Desk(sock).call

    while not any(w["label"] == "YatPickerMain" for w in call(cmd="popups").get("popups", [])):
        time.sleep(0.05)
    time.sleep(1)  # start-up work out of the measurement

    import threading
    shares = {}
    t = threading.Thread(target=lambda: shares.__setitem__("peer", cpu_share(peer.pid, seconds)))
    t.start()
    shares["picker"] = cpu_share(picker.pid, seconds)
    t.join()
    print("open, cursor still, %.0f s: yat_color_picker %.3f %% of one core, peer (16 ms sleep loop) %.3f %%, ratio %.2f (goal: under 1 %%: %s)"
          % (seconds, shares["picker"], shares["peer"], shares["picker"] / max(shares["peer"], 1e-9),
             "met" if shares["picker"] < 1 else "missed"))

    call(cmd="button", down=True)
    call(cmd="popup_mouse", label="YatPickerMain", event="down", x=280, y=60)
    call(cmd="button", down=False)
    span = seconds / 6
    picking = cpu_share(picker.pid, span)
    print("picking, cursor still, %.0f s: yat_color_picker %.3f %% of one core, ratio to the peer %.2f"
          % (span, picking, picking / max(shares["peer"], 1e-9)))
finally:
    picker.kill()
    peer.kill()
    shutil.rmtree(work, ignore_errors=True)
PY
"$build/bench/yat_color_picker_tick_bench"
