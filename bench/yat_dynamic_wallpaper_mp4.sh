#!/usr/bin/env bash
# Video wallpaper benchmark: the CPU time of the running program over a
# measured span of playing (60 s by default; goal: under 0.5 % of one core),
# two simulated videos of 20 s taking turns and no configuration change,
# beside a peer that does the least its 100 ms timer can do (a Python loop
# that only sleeps 100 ms at a time), both measured in the same rounds (ROUNDS,
# default 6): min and median of both and their ratios.
# Usage: bench/yat_dynamic_wallpaper_mp4.sh [seconds]   (build first: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
seconds=${1:-60}
rounds=${ROUNDS:-6}
python3 - "$build/yat_dynamic_wallpaper_mp4/yat_dynamic_wallpaper_mp4" "$seconds" "$root/testing/tools" "$root/bench" "$rounds" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, threading, time

sys.path.insert(0, sys.argv[3])
sys.path.insert(0, sys.argv[4])
from sim_desktop import Desk
import cpu_rounds

exe, seconds, rounds = sys.argv[1], float(sys.argv[2]), int(sys.argv[5])
work = tempfile.mkdtemp(prefix="yat-bench-mp4-")
prog = os.path.join(work, "app", "bin", "yat_dynamic_wallpaper_mp4")
os.makedirs(os.path.dirname(prog))
shutil.copy(exe, prog)
ua = os.path.join(work, "user_asset")
os.makedirs(os.path.join(ua, "dynamic_wallpaper"))
os.makedirs(os.path.join(work, "videos"))
videos = []
for name in ("a.mp4", "b.mp4"):
    path = os.path.join(work, "videos", name)
    with open(path, "w") as f:
        f.write("duration=20")
    videos.append(path)
config = {"play_mode": 1, "now_paper_id": 1, "volume": 0.5,
          "paper_list": [{"type": 0, "id": i + 1, "path": p} for i, p in enumerate(videos)]}
with open(os.path.join(ua, "dynamic_wallpaper", "mp4_config.ini"), "w") as f:
    f.write("[config]\nvalue=" + json.dumps(config) + "\n")
sock = os.path.join(work, "desk.sock")

env = dict(os.environ, YAT_SIM_DESKTOP=sock, APPDATA=os.path.join(work, "no-appdata"))
program = subprocess.Popen([prog], cwd=work, env=env)
peer = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(0.1)"])
try:
    call = Desk(sock).call

    def players():
        return {p["name"]: p for p in call(cmd="media_players").get("players", [])}

    deadline = time.monotonic() + 60
    while players().get("win_player1", {}).get("state") != 3:
        if time.monotonic() > deadline or program.poll() is not None:
            sys.exit("the first video did not play within 60 s")
        time.sleep(0.05)
    time.sleep(1)  # start-up work out of the measurement
    ours, peer_shares = cpu_rounds.shares([program.pid, peer.pid], seconds, rounds)
    handovers = sum(p["calls"].count("close") for p in players().values())
    print(cpu_rounds.summary("playing %.0f s (%d hand-overs)" % (seconds, handovers), ours, peer_shares,
                             "peer (100 ms sleep loop)", goal=0.5))
finally:
    program.kill()
    peer.kill()
    program.wait()
    peer.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
