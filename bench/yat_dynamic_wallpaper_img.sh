#!/usr/bin/env bash
# The image wallpaper against `find DIR -type f` (the named peer): the
# playlist of a folder tree of 100,000 files (goal: at most 2 times find's
# time; interleaved rounds, ROUNDS default 7, min and median of both), then the
# built program's CPU time over IDLE_SECONDS (default 60) of idle running with
# that tree configured, as a share of one core (goal: under 0.2 %), beside a
# peer that does the least a one-second poll can do, both in the same rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib.sh"
rounds=${ROUNDS:-7}
build=${YAT_BUILD_DIR:-$root/build}
files=${FILES:-100000}
idle_seconds=${IDLE_SECONDS:-60}

if [[ ! -x $build/bench/img_playlist_bench || ! -x $build/yat_dynamic_wallpaper_img/yat_dynamic_wallpaper_img ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j4 --target img_playlist_bench yat_dynamic_wallpaper_img >/dev/null
fi

work=$(mktemp -d /tmp/yat-bench-img.XXXXXX)
program_pid= ; peer_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n $peer_pid ]] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 100 folders in two levels, nine images of every ten files, mixed case.
python3 - "$work/tree" "$files" <<'PY'
import os, sys
top, total = sys.argv[1], int(sys.argv[2])
exts = ["jpg", "PNG", "jpeg", "gif", "Bmp", "jpg", "png", "jpg", "gif", "txt"]
for i in range(total):
    d = os.path.join(top, "d%02d" % (i % 10), "e%02d" % (i // 10 % 10))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "Photo_%06d.%s" % (i, exts[i % 10])), "w").close()
PY
sync

# Each side once per round, in milliseconds; the playlist driver times its own
# scan (one round), find is timed whole.
find_run() { awk '{ printf "%.3f\n", $1 * 1000 }' <<<"$(seconds_of find "$work/tree" -type f)"; }
playlist_run() {
  local out
  out=$(limited "$bench_limit" "$build/bench/img_playlist_bench" "$work/tree" 1 2>/dev/null) || return 1
  echo "$out" > "$work/playlist.out"
  awk '{ print $2 }' <<<"$out"
}
echo "$(bench_load)"
bench_header
interleave "playlist of $files files (goal 0.5)" ms "$rounds" playlist_run "find -type f" find_run
echo "  images found: $(awk '{ print $1 }' "$work/playlist.out")"

# Idle running: the tree configured, no automatic switch.
ua=$work/appdata/yat/user_asset
mkdir -p "$ua/db" "$ua/dynamic_wallpaper"
: > "$ua/db/yat.db"
printf '[config]\nvalue={"img_dir_list":["%s"],"play_mode":0}\n' "$work/tree" > "$ua/dynamic_wallpaper/img_config.ini"
cp "$build/yat_dynamic_wallpaper_img/yat_dynamic_wallpaper_img" "$work/"
APPDATA=$work/appdata YAT_MUTEX_DIR=$work "$work/yat_dynamic_wallpaper_img" 2>/dev/null &
program_pid=$!
python3 -c "
import os, sys, time
while True:
    time.sleep(1)
    try: os.stat(sys.argv[1])
    except OSError: pass" "$ua/dynamic_wallpaper/img_config.ini" &
peer_pid=$!
sleep 5  # past the first load and its scan
python3 "$root/bench/cpu_rounds.py" "idle ${idle_seconds} s, yat_dynamic_wallpaper_img" "$idle_seconds" "${ROUNDS:-6}" \
  "$program_pid" "$peer_pid" "peer (1 s poll loop)" 0.2
