#!/bin/bash
# Kelo against DOSBox on the same guest programs, side by side in one run.
#
#   bench/dosbox_compare.sh [BUILD_DIR] [ROUNDS]        (defaults: build, 3)
#
# KELO_BENCH_CPU=N runs every program on host CPU N alone (taskset), so that
# all of them run on the same core and none moves between cores mid-run.
#
# DOSBox (Debian package dosbox) is only the yardstick here. Each workload's
# DOS build (intmix_d, strmix_d, redraw_d) is assembled at two sizes; both
# sizes run in DOSBox's normal core (its interpreter) and dynamic core (its
# recompiler) with a fixed, very high cycle count, headless, and in kelo-run
# --turbo. The rate is the difference in instructions between the sizes over
# the difference in time, which cancels start-up and shut-down. kelo-bench
# -c counts the instructions of each size (a REP string instruction counts one
# per iteration, as everywhere in kelo-bench), and kelo-bench's own stepping
# loop runs the workloads too. The runs are interleaved round by round and the
# table shows medians, so that the load of a shared machine falls on all of
# them alike; only the ratios mean much there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
command -v dosbox >/dev/null || { echo "dosbox is not installed (apt-get install dosbox)" >&2; exit 1; }
for tool in kelo-bench kelo-run; do
    [ -x "$build/$tool" ] || { echo "no $build/$tool: build it first" >&2; exit 1; }
done
pin=()
if [ -n "${KELO_BENCH_CPU:-}" ]; then
    command -v taskset >/dev/null || { echo "taskset is not installed (util-linux)" >&2; exit 1; }
    pin=(taskset -c "$KELO_BENCH_CPU")
fi
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

workloads=(int_mix string_mix redraw)
declare -A source=([int_mix]=intmix_d [string_mix]=strmix_d [redraw]=redraw_d)
# nasm options of the two sizes: passes (ITERATIONS) and whole runs of them
# (ROUNDS), the large size long enough that DOSBox's start-up jitter stays
# small against it.
declare -A small=([int_mix]="-DITERATIONS=16000" [string_mix]="-DITERATIONS=20000" [redraw]="-DITERATIONS=4000")
declare -A large=([int_mix]="-DITERATIONS=64000 -DROUNDS=2" [string_mix]="-DITERATIONS=60000"
    [redraw]="-DITERATIONS=16000 -DROUNDS=2")

# Programs: $tmp/<workload>/S.COM and L.COM, and their instruction counts.
declare -A count
for w in "${workloads[@]}"; do
    mkdir -p "$tmp/$w"
    for size in S L; do
        opts=${small[$w]}
        [ $size = S ] || opts=${large[$w]}
        # shellcheck disable=SC2086
        nasm -f bin -I"$here/" $opts -o "$tmp/$w/$size.COM" "$here/${source[$w]}.asm"
        count[$w.$size]=$("$build/kelo-bench" -c "$tmp/$w/$size.COM")
    done
done
for core in normal dynamic; do
    printf '[sdl]\noutput=surface\n[cpu]\ncore=%s\ncycles=fixed 1000000\n[mixer]\nnosound=true\n' $core \
        >"$tmp/dosbox-$core.conf"
done

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# Seconds one run takes. (DOSBox 0.74's IF ERRORLEVEL after a -c command
# does not see the program's exit code, so its result goes unchecked there;
# kelo-bench -c has checked the same program.)
time_dosbox() {  # core workload size
    local t0 t1
    t0=$(now)
    "${pin[@]}" dosbox -conf "$tmp/dosbox-$1.conf" -c "mount c $tmp/$2" -c "c:" -c "$3.COM" -c "exit" >/dev/null 2>&1
    t1=$(now)
    calc "$t1 - $t0"
}
time_kelo_run() {  # workload size
    local t0 t1
    t0=$(now)
    (cd "$tmp/$1" && "${pin[@]}" "$build/kelo-run" --turbo "$2.COM" >/dev/null 2>&1) ||
        { echo "kelo-run: $1 did not end well" >&2; exit 1; }
    t1=$(now)
    calc "$t1 - $t0"
}

declare -A samples
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds" >&2
    for w in "${workloads[@]}"; do
        for size in S L; do
            samples[$w.normal.$size]+="$(time_dosbox normal $w $size) "
            samples[$w.dynamic.$size]+="$(time_dosbox dynamic $w $size) "
            samples[$w.kelo.$size]+="$(time_kelo_run $w $size) "
        done
    done
    line=$("${pin[@]}" "$build/kelo-bench" -r 1 -w int_mix -w string_mix -w redraw | grep 'M instructions/s')
    for w in "${workloads[@]}"; do
        samples[$w.bench]+="$(echo "$line" | awk -v w=$w '$1 == w { print $6 }') "
    done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
rate() {  # workload kind -> M instructions/s from the medians of both sizes
    local ts tl
    ts=$(echo "${samples[$1.$2.S]}" | median)
    tl=$(echo "${samples[$1.$2.L]}" | median)
    calc "(${count[$1.L]} - ${count[$1.S]}) / ($tl - $ts) / 1000000"
}

printf '\nM guest instructions per second (medians of %d rounds) and the ratios Kelo / DOSBox\n' "$rounds"
printf '%-11s %10s %10s %10s %10s %12s %12s %12s %12s\n' workload kelo-run kelo-bench normal dynamic \
    run/normal run/dynamic bench/normal bench/dyn
for w in "${workloads[@]}"; do
    kr=$(rate $w kelo)
    kb=$(echo "${samples[$w.bench]}" | median)
    dn=$(rate $w normal)
    dd=$(rate $w dynamic)
    printf '%-11s %10.1f %10.1f %10.1f %10.1f %11.2fx %11.2fx %11.2fx %11.2fx\n' $w "$kr" "$kb" "$dn" "$dd" \
        "$(calc "$kr / $dn")" "$(calc "$kr / $dd")" "$(calc "$kb / $dn")" "$(calc "$kb / $dd")"
done
