#!/usr/bin/env bash
# The image wallpaper against `find DIR -type f` (the named peer): the
# playlist of a folder tree of 100,000 files (goal: at most 2 times find's
# time), then the built program's CPU time over IDLE_SECONDS (default 60) of
# idle running with that tree configured, as a share of one core (goal:
# under 0.2 %).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YAT_BUILD_DIR:-$root/build}
files=${FILES:-100000}
idle_seconds=${IDLE_SECONDS:-60}

if [[ ! -x $build/bench/img_playlist_bench || ! -x $build/yat_dynamic_wallpaper_img/yat_dynamic_wallpaper_img ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j4 --target img_playlist_bench yat_dynamic_wallpaper_img >/dev/null
fi

work=$(mktemp -d /tmp/yat-bench-img.XXXXXX)
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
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

best_find=1e300
for _ in 1 2 3; do
  start=$(date +%s.%N)
  find "$work/tree" -type f > /dev/null
  end=$(date +%s.%N)
  best_find=$(python3 -c "print(min($best_find, ($end - $start) * 1000))")
done
read -r count ours < <("$build/bench/img_playlist_bench" "$work/tree" 3)
printf 'playlist of %d files (%d images): ours %.1f ms, find -type f %.1f ms, ratio %.2f (goal <= 2)\n' \
  "$files" "$count" "$ours" "$best_find" "$(python3 -c "print($ours / $best_find)")"

# Idle running: the tree configured, no automatic switch.
ua=$work/appdata/yat/user_asset
mkdir -p "$ua/db" "$ua/dynamic_wallpaper"
: > "$ua/db/yat.db"
printf '[config]\nvalue={"img_dir_list":["%s"],"play_mode":0}\n' "$work/tree" > "$ua/dynamic_wallpaper/img_config.ini"
cp "$build/yat_dynamic_wallpaper_img/yat_dynamic_wallpaper_img" "$work/"
APPDATA=$work/appdata YAT_MUTEX_DIR=$work "$work/yat_dynamic_wallpaper_img" 2>/dev/null &
program_pid=$!
sleep 5  # past the first load and its scan
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
before=$(cpu)
sleep "$idle_seconds"
after=$(cpu)
python3 -c "
used = ($after - $before) / $ticks
print('idle CPU over %d s: %.3f s, %.4f %% of one core (goal < 0.2 %%)' % ($idle_seconds, used, used / $idle_seconds * 100))"
