#!/usr/bin/env python3
"""yat_p2p end to end on loopback with its status window on the simulated
desktop: the task-list service names one file, the seeder fetches its .torrent
and its data from a loopback seeder, then seeds it to a second peer alone;
status.json and the window's rows are printed along the way."""
import hashlib
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from job import Job  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk  # noqa: E402

build = sys.argv[1]
job = Job("yat_p2p_job.", wait_seconds=60)
work, children = job.work, job.children
free_port, finish, wait_for = job.free_port, job.finish, job.wait_for


# --- the origin: a loopback peer seeding a 4 MiB file, the task-list service
www = os.path.join(work, "www")
origin_dir = os.path.join(work, "origin")
os.makedirs(www)
os.makedirs(origin_dir)
payload = os.path.join(origin_dir, "clip.mp4")
with open(payload, "wb") as f:
    f.write(os.urandom(4 * 1024 * 1024))
digest = hashlib.sha256(open(payload, "rb").read()).hexdigest()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=www, **kwargs)

    def log_message(self, *args):
        pass


service = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Quiet)
threading.Thread(target=service.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % service.server_address[1]

box = os.path.join(work, "seeder")
os.makedirs(box)
shutil.copy(os.path.join(build, "yat_p2p", "yat_p2p"), box)
listen_port = free_port()
seed_peer = os.path.join(build, "testing", "yat_seed_peer")
origin = subprocess.Popen([seed_peer, payload, os.path.join(www, "clip.torrent"), str(listen_port)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
children.append(origin)
magnet = origin.stdout.readline().strip()
info_hash = magnet.split("btih:")[1].split("&")[0]
print("  origin peer seeds clip.mp4 (4 MiB, sha256 %s...): %s" % (digest[:16], magnet))

task_list = {"code": 1, "msg": "ok", "time": "2026-12-17 12:00:00",
             "data": {"speed_up": 0, "speed_down": 0, "file_list": [
                 {"name": "clip.mp4", "hash": info_hash, "torrent": base + "/clip.torrent", "dir": "videos",
                  "file_size": 4 * 1024 * 1024, "remark": "main job"}]}}
with open(os.path.join(www, "list.json"), "w") as f:
    json.dump(task_list, f)
with open(os.path.join(box, "config.json"), "w") as f:
    json.dump({"api_url": base + "/list.json", "listen_port": listen_port,
               "trackers": {"cn": [], "global": []}, "status_write_interval_seconds": 2,
               "write_file_transfer_bytes": True, "write_total_uploaded": True, "write_total_downloaded": True}, f)

# --- the host application's stand-in: a process named yat.exe
host_dir = os.path.join(work, "host")
os.makedirs(host_dir)
shutil.copy("/bin/sleep", os.path.join(host_dir, "yat.exe"))
children.append(subprocess.Popen([os.path.join(host_dir, "yat.exe"), "600"]))

desk_path = os.path.join(work, "desk.sock")
env = dict(os.environ, YAT_SIM_DESKTOP=desk_path, YAT_MUTEX_DIR=box, YAT_P2P_SECOND_MS="250")
seeder = subprocess.Popen([os.path.join(box, "yat_p2p"), "show_win"], cwd=box, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
children.append(seeder)
print("  yat_p2p started with its window (show_win), listening on 127.0.0.1:%d" % listen_port)


wait_for("the simulated desktop", lambda: os.path.exists(desk_path))
desk = Desk(desk_path)


def status():
    try:
        with open(os.path.join(box, "status.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def rows():
    w = desk.window("yat_p2p")
    if not w:
        return []
    lists = [c for c in w["controls"] if c["kind"] == "list_view"]
    return lists[0]["rows"] if lists else []


def show_rows(title):
    w = desk.window("yat_p2p")
    print("  window rows " + title + ":")
    lists = [c for c in w["controls"] if c["kind"] == "list_view"]
    header = [c["title"] for c in lists[0]["columns"]]
    for row in lists[0]["rows"]:
        print("    " + " | ".join("%s: %s" % (h, v) for h, v in zip(header, row) if v))
    label = [c for c in w["controls"] if c["kind"] == "label"][0]["text"]
    print("    status label: " + label)


wait_for("the download from the origin peer",
         lambda: (status() or {}).get("file_list") and status()["file_list"][0].get("downed") == 1)
saved = os.path.join(box, "files", "videos", "clip.mp4")
same = hashlib.sha256(open(saved, "rb").read()).hexdigest() == digest
print("  fetched files/videos/clip.mp4 from the origin peer; sha256 matches: %s" % same)
wait_for("the seeding row", lambda: any(r[1] == "做种中" for r in rows()))
show_rows("after the download")

# The origin goes; a second peer gets the file from the seeder alone.
origin.stdin.close()
origin.wait()
second_dir = os.path.join(work, "second")
got = subprocess.run([seed_peer, "--fetch", os.path.join(www, "clip.torrent"), second_dir, str(listen_port)],
                     capture_output=True, text=True, timeout=150)
second_same = got.returncode == 0 and hashlib.sha256(
    open(os.path.join(second_dir, "clip.mp4"), "rb").read()).hexdigest() == digest
print("  a second peer fetched clip.mp4 from yat_p2p alone: %s" % ("complete, sha256 matches" if second_same
                                                                     else got.stderr.strip() or "failed"))
wait_for("the upload in the window's row", lambda: any(r[4] != "0 B" for r in rows()), 30)
# The status file follows at its next write.
deadline = time.time() + 15
while time.time() < deadline and not (status() or {}).get("uploaded"):
    time.sleep(0.2)
print("  status.json:")
for line in json.dumps(status(), ensure_ascii=False, indent=2).splitlines():
    print("    " + line)
show_rows("after seeding to the second peer")

log = [c for c in desk.window("yat_p2p")["controls"] if c["kind"] == "edit"][0]["text"].split("\r\n")
print("  last log lines:")
for line in log[-4:]:
    print("    " + line)

desk.call(cmd="control_click", label="yat_p2p", text="退出")
try:
    seeder.wait(timeout=30)
except subprocess.TimeoutExpired:
    print("  yat_p2p did not end after 退出")
    finish(1)
print("  pressed 退出: yat_p2p ended with exit code %d" % seeder.returncode)
finish(0 if same and second_same and seeder.returncode == 0 else 1)
