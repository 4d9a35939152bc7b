#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libgtest-dev libgmock-dev
  libglib2.0-dev libicu-dev libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  xvfb xauth libxtst6 imagemagick minisign openssl python3 curl zip
  xdotool dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  clang-16 libclang-rt-16-dev nodejs
  dpkg-dev file lintian appstream desktop-file-utils pkexec iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
