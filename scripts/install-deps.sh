#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the benchmarks need.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config python3 nodejs curl
  nlohmann-json3-dev libcurl4-openssl-dev libtorrent-rasterbar-dev
  libarchive-dev libarchive-tools zlib1g-dev libssl-dev libstb-dev libicu-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev googletest
  clang libclang-rt-14-dev libfuzzer-14-dev ccache
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb fonts-noto-cjk
  gstreamer1.0-libav ffmpeg
  chromium
  nginx
  stress-ng
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
