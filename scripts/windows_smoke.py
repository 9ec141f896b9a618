#!/usr/bin/env python3
"""Smoke tests of the Windows build under wine on Xvfb: the colour picker paints
its window (pixels of a screenshot of the virtual screen at the colour bars
and the history cells), picks a colour from a test pattern drawn on the
screen, and copies it to the clipboard; the image wallpaper sets an image from
a folder with a Chinese name as the wallpaper (read back with
SPI_GETDESKWALLPAPER) and writes img_playing.txt; the video wallpaper, which
wine's desktop cannot take behind its icons (it has no Progman), shows its
error layout in the form's colours with the texts of its configuration (read
in the system's ANSI code page, GBK here) and ends when its close label is
pressed. On the desktop stand-in (testing/win32/desktop_standin.cpp, the
shell's Progman and WorkerW layer) the image wallpaper's new wallpaper is
painted behind the icons, and the video wallpaper is placed behind the icons,
plays a generated MP4 with a Chinese name (from a configuration in GBK) with its
two players taking turns, shows the video stretched over the wallpaper's place
beside the icon strip, asks its front player to pause when mp4_config.ini says
so (wine's control does not pause: seen in wine's trace of the control) and
follows the rewrites.

usage: windows_smoke.py BUILD_DIR OUT_DIR   (the wine session must be started)
"""
import json
import re
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

build, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
wine_run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run.sh")
env = dict(os.environ, YAT_WINEPREFIX=os.path.join(build, "wine"))
probe_exe = os.path.join(build, "win_probe.exe")
# How long to wait for something that should happen: generous, as a loaded
# machine can be many times slower than an idle one (the tests' own patience).
PATIENCE = 90


def probe(*args, check=True):
    r = subprocess.run([wine_run, probe_exe, *map(str, args)], env=env, capture_output=True, text=True, timeout=PATIENCE)
    if check and r.returncode != 0:
        raise SystemExit(f"win_probe {' '.join(map(str, args))} failed: {r.stderr.strip()}")
    return r.stdout.strip()


def eventually(what, test, seconds=PATIENCE):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit(f"FAIL: {what}")


def read_png(path):
    """The RGB rows of an 8-bit RGB PNG without interlacing (as win_probe writes)."""
    data = open(path, "rb").read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], (prev[i - 3] if i >= 3 else 0)
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return lambda x, y: tuple(rows[y][x * 3:x * 3 + 3])


def shot(name):
    path = os.path.join(out, name)
    probe("shot", path)
    return read_png(path)


def check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        raise SystemExit(1)


def click(x, y):
    probe("move", x, y)
    probe("down")
    probe("up")


# A folder of its own for the picker: it reads config.json beside itself.
run = os.path.join(out, "picker")
os.makedirs(run, exist_ok=True)
shutil.copy(os.path.join(build, "yat_color_picker.exe"), run)
pattern = subprocess.Popen([wine_run, probe_exe, "pattern", "40", "40", "200", "120"], env=env, stdout=subprocess.PIPE, text=True)
picker = subprocess.Popen([wine_run, os.path.join(run, "yat_color_picker.exe")], env=env, cwd=run)
try:
    eventually("the pattern window is up", lambda: pattern.stdout.readline().strip() == "ready")
    rect = eventually("the picker's window appears", lambda: probe("find", "YatPickerMain", check=False))
    wx, wy = map(int, rect.split()[:2])

    def painted():
        px = shot("picker.png")
        return px if px(wx + 100, wy + 104)[0] > 150 else None

    px = eventually("the picker paints its window", painted)
    r, g, b = px(wx + 100, wy + 104), px(wx + 100, wy + 127), px(wx + 100, wy + 150)
    check(f"colour bars painted red {r}, green {g}, blue {b}",
          r[0] > 150 > max(r[1:]) and g[1] > 100 > max(g[0], g[2]) and b[2] > 150 > max(b[:2]))
    cell = px(wx + 265, wy + 197)
    check(f"first history cell {cell} shows the colour in the preview {px(wx + 285, wy + 140)}", cell == px(wx + 285, wy + 140))
    check(f"an empty history cell is white {px(wx + 305, wy + 237)}", px(wx + 305, wy + 237) == (255, 255, 255))

    click(wx + 285, wy + 62)  # start picking
    probe("move", 90, 90)  # the red quadrant of the pattern
    # Picking samples under the cursor: the press waits until the preview shows the red.
    eventually("the preview follows the cursor onto red",
               lambda: (lambda p: p if p(wx + 285, wy + 140) == (255, 0, 0) else None)(shot("picking.png")))
    probe("down")
    probe("up")
    px = eventually("the picked red reaches the history",
                    lambda: (lambda p: p if p(wx + 265, wy + 197) == (255, 0, 0) else None)(shot("picked.png")))
    check("picked red from the test pattern into the history", True)

    click(wx + 150, wy + 240)  # below the value boxes: copies the colour
    text = eventually("the clipboard holds the colour", lambda: probe("clipboard", check=False))
    check(f"copied to the clipboard: {text}", text.upper().lstrip("#") == "FF0000")
