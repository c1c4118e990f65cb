#!/usr/bin/env python3
"""A ZZT session in a real kelo86 window (Xvfb), recorded and replayed.

kelo86 --record records a session typed into the window with xdotool: the
title screen, TOWN, walking, shooting, the screenshot hotkey F12 while the
game waits at its quit question, a saved game, and Q, Y, Q, Y to end ZZT;
within it Ctrl+F9 records a part of the session from a state of its start.
Then, each in a fresh copy of the game folder:

- kelo-run --replay of that recording writes the same .SAV byte for byte,
  the screenshot it takes where the window took F12 is the window's
  picture pixel for pixel; a second replay gives the very same frames; the
  Ctrl+F9 recording, replayed from its state, writes the same .SAV;
- kelo86 --replay plays it back in a window and ends with the same .SAV;
- kelo86 --replay of a damaged recording, and of the recording where the
  world's file differs, says so and exits with status 5 without a window.

Exit status 77: skipped (no Xvfb or tools, or no ZZT in the shared folder).
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402  (the shared Xvfb, window and screenshot helpers)

REPLAY_FAILED = 5


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def png_pixels(path):
    """The picture as ImageMagick reads it: width x height and RGB bytes."""
    r = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=30)
    if r.returncode != 0:
        w.fail("convert %s: %s" % (path, r.stderr.decode(errors="replace")))
    size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True, text=True, timeout=30)
    return size.stdout.strip(), r.stdout


def replay_headless(kelo_run, folder, recording, frames, status=0):
    """status: 0 for a recording to the game's end, 3 for one that ends
    while the game runs on."""
    r = subprocess.run([kelo_run, "--replay=" + recording, "--frames=" + frames, "--exit-code", "ZZT.EXE"],
                       cwd=folder, capture_output=True, text=True, timeout=120)
    if r.returncode != status:
        w.fail("kelo-run --replay ended with %s, not %s\n%s" % (r.returncode, status, r.stderr))
    return sorted(os.listdir(frames))


def record_session(args, x, work, recording):
    """The session, with --record=recording, or (recording None) with a
    Ctrl+F9 recording from the board's start to the saved game."""
    options = ["--record=" + recording] if recording else []
    kelo = w.Kelo(args.kelo, options, work, dict(x.env, SDL_AUDIODRIVER="dummy"))
    try:
        window = w.find_window(x.env, w.TITLE, kelo.proc, timeout=30)
        if not window:
            w.fail("no window (status %s)\n%s" % (kelo.wait(5), kelo.stderr))
        w.xdotool(x.env, "windowfocus", "--sync", window)
        time.sleep(2.5)  # the title screen's set-up questions
        # Keyboard, colour, press a key: the set-up; P plays TOWN.
        for key in ("k", "c", "Return"):
            w.xdotool(x.env, "key", key)
            time.sleep(0.4)
        time.sleep(2.0)
        w.xdotool(x.env, "key", "p")
        time.sleep(2.5)  # the board's dissolve-in
        if not recording:
            w.xdotool(x.env, "key", "ctrl+F9")  # starts one from a state of this moment
            time.sleep(0.3)
        # Walk, shoot (Shift with an arrow) and walk on over what lies there.
        w.xdotool(x.env, "key", "--delay", "180", "Right", "Right", "Right", "Down", "Down", "shift+Up", "Left",
                  "shift+Right", "Up", "Up", "Left", "Left", "Down")
        time.sleep(1.0)
        # S saves: the default name gives way to REPLAY.
        w.xdotool(x.env, "key", "s")
        time.sleep(0.8)
        w.xdotool(x.env, "key", "--delay", "80", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                  "BackSpace", "BackSpace", "BackSpace", "R", "E", "P", "L", "A", "Y", "Return")
        time.sleep(1.5)
        if not recording:
            w.xdotool(x.env, "key", "ctrl+F9")  # and stops it
            time.sleep(0.3)
        # Q asks whether to end the game; the screen waits for the answer.
        w.xdotool(x.env, "key", "q")
        time.sleep(1.0)
        w.xdotool(x.env, "key", "F12")
        time.sleep(0.8)
        for key in ("y", "q", "y"):
            w.xdotool(x.env, "key", key)
            time.sleep(0.8)
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("Q, Y, Q, Y should end kelo86 with status 0, got %s\n%s" % (rc, kelo.stderr))
        messages = (["Input recording started [%s]." % recording] if recording else
                    ["Input recording started [record0.krec, from record0.kst].", "Input recording stopped."])
        for message in messages:
            if message not in kelo.stderr:
                w.fail("no message '%s':\n%s" % (message, kelo.stderr))
        return kelo.stderr
    finally:
        kelo.kill()


