#!/usr/bin/env python3
"""yat_color_picker end to end on the simulated desktop: a test screen is set, the
picker picks a colour from it with the magnifier, copies the value, takes a typed
value, and its painted window is saved as a PNG."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "tools"))
from sim_desktop import Desk  # noqa: E402

build = sys.argv[1]
out_dir = sys.argv[2] if len(sys.argv) > 2 else None
work = tempfile.mkdtemp(prefix="yat_color_picker_job.")
binary = os.path.join(work, "yat_color_picker")
shutil.copy(os.path.join(build, "yat_color_picker", "yat_color_picker"), binary)
desk_socket = os.path.join(work, "desktop.sock")
env = dict(os.environ, YAT_SIM_DESKTOP=desk_socket, YAT_MUTEX_DIR=work)
env.pop("APPDATA", None)
picker = subprocess.Popen([binary], cwd=work, env=env)


desk = Desk(desk_socket)
call = desk.must


def until(check, what):
    deadline = time.time() + 20
    while not check():
        if time.time() > deadline:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.02)


def popup(label):
    return next((w for w in call(cmd="popups")["popups"] if w["label"] == label), None)


until(lambda: popup("YatPickerMain") is not None, "the picker window")
main = popup("YatPickerMain")
print("picker window %r at (%d, %d), %d x %d" % (main["title"], main["x"], main["y"], main["width"], main["height"]))

# A test screen: grey with an orange square at (700, 400).
call(cmd="set_screen", width=1280, height=720, fill="#303030", rects=[[700, 400, 720, 420, "#F08A24"]])
call(cmd="cursor", x=710, y=410)
print("screen set: 1280 x 720, an orange square #F08A24 under the cursor at (710, 410)")

# Press the start button, let go, then press anywhere: the pick.
call(cmd="button", down=True)
call(cmd="popup_mouse", label="YatPickerMain", event="down", x=280, y=60)
call(cmd="button", down=False)
until(lambda: popup("YatPickerMagnifier")["visible"], "the magnifier")
mag = popup("YatPickerMagnifier")
print("magnifier shown at (%d, %d), %d x %d" % (mag["x"], mag["y"], mag["width"], mag["height"]))
until(lambda: popup("YatPickerMain")["edits"]["100"] == "#F08A24", "the first sample under the cursor")
mag_png = os.path.join(out_dir or work, "yat_color_picker_magnifier.png")
call(cmd="popup_save_png", label="YatPickerMagnifier", path=mag_png)
print("magnifier painted around the cursor, saved as %s" % mag_png)
reads = call(cmd="screen_reads")["reads"]
until(lambda: call(cmd="screen_reads")["reads"] >= reads + 2, "a tick with the button up")
call(cmd="button", down=True)
until(lambda: not popup("YatPickerMagnifier")["visible"], "the pick")
call(cmd="button", down=False)
edits = popup("YatPickerMain")["edits"]
print("picked: hex %s, r %s g %s b %s, %s, integer %s" % (edits["100"], edits["101"], edits["102"], edits["103"], edits["104"], edits["105"]))

# Click the copy area: the value goes to the clipboard.
call(cmd="popup_mouse", label="YatPickerMain", event="down", x=150, y=240)
print("clipboard after a click on the copy area: %s" % call(cmd="clipboard")["text"])

# Type a value into the (r,g,b) box and leave it.
call(cmd="popup_type", label="YatPickerMain", id=104, text="(18, 52, 86)")
call(cmd="popup_focus_away", label="YatPickerMain")
print("typed (18, 52, 86): the hex box reads %s" % popup("YatPickerMain")["edits"]["100"])

png = os.path.join(out_dir or work, "yat_color_picker_window.png")
call(cmd="popup_save_png", label="YatPickerMain", path=png)
ops = call(cmd="popup_canvas", label="YatPickerMain")["ops"]
print("painted window: %d drawing operations, saved as %s (%d bytes)" % (len(ops), png, os.path.getsize(png)))

# The close glyph ends the picker.
try:
    call(cmd="popup_mouse", label="YatPickerMain", event="down", x=310, y=10)
except (OSError, ValueError, SystemExit):
    pass
code = picker.wait(timeout=20)
print("closed from the title band: exit code %d" % code)
