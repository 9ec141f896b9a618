#!/usr/bin/env bash
# yat_down end to end: an HTTP download task against a loopback file server,
# hash check and extraction, followed until the service ends itself when idle.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/yat_down_job.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http_port=$(free_port)
bt_port=$(free_port)
files_port=$(free_port)

mkdir -p "$work/service" "$work/files" "$work/save" "$work/unzip"
cp "$build/yat_down/yat_down" "$work/service/"
cat > "$work/service/down_config.json" <<JSON
{"http_port": $http_port, "listen_port": $bt_port, "idle_shutdown_seconds": 3, "retry_interval_seconds": 1,
 "enable_dht": false, "enable_lsd": false, "enable_upnp": false, "enable_natpmp": false}
JSON

# A small game archive and its digest, served over loopback.
python3 - "$work/files/game.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("game/readme.txt", "hello from the archive\n")
    z.writestr("game/data/level1.bin", bytes(range(256)) * 64)
PY
digest=$(sha256sum "$work/files/game.zip" | cut -d' ' -f1)
(cd "$work/files" && exec python3 -m http.server "$files_port" --bind 127.0.0.1 >/dev/null 2>&1) &
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$files_port/game.zip" && break; sleep 0.1; done

echo "yat_down: starting with http_port $http_port (idle shutdown after 3 s)"
"$work/service/yat_down" 2>"$work/stderr.txt" &
service=$!
api="http://127.0.0.1:$http_port"
for _ in $(seq 50); do curl -sf "$api/health" >/dev/null 2>&1 && break; sleep 0.1; done
echo "GET /health -> $(curl -s "$api/health")"

body=$(printf '{"http_url":"http://127.0.0.1:%s/game.zip","save_dir":"%s","unzip_dir":"%s","hash":"sha256:%s"}' \
  "$files_port" "$work/save" "$work/unzip" "$digest")
reply=$(curl -s -X POST -H 'Content-Type: application/json' --data "$body" "$api/tasks")
echo "POST /tasks -> $reply"
task_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["task"]["task_id"])' "$reply")

last=""
for _ in $(seq 100); do
  state=$(curl -s "$api/tasks/$task_id" | python3 -c 'import json,sys; print(json.load(sys.stdin)["task"]["state"])')
  [ "$state" != "$last" ] && echo "task $task_id: $state" && last=$state
  case "$state" in success|failed) break ;; esac
  sleep 0.1
done
echo "GET /tasks/$task_id -> $(curl -sS "$api/tasks/$task_id" 2>&1)"
echo "unpacked files:"; (cd "$work/unzip" && find . -type f | sort | sed 's/^/  /')
echo "archive kept after extraction: $( [ -e "$work/save/game.zip" ] && echo yes || echo no)"

set +e
wait "$service"
code=$?
set -e
echo "yat_down ended by itself when idle, exit code $code"
[ -s "$work/stderr.txt" ] && { echo "standard error:"; cat "$work/stderr.txt"; }
[ "$last" = success ] && [ "$code" -eq 0 ]
