# Sourced by the wine scripts: sets $wine, the loader to run programs with.
# Debian's launcher prefers the 32-bit loader once wine32 is installed; on a
# kernel that cannot start 32-bit programs, 64-bit ones run on the 64-bit loader.
wine=wine
if [ -x /usr/lib/wine/wine64 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
fi
