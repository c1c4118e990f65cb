#!/bin/bash
# Host instructions per guest instruction of each kelo-bench workload, counted
# by callgrind (repeatable, unlike timings on a shared machine).
#
#   bench/callgrind.sh [BUILD_DIR] [WORKLOAD...]     (default: build, all four)
#
# KELO_SHARED_DIR, when set, is the folder holding guests/zzt (else the one
# kelo-bench was configured with).
# The workloads are assembled small (ITERATIONS below) so that callgrind is
# quick. kelo-bench makes one counting run and then N timed runs, so the
# difference between N = 3 and N = 1, halved, is the cost of one timed run
# without the counting run and the start-up. The ZZT workload has no counting
# run; the same difference applies to its runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(int_mix string_mix redraw zzt)
bench="$build/kelo-bench"
shared=()
[ -z "${KELO_SHARED_DIR:-}" ] || shared=(-s "$KELO_SHARED_DIR")
[ -x "$bench" ] || { echo "no $bench: build kelo-bench first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
declare -A size=([int_mix]=400 [string_mix]=400 [redraw]=40)
ZZT_SECONDS=60

refs() {  # refs of one kelo-bench run under callgrind
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

printf '%-11s %14s %16s %12s\n' workload guest host host/guest
for w in "${workloads[@]}"; do
    if [ "$w" = zzt ]; then
        line=$("$bench" "${shared[@]}" -w zzt -z $ZZT_SECONDS -r 1 2>/dev/null | grep '^zzt' || true)
        if ! echo "$line" | grep -q instructions; then echo "zzt         ${line#zzt }"; continue; fi
        guest=$(echo "$line" | awk '{gsub(",", "", $2); print $2}')
        r1=$(refs "$bench" "${shared[@]}" -w zzt -z $ZZT_SECONDS -r 1)
        r3=$(refs "$bench" "${shared[@]}" -w zzt -z $ZZT_SECONDS -r 3)
    else
        mkdir -p "$tmp/$w"
        nasm -f bin -I"$here/" -DITERATIONS=${size[$w]} -o "$tmp/$w/$w.com" "$here/$w.asm"
        guest=$("$bench" -c "$tmp/$w/$w.com")
        r1=$(refs "$bench" -d "$tmp/$w" -w "$w" -r 1)
        r3=$(refs "$bench" -d "$tmp/$w" -w "$w" -r 3)
    fi
    host=$(((r3 - r1) / 2))
    printf '%-11s %14s %16s %12s\n' "$w" "$guest" "$host" "$(awk -v h=$host -v g=$guest 'BEGIN { printf "%.2f", h / g }')"
done
