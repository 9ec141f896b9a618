#!/usr/bin/env python3
"""yat_web with a real page on headless Chromium: the page's own script calls
window.pywebview.api.webapi_msg on load, the host's callback listener receives
it, the script retitles the window, and the window's page is saved as a PNG.
Skipped where no Chromium is installed."""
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
if not shutil.which("chromium") and not os.environ.get("YAT_CHROMIUM"):
    print("yat_web with a real page: skipped, no Chromium installed")
    sys.exit(0)
work = tempfile.mkdtemp(prefix="yat_web_pages_job.")
binary = os.path.join(work, "yat_web")
shutil.copy(os.path.join(build, "yat_web", "yat_web"), binary)
desk_socket = os.path.join(work, "desktop.sock")
env = dict(os.environ, YAT_SIM_DESKTOP=desk_socket, YAT_WEBVIEW="chromium")
out_dir = sys.argv[2] if len(sys.argv) > 2 else None
shot = os.path.join(out_dir or work, "yat_web_real_page.png")

PAGE = b"""<html><head><meta charset="utf-8"><title>Real page</title>
<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:linear-gradient(135deg,#1677c8,#2a6);color:#fff;font:32px sans-serif}</style></head>
<body><div><h1>A real page</h1><p id="said">posting to the host...</p></div>
<script>window.addEventListener('load', function () {
  window.pywebview.api.webapi_msg('page_loaded', 'hello from the page script', {engine: navigator.userAgent.indexOf('Chrome') >= 0 ? 'chromium' : '?'});
  document.getElementById('said').textContent = 'posted at ' + new Date().toISOString().slice(11, 19) + ' UTC';
  document.title = 'Retitled by the page';
});</script></body></html>"""


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


pages = socketserver.ThreadingTCPServer(("127.0.0.1", 0), PageHandler)
threading.Thread(target=pages.serve_forever, daemon=True).start()
page_url = "http://127.0.0.1:%d/" % pages.server_address[1]

listener = NoticeListener()
notices = listener.notices


lock = open("/tmp/yat-test-port-47653.lock", "a")
fcntl.flock(lock, fcntl.LOCK_EX)
with socket.socket() as s:
    if s.connect_ex(("127.0.0.1", 47653)) == 0:
        sys.exit("port 47653 is in use")
request = {"url": page_url, "win_flag": "real", "title": "", "width": 800, "height": 450, "keep_time": 0,
           "callback_port": listener.port, "callback_id": "real-page", "callback_secret": "job-secret"}
print("yat_web on headless Chromium opens", page_url)
started = time.time()
primary = subprocess.Popen([binary, json.dumps(request)], env=env, stderr=subprocess.PIPE, text=True)
try:
    chan = Desk(desk_socket, 30)
    engine = chan.must(cmd="engine")
    print("  engine: %s (browser pid %s)" % (engine["engine"], engine.get("pid")))
    wait_for("the page's message", lambda: any(n.get("msg_type") == "page_loaded" for n in notices), 30)
    print("  %.1f s after the start the host's listener has:" % (time.time() - started))
    for n in notices:
        print("    " + json.dumps({k: ("<secret>" if k == "callback_secret" else v) for k, v in n.items()},
                                  ensure_ascii=False))
    w = wait_for("the page's title", lambda: [w for w in chan.must(cmd="list_windows")["windows"]
                                               if w["title"] == "Retitled by the page"], 30)[0]
    print("  window %s: title %r, document %s, inner size %dx%d" % (
        w["label"], w["title"], w["document"]["url"], w["inner_size"]["width"], w["inner_size"]["height"]))
    # The page's text after its load handler stands (the capture draws a frame of its own).
    wait_for("the page's text", lambda: chan.must(cmd="execute_script", label=w["label"], script=(
        "document.getElementById('said').textContent.indexOf('posted at') === 0"))["result"] == "true", 30)
    size = chan.must(cmd="capture_page", label=w["label"], path=shot)["bytes"]
    print("  the window's page saved as %s (%d bytes)" % (shot, size))
    chan.must(cmd="user_close", label=w["label"])
    code = primary.wait(timeout=30)
    print("  the user closed the window; yat_web ended with exit code %d" % code)
finally:
    if primary.poll() is None:
        primary.kill()
        primary.wait()
