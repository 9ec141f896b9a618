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
# ("zh_CN.UTF-8": GBK); set for wine alone. Where the machine lacks it, wine
# still takes the language and code pages from its name but reads Unix file
# names as ASCII, so a Chinese file name is lost: it is made once into the
# prefix (localedef, from Debian's locales) and found through LOCPATH.
if [ -n "${YAT_WINE_LOCALE:-}" ]; then
  if [ -n "$(LC_ALL="$YAT_WINE_LOCALE" locale 2>&1 >/dev/null)" ]; then
    locales=$WINEPREFIX/locales
    if [ ! -d "$locales/$YAT_WINE_LOCALE" ]; then
      mkdir -p "$locales"
      made=$(mktemp -d "$locales/.making-XXXXXX")
      localedef -i "${YAT_WINE_LOCALE%%.*}" -f "${YAT_WINE_LOCALE#*.}" "$made/locale" >/dev/null 2>&1 || true
      # Runs started together: the first one in place wins.
      if [ -f "$made/locale/LC_CTYPE" ]; then mv -T "$made/locale" "$locales/$YAT_WINE_LOCALE" 2>/dev/null || true; fi
      rm -rf "$made"
    fi
    export LOCPATH=$locales
  fi
  exec env LC_ALL="$YAT_WINE_LOCALE" "$wine" "$@"
fi
exec "$wine" "$@"
