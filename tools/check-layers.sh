#!/usr/bin/env bash
# Checks the layering the build relies on: the emulated machine (src/cpu,
# src/machine, src/audio, src/data, src/capture) runs headless, so none of its
# files may include SDL or OpenGL, or a front-end or renderer header (which may
# bring SDL in); and the CPU includes nothing outside src/cpu. An include path
# such as <SDL2/SDL.h> would still compile there, since /usr/include is always
# searched, so the build alone does not catch it.
set -euo pipefail
cd "$(dirname "$0")/.."
core=()
for d in src/cpu src/machine src/audio src/data src/capture; do
    [ -d "$d" ] && core+=("$d")
done
status=0
report() {
    echo "$2:" >&2
    printf '%s\n' "$1" | sed 's/^/  /' >&2
    status=1
}
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
found=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' \
        "$include"'((SDL2/)?SDL[A-Za-z0-9_]*\.h|GL/|frontend/|render/)' "${core[@]}" || true)
[ -n "$found" ] && report "$found" "SDL, OpenGL or front-end headers included by the headless machine"
# Standard headers (<cstdint>) and the CPU's own ("cpu/...") only.
found=$(grep -rnE --include='*.h' --include='*.cpp' "$include" src/cpu |
        grep -vE ':[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*("cpu/|<[a-z_]+>)' || true)
[ -n "$found" ] && report "$found" "src/cpu includes a header from outside the CPU"
[ "$status" -eq 0 ] && echo "layers: ${core[*]} include no SDL, OpenGL or front-end header; src/cpu only its own"
exit "$status"
