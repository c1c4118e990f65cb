#!/usr/bin/env bash
# Checks the layering the build relies on: the emulated machine (src/cpu,
# src/machine, src/audio, src/data, src/capture) runs headless, so none of its
# files may include SDL or OpenGL or a front-end header. A renderer header it
# shares (render/blink.h) is allowed when that header, too, passes the check.
# The CPU includes nothing outside src/cpu. An include such as <SDL2/SDL.h>
# would still compile in those folders, since /usr/include is always searched,
# so the build alone does not catch it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
report() {
    echo "$2:" >&2
    printf '%s\n' "$1" | sed 's/^/  /' >&2
    status=1
}
include='#[[:space:]]*include[[:space:]]*'

core=()
for d in src/cpu src/machine src/audio src/data src/capture; do
    [ -d "$d" ] && core+=("$d")
done
mapfile -t files < <(find "${core[@]}" -name '*.h' -o -name '*.cpp' -o -name '*.c' | sort)
# Renderer headers the headless files include join the files checked, until
# no new one turns up.
checked=()
while [ ${#files[@]} -gt 0 ]; do
    checked+=("${files[@]}")
    mapfile -t files < <(grep -hoE "^[[:space:]]*$include\"render/[^\"]+\"" "${files[@]}" |
                         sed -E 's/.*"(render\/[^"]+)"/src\/\1/' | sort -u |
                         while read -r f; do
                             printf '%s\n' "${checked[@]}" | grep -qxF "$f" || echo "$f"
                         done)
done

found=$(grep -nE "^[[:space:]]*$include[<\"]((SDL2/)?SDL[A-Za-z0-9_]*\.h|GL/|frontend/)" "${checked[@]}" || true)
[ -n "$found" ] && report "$found" "SDL, OpenGL or front-end headers included by the headless machine"
# Standard headers (<cstdint>) and the CPU's own ("cpu/...") only.
found=$(grep -rnE --include='*.h' --include='*.cpp' "^[[:space:]]*$include" src/cpu |
        grep -vE ":[0-9]+:[[:space:]]*$include(\"cpu/|<[a-z_]+>)" || true)
[ -n "$found" ] && report "$found" "src/cpu includes a header from outside the CPU"
# The browser build (web/) uses the headless machine, and of the front end only
# the options menu, which is SDL-free.
if [ -d web ]; then
    mapfile -t webfiles < <(find web/src web/adapters -name '*.h' -o -name '*.cpp' | sort)
    found=$(grep -nE "^[[:space:]]*$include[<\"]((SDL2/)?SDL[A-Za-z0-9_]*\.h|GL/|render/(gl|sdl)_|frontend/)" "${webfiles[@]}" |
            grep -vE "$include\"frontend/menu\.h\"" || true)
    [ -n "$found" ] && report "$found" "web/ includes SDL, OpenGL or a front-end header other than the options menu"
    found=$(grep -nE "^[[:space:]]*$include[<\"]((SDL2/)?SDL[A-Za-z0-9_]*\.h|GL/|frontend/|render/(gl|sdl))" src/frontend/menu.cpp src/frontend/menu.h |
            grep -vE "$include\"frontend/menu\.h\"" || true)
    [ -n "$found" ] && report "$found" "the options menu, which the browser build compiles, includes another front-end header"
fi
[ "$status" -eq 0 ] &&
    echo "layers: ${#checked[@]} files of ${core[*]} (and the renderer headers they share) include no SDL, OpenGL or front-end header; src/cpu only its own; web/ only the SDL-free menu"
exit "$status"
