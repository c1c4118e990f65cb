#!/usr/bin/env bash
# Installs the Debian packages the browser build and its test need, if what
# they provide is missing: emscripten (with node-acorn for its optimiser),
# node and npm for the page's packages, chromium for the browser test. A node
# that came from elsewhere with its own npm is kept.
set -euo pipefail
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need emcc emscripten
need node nodejs
need npm npm
need chromium chromium
need nasm nasm
dpkg-query -W -f='${Status}' node-acorn 2>/dev/null | grep -q "install ok installed" || missing+=(node-acorn)
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq || true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -o DPkg::Lock::Timeout=300 -y -qq "${missing[@]}"
