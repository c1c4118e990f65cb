#!/usr/bin/env bash
# Checks that every C/C++ file of the project is formatted by clang-format with
# the repository's .clang-format; lists the files that are not and fails.
# With --fix the files are reformatted in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = "--fix" ] && fix=1
command -v clang-format >/dev/null || { echo "clang-format is not installed (tools/install-deps.sh installs it)" >&2; exit 2; }
# Tracked and new (not ignored) files, so that build folders never count.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
                     while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "$fix" -eq 1 ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -ne 0 ]; then
    echo "Not formatted with clang-format ($(clang-format --version | grep -o 'version [0-9.]*')):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "Run tools/check-format.sh --fix (or clang-format -i on them). A file still listed after that" >&2
    echo "holds something clang-format never settles on (a list of macro calls without semicolons):" >&2
    echo "put // clang-format off and // clang-format on around it." >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files formatted"