finally:
    for p in (picker, pattern):
        p.kill()
        p.wait()


def write_png(path, rgb):
    """A 2x2 PNG of one colour."""
    raw = b"".join(b"\0" + bytes(rgb) * 2 for _ in range(2))
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def lay_out(folder, app):
    """A wallpaper program three folders below a new root (user_asset sits in the
    root): returns the root, the program's path and its data folder."""
    root = os.path.join(out, folder)
    shutil.rmtree(root, ignore_errors=True)
    exe = os.path.join(root, "apps", app, f"yat_dynamic_wallpaper_{app}.exe")
    os.makedirs(os.path.dirname(exe))
    shutil.copy(os.path.join(build, os.path.basename(exe)), exe)
    wallpaper_dir = os.path.join(root, "user_asset", "dynamic_wallpaper")
    os.makedirs(wallpaper_dir)
    return root, exe, wallpaper_dir


def start_image_wallpaper(folder, image, colour):
    """The image wallpaper showing one image of the given colour from a folder
    named 图片; returns the running program and the path of its img_playing.txt."""
    root, exe, wallpaper_dir = lay_out(folder, "img")
    pics = os.path.join(root, "图片")  # names the program keeps as UTF-8 text
    os.makedirs(pics)
    write_png(os.path.join(pics, image), colour)
    with open(os.path.join(wallpaper_dir, "img_config.ini"), "w") as f:
        f.write("[config]\nvalue=" + json.dumps({"img_dir_list": [windows_path(pics)], "play_mode": 1, "change_time": 1})
                + "\n")
    img = subprocess.Popen([wine_run, exe], env=env, cwd=os.path.dirname(exe))
    return img, os.path.join(wallpaper_dir, "img_playing.txt")


img, playing_file = start_image_wallpaper("img_root", "日出.png", (250, 160, 40))
try:
    playing = eventually("img_playing.txt is written",
                         lambda: os.path.exists(playing_file) and open(playing_file, encoding="utf-8").read())
    check(f"img_playing.txt names the image in its Chinese-named folder: {playing}", playing.endswith("\\图片\\日出.png"))
    wallpaper = probe("wallpaper")
    check(f"the system wallpaper (SPI_GETDESKWALLPAPER) is that image: {wallpaper}", wallpaper.lower() == playing.lower())
finally:
    img.kill()
    img.wait()


def tree():
    """The window tree as win_probe prints it: (depth, handle, class, shown, rect, text)."""
    rows = []
    for line in probe("tree").split("\n"):
        line = line.rstrip("\r")
        if not line.strip():
            continue
        depth = (len(line) - len(line.lstrip(" "))) // 2
        parts = line.strip().split("\t")
        if len(parts) >= 4:
            rows.append((depth, parts[0], parts[1], parts[2] == "1", tuple(map(int, parts[3].split())),
                         parts[4] if len(parts) > 4 else ""))
    return rows


