#!/usr/bin/env python3
"""yat_dynamic_wallpaper_mp4 end to end on the simulated desktop: the form placed
behind the desktop icons, two videos handed over between the two players with
mp4_playing.txt following, then the host writing a pause and a new volume."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk, wallpaper_sandbox  # noqa: E402

build = sys.argv[1]
work, binary, appdata, wallpaper_dir = wallpaper_sandbox(build, "yat_dynamic_wallpaper_mp4")
open(os.path.join(wallpaper_dir, "mp4_playing.txt"), "w").close()
videos = []
# The simulated players read a video's duration from its file.
for name, seconds in (("sea.mp4", 3), ("forest.mp4", 4)):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("duration=%d" % seconds)
    videos.append(path)


def configure(extra):
    value = {"play_mode": 1, "now_paper_id": 1, "volume": 0.6,
             "paper_list": [{"type": 0, "id": i + 1, "path": p} for i, p in enumerate(videos)]}
    value.update(extra)
    with open(os.path.join(wallpaper_dir, "mp4_config.ini"), "w") as f:
        f.write("[config]\r\nvalue=" + json.dumps(value) + "\r\nlang={}\r\n")


configure({})
desk_socket = os.path.join(work, "desktop.sock")
env = dict(os.environ, APPDATA=appdata, YAT_SIM_DESKTOP=desk_socket)
program = subprocess.Popen([binary], env=env, stderr=subprocess.PIPE)
try:
    call = Desk(desk_socket).call

    def players():
        return {p["name"]: p for p in call(cmd="media_players").get("players", [])}

    def playing():
        with open(os.path.join(wallpaper_dir, "mp4_playing.txt")) as f:
            return os.path.basename(f.read().strip())

    def describe(p):
        states = {0: "empty", 1: "stopped", 2: "paused", 3: "playing", 9: "opening", 10: "ready"}
        return "%s %s at %.1f s, volume %d%s" % (os.path.basename(p["url"]) or "-", states.get(p["state"], p["state"]),
                                                 p["position"], p["volume"], ", muted" if p["mute"] else "")

    deadline = time.time() + 20
    while players().get("win_player1", {}).get("state") != 3 and time.time() < deadline:
        time.sleep(0.05)
    window = call(cmd="window", label="yat_dynamic_wallpaper_mp4")["window"]
    rect = window["desktop"]["rect"]
    print("form placed behind the icons: parent %s, %dx%d"
          % (window["desktop"]["parent_class"], rect["right"] - rect["left"], rect["bottom"] - rect["top"]))
    seen = set()
    deadline = time.time() + 12
    while len(seen) < 4 and time.time() < deadline:
        now = players()
        for name, other in (("win_player1", "win_player2"), ("win_player2", "win_player1")):
            p, q = now[name], now[other]
            if p["state"] == 3 and (name, p["url"]) not in seen:
                seen.add((name, p["url"]))
                print("%s shows %s; %s: %s; mp4_playing.txt: %s" % (name, describe(p), other, describe(q), playing()))
            if p["state"] == 3 and q["state"] == 2 and q["url"] and ("next", q["url"], name) not in seen:
                seen.add(("next", q["url"], name))
                print("  %s holds the next video before the end: %s; mp4_playing.txt: %s" % (other, describe(q), playing()))
        time.sleep(0.02)
    active = next(name for name, p in players().items() if p["state"] == 3)
    configure({"pause": True, "volume": 0.2})
    deadline = time.time() + 5
    while (players()[active]["state"] != 2 or players()[active]["volume"] != 20) and time.time() < deadline:
        time.sleep(0.05)
    now = players()
    print("host wrote pause and volume 0.2: win_player1: %s; win_player2: %s"
          % (describe(now["win_player1"]), describe(now["win_player2"])))
finally:
    program.kill()
    program.wait()
    shutil.rmtree(work, ignore_errors=True)
