#!/usr/bin/env python3
"""ZZT in a real kelo86 window (Xvfb), checked pixel by pixel.

The title screen in the window must be exactly what the text screen, the
built-in 8x14 font and the EGA palette say it must be: every cell is a glyph
of the font in two EGA colours, and every cell that does not change while the
title screen animates holds the character the headless run (kelo-run
--screen) shows there. Then keys typed into the window start TOWN and move
the player, and Q, Y, Q, Y end ZZT with exit status 0. Also prints the host
time from launch to the title screen for kelo86 and for kelo-run.

Exit status 77: skipped (no Xvfb or tools, or no ZZT in the shared folder).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402  (the shared Xvfb, window and screenshot helpers)

CELL_W, CELL_H = 8, 14
# Code page 437 as kelo-run prints it: the control range shows symbols.
CONTROL = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
           "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")


def cp437_codes():
    """Unicode character -> code, as the headless screen text shows them."""
    table = {}
    for code in range(256):
        if code < 32:
            ch = CONTROL[code]
        elif code == 0x7F:
            ch = "\u2302"
        else:
            ch = bytes([code]).decode("cp437")
        table.setdefault(ch, code)
    table[" "] = 0x20
    return table


def load_font(source):
    """The built-in 8x14 font from the generated table, glyph code -> 112-bit mask."""
    with open(os.path.join(source, "src", "data", "fonts.cpp")) as f:
        text = f.read()
    body = text[text.index("FONT_8X14[256"):]
    body = body[:body.index("};")]
    rows = [int(h, 16) for line in body.splitlines() if "//" in line
            for h in re.findall(r"0x([0-9A-F]{2})", line.split("//")[0])]
    if len(rows) != 256 * CELL_H:
        w.fail("fonts.cpp: %d rows for the 8x14 font" % len(rows))
    masks = []
    for c in range(256):
        m = 0
        for y in range(CELL_H):
            m = (m << 8) | rows[c * CELL_H + y]
        masks.append(m)
    return masks


FULL = (1 << (CELL_W * CELL_H)) - 1


def cell_pattern(shot, row, col):
    """The cell's pixels: (colour of the top-left pixel, the other colour or
    None, mask of the pixels in the other colour), or None when the cell holds
    more than two colours."""
    x0 = shot.x0 + col * CELL_W * shot.t
    y0 = shot.y0 + row * CELL_H * shot.t
    first = shot.pixel(x0, y0)
    other = None
    mask = 0
    for dy in range(CELL_H):
        for dx in range(CELL_W):
            p = shot.pixel(x0 + dx * shot.t, y0 + dy * shot.t)
            mask <<= 1
            if p != first:
                if other is None:
                    other = p
                elif p != other:
                    return None
                mask |= 1
    return first, other, mask


def glyph_fits(mask, glyph, one_colour_any=False):
    """A cell whose pixels split as mask (1 = not the top-left colour) shows
    glyph in two colours (either may be the ink). A one-colour cell shows a
    blank or a full glyph, or any glyph drawn in its background colour (the
    text screen alone does not say which; one_colour_any allows that)."""
    if mask == 0 and (one_colour_any or glyph in (0, FULL)):
        return True
    return mask == glyph or mask == (FULL ^ glyph)


def headless_screen(kelo_run, work, seconds):
    r = subprocess.run([kelo_run, "--keys=kc\\r", "--seconds=%g" % seconds, "--screen", "ZZT.EXE"], cwd=work,
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 3:
        w.fail("kelo-run ended with %s\n%s" % (r.returncode, r.stderr))
    rows = r.stdout.split("\n")[:25]
    return [row.ljust(80) for row in rows]


def decode_screen(shot, masks):
    """For every cell the set of codes whose glyph fits, and whether its colours are EGA colours."""
    bad = []
    fits = {}
    for row in range(25):
        for col in range(80):
            p = cell_pattern(shot, row, col)
            if p is None:
                bad.append((row, col, "more than two colours"))
                continue
            a, b, mask = p
            for colour in (a, b):
                if colour is not None and colour not in w.EGA:
                    bad.append((row, col, "colour %06X is no EGA colour" % colour))
            codes = {c for c in range(256) if glyph_fits(mask, masks[c], one_colour_any=True)}
            if not codes:
                bad.append((row, col, "no glyph of the font fits"))
            fits[(row, col)] = codes
    return fits, bad


def title_shown(shot, masks, codes):
    """The sidebar's "Pick a command:" at row 5, column 62."""
    for i, ch in enumerate("Pick a command:"):
        p = cell_pattern(shot, 5, 62 + i)
        if p is None or not glyph_fits(p[2], masks[codes[ch]]):
            return False
    return True


