#!/usr/bin/env bash
# Measures the download service's workers against everyday tools on the same
# machine and files, and prints ratios (peer time / our time: above 1 is faster):
#   HTTP download of 1 GiB from a loopback server   vs curl -o        (goal >= 0.9)
#   SHA-256 check of 1 GiB                           vs sha256sum      (goal >= 0.9)
#   unpacking a ZIP of 2,000 files                   vs bsdtar -xf     (goal >= 0.8)
#   unpacking a tar.gz of 512 MiB                    vs bsdtar -xf     (goal >= 0.8)
# and the peak memory of download and hash for 1 GiB against 10 MiB (goal: the
# same within a few MiB). Data lives in a temporary folder, removed at the end.
# Usage: bench/yat_down_workers.sh [build-dir]   (RUNS=n sets the runs per side, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${YAT_BUILD_DIR:-$root/build}}
runs=${RUNS:-3}

for tool in curl sha256sum bsdtar gzip; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target yat_down_workers_bench >/dev/null
driver=$build/bench/yat_down_workers_bench

data=$(mktemp -d "${TMPDIR:-/tmp}/yat_down_bench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# best_of <runs> <prepare-command> <command...>: the fastest run in seconds.
best_of() {
  local n=$1 prepare=$2 best= start end t
  shift 2
  for ((i = 0; i < n; i++)); do
    eval "$prepare"
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
ratio() { awk -v peer="$1" -v ours="$2" 'BEGIN { printf "%.2f", peer / ours }'; }
peak_kib() { "$driver" "$@" | sed -n 's/^peak_kib=//p'; }

echo "preparing data in $data ..."
head -c 1G /dev/urandom >"$data/big.bin"
head -c 10M /dev/urandom >"$data/small.bin"
big_hash=sha256:$(sha256sum "$data/big.bin" | cut -d' ' -f1)
small_hash=sha256:$(sha256sum "$data/small.bin" | cut -d' ' -f1)

mkdir -p "$data/many"
# 2,000 text files of about 40 KiB in 40 folders.
head -c 60M /dev/urandom | base64 -w 100 >"$data/text"
split -n 2000 -d -a 4 "$data/text" "$data/many/file"
rm "$data/text"
for ((d = 0; d < 40; d++)); do
  mkdir "$data/many/dir$d"
  mv "$data/many"/file*$(printf '%02d' "$d") "$data/many/dir$d/" 2>/dev/null || true
done
bsdtar --format zip -cf "$data/many.zip" -C "$data/many" .
rm -rf "$data/many"

mkdir -p "$data/payload"
for ((i = 0; i < 64; i++)); do
  # Partly compressible, like real payloads: base64 text of random bytes.
  head -c 6M /dev/urandom | base64 -w 120 >"$data/payload/part$i.dat"
done
tar -C "$data/payload" -cf - . | gzip -6 >"$data/payload.tar.gz"
rm -rf "$data/payload"

"$driver" serve "$data" "$data/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$data/port" ] && break; sleep 0.05; done
url=http://127.0.0.1:$(cat "$data/port")/big.bin

printf '\n%-34s %10s %10s %8s %s\n' "step" "peer s" "ours s" "ratio" "goal"
report() { printf '%-34s %10s %10s %8s %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }

peer=$(best_of "$runs" 'rm -f "$data/out.bin"' curl -s -o "$data/out.bin" "$url")
ours=$(best_of "$runs" 'rm -f "$data/out.bin"' "$driver" download "$url" "$data/out.bin")
cmp -s "$data/out.bin" "$data/big.bin" || { echo "download differs" >&2; exit 1; }
report "download 1 GiB (curl -o)" "$peer" "$ours" ">= 0.9"
rm -f "$data/out.bin"

peer=$(best_of "$runs" : sha256sum "$data/big.bin")
ours=$(best_of "$runs" : "$driver" hash "$data/big.bin" "$big_hash")
report "sha256 1 GiB (sha256sum)" "$peer" "$ours" ">= 0.9"

peer=$(best_of "$runs" 'rm -rf "$data/x"; mkdir "$data/x"' bsdtar -xf "$data/many.zip" -C "$data/x")
ours=$(best_of "$runs" 'rm -rf "$data/x"' "$driver" extract "$data/many.zip" "$data/x")
report "zip of 2,000 files (bsdtar -xf)" "$peer" "$ours" ">= 0.8"

peer=$(best_of "$runs" 'rm -rf "$data/x"; mkdir "$data/x"' bsdtar -xf "$data/payload.tar.gz" -C "$data/x")
ours=$(best_of "$runs" 'rm -rf "$data/x"' "$driver" extract "$data/payload.tar.gz" "$data/x")
report "tar.gz of 512 MiB (bsdtar -xf)" "$peer" "$ours" ">= 0.8"
rm -rf "$data/x"

small_url=http://127.0.0.1:$(cat "$data/port")/small.bin
dl_big=$(peak_kib download "$url" "$data/out.bin"); rm -f "$data/out.bin"
dl_small=$(peak_kib download "$small_url" "$data/out.bin"); rm -f "$data/out.bin"
hash_big=$(peak_kib hash "$data/big.bin" "$big_hash")
hash_small=$(peak_kib hash "$data/small.bin" "$small_hash")
printf '\n%-34s %10s %10s %8s %s\n' "peak memory (KiB)" "10 MiB" "1 GiB" "diff" "goal"
printf '%-34s %10s %10s %8s %s\n' "download" "$dl_small" "$dl_big" "$((dl_big - dl_small))" "within a few MiB"
printf '%-34s %10s %10s %8s %s\n' "hash check" "$hash_small" "$hash_big" "$((hash_big - hash_small))" "within a few MiB"
