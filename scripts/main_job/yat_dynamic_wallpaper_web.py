#!/usr/bin/env python3
"""yat_dynamic_wallpaper_web end to end on the simulated desktop: a page placed
behind the desktop icons, a page change by a rewrite of web_config.ini, then a
run where placing fails: the error page is shown, its retry button's request
places the wallpaper, and its close button's request ends the program."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk  # noqa: E402

build = sys.argv[1]
work = tempfile.mkdtemp(prefix="yat_wallpaper_web_job.")
binary = os.path.join(work, "yat_dynamic_wallpaper_web")
shutil.copy(os.path.join(build, "yat_dynamic_wallpaper_web", "yat_dynamic_wallpaper_web"), binary)
user_asset = os.path.join(work, "appdata", "yat", "user_asset")
os.makedirs(os.path.join(user_asset, "db"))
open(os.path.join(user_asset, "db", "yat.db"), "w").close()
html = os.path.join(user_asset, "dynamic_wallpaper", "html")
os.makedirs(html)
with open(os.path.join(html, "err.html"), "w") as f:
    f.write("<html><head><title>error</title></head><body><button>retry</button></body></html>")
pages = os.path.join(work, "pages")
os.makedirs(pages)
for name in ("forest.html", "ocean.html"):
    with open(os.path.join(pages, name), "w") as f:
        f.write("<html><body>%s</body></html>" % name)


def configure(now_web_id):
    value = {"web_list": [{"path": os.path.join(pages, "forest.html"), "id": 1},
                          {"path": os.path.join(pages, "ocean.html"), "id": 2}],
             "now_web_id": now_web_id, "voice": 1}
    with open(os.path.join(user_asset, "dynamic_wallpaper", "web_config.ini"), "w") as f:
        f.write("[config]\nvalue=" + json.dumps(value) + "\n")


class Desktop(Desk):
    def wallpaper_when(self, check, limit=20):
        deadline = time.time() + limit
        while time.time() < deadline:
            reply = self.call(cmd="window", label="wallpaper")
            if reply.get("ok") and check(reply["window"]):
                return reply["window"]
            time.sleep(0.05)
        raise SystemExit("the wallpaper window never got there")


def page_of(window):
    """The page the window shows."""
    return window["document"]["url"].split("/")[-1]


def placed(window):
    return window["desktop"]["parent_class"] == "WorkerW"


def run(extra_env):
    sock = os.path.join(work, "desktop-%d.sock" % time.time_ns())
    env = dict(os.environ, APPDATA=os.path.join(work, "appdata"), YAT_MUTEX_DIR=work, YAT_SIM_DESKTOP=sock,
               YAT_WALLPAPER_PASS_MS="250", YAT_WALLPAPER_DEFAULT_SITE="file://" + os.path.join(pages, "forest.html"))
    env.update(extra_env)
    program = subprocess.Popen([binary], env=env, stderr=subprocess.PIPE, text=True)
    return program, Desktop(sock)


configure(1)
program, desk = run({})
try:
    w = desk.wallpaper_when(lambda w: w["visible"] and placed(w) and "forest.html" in page_of(w)
                            and w["muted"] is not None)
    print("wallpaper placed behind the icons: parent %s, %dx%d, page %s, muted %s"
          % (w["desktop"]["parent_class"], w["inner_size"]["width"], w["inner_size"]["height"], page_of(w), w["muted"]))
    configure(2)
    w = desk.wallpaper_when(lambda w: "ocean.html" in page_of(w))
    print("host rewrote web_config.ini (now_web_id 2): page %s, still behind the icons: %s" % (page_of(w), placed(w)))
finally:
    program.kill()
    program.wait()

program, desk = run({"YAT_SIM_DESKTOP_TREE": "fail=find_window:2"})
try:
    w = desk.wallpaper_when(lambda w: "/err.html?" in w["document"]["url"])
    error_url = w["document"]["url"]
    print("placing failed (no Progman found): error window %dx%d showing %s"
          % (w["inner_size"]["width"], w["inner_size"]["height"], error_url))
    with open(os.path.join(user_asset, "log", "err.dat")) as f:
        print("err.dat: " + f.read().strip().splitlines()[-1])
    desk.call(cmd="tree_clear_failures")
    port = int(error_url.split(":")[2].split("/")[0])
    # The key of this run, which the script put into the page sends with both buttons.
    with socket.create_connection(("127.0.0.1", port)) as c:
        c.sendall(("GET /err.html HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode())
        key = re.search(r"'X-Yat-Key': '([0-9a-f]+)'", c.makefile("rb").read().decode()).group(1)

    def button(route, with_key=True):
        with socket.create_connection(("127.0.0.1", port)) as c:
            head = "GET /__yat_api/%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (route, port)
            if with_key:
                head += "X-Yat-Key: %s\r\n" % key
            c.sendall((head + "\r\n").encode())
            return c.makefile("rb").readline().decode().strip()

    print("the close route asked for as another page could (no key): %s" % button("close", with_key=False))

    print("the error page's retry button: %s" % button("retry"))
    w = desk.wallpaper_when(lambda w: placed(w) and "ocean.html" in page_of(w))
    print("placed again: parent %s, %dx%d, page %s" % (w["desktop"]["parent_class"], w["inner_size"]["width"],
                                                      w["inner_size"]["height"], page_of(w)))
    print("the error page's close button: %s" % button("close"))
    print("program ended with exit code %d" % program.wait(timeout=20))
finally:
    if program.poll() is None:
        program.kill()
        program.wait()
    shutil.rmtree(work, ignore_errors=True)
