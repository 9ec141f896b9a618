#!/usr/bin/env bash
# One wine session for the Windows tree's tests and smoke runs:
#   wine-session.sh start <prefix>   makes the prefix once (about 15 s), starts
#                                    Xvfb and one persistent wineserver
#   wine-session.sh stop <prefix>    ends both
# The display is written to <prefix>/display, where scripts/wine-run.sh finds it.
set -euo pipefail
cmd=$1
export WINEPREFIX=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/wine-loader.sh"
case $cmd in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/display" ] || ! kill -0 "$(cat "$WINEPREFIX/xvfb.pid" 2>/dev/null)" 2>/dev/null; then
      for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        echo $! >"$WINEPREFIX/xvfb.pid"
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
        if [ -e "/tmp/.X11-unix/X$n" ]; then echo ":$n" >"$WINEPREFIX/display"; break; fi
        kill "$(cat "$WINEPREFIX/xvfb.pid")" 2>/dev/null || true
      done
    fi
    DISPLAY=$(cat "$WINEPREFIX/display")
    export DISPLAY
    # One server for the whole session (already running: it is reused).
    wineserver -p >/dev/null 2>&1 </dev/null || true
    if [ ! -f "$WINEPREFIX/yat-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 </dev/null
      # The programs' Chinese texts ask for this face; Debian's CJK font draws them.
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "Microsoft YaHei UI" /d "Noto Sans CJK SC" /f >/dev/null 2>&1 </dev/null
      for face in SimSun 宋体; do
        "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
          /v "$face" /d "Noto Sans CJK SC" /f >/dev/null 2>&1 </dev/null
      done
      # Controls in the system's dialog font (Tahoma here) borrow CJK glyphs from it, as font linking does on Windows.
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v Tahoma /t REG_MULTI_SZ /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" /f >/dev/null 2>&1 </dev/null
      touch "$WINEPREFIX/yat-ready"
    fi
    # The first program starts wine's own services, which would keep the
    # callers' output pipes open: start them here, detached from every pipe.
    "$wine" cmd.exe /c exit >/dev/null 2>&1 </dev/null
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    if [ -f "$WINEPREFIX/xvfb.pid" ]; then kill "$(cat "$WINEPREFIX/xvfb.pid")" 2>/dev/null || true; fi
    rm -f "$WINEPREFIX/xvfb.pid" "$WINEPREFIX/display"
    ;;
esac
