#!/usr/bin/env python3
"""yat_web end to end on the simulated desktop: a primary opens a web window on a
loopback page, a page message reaches the host's callback listener, the page
creates and starts a media task run by a converter-like program, a second start
hands its request over, a refused request ends with its exit code, the user
closes a window, the primary ends by itself, and yat_web.log tells the run."""
import fcntl
import http.server
import json
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from yat_web_job import NoticeListener, wait_for  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk  # noqa: E402

build = sys.argv[1]
work = tempfile.mkdtemp(prefix="yat_web_job.")
binary = os.path.join(work, "yat_web")
shutil.copy(os.path.join(build, "yat_web", "yat_web"), binary)
desk_socket = os.path.join(work, "desktop.sock")
# The page is acted by the control channel here: the simulated web view.
env = dict(os.environ, YAT_SIM_DESKTOP=desk_socket, YAT_WEBVIEW="sim")

# The host's page server: remembers which requests carried the token header.
site = os.path.join(work, "site")
os.makedirs(site)
with open(os.path.join(site, "index.html"), "w") as f:
    f.write('<html><head><title>Demo page</title><script src="app.js"></script></head>'
            '<body><img src="logo.png"></body></html>')
with open(os.path.join(site, "app.js"), "w") as f:
    f.write("window.ready = true;\n")
with open(os.path.join(site, "logo.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
with open(os.path.join(work, "local.html"), "w") as f:
    f.write("<html><head><title>Local file</title></head><body>local</body></html>")

page_requests = []


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=site, **kwargs)

    def do_GET(self):
        page_requests.append((self.path, "token" in self.headers))
        super().do_GET()

    def log_message(self, *args):
        pass


pages = socketserver.ThreadingTCPServer(("127.0.0.1", 0), PageHandler)
threading.Thread(target=pages.serve_forever, daemon=True).start()
page_url = "http://127.0.0.1:%d/index.html" % pages.server_address[1]

# The host's callback listener: one JSON line per notice.
listener = NoticeListener()
notices = listener.notices


def show_windows(chan):
    for w in chan.must(cmd="list_windows")["windows"]:
        print("  window %s: title %r, document %s, inner size %dx%d, visible %s, taskbar button %s" % (
            w["label"], w["title"], w["document"]["url"], w["inner_size"]["width"], w["inner_size"]["height"],
            w["visible"], not w["skip_taskbar"]))


def instance_port_free():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 47653)) != 0


# The instance port is machine-wide: the same file lock as the tests keeps
# this run and theirs apart.
lock = open("/tmp/yat-test-port-47653.lock", "a")
try:
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except BlockingIOError:
    print("yat_web: waiting for the lock on port 47653 (tests are using it)")
    fcntl.flock(lock, fcntl.LOCK_EX)
wait_for("the instance port 47653 to be free", instance_port_free, 60)
request = {"url": page_url, "win_flag": "demo", "title": "", "width": 800, "height": 600,
           "token": "per-request-token", "keep_time": 1, "callback_port": listener.port,
           "callback_id": "demo-callback", "callback_secret": "per-request-secret", "write_log": True}
print("yat_web: first start becomes the primary and opens", page_url)
primary = subprocess.Popen([binary, json.dumps(request)], env=env, stderr=subprocess.PIPE, text=True)
chan = Desk(desk_socket, 30)
wait_for("the page title", lambda: any(
    w.get("title") == "Demo page" for w in chan.must(cmd="list_windows")["windows"]))
show_windows(chan)
for path, has_token in page_requests:
    print("  page server saw GET %s (token header: %s)" % (path, "yes" if has_token else "no"))

print("the page calls webapi_msg; the host's listener receives:")
label = chan.must(cmd="list_windows")["windows"][0]["label"]
chan.must(cmd="post_message", label=label,
     text=json.dumps({"msg_type": "hello", "message": "from the page", "content": "{\"n\":1}"}))
