#!/usr/bin/env bash
# What `make run` runs: the game in the game folder (GAME, default the current
# folder) when zzt.exe or superz.exe (any letter case) is there, otherwise the
# demo guest from the build's demo folder. Extra arguments go to kelo86.
#   tools/run.sh BUILD [kelo86 arguments]        GAME=~/zzt tools/run.sh build
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
game=${GAME:-.}
game=${game/#\~/$HOME}
if [ ! -d "$game" ]; then
    echo "GAME=$game is not a folder." >&2
    exit 1
fi
cd "$game"
if compgen -G "[zZ][zZ][tT].[eE][xX][eE]" >/dev/null || compgen -G "[sS][uU][pP][eE][rR][zZ].[eE][xX][eE]" >/dev/null; then
    exec "$build/kelo86" "$@"
fi
echo "No zzt.exe or superz.exe in $(pwd): running the demo guest instead." >&2
cd "$build/demo"
exec "$build/kelo86" "$@" -e kelodemo.com
