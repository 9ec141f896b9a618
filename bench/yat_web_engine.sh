#!/usr/bin/env bash
# Real pages: the time from a second start's request to the window's
# "close_loading" for a local HTML page, on headless Chromium against the
# simulated web view (the named peer), in interleaved rounds (ROUNDS, default
# 3, each a primary of each engine taking [runs] second starts): min and median
# of both and their ratios; and Chromium's resident memory (the browser and its
# helpers, proportional set size) with one and with five windows. Every start
# is cut after 60 s.
# Usage: bench/yat_web_engine.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
runs=${1:-5}
exec python3 - "$build/yat_web/yat_web" "$runs" "${ROUNDS:-3}" "$root/testing/tools" <<'PY'
import fcntl, json, os, shutil, socket, statistics, subprocess, sys, tempfile, threading, time
sys.path.insert(0, sys.argv[4])
from sim_desktop import Desk

exe, runs, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = tempfile.mkdtemp(prefix="yat-bench-engine-")
prog = os.path.join(work, "yat_web")
shutil.copy(exe, prog)
page = os.path.join(work, "page.html")
with open(page, "w") as f:
    f.write("<html><head><title>Bench</title><style>body{font:20px sans-serif}</style></head>"
            "<body><h1>Local page</h1><script>document.body.append(' ok');</script></body></html>")

lock = open("/tmp/yat-test-port-47653.lock", "a")
fcntl.flock(lock, fcntl.LOCK_EX)

notices = []
cond = threading.Condition()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(64)


def accept():
    while True:
        conn, _ = listener.accept()
        with conn:
            data = b""
            while chunk := conn.recv(4096):
                data += chunk
        with cond:
            notices.extend(json.loads(l) for l in data.decode().splitlines() if l)
            cond.notify_all()


threading.Thread(target=accept, daemon=True).start()


def closes():
    return sum(1 for n in notices if n.get("msg_type") == "close_loading")


def wait_closes(n, seconds=60):
    with cond:
        if not cond.wait_for(lambda: closes() >= n, seconds):
            sys.exit("no close_loading in time")


def request(flag, new_window=False):
    return json.dumps({"url": page, "win_flag": flag, "new_window": new_window, "keep_time": -1,
                       "callback_port": listener.getsockname()[1], "callback_id": "bench",
                       "callback_secret": "bench", "width": 800, "height": 600})


def rss_kib(profile):
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if profile.encode() not in f.read():
                    continue
            # Proportional set size: pages shared between the helpers count once.
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


def start(argv, env):
    try:
        return subprocess.call(argv, cwd=work, env=env, timeout=60)
    except subprocess.TimeoutExpired:
        sys.exit(f"a start took more than 60 s: {argv}")


def measure(engine, with_memory):
    sock = os.path.join(work, engine + ".sock")
    env = dict(os.environ, YAT_WEBVIEW=engine, YAT_SIM_DESKTOP=sock)
    before = closes()
    primary = subprocess.Popen([prog, request("bench")], cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        chan = Desk(sock, 30)
        wait_closes(before + 1)
        times = []
        for _ in range(runs):
            n = closes()
            t0 = time.perf_counter()
            if start([prog, request("bench")], env) != 0:
                sys.exit("the second start failed")
            wait_closes(n + 1)
            times.append((time.perf_counter() - t0) * 1000)
        memory = None
        if with_memory:
            profile = chan.call(cmd="engine")["profile"]
            one = rss_kib(profile)
            n = closes()
            for i in range(4):
                start([prog, request(f"more{i}", True)], env)
            wait_closes(n + 4)
            time.sleep(1)
            memory = (one, rss_kib(profile))
        return times, memory
    finally:
        primary.kill()
        primary.wait()


sim, chromium, memory = [], [], None
for r in range(rounds):
    # The order turns about every round.
    for engine in (("sim", "chromium") if r % 2 == 0 else ("chromium", "sim")):
        times, got = measure(engine, engine == "chromium" and r == rounds - 1)
        (sim if engine == "sim" else chromium).extend(times)
        memory = got or memory
one, five = memory
load = " ".join(open("/proc/loadavg").read().split()[:3])
print(f"{rounds} interleaved rounds of {runs} starts; load {load} on {os.cpu_count()} cores")
print(f"second start to close_loading, simulated web view: min {min(sim):8.1f} ms, median {statistics.median(sim):8.1f} ms")
print(f"second start to close_loading, headless Chromium:  min {min(chromium):8.1f} ms, median {statistics.median(chromium):8.1f} ms")
print(f"ratio Chromium / simulated: min {min(chromium) / min(sim):.2f}, median {statistics.median(chromium) / statistics.median(sim):.2f}")
print(f"Chromium resident memory (PSS), one window:   {one / 1024:7.1f} MiB")
print(f"Chromium resident memory (PSS), five windows: {five / 1024:7.1f} MiB ({five / one:.2f} x one window)")
shutil.rmtree(work, ignore_errors=True)
PY
