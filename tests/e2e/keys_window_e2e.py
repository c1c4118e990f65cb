#!/usr/bin/env python3
"""Keys in the window (Xvfb) as the guest's keyboard BIOS reads them.

Cases (one per CTest registration):
  keywait  a guest blocked in INT 16h AH=00h: host CPU use while it waits in
           the window (a key then ends it with status 0), and as an earlier -e
           program before the window opens, blocked or polling AH=01h
  codes    a guest logs every code INT 16h AH=00h gives it while keys are
           pressed through XTEST, one table row after another (Ctrl, Alt and
           Shift with letters, digits, function, cursor and keypad keys, and
           keys let go in an order that once left them repeating); the log
           must hold the codes a PC gives, each once
  doswait  a guest blocked in the DOS console, in AH=0Ah line input and then
           in AH=01h: host CPU use in each; a typed line and a key end it

Exit status 77: skipped (no Xvfb or xdotool). Figures are printed to stdout;
in sanitizer builds (--tsan, --sanitized) the CPU use is not sampled.
"""

import argparse
import os
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402

# A guest asleep in a key read costs next to nothing: the ticks alone.
KEY_WAIT_CPU_LIMIT_PERCENT = 2.0


def check_cpu(args, pid, what):
    w.check_cpu(args, pid, what, seconds=5.0, limit=KEY_WAIT_CPU_LIMIT_PERCENT)


def case_keywait(args, x, work):
    shutil.copy(os.path.join(args.guests, "e2e_key_wait.com"), os.path.join(work, "KEYWAIT.COM"))
    # In the window: the guest waits, then one key ends it.
    kelo = w.Kelo(args.kelo, ["-e", "KEYWAIT.COM"], work, x.env)
    try:
        window = w.wait_window(x, kelo)
        time.sleep(1.0)
        check_cpu(args, kelo.proc.pid, "a guest waiting in INT 16h AH=00h, window")
        w.xdotool(x.env, "windowfocus", "--sync", window, check=False)
        w.xdotool(x.env, "key", "space")
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("a key should end the waiting guest with status 0, got %s\n%s" % (rc, kelo.stderr))
    finally:
        kelo.kill()
    # An earlier -e program runs before the window exists: no key can come, so
    # it waits for ticks alone until it is stopped, blocked or polling.
    shutil.copy(os.path.join(args.guests, "e2e_key_poll.com"), os.path.join(work, "KEYPOLL.COM"))
    for program, how in (("KEYWAIT.COM", "waiting in INT 16h AH=00h"), ("KEYPOLL.COM", "polling INT 16h AH=01h")):
        kelo = w.Kelo(args.kelo, ["-e", program, "-e", program], work, x.env)
        try:
            time.sleep(1.0)
            if kelo.proc.poll() is not None:
                kelo.wait(1)
                w.fail("kelo86 ended while its first program waited for a key\n" + kelo.stderr)
            check_cpu(args, kelo.proc.pid, "a guest %s, start-up" % how)
            kelo.proc.terminate()
            kelo.wait(15)
            w.check_tsan(args, kelo.stderr)
        finally:
            kelo.kill()


LETTER_SCANS = dict(zip("abcdefghijklmnopqrstuvwxyz",
                        [0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                         0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C]))
LETTERS = sorted(LETTER_SCANS)
DIGITS = "1234567890"
# The hotkeys keep their keys: F9 (turbo) with any modifier, and Ctrl+F5 and
# Ctrl+F6 (the recordings) and Ctrl+F7 and Ctrl+F8 (the save states) are left
# out of the function-key rows.
F_KEYS = [n for n in range(1, 11) if n != 9]
CTRL_F = [n for n in F_KEYS if n not in (5, 6, 7, 8)]

# (what, xdotool key arguments, the codes a PC's INT 16h AH=00h gives, in order)
KEY_TABLE = [
    ("Ctrl+letter", ["ctrl+" + c for c in LETTERS], [LETTER_SCANS[c] << 8 | (i + 1) for i, c in enumerate(LETTERS)]),
    ("Alt+letter", ["alt+" + c for c in LETTERS], [LETTER_SCANS[c] << 8 for c in LETTERS]),
    ("Alt+1..Alt+0", ["alt+" + d for d in DIGITS], [(0x78 + i) << 8 for i in range(10)]),
    ("Alt+F1..F10", ["alt+F%d" % n for n in F_KEYS], [(0x67 + n) << 8 for n in F_KEYS]),
    ("Ctrl+F1..F10", ["ctrl+F%d" % n for n in CTRL_F], [(0x5D + n) << 8 for n in CTRL_F]),
    ("Shift+F1..F10", ["shift+F%d" % n for n in F_KEYS], [(0x53 + n) << 8 for n in F_KEYS]),
    ("Ctrl+cursor keys", ["ctrl+Left", "ctrl+Right", "ctrl+Home", "ctrl+End", "ctrl+Prior", "ctrl+Next"],
     [0x7300, 0x7400, 0x7700, 0x7500, 0x8400, 0x7600]),
    ("Shift+Tab", ["shift+Tab"], [0x0F00]),
    ("keypad Enter / * - +", ["KP_Enter", "KP_Divide", "KP_Multiply", "KP_Subtract", "KP_Add"],
     [0x1C0D, 0x352F, 0x372A, 0x4A2D, 0x4E2B]),
]