def start_standin(layout, *flags):
    shell = subprocess.Popen([wine_run, os.path.join(build, "desktop_standin.exe"), layout, *flags], env=env,
                             stdout=subprocess.PIPE, text=True)
    eventually("the stand-in shell is up", lambda: shell.stdout.readline().strip() == "ready")
    return shell


def icon_view():
    """The stand-in's icon view: its screen rectangle."""
    return next(rect for _, _, cls, _, rect, _ in tree() if cls == "SHELLDLL_DefView")


# The image wallpaper with the desktop stand-in running: the shell hears of
# the new wallpaper (WM_SETTINGCHANGE) and paints it behind its icons.
standin = start_standin("progman")
lake = (40, 90, 230)
img, playing_file = start_image_wallpaper("img_standin", "湖.png", lake)
try:
    view = icon_view()
    middle = ((view[2] + 1280) // 2, 400)
    px = eventually("the stand-in shell paints the new wallpaper behind its icons",
                    lambda: (lambda p: p if p(*middle) == lake else None)(shot("img_standin.png")))
    check(f"the desktop beside the icons shows the image {px(*middle)}; the icon view {px(view[0] + 40, 400)} stays in front",
          px(view[0] + 40, 400) == (0, 128, 128))
    playing = eventually("img_playing.txt is written",
                         lambda: os.path.exists(playing_file) and open(playing_file, encoding="utf-8").read())
    check(f"img_playing.txt and the system wallpaper name it: {playing}",
          playing.endswith("\\图片\\湖.png") and probe("wallpaper").lower() == playing.lower())
finally:
    img.kill()
    img.wait()
    standin.kill()
    standin.wait()


# The video wallpaper three folders below its root, its configuration in the
# ANSI code page of a Chinese system (wine takes it from the locale).
root, exe, wallpaper_dir = lay_out("mp4_root", "mp4")
lang = {"dynamic_wallpaper_mp4_exe:fail_des": "设置视频壁纸失败", "dynamic_wallpaper_mp4_exe:dir_name": "程序位置",
        "dynamic_wallpaper_mp4_exe:btn_retry": "重试", "dynamic_wallpaper_mp4_exe:btn_more": "更多"}
with open(os.path.join(wallpaper_dir, "mp4_config.ini"), "wb") as f:
    f.write(("[config]\nvalue=" + json.dumps({"paper_list": [], "mute": True}) + "\nlang="
             + json.dumps(lang, ensure_ascii=False) + "\n").encode("gbk"))
mp4 = subprocess.Popen([wine_run, exe], env=dict(env, YAT_WINE_LOCALE="zh_CN.UTF-8"), cwd=os.path.dirname(exe))
try:
    def children():
        rows = [line.rstrip("\r").split("\t") for line in probe("children", "YatWindow", check=False).split("\n")]
        return {row[3]: row for row in rows if len(row) == 4 and row[1] == "1" and row[0] in ("Static", "Button")}
    def error_layout():
        # The controls are made in their design places and then laid out in
        # steps: the layout stands once the close label sits in the window's
        # top-right corner.
        shown, window = children(), probe("find", "YatWindow", check=False).split()
        if not {"设置视频壁纸失败", "重试", "更多", "关闭"} <= shown.keys() or len(window) < 4:
            return None
        _, top, right, _ = map(int, window[:4])
        left_top = tuple(map(int, shown["关闭"][2].split()[:2]))
        return shown if left_top == (right - 40, top + 13) else None
    shown = eventually("the video wallpaper shows its error layout", error_layout)
    check("the error layout names the failure, retry and more: " + ", ".join(t for t in shown if t),
          shown["设置视频壁纸失败"][0] == "Static" and shown["重试"][0] == "Button" and shown["更多"][0] == "Button")
    check("the program's place is shown", any(t.startswith("程序位置") and t.endswith("yat_dynamic_wallpaper_mp4.exe")
                                              for t in shown))
    wx, wy = map(int, probe("find", "YatWindow").split()[:2])
    px = shot("mp4.png")
    check(f"the window {px(wx + 10, wy + 10)} and its group box {px(wx + 70, wy + 90)} take the form's colour",
          px(wx + 10, wy + 10) == (39, 117, 182) and px(wx + 70, wy + 90) == (39, 117, 182))
    close = next(row for text, row in shown.items() if text == "关闭")
    left, top, right, bottom = map(int, close[2].split())
    # A label used as a button: no frame, white text on the form's colour.
    corner = px(right - 1, bottom - 1)
    ink = sum(min(px(x, y)) > 180 for x in range(left, right) for y in range(top, bottom))
    check(f"the close label is drawn as a label: corner {corner}, {ink} light pixels of its text",
          corner == (39, 117, 182) and ink > 10)
    # A click can reach a loaded machine's window before it takes input:
    # press again while the program still runs.
    end = time.time() + PATIENCE
    while time.time() < end:
        click((left + right) // 2, (top + bottom) // 2)
        try:
            mp4.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            pass
    check(f"the close label ends the program (exit code {mp4.poll()})", mp4.poll() == 0)
finally:
    if mp4.poll() is None:
        mp4.kill()
        mp4.wait()


# The video wallpaper on the desktop stand-in (testing/win32/desktop_standin.cpp):
# placed behind the icons, playing a generated MP4 on its two players in turn,
# following rewrites of mp4_config.ini.
def make_video(path, colour, seconds, size="320x240"):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c={colour}:size={size}:rate=10", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono",
                    "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True)


def parent_chain(rows, title):
    """The classes from the top-level window down to the window with this title."""
    stack = []
    for depth, handle, cls, shown, rect, text in rows:
        stack = stack[:depth] + [cls]
        if text == title:
            return stack
    return None


def player_places(rows):
    """win_player1 and win_player2: their screen rectangles."""
    return {text: rect for _, _, cls, _, rect, text in rows if cls == "YatMediaPlayerHost"}


root, exe, wallpaper_dir = lay_out("mp4_placed", "mp4")
video = os.path.join(root, "videos", "红.mp4")
os.makedirs(os.path.dirname(video))
make_video(video, "0xE01030", 3, "320x200")  # the screen's proportions: stretched, it fills the place
config_file = os.path.join(wallpaper_dir, "mp4_config.ini")
playing_file = os.path.join(wallpaper_dir, "mp4_playing.txt")
open(playing_file, "w").close()  # the host makes it; the program only rewrites it


def configure(**values):
    config = {"now_paper_id": 1, "play_mode": 0, "mute": True, "volume": 0.5, "full": True,
              "paper_list": [{"type": 0, "id": 1, "path": windows_path(video)}]}
    config.update(values)
    before = os.stat(config_file).st_mtime_ns if os.path.exists(config_file) else 0
    while True:  # a rewrite within the file system's time grain would go unseen
        with open(config_file, "wb") as f:
            f.write(("[config]\r\nvalue=" + json.dumps(config, ensure_ascii=False) + "\r\n").encode("gbk"))
        if os.stat(config_file).st_mtime_ns != before:
            return
        time.sleep(0.05)


configure()
# Wine's trace of its media-player control: its stubs say when they are called.
trace_path = os.path.join(root, "wine_trace.txt")
mp4_env = dict(env, YAT_WINE_LOCALE="zh_CN.UTF-8", WINEDEBUG="-all,fixme+wmp", ALSA_CONFIG_PATH=os.path.join(
    os.path.dirname(wine_run), "..", "testing", "win32", "alsa_null.conf"))
mp4 = standin = None
try:
    # The layer stands before the program asks: its pause for the shell is
    # real time, which a loaded machine can outlast.
    standin = start_standin("progman", "layer")
    mp4 = subprocess.Popen([wine_run, exe], env=mp4_env, cwd=os.path.dirname(exe),
                           stderr=open(trace_path, "wb"))
    chain = eventually("the video wallpaper sits in the WorkerW layer behind the icons",
                       lambda: (lambda c: c if c and c[-2:] == ["WorkerW", "YatWindow"] else None)(
                           parent_chain(tree(), "yat_dynamic_wallpaper_mp4")))
    check("its parent is the WorkerW after the icon view: " + " > ".join(chain), chain[0] == "Progman")
    playing = eventually("mp4_playing.txt names the video",
                         lambda: open(playing_file, "rb").read().decode("gbk").strip())
    check(f"mp4_playing.txt: {playing}", playing == windows_path(video))
    # Each end hands over to the other player, which takes the visible place.
    seen = set()

    def handed_over():
        places = player_places(tree())
        front = [name for name, rect in places.items() if rect[:2] == (0, 0)]
        if len(front) == 1:
            seen.add(front[0])
        return seen == {"win_player1", "win_player2"}

    eventually("both players take the front in turn", handed_over)

    def front_player():
        names = [name for name, rect in player_places(tree()).items() if rect[:2] == (0, 0)]
        return names[0] if len(names) == 1 else None

    check("the players take turns: " + ", ".join(sorted(seen)), True)
    # The front player fills the wallpaper's window; the video, stretched
    # ("full"), fills the player beside the icon view, which stays in front.
    left, top, right, bottom = player_places(tree())[eventually("a player in front", front_player)]
    view = icon_view()
    samples = [(view[2] + 4, top + 4), (right - 5, top + 4), (view[2] + 4, bottom - 5), (right - 5, bottom - 5),
               ((view[2] + right) // 2, (top + bottom) // 2)]
    red = lambda c: c[0] > 0xC0 and c[1] < 0x50 and c[2] < 0x70
    px = eventually("the video fills the wallpaper's place beside the icons",
                    lambda: (lambda p: p if all(red(p(x, y)) for x, y in samples) else None)(shot("mp4_placed.png")),
                    90)
    check("the video's colour at the place's corners and middle: " + ", ".join(str(px(x, y)) for x, y in samples), True)
    check(f"the icon strip {px(view[0] + 40, 400)} stays in front of the video", px(view[0] + 40, 400) == (0, 128, 128))
    # The host's rewrites (pause, then play again with a new volume and the
    # sound on): the program follows them and hands over again at the end.
    def control_calls(since):
        """(thread, call, control) of the traced calls of wine's control after `since` bytes."""
        with open(trace_path, "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
        return re.findall(r"^([0-9a-f]+):fixme:wmp:(\w+) \(([0-9A-Fa-f]+)\)", text, re.M)

    def asked_to_pause(since):
        """The control the program read the state of (the front player's: the
        only one it asks) and then asked to pause, on the same thread."""
        last = {}
        for thread, call, control in control_calls(since):
            if call == "WMPControls_pause" and last.get(thread) == ("WMPPlayer4_get_playState", control):
                return control
            last[thread] = (call, control)
        return None

    # Wine's control has no pause (a stub; the video plays on and the players
    # still take turns), so what is checked is the program's request.
    since = os.path.getsize(trace_path)
    configure(pause=True)
    paused = eventually("the program asks its front player to pause", lambda: asked_to_pause(since))
    check(f"pause asked of the front player's control {paused}", True)
    configure(pause=False, volume=0.2, mute=False)
    held = eventually("a player in front", front_player)
    eventually("after the rewrites the other player takes over at the end",
               lambda: (lambda f: f and f != held)(front_player()))
    check(f"mp4_config.ini rewrites followed; the players still take turns (program running: {mp4.poll() is None})",
          mp4.poll() is None)
    shot("mp4_placed_end.png")
finally:
    if mp4 and mp4.poll() is None:
        mp4.kill()
        mp4.wait()
    if standin:
        standin.kill()
        standin.wait()
