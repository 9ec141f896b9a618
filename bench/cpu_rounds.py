"""CPU shares of a program and its peer, measured side by side over the same
rounds (so both meet the same load), with the min and median of each and of
their ratio. Imported by the benchmark scripts that measure CPU at rest; run as a script, it measures the given pids:
    python3 bench/cpu_rounds.py <label> <seconds> <rounds> <our pid> <peer pid> <peer name> [goal]"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing", "tools"))
from sim_desktop import cpu_seconds  # noqa: E402


def shares(pids, seconds, rounds):
    """Per round, the CPU share (percent of one core) of every pid over seconds / rounds."""
    span = seconds / rounds
    out = [[] for _ in pids]
    for _ in range(rounds):
        before = [cpu_seconds(p) for p in pids]
        t0 = time.monotonic()
        time.sleep(span)
        took = time.monotonic() - t0
        for i, p in enumerate(pids):
            out[i].append((cpu_seconds(p) - before[i]) / took * 100)
    return out


def summary(label, ours, peer, peer_name, goal=None):
    """One line: min and median of both sides and ours/peer of each (below 1: ours is lighter)."""
    floor = 1e-9
    om, od = min(ours), statistics.median(ours)
    pm, pd = min(peer), statistics.median(peer)
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    met = "" if goal is None else f"; goal median under {goal} %: {'met' if od < goal else 'missed'}"
    return (f"{label}: ours min {om:.3f} % median {od:.3f} % of one core; {peer_name} min {pm:.3f} % median {pd:.3f} %; "
            f"ratio ours/peer min {om / max(pm, floor):.2f} median {od / max(pd, floor):.2f} "
            f"({len(ours)} rounds side by side; load {load}{met})")


if __name__ == "__main__":
    label, seconds, rounds, ours_pid, peer_pid, peer_name = sys.argv[1:7]
    goal = float(sys.argv[7]) if len(sys.argv) > 7 else None
    ours, peer = shares([int(ours_pid), int(peer_pid)], float(seconds), int(rounds))
    print(summary(label, ours, peer, peer_name, goal))
