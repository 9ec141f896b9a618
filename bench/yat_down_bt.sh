#!/usr/bin/env bash
# Downloads a 512 MiB torrent from a loopback seeder through yat_down and
# through a minimal libtorrent client with the library's default settings (and
# the same client with the service's disk settings), in interleaved rounds, and
# prints min and median of each side's time and their ratios (client time /
# service time: above 1 the service is faster; goal >= 0.9), and the service's
# peak memory. Two sets of rounds: a seeder that takes uTP (what libtorrent
# peers pick on loopback) and a seeder that takes TCP only; each set says
# which transports its runs used, as the seeder and the client saw them.
# The TCP-only set's clients make no uTP connections, while the service keeps
# uTP on and first waits for a uTP answer that never comes; so that set also
# times the client on the service's own settings pack (uTP on), whose ratio
# compares like with like.
# Every run is cut at LIMIT seconds (default 600): a client whose only peer is
# lost fails the run instead of waiting for ever.
# Usage: bench/yat_down_bt.sh [build-dir]   (ROUNDS=n rounds, default 3; SIZE=512M;
#   TRANSPORTS="utp tcp" picks the sets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
build=${1:-${YAT_BUILD_DIR:-$root/build}}
rounds=${ROUNDS:-${RUNS:-3}}
size=${SIZE:-512M}
limit=${LIMIT:-600}
bench_limit=$((limit + 30))

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target yat_down yat_down_bt_bench >/dev/null
driver=$build/bench/yat_down_bt_bench

data=$(mktemp -d "${TMPDIR:-/tmp}/yat_down_bt_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT

echo "preparing $size of data in $data ..."
mkdir -p "$data/seed"
head -c "$size" /dev/urandom >"$data/seed/payload.bin"

# start_seeder <name> [tcp]: a seeder of the payload; sets seed_out and magnet.
start_seeder() {
  local name=$1 fifo=$data/$1.in
  seed_out=$data/$name.out
  mkfifo "$fifo"
  "$driver" seed "$data/seed/payload.bin" "$data/$name.torrent" ${2:-} <"$fifo" >"$seed_out" &
  pids+=($!)
  exec {fd}>"$fifo"  # the seeder runs until this closes (at exit)
  for _ in $(seq 600); do grep -q '^magnet=' "$seed_out" && break; sleep 0.1; done
  magnet=$(sed -n 's/^magnet=//p' "$seed_out")
  [ -n "$magnet" ] || { echo "the seeder did not start" >&2; exit 1; }
}

# The transports of the peers that reached the seeder since line <n> of its output.
seeder_transports() { tail -n +"$(($1 + 1))" "$seed_out" | sed -n 's/^transport=//p' | sort -u | paste -sd+; }
note() { echo "$2" >>"$data/transports.$1"; }

client_run() {  # <settings word or ""> <tcp or "">: one client download; prints its seconds
  local out
  out=$(limited "$bench_limit" "$driver" client "$magnet" "$data/client" $1 $2 "limit=$limit") || return 1
  rm -rf "$data/client"
  grep -q '^bytes=' <<<"$out" || return 1
  [ "$(sed -n 's/^bytes=//p' <<<"$out")" = "$(sed -n 's/^total=//p' <<<"$out")" ] ||
    { echo "the client did not finish within ${limit}s" >&2; return 1; }
  note "client${1:+ ($1)}" "$(sed -n 's/^transport=//p' <<<"$out")"
  sed -n 's/^seconds=//p' <<<"$out"
}
plain_client_run() { client_run "" "${client_tcp:-}"; }
disk_client_run() { client_run service-disk "${client_tcp:-}"; }
# uTP stays on, as in the service, whatever the seeder takes.
service_settings_client_run() { client_run service-settings ""; }

service_run() {
  local box=$data/service http_port bt_port service_pid out lines rc=0
  mkdir -p "$box"
  cp "$build/yat_down/yat_down" "$box/yat_down"
  http_port=$("$driver" freeport)
  bt_port=$("$driver" freeport)
  printf '{"http_port":%s,"listen_port":%s,"enable_dht":false,"enable_lsd":false,"enable_upnp":false,"enable_natpmp":false,"idle_shutdown_seconds":600}' \
    "$http_port" "$bt_port" >"$box/down_config.json"
  YAT_MUTEX_DIR=$box "$box/yat_down" >/dev/null 2>&1 &
  service_pid=$!
  for _ in $(seq 200); do (exec 9<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null && break; sleep 0.05; done
  lines=$(wc -l <"$seed_out")
  out=$(limited "$bench_limit" "$driver" service "$http_port" "$magnet" "$box/save" "$service_pid" "limit=$limit") || rc=$?
  # With a task in its table the service would wait for its idle time.
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  rm -rf "$box"
  ((rc == 0)) || return 1
  note yat_down "$(seeder_transports "$lines")"
  sed -n 's/^peak_kib=//p' <<<"$out" >>"$data/peak_kib"
  sed -n 's/^anon_peak_kib=//p' <<<"$out" >>"$data/anon_kib"
  sed -n 's/^seconds=//p' <<<"$out"
}

transports_seen() {
  for f in "$data"/transports.*; do
    [ -f "$f" ] && printf '  %s: %s\n' "${f##*/transports.}" "$(sort "$f" | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
  done
  rm -f "$data"/transports.*
}

echo "BitTorrent download of $size from a loopback seeder, $(bench_load)"
for transport in ${TRANSPORTS:-utp tcp}; do
  peers=("libtorrent client" plain_client_run "client, service disk" disk_client_run)
  if [ "$transport" = tcp ]; then
    start_seeder seed-tcp tcp
    client_tcp=tcp
    label="download $size, TCP only"
    peers+=("client, service settings" service_settings_client_run)
  else
    start_seeder seed-utp
    client_tcp=
    label="download $size, uTP allowed"
  fi
  bench_header
  interleave "$label" s "$rounds" service_run "${peers[@]}"
  echo "  transports used:"
  transports_seen
done
awk 'BEGIN { k = 0 } { if ($1 > k) k = $1 } END { printf "yat_down peak memory: %.1f MiB resident (mapped payload pages included), ", k / 1024 }' "$data/peak_kib"
awk 'BEGIN { k = 0 } { if ($1 > k) k = $1 } END { printf "%.1f MiB anonymous (sampled)\n", k / 1024 }' "$data/anon_kib"
