#!/usr/bin/env bash
# Installs the Debian packages Kelo needs to build, run and test, if any are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config nasm libsdl2-dev libpng-dev zlib1g-dev libgl-dev libx11-dev
          libgtest-dev nettle-dev nlohmann-json3-dev xvfb xdotool imagemagick x11-utils python3
          libfreetype-dev fonts-pc gifsicle sox clang libclang-rt-14-dev clang-format
          scdoc dpkg-dev lintian desktop-file-utils shared-mime-info libinih-dev libzip-dev python3-xlib python3-freetype
          bcc bin86 elks-libc)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq || true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
