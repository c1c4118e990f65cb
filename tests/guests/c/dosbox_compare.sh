#!/usr/bin/env bash
# Runs the C guests in DOSBox (machine=ega, headless) and in kelo-run and
# compares what they print, byte for byte (c_memory's count of 64 KB blocks
# differs: DOSBox keeps DOS in its 640 KB). Then the results of the NASM guest
# dos_std_handles (without its AUX and PRN transfers, which wait for real
# ports in DOSBox), word by word; DOSBox is known to differ in the IOCTL
# device words of handles 3 and 4 (it answers 80D3h, MS-DOS 80C0h and A8C0h)
# and in 59h's action and locus. Last the words of dos_arena from both, to be
# read side by side.
#   tests/guests/c/dosbox_compare.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")" && pwd)
command -v dosbox >/dev/null || { echo "dosbox is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dosbox" "$work/kelo"
for g in c_hello c_printf c_files c_memory c_lines c_exit; do
    cp "$build/guests/$g.com" "$work/dosbox/"
    cp "$build/guests/$g.com" "$work/kelo/"
done
cp "$build/guests/dos_std_handles.com" "$work/dosbox/STDHAND.COM"  # an 8.3 name
cp "$build/guests/dos_std_handles.com" "$work/kelo/STDHAND.COM"
mkdir "$work/dosbox/arena" "$work/kelo/arena"
cp "$build/guests/dos_arena.com" "$work/dosbox/arena/ARENA.COM"
cp "$build/guests/dos_arena.com" "$work/kelo/arena/ARENA.COM"
printf 'abc\r\nhello world\r\n\r\nlast' > "$work/dosbox/lines.in"
cat > "$work/run.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=ega
[cpu]
cycles=max
[mixer]
nosound=true
[autoexec]
mount c $work/dosbox
c:
c_hello > hello.out
c_printf > printf.out
c_files > files.out
c_memory > memory.out
c_lines < lines.in > lines.out
c_exit 42 > exit42.out
if errorlevel 43 echo above > status42.out
if not errorlevel 43 if errorlevel 42 echo 42 > status42.out
stdhand N
cd arena
arena
exit
CONF
SDL_VIDEODRIVER=dummy timeout 120 dosbox -conf "$work/run.conf" -noconsole >/dev/null 2>&1 || true
cd "$work/kelo"
kr="$build/kelo-run"
"$kr" c_hello.com >hello.out 2>/dev/null
"$kr" c_printf.com >printf.out 2>/dev/null
"$kr" c_files.com >files.out 2>/dev/null
"$kr" c_memory.com >memory.out 2>/dev/null
printf 'abc\r\nhello world\r\n\r\nlast' | "$kr" --stdin c_lines.com >lines.out 2>/dev/null
status=0
"$kr" --exit-code c_exit.com 42 >exit42.out 2>/dev/null || status=$?
printf '%s\r\n' "$status" >status42.out
"$kr" --no-console STDHAND.COM N >/dev/null 2>&1
(cd arena && "$kr" --no-console ARENA.COM >/dev/null 2>&1)
failed=0
for f in hello printf files memory lines exit42 status42; do
    dosbox_file=$(ls "$work/dosbox" | grep -i "^$f.out$" || true)
    if [ -z "$dosbox_file" ]; then
        echo "$f: DOSBox wrote nothing"; failed=1; continue
    fi
    if cmp -s "$work/dosbox/$dosbox_file" "$f.out"; then
        echo "$f: same"
    else
        echo "$f: differs"; diff <(cat -A "$work/dosbox/$dosbox_file") <(cat -A "$f.out") || true
        [ "$f" = memory ] || failed=1
    fi
done
for f in numbers.txt copy.txt; do
    dosbox_file=$(ls "$work/dosbox" | grep -i "^$f$" || true)
    if [ -n "$dosbox_file" ] && cmp -s "$work/dosbox/$dosbox_file" "$f"; then echo "$f: same"; else echo "$f: differs"; failed=1; fi
done
words() { od -An -v -tx2 "$1" | tr -s ' \n' ' '; echo; }
echo "dos_std_handles, DOSBox: $(words "$work/dosbox/$(ls "$work/dosbox" | grep -i '^results.bin$')")"
echo "dos_std_handles, Kelo:   $(words RESULTS.BIN)"
# The arena's sizes depend on where the free memory starts; compare the
# differences between them.
echo "dos_arena, DOSBox: $(words "$work/dosbox/arena/$(ls "$work/dosbox/arena" | grep -i '^results.bin$')")"
echo "dos_arena, Kelo:   $(words arena/RESULTS.BIN)"
exit $failed
