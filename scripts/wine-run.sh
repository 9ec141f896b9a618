#!/usr/bin/env bash
# Runs a Windows program under wine for the Windows build tree's tests: one
# wine prefix per tree (YAT_WINEPREFIX, made by scripts/wine-session.sh),
# the display of the tree's Xvfb when one runs, and wine's own noise off.
set -euo pipefail
export WINEPREFIX=${YAT_WINEPREFIX:-${WINEPREFIX:-$HOME/.wine-yat}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
if [ -z "${DISPLAY:-}" ] && [ -f "$WINEPREFIX/display" ]; then
  DISPLAY=$(cat "$WINEPREFIX/display")
  export DISPLAY
fi
source "$(dirname "$0")/wine-loader.sh"
# YAT_WINE_LOCALE: the locale wine takes the system's code pages from
# ("zh_CN.UTF-8": GBK); set for wine alone, as the machine may lack it.
if [ -n "${YAT_WINE_LOCALE:-}" ]; then exec env LC_ALL="$YAT_WINE_LOCALE" "$wine" "$@"; fi
exec "$wine" "$@"
