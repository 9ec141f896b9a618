#!/usr/bin/env bash
# Downloads a 512 MiB torrent from a loopback seeder through yat_down and
# through a minimal libtorrent client with the library's default settings, on
# the same machine, and prints the ratio (client time / service time: above 1
# the service is faster; goal >= 0.9) and the service's peak memory.
# Usage: bench/yat_down_bt.sh [build-dir]   (RUNS=n runs per side, default 3; SIZE=512M)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${YAT_BUILD_DIR:-$root/build}}
runs=${RUNS:-3}
size=${SIZE:-512M}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target yat_down yat_down_bt_bench >/dev/null
driver=$build/bench/yat_down_bt_bench

data=$(mktemp -d "${TMPDIR:-/tmp}/yat_down_bt_bench.XXXXXX")
seed_pid=
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$seed_pid" ] && kill "$seed_pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

echo "preparing $size of data in $data ..."
mkdir -p "$data/seed"
head -c "$size" /dev/urandom >"$data/seed/payload.bin"
mkfifo "$data/seed.in"
"$driver" seed "$data/seed/payload.bin" "$data/payload.torrent" <"$data/seed.in" >"$data/seed.out" &
seed_pid=$!
exec 3>"$data/seed.in"  # the seeder runs until this closes
for _ in $(seq 600); do grep -q '^magnet=' "$data/seed.out" && break; sleep 0.1; done
magnet=$(sed -n 's/^magnet=//p' "$data/seed.out")
[ -n "$magnet" ] || { echo "the seeder did not start" >&2; exit 1; }

best() { sort -g | head -n1; }
client_times=()
disk_times=()
service_times=()
peak=0
anon=0
for ((i = 0; i < runs; i++)); do
  t=$("$driver" client "$magnet" "$data/client$i" | sed -n 's/^seconds=//p')
  client_times+=("$t")
  rm -rf "$data/client$i"
  t=$("$driver" client "$magnet" "$data/client$i" service-disk | sed -n 's/^seconds=//p')
  disk_times+=("$t")
  rm -rf "$data/client$i"

  box=$data/service$i
  mkdir -p "$box"
  cp "$build/yat_down/yat_down" "$box/yat_down"
  http_port=$("$driver" freeport)
  bt_port=$("$driver" freeport)
  printf '{"http_port":%s,"listen_port":%s,"enable_dht":false,"enable_lsd":false,"enable_upnp":false,"enable_natpmp":false,"idle_shutdown_seconds":600}' \
    "$http_port" "$bt_port" >"$box/down_config.json"
  YAT_MUTEX_DIR=$box "$box/yat_down" &
  service_pid=$!
  for _ in $(seq 200); do (exec 9<>"/dev/tcp/127.0.0.1/$http_port") 2>/dev/null && break; sleep 0.05; done
  out=$("$driver" service "$http_port" "$magnet" "$box/save" "$service_pid")
  service_times+=("$(sed -n 's/^seconds=//p' <<<"$out")")
  kib=$(sed -n 's/^peak_kib=//p' <<<"$out")
  [ "$kib" -gt "$peak" ] && peak=$kib
  kib=$(sed -n 's/^anon_peak_kib=//p' <<<"$out")
  [ "$kib" -gt "$anon" ] && anon=$kib
  # With a task in its table the service would wait for its idle time.
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  rm -rf "$box"
done

client_best=$(printf '%s\n' "${client_times[@]}" | best)
service_best=$(printf '%s\n' "${service_times[@]}" | best)
disk_best=$(printf '%s\n' "${disk_times[@]}" | best)
echo "BitTorrent download of $size from a loopback seeder (best of $runs):"
echo "  minimal libtorrent client: ${client_best}s   yat_down: ${service_best}s"
awk -v c="$client_best" -v s="$service_best" 'BEGIN { printf "  ratio client/yat_down: %.2f (goal >= 0.9)\n", c / s }'
awk -v c="$disk_best" -v s="$service_best" 'BEGIN { printf "  the same client with the service'"'"'s disk settings: %ss, ratio to yat_down %.2f\n", c, c / s }'
awk -v k="$peak" -v a="$anon" 'BEGIN { printf "  yat_down peak memory: %.1f MiB resident (mapped payload pages included), %.1f MiB anonymous (sampled)\n", k / 1024, a / 1024 }'
