#!/usr/bin/env python3
"""yat_down end to end on loopback: two tasks side by side, an HTTP download of a
game archive (hash check, extraction) from a loopback file server and a
BitTorrent download of a video from a loopback seeder (a magnet link with the
peer's address), followed until both finish and the service ends itself when
idle."""
import hashlib
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import threading
import urllib.request
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from job import Job  # noqa: E402

build = sys.argv[1]
job = Job("yat_down_job.")
work, children = job.work, job.children
free_port, finish, wait_for = job.free_port, job.finish, job.wait_for


# --- the inputs: a game archive served over HTTP, a video seeded by BitTorrent
files = os.path.join(work, "files")
os.makedirs(files)
game = os.path.join(files, "game.zip")
with zipfile.ZipFile(game, "w") as z:
    z.writestr("game/readme.txt", "hello from the archive\n")
    z.writestr("game/data/level1.bin", bytes(range(256)) * 64)
game_digest = hashlib.sha256(open(game, "rb").read()).hexdigest()

seed_dir = os.path.join(work, "seed")
os.makedirs(seed_dir)
video = os.path.join(seed_dir, "movie.mp4")
with open(video, "wb") as f:
    f.write(os.urandom(3 * 1024 * 1024))
video_digest = hashlib.sha256(open(video, "rb").read()).hexdigest()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=files, **kwargs)

    def log_message(self, *args):
        pass


file_server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Quiet)
threading.Thread(target=file_server.serve_forever, daemon=True).start()
game_url = "http://127.0.0.1:%d/game.zip" % file_server.server_address[1]

seeder = subprocess.Popen([os.path.join(build, "testing", "yat_seed_peer"), video],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
children.append(seeder)
magnet = seeder.stdout.readline().strip()
if not magnet.startswith("magnet:"):
    print("the loopback seeder did not start")
    finish(1)
print("loopback file server: %s (sha256 %s...)" % (game_url, game_digest[:16]))
print("loopback seeder: movie.mp4, 3 MiB, %s" % magnet)

# --- the service, in a folder of its own with its configuration beside it
service_dir = os.path.join(work, "service")
os.makedirs(service_dir)
shutil.copy(os.path.join(build, "yat_down", "yat_down"), service_dir)
http_port = free_port()
with open(os.path.join(service_dir, "down_config.json"), "w") as f:
    json.dump({"http_port": http_port, "listen_port": free_port(), "idle_shutdown_seconds": 3,
               "retry_interval_seconds": 1, "enable_dht": False, "enable_lsd": False,
               "enable_upnp": False, "enable_natpmp": False}, f)
api = "http://127.0.0.1:%d" % http_port

print("yat_down: starting with http_port %d (idle shutdown after 3 s)" % http_port)
service = subprocess.Popen([os.path.join(service_dir, "yat_down")], cwd=service_dir,
                           stderr=subprocess.PIPE, text=True)
children.append(service)


def call(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(api + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.read().decode()
    except urllib.error.HTTPError as e:
        return e.read().decode()
    except OSError:
        return None


wait_for("the service to listen", lambda: call("GET", "/health"))
print("GET /health -> " + call("GET", "/health"))

save = os.path.join(work, "save")
tasks = {
    "http": {"http_url": game_url, "save_dir": os.path.join(save, "http"),
             "unzip_dir": os.path.join(work, "unzip"), "hash": "sha256:" + game_digest},
    "bt": {"torrent_url": magnet, "save_dir": os.path.join(save, "bt"), "hash": "sha256:" + video_digest},
}
ids = {}
for kind, body in tasks.items():
    reply = call("POST", "/tasks", body)
    print("POST /tasks (%s) -> %s" % (kind, reply))
    ids[json.loads(reply)["task"]["task_id"]] = kind

# Each change of a task's state is printed as the list shows it.
seen = {}
done = {}


def both_finished():
    listing = json.loads(call("GET", "/tasks") or "{}")
    for task in listing.get("tasks", []):
        kind = ids.get(task["task_id"])
        if not kind:
            continue
        step = "%s, %.0f %% of %d bytes" % (task["state"], task["progress"] * 100, task["total_size"])
        if seen.get(kind, "").split(",")[0] != task["state"]:
            print("  %-4s task: %s" % (kind, step))
        seen[kind] = step
        if task["state"] in ("success", "failed"):
            done[kind] = task
    return len(done) == len(ids)


wait_for("both tasks to finish", both_finished, 120)

for kind in tasks:
    task = done.get(kind)
    if not task:
        print("%s task did not finish" % kind)
        finish(1)
    print("%s task finished: state %s, down_type %s, file_name %s, error %s, %d ms" % (
        kind, task["state"], task["down_type"], task["file_name"], task["error"], task["elapsed_ms"]))
    if kind == "bt":
        print("  info_hash %s; downloaded file equals the seeded one: %s" % (
            task["info_hash"], open(os.path.join(save, "bt", "movie.mp4"), "rb").read() == open(video, "rb").read()))
print("unpacked files of the http task:")
for top, _, names in sorted(os.walk(os.path.join(work, "unzip"))):
    for name in sorted(names):
        print("  " + os.path.relpath(os.path.join(top, name), os.path.join(work, "unzip")))
print("archive kept after extraction: %s" % ("yes" if os.path.exists(os.path.join(save, "http", "game.zip")) else "no"))

try:
    code = service.wait(timeout=60)
except subprocess.TimeoutExpired:
    print("yat_down did not end by itself")
    finish(1)
print("yat_down ended by itself when idle, exit code %d" % code)
err = service.stderr.read()
if err:
    print("standard error:\n" + err)
seeder.stdin.close()
seeder.wait(timeout=30)
ok = code == 0 and all(done[k]["state"] == "success" for k in tasks)
finish(0 if ok else 1)
