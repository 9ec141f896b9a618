"""The simulated desktop's control channel and a program's CPU time, for the
main job's sections and the benchmarks (Python's side of
testing/sim_desktop_client.h)."""
import json
import os
import socket
import time


class DeskError(RuntimeError):
    """A command the simulated desktop refused ("<cmd>: <its error>")."""


class Desk:
    """A connection to a program's control channel: call(cmd=..., ...) -> reply;
    must(...) the same, raising DeskError when the reply is not ok."""

    def __init__(self, path, timeout=20):
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def call(self, **request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.reader.readline())

    def must(self, **request):
        reply = self.call(**request)
        if not reply.get("ok"):
            raise DeskError("%s: %s" % (request["cmd"], reply.get("error")))
        return reply

    def window(self, label):
        """The window's state, or None while there is no such window."""
        reply = self.call(cmd="window", label=label)
        return reply.get("window") if reply.get("ok") else None


def cpu_seconds(pid):
    """Run time of every thread of the process in seconds (schedstat, finer than stat's clock ticks)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def cpu_share(pid, span):
    """The process's CPU time over the next `span` seconds, in percent of one core."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(span)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0) * 100


def wallpaper_sandbox(build, program):
    """A temporary folder holding a copy of the built `program` and a host data folder
    under appdata/yat/user_asset (with the host's database file, so it is the one used).
    Returns (work, binary, appdata, the dynamic_wallpaper folder)."""
    import shutil
    import tempfile
    work = tempfile.mkdtemp(prefix="yat_%s_job." % program)
    binary = os.path.join(work, program)
    shutil.copy(os.path.join(build, program, program), binary)
    appdata = os.path.join(work, "appdata")
    user_asset = os.path.join(appdata, "yat", "user_asset")
    os.makedirs(os.path.join(user_asset, "db"))
    open(os.path.join(user_asset, "db", "yat.db"), "w").close()
    wallpaper_dir = os.path.join(user_asset, "dynamic_wallpaper")
    os.makedirs(wallpaper_dir)
    return work, binary, appdata, wallpaper_dir