wait_for("a page notice", lambda: any(n.get("msg_type") == "hello" for n in notices))
for n in notices:
    print("  " + json.dumps({k: ("<secret>" if k == "callback_secret" else v) for k, v in n.items()},
                            ensure_ascii=False))

# A converter-like program: reports its progress the way the real one does
# (out_time_ms lines on standard output), a line on standard error, exit 0.
tools = os.path.join(work, "tools")
os.makedirs(tools)
converter = os.path.join(tools, "conv.exe")
with open(converter, "w") as f:
    f.write("#!/bin/sh\nfor s in 2 4 6 8; do echo out_time_ms=${s}000000; echo progress=continue; sleep 0.3; done\n"
            "echo 'converted' >&2\necho progress=end\n")
os.chmod(converter, 0o755)
clip = os.path.join(work, "media", "clip.mov")
os.makedirs(os.path.dirname(clip))
with open(clip, "w") as f:
    f.write("not really a video")


def page_task_message(chan, message):
    """Posts a task message as the page; returns the yat-task event it brought."""
    def events():
        return [w for w in chan.must(cmd="list_windows")["windows"] if w["label"] == label][0]["yat_task_events"]
    before = len(events())
    chan.must(cmd="post_message", label=label, text=json.dumps(message))
    after = events()
    return after[-1] if len(after) > before else None


print("the page creates a media task (video_to_mp4 with a converter-like conv.exe):")
reply = page_task_message(chan, {"type": "create_task", "content": {
    "task_type": "video_to_mp4", "inputs": [clip], "exe_path": converter}})
task = reply["tasks"][-1]
print("  page received: type %s, task %s, status %s, output %s" % (
    reply["type"], task["task_id"], task["status"], task["output"]))
reply = page_task_message(chan, {"type": "start_task", "content": {"task_id": task["task_id"]}})
print("  page received: " + json.dumps(reply, ensure_ascii=False))
last = None
deadline = time.time() + 30
while time.time() < deadline:
    task = [t for t in page_task_message(chan, {"type": "get_tasks", "content": None})["tasks"] if t["task_id"] == task["task_id"]][0]
    if (task["status"], task["progress"]) != last:
        last = (task["status"], task["progress"])
        print("  page sees: status %s, progress %s" % last)
    if task["status"] not in ("queued", "running"):
        break
    time.sleep(0.1)
print("  task logs: " + json.dumps(task["logs"], ensure_ascii=False))
print("  outcome: status %s, error %s" % (task["status"], task["error"]))

second = {"url": os.path.join(work, "local.html"), "win_flag": "local"}
code = subprocess.run([binary, json.dumps(second)], env=env, capture_output=True).returncode
print("second start hands a local HTML request to the primary: exit code %d" % code)
wait_for("the local window", lambda: any(
    w.get("title") == "Local file" for w in chan.must(cmd="list_windows")["windows"]))
show_windows(chan)

refused = {"url": page_url, "win_flag": "  ", "write_log": True}
run = subprocess.run([binary, json.dumps(refused)], env=env, capture_output=True, text=True)
print("a start with a blank win_flag is refused: exit code %d, standard error %r" % (run.returncode, run.stderr))

print("the user closes the demo window")
seen = len(notices)
chan.must(cmd="user_close", label=label)
wait_for("close_win", lambda: any(n.get("msg_type") == "close_win" for n in notices[seen:]))
print("  host heard: close_win")

code = subprocess.run([binary, json.dumps({"action": "close_all"})], env=env, capture_output=True).returncode
print("a close_all request from a third start: exit code %d" % code)
try:
    code = primary.wait(timeout=30)
finally:
    if primary.poll() is None:
        primary.kill()
print("the primary ended after its last window and keep_time 1 s: exit code %d" % code)
err = primary.stderr.read()
if err:
    print("standard error:\n" + err)
print("yat_web.log of the run:")
with open(os.path.join(work, "yat_web.log"), encoding="utf-8") as f:
    for line in f:
        print("  " + line.rstrip("\n"))
shutil.rmtree(work, ignore_errors=True)
sys.exit(0 if code == 0 else 1)
