#!/usr/bin/env bash
# Seeds a 512 MiB file through yat_p2p to a minimal libtorrent client on
# loopback, and through a libtorrent seeder with the library's default
# settings to the same client, in interleaved rounds, and prints min and
# median of both throughputs and their ratios (yat_p2p throughput / default-
# seeder throughput, which is the default seeder's time over yat_p2p's: above 1
# yat_p2p is faster; goal >= 0.9). Two sets of rounds: the client as it comes
# (it picks uTP on loopback) and the client with TCP only; each says which
# transports its runs used. Then lets yat_p2p seed 20 torrents and prints its
# anonymous memory.
# The default seeder and the client are the driver of bench/yat_down_bt.sh.
# Usage: bench/yat_p2p_seed.sh [build-dir]   (ROUNDS=n rounds, default 3; SIZE=512M;
#   LIMIT=s cuts each client run, default 45; TRANSPORTS="utp tcp" picks the sets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
build=${1:-${YAT_BUILD_DIR:-$root/build}}
rounds=${ROUNDS:-${RUNS:-3}}
limit=${LIMIT:-45}  # seconds: a slower run is measured by what it fetched by then
bench_limit=$((limit + 60))
size=${SIZE:-512M}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target yat_p2p yat_down_bt_bench >/dev/null
driver=$build/bench/yat_down_bt_bench

