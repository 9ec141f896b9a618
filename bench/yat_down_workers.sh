#!/usr/bin/env bash
# Measures the download service's workers against everyday tools on the same
# machine and files, in interleaved rounds, and prints min and median of both
# sides and their ratios (peer time / our time: above 1 is faster):
#   HTTP download of 1 GiB from a loopback server   vs curl -o        (goal >= 0.9)
#   SHA-256 check of 1 GiB                           vs sha256sum      (goal >= 0.9)
#   unpacking a ZIP of 2,000 files                   vs bsdtar -xf     (goal >= 0.95, median)
#   unpacking a tar.gz of 512 MiB                    vs bsdtar -xf     (goal >= 1.0)
# and the peak memory of download and hash for 1 GiB against 10 MiB (goal: the
# same within a few MiB). Data lives in a temporary folder, removed at the end.
# Usage: bench/yat_down_workers.sh [build-dir]   (ROUNDS=n rounds, default 9;
# STEPS="download hash zip targz" picks steps)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
build=${1:-${YAT_BUILD_DIR:-$root/build}}
rounds=${ROUNDS:-${RUNS:-9}}
steps=" ${STEPS:-download hash zip targz} "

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

peak_kib() { limited "$bench_limit" "$driver" "$@" | sed -n 's/^peak_kib=//p'; }

echo "preparing data in $data ..."
wants() { [[ $steps == *" $1 "* ]]; }
if wants download || wants hash; then
head -c 1G /dev/urandom >"$data/big.bin"
head -c 10M /dev/urandom >"$data/small.bin"
big_hash=sha256:$(sha256sum "$data/big.bin" | cut -d' ' -f1)
small_hash=sha256:$(sha256sum "$data/small.bin" | cut -d' ' -f1)
fi

if wants zip; then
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
fi

if wants targz; then
mkdir -p "$data/payload"
for ((i = 0; i < 64; i++)); do
  # Partly compressible, like real payloads: base64 text of random bytes.
  head -c 6M /dev/urandom | base64 -w 120 >"$data/payload/part$i.dat"
done
tar -C "$data/payload" -cf - . | gzip -6 >"$data/payload.tar.gz"
rm -rf "$data/payload"
fi

"$driver" serve "$data" "$data/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$data/port" ] && break; sleep 0.05; done
url=http://127.0.0.1:$(cat "$data/port")/big.bin

# One timed run per function; the preparation is not timed.
curl_run() { rm -f "$data/out.bin"; seconds_of curl -s -o "$data/out.bin" "$url"; }
download_run() {
  rm -f "$data/out.bin"
  seconds_of "$driver" download "$url" "$data/out.bin"
  cmp -s "$data/out.bin" "$data/big.bin" || { echo "download differs" >&2; return 1; }
}
sha256sum_run() { seconds_of sha256sum "$data/big.bin"; }
hash_run() { seconds_of "$driver" hash "$data/big.bin" "$big_hash"; }
archive=
bsdtar_run() { rm -rf "$data/x"; mkdir "$data/x"; seconds_of bsdtar -xf "$archive" -C "$data/x"; }
extract_run() { rm -rf "$data/x"; seconds_of "$driver" extract "$archive" "$data/x"; }

echo
echo "$(bench_load); $rounds interleaved rounds"
bench_header
if wants download; then
  interleave "download 1 GiB (goal 0.9)" s "$rounds" download_run "curl -o" curl_run
  rm -f "$data/out.bin"
fi
if wants hash; then
  interleave "sha256 1 GiB (goal 0.9)" s "$rounds" hash_run sha256sum sha256sum_run
fi
if wants zip; then
  archive=$data/many.zip
  interleave "zip of 2,000 files (goal 0.95 med)" s "$rounds" extract_run "bsdtar -xf" bsdtar_run
fi
if wants targz; then
  archive=$data/payload.tar.gz
  interleave "tar.gz of 512 MiB (goal 1.0)" s "$rounds" extract_run "bsdtar -xf" bsdtar_run
fi
rm -rf "$data/x"

wants download && wants hash || exit 0
small_url=http://127.0.0.1:$(cat "$data/port")/small.bin
dl_big=$(peak_kib download "$url" "$data/out.bin"); rm -f "$data/out.bin"
dl_small=$(peak_kib download "$small_url" "$data/out.bin"); rm -f "$data/out.bin"
hash_big=$(peak_kib hash "$data/big.bin" "$big_hash")
hash_small=$(peak_kib hash "$data/small.bin" "$small_hash")
printf '\n%-34s %10s %10s %8s %s\n' "peak memory (KiB)" "10 MiB" "1 GiB" "diff" "goal"
printf '%-34s %10s %10s %8s %s\n' "download" "$dl_small" "$dl_big" "$((dl_big - dl_small))" "within a few MiB"
printf '%-34s %10s %10s %8s %s\n' "hash check" "$hash_small" "$hash_big" "$((hash_big - hash_small))" "within a few MiB"