def find_player(shot, masks):
    """(row, col) of the white-on-blue smiley in the board area, or None."""
    for row in range(25):
        for col in range(60):
            p = cell_pattern(shot, row, col)
            if p and glyph_fits(p[2], masks[2]) and {p[0], p[1]} == {w.EGA[1], w.EGA[15]}:
                return row, col
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelo", required=True)
    ap.add_argument("--kelo-run", required=True)
    ap.add_argument("--shared", default="")
    ap.add_argument("--source", required=True)
    ap.add_argument("--tsan", action="store_true")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("--version", required=True, help="the project version the window title shows")
    args = ap.parse_args()
    w.TITLE = "Kelo " + args.version
    src = os.path.join(args.shared, "guests", "zzt")
    if not os.path.exists(os.path.join(src, "ZZT.EXE")):
        w.skip("ZZT.EXE is not in " + src)
    for tool in ("Xvfb", "xdotool", "import", "xwininfo"):
        if not shutil.which(tool):
            w.skip(tool + " is not installed (tools/install-deps.sh installs it)")
    if not os.path.exists(args.kelo_run):
        w.skip("kelo-run is not built in this build folder (" + args.kelo_run + ")")
    if args.tsan:
        w.TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
    masks = load_font(args.source)
    codes = cp437_codes()

    with w.scratch_run("kelo_zzt_e2e_") as (x, base, work):
        headless_dir = os.path.join(base, "headless")
        os.mkdir(headless_dir)
        w.copy_game(src, headless_dir)
        w.copy_game(src, work)
        # What the title screen holds, from headless runs stopped at several
        # times: the cells that are the same in all of them do not animate.
        t0 = time.perf_counter()
        first = headless_screen(args.kelo_run, headless_dir, 6.0)
        headless_s = time.perf_counter() - t0
        others = [headless_screen(args.kelo_run, headless_dir, s)
                  for s in (6.4, 7.3, 8.1, 9.5, 11.2, 13.9, 15.3, 17.7, 19.1, 21.6)]
        changed = {(r, c) for r in range(25) for c in range(80) if any(o[r][c] != first[r][c] for o in others)}
        # The creatures walk about in their pens: a cell near one that moved
        # may hold one at the moment of the screenshot.
        near = {(r + dr, c + dc) for (r, c) in changed for dr in range(-2, 3) for dc in range(-2, 3)}
        static = [(r, c) for r in range(25) for c in range(80) if (r, c) not in near]
        if "Pick a command:" not in first[5]:
            w.fail("the headless run did not reach the title:\n" + "\n".join(first))
        print("kelo-run: launch to the title screen (6 s of emulated time) in %.2f s of host time" % headless_s)

        launch = time.perf_counter()
        # SDL's dummy audio driver: the machines running this have no sound
        # card, and the speaker's path is the same.
        kelo = w.Kelo(args.kelo, ["-t"], work, dict(x.env, SDL_AUDIODRIVER="dummy"))
        try:
            window = w.wait_window(x, kelo)
            shot = None
            deadline = time.perf_counter() + 30
            while time.perf_counter() < deadline:
                shot = w.Screen(w.screenshot(x.env, window))
                if title_shown(shot, masks, codes):
                    break
                time.sleep(0.05)
            else:
                w.fail("the title screen did not appear in the window")
            print("kelo86: launch to the title screen in the window in %.2f s" % (time.perf_counter() - launch))
            time.sleep(1.0)  # past the title screen's dissolve-in
            shot = w.Screen(w.screenshot(x.env, window))
            if (shot.w, shot.h) != (640, 350) and shot.t < 1:
                w.fail("window %dx%d" % (shot.w, shot.h))
            fits, bad = decode_screen(shot, masks)
            if bad:
                w.fail("%d cells are not font glyphs in EGA colours, e.g. %s" % (len(bad), bad[:5]))
            wrong = [(r, c, first[r][c]) for (r, c) in static
                     if codes.get(first[r][c], -1) not in fits[(r, c)]]
            if wrong:
                w.fail("%d of %d still cells differ from the text screen, e.g. %s" % (len(wrong), len(static), wrong[:8]))
            blue = sum(1 for r in range(25) for c in range(61, 80) if shot.cell_centre(r, c) == w.EGA[1])
            if blue < 25 * 19 * 0.7:
                w.fail("the sidebar is not blue (%d cells)" % blue)
            print("title screen: all 2000 cells are glyphs of the 8x14 font in EGA colours; "
                  "%d still cells match the text screen" % len(static))

            # P starts TOWN; the arrows move the player.
            w.xdotool(x.env, "windowfocus", "--sync", window)
            w.xdotool(x.env, "key", "p")
            player = None
            deadline = time.time() + 10
            while time.time() < deadline and player is None:
                time.sleep(0.2)
                player = find_player(w.Screen(w.screenshot(x.env, window)), masks)
            if player is None:
                w.fail("no player on the screen after P")
            time.sleep(1.5)  # the board's dissolve-in
            for _ in range(5):
                player = find_player(w.Screen(w.screenshot(x.env, window)), masks) or player
                time.sleep(0.1)
            w.xdotool(x.env, "key", "--delay", "150", "Right", "Right", "Up")
            moved = None
            deadline = time.time() + 5
            while time.time() < deadline:
                time.sleep(0.2)
                moved = find_player(w.Screen(w.screenshot(x.env, window)), masks)
                if moved == (player[0] - 1, player[1] + 2):
                    break
            if moved != (player[0] - 1, player[1] + 2):
                w.fail("the player went from %s to %s after Right, Right, Up" % (player, moved))
            print("player moved from %s to %s" % (player, moved))

            # Q, Y ends the game; Q, Y on the title screen ends ZZT.
            for key in ("q", "y"):
                w.xdotool(x.env, "key", key)
                time.sleep(0.8)
            deadline = time.time() + 10
            while time.time() < deadline and not title_shown(w.Screen(w.screenshot(x.env, window)), masks, codes):
                time.sleep(0.2)
            for key in ("q", "y"):
                w.xdotool(x.env, "key", key)
                time.sleep(0.8)
            rc = kelo.wait(15)
            w.check_tsan(args, kelo.stderr)
            if rc != 0:
                w.fail("Q, Y should end kelo86 with status 0, got %s\n%s" % (rc, kelo.stderr))
            # The renderer's fallback notice (where OpenGL is a CPU rasteriser)
            # is Kelo's own, not the game's.
            err = re.sub(r"^Could not initialize OpenGL \(.*?\), using software renderer\.\.\.\n?", "",
                         kelo.stderr)
            unexplained = [line for line in err.splitlines()
                           if not re.fullmatch(r"creat: file not found: LPT1|open: file not found: "
                                               r"(?:zzt\.cfg|[A-Z0-9_~!-]{1,8}\.HI)", line)]
            if unexplained:
                w.fail("unexplained lines on stderr: %s" % unexplained)
        finally:
            kelo.kill()
    print("PASSED: zzt-window")


if __name__ == "__main__":
    main()
