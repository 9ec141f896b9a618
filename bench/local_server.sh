#!/usr/bin/env bash
# Local HTML server against `python3 -m http.server` (the named peer) on the
# same folder: one 64 MiB file, and 2,000 small files. Prints throughput and
# requests per second of both and their ratios (goal: at least 2x the peer).
# Loopback only; every step is bounded in time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
big_rounds=${BIG_ROUNDS:-5}
small_rounds=${SMALL_ROUNDS:-2}

if [[ ! -x $build/bench/bench_local_server ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j4 --target bench_local_server >/dev/null
fi
driver=$build/bench/bench_local_server

work=$(mktemp -d /tmp/yat-bench-local-server.XXXXXX)
ours_pid= ; peer_pid=
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $peer_pid ]] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

site=$work/site
mkdir -p "$site/small"
echo '<html>bench</html>' > "$site/index.html"
head -c $((64 * 1024 * 1024)) /dev/urandom > "$site/big.bin"
python3 - "$site/small" <<'PY'
import os, sys
for i in range(2000):
    with open(os.path.join(sys.argv[1], f"f{i:04d}.css"), "wb") as f:
        f.write(os.urandom(512 + (i * 37) % 3584))
PY
printf 'big.bin\n' > "$work/big.list"
for i in $(seq -f '%04g' 0 1999); do echo "small/f$i.css"; done > "$work/small.list"

# Ours: the driver prints the served URL and runs until its input closes.
mkfifo "$work/ours.in"
"$driver" serve "$site/index.html" < "$work/ours.in" > "$work/ours.url" &
ours_pid=$!
exec 3>"$work/ours.in"
for _ in $(seq 100); do [[ -s $work/ours.url ]] && break; sleep 0.1; done
ours_url=$(head -n1 "$work/ours.url")
ours_prefix=${ours_url%/*}/

peer_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$peer_port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
peer_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$peer_port/index.html" && break; sleep 0.1; done
peer_prefix=http://127.0.0.1:$peer_port/

trials=${TRIALS:-3}
# The machine may be shared: each side is measured $trials times
# and the fastest trial of each counts.
best() {  # prefix list rounds clients -> "requests bytes seconds" of the fastest trial
  local line fastest=
  for _ in $(seq "$trials"); do
    line=$(timeout 600 "$driver" fetch "$1" "$2" "$3" "$4")
    if [[ -z $fastest ]] || awk -v a="${line##* }" -v b="${fastest##* }" 'BEGIN { exit !(a < b) }'; then
      fastest=$line
    fi
  done
  echo "$fastest"
}

report() {  # label unit ours-line peer-line field
  python3 - "$@" <<'PY'
import sys
label, unit, ours, peer = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4].split()
def rate(r):
    n, b, s = int(r[0]), int(r[1]), float(r[2])
    return (b / s / 2**20) if unit == "MiB/s" else n / s
o, p = rate(ours), rate(peer)
print(f"{label:<34} ours {o:10.1f} {unit:<6} python3 http.server {p:10.1f} {unit:<6} ratio {o / p:6.2f}x")
PY
}

compare() {  # label unit list rounds clients
  local ours peer
  ours=$(best "$ours_prefix" "$3" "$4" "$5")
  peer=$(best "$peer_prefix" "$3" "$4" "$5")
  report "$1" "$2" "$ours" "$peer"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; fastest of $trials trials"
compare "64 MiB file, 1 client" "MiB/s" "$work/big.list" "$big_rounds" 1
compare "2,000 small files, 1 client" "req/s" "$work/small.list" "$small_rounds" 1
compare "2,000 small files, 4 clients" "req/s" "$work/small.list" "$small_rounds" 4
exec 3>&-