data=$(mktemp -d "${TMPDIR:-/tmp}/yat_p2p_seed_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT

# The seeder runs only beside its host application: a process named yat.exe.
# The seeder's tests include one that needs no yat.exe on the machine; they meet
# at this lock (held shared while ours runs).
exec 9>/tmp/yat-test-host-process.lock
flock -s 9
mkdir -p "$data/host"
cp /bin/sleep "$data/host/yat.exe"
"$data/host/yat.exe" 3600 &
pids+=($!)

# The task-list service: list.json and the .torrent files over loopback HTTP.
mkdir -p "$data/www"
www_port=$("$driver" freeport)
python3 -m http.server "$www_port" --bind 127.0.0.1 --directory "$data/www" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do (exec 9<>"/dev/tcp/127.0.0.1/$www_port") 2>/dev/null && break; sleep 0.05; done

btih() { sed -n 's/.*urn:btih:\([0-9a-fA-F]*\).*/\1/p'; }

# Writes a v1 torrent of <file> (256 KiB pieces) to <torrent>; prints its info-hash.
make_torrent() { python3 - "$1" "$2" <<'PY'
import hashlib, os, sys
def ben(v):
    if isinstance(v, int): return b"i%de" % v
    if isinstance(v, bytes): return b"%d:%s" % (len(v), v)
    if isinstance(v, str): return ben(v.encode())
    return b"d" + b"".join(ben(k) + ben(v[k]) for k in sorted(v)) + b"e"
path, out = sys.argv[1], sys.argv[2]
piece, pieces = 262144, b""
with open(path, "rb") as f:
    while block := f.read(piece):
        pieces += hashlib.sha1(block).digest()
info = {"length": os.path.getsize(path), "name": os.path.basename(path), "piece length": piece, "pieces": pieces}
open(out, "wb").write(ben({"info": info}))
print(hashlib.sha1(ben(info)).hexdigest())
PY
}

# Starts the default seeder on <file>, writing <torrent>; sets `magnet`.
default_seed() {
  local file=$1 torrent=$2 fifo=$data/seed.in out=$data/seed.out
  mkfifo "$fifo"
  "$driver" seed "$file" "$torrent" checked <"$fifo" >"$out" &
  pids+=($!)
  exec 3>"$fifo"  # the seeder runs until this closes (at exit)
  for _ in $(seq 1200); do grep -q '^magnet=' "$out" && break; sleep 0.1; done
  magnet=$(sed -n 's/^magnet=//p' "$out")
}

# Runs yat_p2p in <box> on the task list of <entries>; waits until <count> tasks seed.
start_seeder() {
  local box=$1 entries=$2 count=$3
  bt_port=$("$driver" freeport)
  printf '{"code":1,"msg":"ok","time":"2026-12-17 12:00:00","data":{"speed_up":0,"speed_down":0,"file_list":[%s]}}' \
    "$entries" >"$data/www/list.json"
  cp "$build/yat_p2p/yat_p2p" "$box/yat_p2p"
  printf '{"api_url":"http://127.0.0.1:%s/list.json","listen_port":%s,"trackers":{"cn":[],"global":[]},"status_write_interval_seconds":1}' \
    "$www_port" "$bt_port" >"$box/config.json"
  YAT_MUTEX_DIR=$box "$box/yat_p2p" hide_win >"$box/out.log" 2>&1 &
  seeder_pid=$!
  pids+=($seeder_pid)
  for _ in $(seq 1200); do
    if [ -f "$box/status.json" ] &&
      [ "$(python3 -c 'import json,sys; print(sum(f.get("downed")==1 for f in json.load(open(sys.argv[1]))["file_list"]))' "$box/status.json" 2>/dev/null || echo 0)" -ge "$count" ]; then
      return 0
    fi
    kill -0 "$seeder_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "yat_p2p did not start seeding" >&2
  cat "$box/out.log" >&2
  exit 1
}

entry() {  # name hash torrent-file size
  printf '{"name":"%s","hash":"%s","torrent":"http://127.0.0.1:%s/%s","file_size":%s}' "$1" "$2" "$www_port" "$3" "$4"
}

echo "preparing $size of data in $data ..."
mkdir -p "$data/seed"
head -c "$size" /dev/urandom >"$data/seed/payload.bin"
bytes=$(stat -c %s "$data/seed/payload.bin")
default_seed "$data/seed/payload.bin" "$data/www/payload.torrent"
[ -n "$magnet" ] || { echo "the default seeder did not start" >&2; exit 1; }
hash=$(btih <<<"$magnet")

box=$data/p2p
mkdir -p "$box/files"
ln "$data/seed/payload.bin" "$box/files/payload.bin" 2>/dev/null || cp "$data/seed/payload.bin" "$box/files/payload.bin"
start_seeder "$box" "$(entry payload.bin "$hash" payload.torrent "$bytes")" 1
p2p_magnet="magnet:?xt=urn:btih:$hash&x.pe=127.0.0.1:$bt_port"

# MiB per second of one client run; a run past the limit counts what it got.
client_tcp=
fetch_rate() {  # magnet side
  local out
  out=$(limited "$bench_limit" "$driver" client "$1" "$data/client" $client_tcp "limit=$limit") || return 1
  rm -rf "$data/client"
  echo "$(sed -n 's/^transport=//p' <<<"$out")" >>"$data/transports.$2"
  awk -F= '/^seconds=/ { t = $2 } /^bytes=/ { b = $2 } END { if (t > 0 && b > 0) printf "%.2f\n", b / t / 1048576; else exit 1 }' <<<"$out"
}
p2p_run() { fetch_rate "$p2p_magnet" yat_p2p; }
default_run() { fetch_rate "$magnet" "default seeder"; }

echo "BitTorrent upload of $size to a minimal libtorrent client on loopback (runs cut at ${limit}s), $(bench_load)"
for transport in ${TRANSPORTS:-utp tcp}; do
  if [ "$transport" = tcp ]; then client_tcp=tcp; label="upload $size, TCP only"; else client_tcp=; label="upload $size, uTP allowed"; fi
  bench_header
  interleave "$label" MiB/s "$rounds" p2p_run "default seeder" default_run
  echo "  transports the client used:"
  for f in "$data"/transports.*; do
    printf '    %s: %s\n' "${f##*/transports.}" "$(sort "$f" | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
  done
  rm -f "$data"/transports.*
done
kill -KILL "$seeder_pid"

# 20 torrents of 1 MiB each.
box20=$data/p2p20
mkdir -p "$box20/files"
entries=
for n in $(seq -w 1 20); do
  head -c 1M /dev/urandom >"$data/seed/small$n.bin"
  h=$(make_torrent "$data/seed/small$n.bin" "$data/www/small$n.torrent")
  cp "$data/seed/small$n.bin" "$box20/files/small$n.bin"
  entries+="${entries:+,}$(entry "small$n.bin" "$h" "small$n.torrent" 1048576)"
done
start_seeder "$box20" "$entries" 20
sleep 2
anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$seeder_pid/status")
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$seeder_pid/status")

awk -v a="$anon" -v r="$rss" 'BEGIN { printf "yat_p2p seeding 20 torrents: %.1f MiB anonymous, %.1f MiB resident\n", a / 1024, r / 1024 }'