def replay_in_window(args, x, folder, recording):
    kelo = w.Kelo(args.kelo, ["--replay=" + recording], folder, dict(x.env, SDL_AUDIODRIVER="dummy"))
    try:
        rc = kelo.wait(120)
        w.check_tsan(args, kelo.stderr)
        return rc, kelo.stderr
    finally:
        kelo.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelo", required=True)
    ap.add_argument("--kelo-run", required=True)
    ap.add_argument("--shared", default="")
    ap.add_argument("--tsan", action="store_true")
    ap.add_argument("--version", required=True, help="the project version the window title shows")
    args = ap.parse_args()
    w.TITLE = "Kelo " + args.version
    src = os.path.join(args.shared, "guests", "zzt")
    if not os.path.exists(os.path.join(src, "ZZT.EXE")):
        w.skip("ZZT.EXE is not in " + src)
    for tool in ("Xvfb", "xdotool", "convert", "identify"):
        if not shutil.which(tool):
            w.skip(tool + " is not installed (tools/install-deps.sh installs it)")
    if not os.path.exists(args.kelo_run):
        w.skip("kelo-run is not built in this build folder (" + args.kelo_run + ")")
    if args.tsan:
        w.TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")

    with w.scratch_run("kelo_replay_e2e_") as (x, base, work):
        w.copy_game(src, work)
        recording = os.path.join(base, "session.krec")
        record_session(args, x, work, recording)
        sav = os.path.join(work, "REPLAY.SAV")
        if not os.path.exists(sav):
            w.fail("the window session saved no REPLAY.SAV")
        shots = [n for n in os.listdir(work) if n.startswith("screen") and n.endswith(".png")]
        if len(shots) != 1:
            w.fail("F12 should have written one screenshot, found %s" % shots)
        shot = png_pixels(os.path.join(work, shots[0]))
        size = os.path.getsize(recording)
        print("recorded: %d bytes, REPLAY.SAV %d bytes" % (size, os.path.getsize(sav)))

        # Headless, twice, each from a fresh copy of the game.
        frame_sets = []
        for i in range(2):
            folder = os.path.join(base, "headless%d" % i)
            w.copy_game(src, folder)
            frames = os.path.join(base, "frames%d" % i)
            names = replay_headless(args.kelo_run, folder, recording, frames)
            if not os.path.exists(os.path.join(folder, "REPLAY.SAV")):
                w.fail("the replay saved no REPLAY.SAV")
            if slurp(os.path.join(folder, "REPLAY.SAV")) != slurp(sav):
                w.fail("the replay's REPLAY.SAV differs from the window's")
            frame_sets.append([(n, hashlib.sha256(slurp(os.path.join(frames, n))).hexdigest()) for n in names])
            if i == 0:
                # The replay takes the window's screenshot where the window took it.
                if "screen0.png" not in names:
                    w.fail("the replay took no screenshot where the window did: %s" % names[-3:])
                if png_pixels(os.path.join(frames, "screen0.png")) != shot:
                    w.fail("the replay's screen0.png is not the window's F12 picture")
                print("the replay's screen0.png is the window's F12 picture; REPLAY.SAV the same byte for byte "
                      "(%d frames)" % len(names))
        if frame_sets[0] != frame_sets[1]:
            w.fail("two replays of one recording gave different frames")
        print("two headless replays: the same %d frames byte for byte" % len(frame_sets[0]))

        # In the window.
        folder = os.path.join(base, "window_replay")
        w.copy_game(src, folder)
        rc, err = replay_in_window(args, x, folder, recording)
        if rc != 0:
            w.fail("kelo86 --replay ended with %s\n%s" % (rc, err))
        if slurp(os.path.join(folder, "REPLAY.SAV")) != slurp(sav):
            w.fail("kelo86 --replay's REPLAY.SAV differs from the recorded session's")
        print("kelo86 --replay: the same REPLAY.SAV")

        # Refusals: a damaged recording, and another TOWN.ZZT.
        damaged = os.path.join(base, "damaged.krec")
        data = bytearray(slurp(recording))
        data[len(data) // 2] ^= 0x10
        with open(damaged, "wb") as f:
            f.write(data)
        folder = os.path.join(base, "refusals")
        w.copy_game(src, folder)
        with open(os.path.join(folder, "TOWN.ZZT"), "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 1]))
        for name, path, want in (("damaged", damaged, "damaged recording (chunk "),
                                 ("other world file", recording,
                                  "the file \\TOWN.ZZT is not the one the recording read (its SHA-256 differs)")):
            rc, err = replay_in_window(args, x, folder, path)
            if rc != REPLAY_FAILED or want not in err:
                w.fail("%s: kelo86 --replay should refuse with '%s' and status 5, got %s\n%s" % (name, want, rc,
                                                                                                 err))
            print("%s: refused (%s)" % (name, want))

        # A session with a Ctrl+F9 recording of its middle part, replayed
        # from the state it starts from.
        session = os.path.join(base, "hotkey_session")
        w.copy_game(src, session)
        record_session(args, x, session, None)
        folder = os.path.join(base, "hotkey_replay")
        w.copy_game(src, folder)
        replay_headless(args.kelo_run, folder, os.path.join(session, "record0.krec"), os.path.join(base, "frames_hk"),
                        status=3)
        if slurp(os.path.join(folder, "REPLAY.SAV")) != slurp(os.path.join(session, "REPLAY.SAV")):
            w.fail("the replay of the Ctrl+F9 recording saved another REPLAY.SAV than its session")
        print("the Ctrl+F9 recording, replayed from its state: the same REPLAY.SAV")


if __name__ == "__main__":
    main()
