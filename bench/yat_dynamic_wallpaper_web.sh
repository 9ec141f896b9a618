#!/usr/bin/env bash
# The web-page wallpaper at rest: the built program's CPU time over
# IDLE_SECONDS (default 60) of idle running on the simulated desktop (a page
# shown, no configuration change, the watcher's pass once a second), as a share
# of one core (goal: under 0.2 %), beside a peer that does the least any
# one-second poll can do (a Python loop that sleeps a second and looks at the
# configuration file's time), both measured in the same rounds (ROUNDS,
# default 6): min and median of both and their ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
idle_seconds=${IDLE_SECONDS:-60}

if [[ ! -x $build/yat_dynamic_wallpaper_web/yat_dynamic_wallpaper_web ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j4 --target yat_dynamic_wallpaper_web >/dev/null
fi

work=$(mktemp -d /tmp/yat-bench-wallpaper-web.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ua=$work/appdata/yat/user_asset
mkdir -p "$ua/db" "$ua/dynamic_wallpaper/html" "$work/pages"
: > "$ua/db/yat.db"
echo '<html><head></head><body>err</body></html>' > "$ua/dynamic_wallpaper/html/err.html"
echo '<html><body>wallpaper</body></html>' > "$work/pages/index.html"
printf '[config]\nvalue={"web_list":[{"path":"%s","id":1}],"now_web_id":1,"voice":0}\n' "$work/pages/index.html" \
  > "$ua/dynamic_wallpaper/web_config.ini"
cp "$build/yat_dynamic_wallpaper_web/yat_dynamic_wallpaper_web" "$work/"
APPDATA=$work/appdata YAT_MUTEX_DIR=$work YAT_SIM_DESKTOP=$work/desk.sock \
  YAT_WALLPAPER_DEFAULT_SITE="file://$work/pages/index.html" "$work/yat_dynamic_wallpaper_web" 2>/dev/null &
pids+=($!)
program=$!
python3 -c "
import os, sys, time
while True:
    time.sleep(1)
    try: os.stat(sys.argv[1])
    except OSError: pass" "$ua/dynamic_wallpaper/web_config.ini" &
pids+=($!)
peer=$!
sleep 3  # past start-up: the window placed, the page loaded
python3 "$root/bench/cpu_rounds.py" "idle ${idle_seconds} s, yat_dynamic_wallpaper_web" "$idle_seconds" "${ROUNDS:-6}" \
  "$program" "$peer" "peer (1 s poll loop)" 0.2
