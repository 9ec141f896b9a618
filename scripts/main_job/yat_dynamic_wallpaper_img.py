#!/usr/bin/env python3
"""yat_dynamic_wallpaper_img end to end on the simulated desktop: a slideshow of
three images switching every second, img_playing.txt following each switch, and
a host command ("pre") written into the configuration going one image back."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk, wallpaper_sandbox  # noqa: E402

build = sys.argv[1]
work, binary, appdata, wallpaper_dir = wallpaper_sandbox(build, "yat_dynamic_wallpaper_img")
pics = os.path.join(work, "pics")
os.makedirs(pics)
for name in ("sunrise.jpg", "noon.png", "dusk.gif", "notes.txt"):
    open(os.path.join(pics, name), "w").close()


def configure(extra):
    value = {"img_dir_list": [pics], "play_mode": 1, "change_time": 1}
    value.update(extra)
    with open(os.path.join(wallpaper_dir, "img_config.ini"), "w") as f:
        f.write("[config]\nvalue=" + json.dumps(value) + "\n")


configure({})
desk_socket = os.path.join(work, "desktop.sock")
env = dict(os.environ, APPDATA=appdata, YAT_MUTEX_DIR=work, YAT_SIM_DESKTOP=desk_socket)
program = subprocess.Popen([binary], env=env, stderr=subprocess.PIPE)
try:
    desk = Desk(desk_socket)

    def wallpaper():
        return desk.call(cmd="wallpaper")

    def playing():
        try:
            with open(os.path.join(wallpaper_dir, "img_playing.txt")) as f:
                return f.read()
        except OSError:
            return ""

    seen = 0
    deadline = time.time() + 15
    while seen < 4 and time.time() < deadline:
        history = wallpaper()["history"]
        for path in history[seen:]:
            time.sleep(0.1)
            print("wallpaper set: %s   img_playing.txt: %s" % (os.path.basename(path), os.path.basename(playing())))
        seen = len(history)
        time.sleep(0.1)
    configure({"play_mode": 0, "update_type": "pre"})
    deadline = time.time() + 10
    while len(wallpaper()["history"]) == seen and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.1)
    print("host wrote update_type \"pre\": wallpaper set: %s   img_playing.txt: %s"
          % (os.path.basename(wallpaper()["current"]), os.path.basename(playing())))
    second = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=20)
    print("a second copy: exit code %d, %s" % (second.returncode, second.stderr.strip()))
finally:
    program.kill()
    program.wait()
    shutil.rmtree(work, ignore_errors=True)
