#!/usr/bin/env bash
# Hand-over benchmark: a second yat_web start hands a request to a running
# primary and exits 0. Its wall time beside the bare cost of starting a
# trivial process (/bin/true), the two interleaved run by run: min and median
# of both and their ratios. Every start is cut after 30 s.
# Usage: bench/yat_web_handover.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
runs=${1:-200}
exec python3 - "$build/yat_web/yat_web" "$runs" <<'PY'
import fcntl, os, shutil, socket, statistics, subprocess, sys, tempfile, time

exe, runs = sys.argv[1], int(sys.argv[2])
work = tempfile.mkdtemp(prefix="yat-bench-")
prog = os.path.join(work, "yat_web")
shutil.copy(exe, prog)

# Tests on the fixed port take the same lock: wait for them.
lock = open("/tmp/yat-test-port-47653.lock", "a")
fcntl.flock(lock, fcntl.LOCK_EX)

def port_taken():
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", 47653))
        return True
    except OSError:
        return False
    finally:
        s.close()

if port_taken():
    sys.exit("port 47653 is in use: stop the running yat_web first")

primary = subprocess.Popen([prog, '{"win_flag":"bench","url":"http://127.0.0.1:9/","keep_time":-1}'],
                           cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline = time.time() + 15
    while not port_taken():
        if primary.poll() is not None or time.time() > deadline:
            sys.exit("the primary did not start")
        time.sleep(0.02)

    def run_ms(argv):
        t0 = time.perf_counter()
        try:
            code = subprocess.call(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            sys.exit(f"{argv[0]} took more than 30 s")
        if code != 0:
            sys.exit(f"{argv[0]} exited {code}")
        return (time.perf_counter() - t0) * 1000

    request = '{"action":"close","win_flag":"nothing-open"}'
    for _ in range(5):
        run_ms([prog, request])  # warm caches
    ours, peer = [], []
    for i in range(runs):
        # The order turns about every run.
        if i % 2 == 0:
            ours.append(run_ms([prog, request]))
            peer.append(run_ms(["/bin/true"]))
        else:
            peer.append(run_ms(["/bin/true"]))
            ours.append(run_ms([prog, request]))
    load = open("/proc/loadavg").read().split()[:3]
    print(f"runs: {runs} interleaved; load {' '.join(load)} on {os.cpu_count()} cores")
    print(f"yat_web hand-over: min {min(ours):.3f} ms, median {statistics.median(ours):.3f} ms")
    print(f"/bin/true:         min {min(peer):.3f} ms, median {statistics.median(peer):.3f} ms")
    print(f"ratio vs /bin/true: min {min(ours) / min(peer):.2f}, median "
          f"{statistics.median(ours) / statistics.median(peer):.2f} (goal: below 3)")
finally:
    primary.kill()
    primary.wait()
    shutil.rmtree(work, ignore_errors=True)
PY
