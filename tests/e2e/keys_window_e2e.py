#!/usr/bin/env python3
"""Keys in the window (Xvfb) as the guest's keyboard BIOS reads them.

Cases (one per CTest registration):
  keywait  a guest blocked in INT 16h AH=00h: host CPU use while it waits in
           the window, and as an earlier -e program before the window opens;
           a key then ends it with status 0

Exit status 77: skipped (no Xvfb or xdotool). Figures are printed to stdout;
in sanitizer builds (--tsan, --sanitized) the CPU limit is not applied.
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402

# A guest asleep in a key read costs next to nothing: the ticks alone.
KEY_WAIT_CPU_LIMIT_PERCENT = 2.0


def check_cpu(args, percent, what):
    print("host CPU use, %s: %.1f %% of one core" % (what, percent))
    if not args.tsan and not args.sanitized and percent >= KEY_WAIT_CPU_LIMIT_PERCENT:
        w.fail("%s uses %.1f %% of a core (limit %.0f %%)" % (what, percent, KEY_WAIT_CPU_LIMIT_PERCENT))


def case_keywait(args, x, work):
    shutil.copy(os.path.join(args.guests, "e2e_key_wait.com"), os.path.join(work, "KEYWAIT.COM"))
    # In the window: the guest waits, then one key ends it.
    kelo = w.Kelo(args.kelo, ["-e", "KEYWAIT.COM"], work, x.env)
    try:
        window = w.find_window(x.env, w.TITLE, kelo.proc, timeout=30)
        if not window:
            kelo.wait(5)
            w.fail("no window\n" + kelo.stderr)
        time.sleep(1.0)
        check_cpu(args, w.measure_cpu(kelo.proc.pid, 5.0), "a guest waiting in INT 16h AH=00h, window")
        w.xdotool(x.env, "windowfocus", "--sync", window, check=False)
        w.xdotool(x.env, "key", "space")
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("a key should end the waiting guest with status 0, got %s\n%s" % (rc, kelo.stderr))
    finally:
        kelo.kill()
    # An earlier -e program runs before the window exists: no key can come, so
    # it waits for ticks alone until it is stopped.
    kelo = w.Kelo(args.kelo, ["-e", "KEYWAIT.COM", "-e", "KEYWAIT.COM"], work, x.env)
    try:
        time.sleep(1.0)
        if kelo.proc.poll() is not None:
            kelo.wait(1)
            w.fail("kelo86 ended while its first program waited for a key\n" + kelo.stderr)
        check_cpu(args, w.measure_cpu(kelo.proc.pid, 5.0), "a guest waiting in INT 16h AH=00h, start-up")
        kelo.proc.terminate()
        kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
    finally:
        kelo.kill()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["keywait"])
    p.add_argument("--kelo", required=True)
    p.add_argument("--guests", required=True, help="folder of the assembled test guests")
    p.add_argument("--tsan", action="store_true")
    p.add_argument("--sanitized", action="store_true", help="a sanitizer build: CPU figures are reported only")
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
        case_keywait(args, x, work)
    print("PASSED: " + args.case)


if __name__ == "__main__":
    main()
