#!/usr/bin/env bash
# Local HTML server against nginx with one worker (where nginx is installed;
# scripts/install-deps.sh installs it) and `python3 -m http.server`, on the
# same folder: one 64 MiB file, and 2,000 small files with one and with four
# clients, every request on a connection of its own. Rounds interleave the
# servers; prints min and median of each side's rate and their ratios.
# Goals against nginx: at least 0.9 on small files with one client, at least
# 1.0 on the 64 MiB file. Loopback only; every run is bounded in time.
# Usage: bench/local_server.sh   (ROUNDS=n rounds, default 9; BIG_REPEAT and
# SMALL_REPEAT: fetches of the list per run, default 5 and 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
build=${YAT_BUILD_DIR:-$root/build}
rounds=${ROUNDS:-9}
big_repeat=${BIG_REPEAT:-5}
small_repeat=${SMALL_REPEAT:-2}

if [[ ! -x $build/bench/bench_local_server ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j4 --target bench_local_server >/dev/null
fi
driver=$build/bench/bench_local_server
nginx_bin=$(command -v nginx || true)
[[ -z $nginx_bin && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx

work=$(mktemp -d /tmp/yat-bench-local-server.XXXXXX)
chmod 755 "$work"  # nginx's worker may run as another user
ours_pid= ; python_pid= ; nginx_pid=
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $python_pid ]] && kill "$python_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_served() {  # url: waits until it answers, at most 10 s
  for _ in $(seq 100); do curl -s -m 2 -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  return 1
}

# Ours: the driver prints the served URL and runs until its input closes.
mkfifo "$work/ours.in"
"$driver" serve "$site/index.html" < "$work/ours.in" > "$work/ours.url" &
ours_pid=$!
exec 3>"$work/ours.in"
for _ in $(seq 100); do [[ -s $work/ours.url ]] && break; sleep 0.1; done
ours_url=$(head -n1 "$work/ours.url")
ours_prefix=${ours_url%/*}/

python_port=$(free_port)
python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
python_pid=$!
python_prefix=http://127.0.0.1:$python_port/
wait_served "${python_prefix}index.html"

peers=()
if [[ -n $nginx_bin ]]; then
  # One worker, files sent by the kernel, no access log (ours keeps none).
  nginx_port=$(free_port)
  mkdir -p "$work/nginx/tmp"
  cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
  }
}
EOF
  "$nginx_bin" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  nginx_prefix=http://127.0.0.1:$nginx_port/
  wait_served "${nginx_prefix}index.html"
  peers+=(nginx nginx_run)
else
  echo "nginx is not installed (scripts/install-deps.sh installs it): python3 only"
fi
peers+=("python3 http.server" python_run)

# fetch <prefix>: one run of the current step; prints its rate.
list= ; repeat= ; clients= ; unit=
fetch() {
  local line
  line=$(limited "$bench_limit" "$driver" fetch "$1" "$list" "$repeat" "$clients") || return 1
  awk -v unit="$unit" '{ printf "%.2f\n", (unit == "MiB/s" ? $2 / 1048576 : $1) / $3 }' <<<"$line"
}
ours_run() { fetch "$ours_prefix"; }
nginx_run() { fetch "$nginx_prefix"; }
python_run() { fetch "$python_prefix"; }

echo "$(bench_load); $rounds interleaved rounds"
bench_header
list=$work/big.list repeat=$big_repeat clients=1 unit=MiB/s
interleave "64 MiB file, 1 client" MiB/s "$rounds" ours_run "${peers[@]}"
list=$work/small.list repeat=$small_repeat clients=1 unit=req/s
interleave "2,000 small files, 1 client" req/s "$rounds" ours_run "${peers[@]}"
list=$work/small.list repeat=$small_repeat clients=4 unit=req/s
interleave "2,000 small files, 4 clients" req/s "$rounds" ours_run "${peers[@]}"
exec 3>&-
