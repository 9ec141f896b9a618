#!/usr/bin/env bash
# The Windows build at work, where wine is installed: cross-compiled with
# mingw-w64 and run under wine on Xvfb, the picker paints its window, picks a
# colour from a test pattern and copies it; the image wallpaper sets the
# wallpaper; the video wallpaper shows its error layout, then is placed behind
# the icons of the desktop stand-in and plays. Screenshots are saved.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "wine or mingw-w64 is not installed: the Windows build is skipped"
  exit 0
fi
build=${YAT_WIN_BUILD_DIR:-$root/build-windows}
echo "building the Windows tree in $build"
bash "$root/scripts/build-windows.sh" | tail -1
prefix=$build/wine
trap 'bash "$root/scripts/wine-session.sh" stop "$prefix"' EXIT
bash "$root/scripts/wine-session.sh" start "$prefix"
python3 "$root/scripts/windows_smoke.py" "$build" "$build/main-job"
echo "the picker under wine, as the screen showed it: $build/main-job/picker.png"
echo "the video wallpaper's error layout under wine: $build/main-job/mp4.png"
echo "the image wallpaper's image painted behind the stand-in's icons: $build/main-job/img_standin.png"
echo "the video wallpaper placed behind the stand-in's icons, playing: $build/main-job/mp4_placed.png"