# (what, xdotool arguments, codes): keys let go in an order that once kept them
# repeating; each must come once, however long one waits afterwards.
RELEASE_TABLE = [
    ("Up let go while Ctrl is down", ["keydown", "Up", "keydown", "ctrl", "keyup", "Up", "keyup", "ctrl"], [0x4800]),
    ("Ctrl let go before its letter", ["keydown", "ctrl", "keydown", "c", "keyup", "ctrl", "keyup", "c"], [0x2E03]),
    ("a Ctrl+letter right after another", ["keydown", "ctrl", "key", "c", "key", "z", "keyup", "ctrl"],
     [0x2E03, 0x2C1A]),
]


def case_codes(args, x, work):
    shutil.copy(os.path.join(args.guests, "e2e_key_log.com"), os.path.join(work, "KEYLOG.COM"))
    kelo = w.Kelo(args.kelo, ["-e", "KEYLOG.COM"], work, x.env)
    try:
        window = w.wait_window(x, kelo)
        time.sleep(0.5)
        w.xdotool(x.env, "windowfocus", "--sync", window)
        expected = []
        rows = []  # (what, first index, count)
        for what, keys, codes in KEY_TABLE:
            w.xdotool(x.env, "key", "--delay", "40", *keys)
            rows.append((what, len(expected), len(codes)))
            expected += codes
            time.sleep(0.1)
        for what, steps, codes in RELEASE_TABLE:
            w.xdotool(x.env, *steps)
            # Past the repeat delay (500 ms) and several repeat intervals.
            time.sleep(1.2)
            rows.append((what, len(expected), len(codes)))
            expected += codes
        w.xdotool(x.env, "key", "Escape")
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("the key log guest ended with status %s\n%s" % (rc, kelo.stderr))
        with open(os.path.join(work, "KEYS.BIN"), "rb") as f:
            data = f.read()
        got = list(struct.unpack("<%dH" % (len(data) // 2), data))
    finally:
        kelo.kill()
    show = lambda codes: " ".join("%04X" % c for c in codes)  # noqa: E731
    if got != expected:
        report = []
        for what, first, count in rows:
            report.append("%-36s expected %s\n%-36s got      %s" % (what, show(expected[first:first + count]), "",
                                                                 show(got[first:first + count])))
        w.fail("the guest read other codes than a PC gives:\n" + "\n".join(report) +
               "\nall read: " + show(got))
    for what, first, count in rows:
        print("%-36s %s" % (what, show(got[first:first + count])))


def case_doswait(args, x, work):
    shutil.copy(os.path.join(args.guests, "e2e_dos_key_wait.com"), os.path.join(work, "DOSWAIT.COM"))
    kelo = w.Kelo(args.kelo, ["-e", "DOSWAIT.COM"], work, x.env)
    try:
        window = w.wait_window(x, kelo)
        time.sleep(1.0)
        check_cpu(args, kelo.proc.pid, "a guest waiting in INT 21h AH=0Ah, window")
        w.xdotool(x.env, "windowfocus", "--sync", window, check=False)
        w.xdotool(x.env, "type", "hi")
        w.xdotool(x.env, "key", "Return")
        time.sleep(1.0)
        if kelo.proc.poll() is not None:
            kelo.wait(1)
            w.fail("the guest ended before its AH=01h read\n" + kelo.stderr)
        check_cpu(args, kelo.proc.pid, "a guest waiting in INT 21h AH=01h, window")
        w.xdotool(x.env, "key", "space")
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("a key should end the waiting guest with status 0, got %s\n%s" % (rc, kelo.stderr))
    finally:
        kelo.kill()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["keywait", "codes", "doswait"])
    p.add_argument("--kelo", required=True)
    p.add_argument("--guests", required=True, help="folder of the assembled test guests")
    p.add_argument("--tsan", action="store_true")
    p.add_argument("--sanitized", action="store_true", help="a sanitizer build: no CPU sample")
    p.add_argument("--version", required=True, help="the project version the window title shows")
    args = p.parse_args()
    w.TITLE = "Kelo " + args.version
    if args.tsan:
        w.TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
    args.kelo, args.guests = os.path.abspath(args.kelo), os.path.abspath(args.guests)
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            w.skip(tool + " is not installed (tools/install-deps.sh installs it)")
    with w.scratch_run("kelo_keys_e2e_") as (x, _, work):
        {"keywait": case_keywait, "codes": case_codes, "doswait": case_doswait}[args.case](args, x, work)
    print("PASSED: " + args.case)


if __name__ == "__main__":
    main()
