#!/usr/bin/env bash
# What `make run` runs: the game when zzt.exe or superz.exe (any letter case)
# is in the current folder, otherwise the demo guest from the build's demo
# folder. Extra arguments go to kelo86.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
if compgen -G "[zZ][zZ][tT].[eE][xX][eE]" >/dev/null || compgen -G "[sS][uU][pP][eE][rR][zZ].[eE][xX][eE]" >/dev/null; then
    exec "$build/kelo86" "$@"
fi
echo "No zzt.exe or superz.exe here: running the demo guest instead." >&2
cd "$build/demo"
exec "$build/kelo86" "$@" -e kelodemo.com
