#!/usr/bin/env python3
"""yat_web end to end on the simulated desktop: a primary opens a web window on a
loopback page, a page message reaches the host's callback listener, a second start
hands its request over, the user closes a window, and the primary ends by itself."""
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

build = sys.argv[1]
work = tempfile.mkdtemp(prefix="yat_web_job.")
binary = os.path.join(work, "yat_web")
shutil.copy(os.path.join(build, "yat_web", "yat_web"), binary)
desk_socket = os.path.join(work, "desktop.sock")
env = dict(os.environ, YAT_SIM_DESKTOP=desk_socket)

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
notices = []
callback = socket.socket()
callback.bind(("127.0.0.1", 0))
callback.listen(16)


def accept_notices():
    while True:
        conn, _ = callback.accept()
        with conn:
            data = b""
            while chunk := conn.recv(4096):
                data += chunk
        for line in data.decode().splitlines():
            notices.append(json.loads(line))


threading.Thread(target=accept_notices, daemon=True).start()


def desktop():
    deadline = time.time() + 20
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(desk_socket)
            return s.makefile("rw")
        except OSError:
            s.close()
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def call(chan, **command):
    chan.write(json.dumps(command) + "\n")
    chan.flush()
    reply = json.loads(chan.readline())
    if not reply.get("ok"):
        raise RuntimeError("%s: %s" % (command["cmd"], reply.get("error")))
    return reply


def wait_for(what, predicate, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def show_windows(chan):
    for w in call(chan, cmd="list_windows")["windows"]:
        print("  window %s: title %r, document %s, inner size %dx%d, visible %s, taskbar button %s" % (
            w["label"], w["title"], w["document"]["url"], w["inner_size"]["width"], w["inner_size"]["height"],
            w["visible"], not w["skip_taskbar"]))


def instance_port_free():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 47653)) != 0


wait_for("the instance port 47653 to be free", instance_port_free, 60)
request = {"url": page_url, "win_flag": "demo", "title": "", "width": 800, "height": 600,
           "token": "per-request-token", "keep_time": 1, "callback_port": callback.getsockname()[1],
           "callback_id": "demo-callback", "callback_secret": "per-request-secret"}
print("yat_web: first start becomes the primary and opens", page_url)
primary = subprocess.Popen([binary, json.dumps(request)], env=env, stderr=subprocess.PIPE, text=True)
chan = desktop()
wait_for("the page title", lambda: any(
    w.get("title") == "Demo page" for w in call(chan, cmd="list_windows")["windows"]))
show_windows(chan)
for path, has_token in page_requests:
    print("  page server saw GET %s (token header: %s)" % (path, "yes" if has_token else "no"))

print("the page calls webapi_msg; the host's listener receives:")
label = call(chan, cmd="list_windows")["windows"][0]["label"]
call(chan, cmd="post_message", label=label,
     text=json.dumps({"msg_type": "hello", "message": "from the page", "content": "{\"n\":1}"}))
wait_for("a page notice", lambda: any(n.get("msg_type") == "hello" for n in notices))
for n in notices:
    print("  " + json.dumps({k: ("<secret>" if k == "callback_secret" else v) for k, v in n.items()},
                            ensure_ascii=False))

second = {"url": os.path.join(work, "local.html"), "win_flag": "local"}
code = subprocess.run([binary, json.dumps(second)], env=env, capture_output=True).returncode
print("second start hands a local HTML request to the primary: exit code %d" % code)
wait_for("the local window", lambda: any(
    w.get("title") == "Local file" for w in call(chan, cmd="list_windows")["windows"]))
show_windows(chan)

print("the user closes the demo window")
seen = len(notices)
call(chan, cmd="user_close", label=label)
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
shutil.rmtree(work, ignore_errors=True)
sys.exit(0 if code == 0 else 1)
