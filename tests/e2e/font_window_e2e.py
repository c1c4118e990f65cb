#!/usr/bin/env python3
"""The built-in fonts as the window shows them (Xvfb), for each renderer.

A guest writes all 256 codes to the screen; each is read back from a
screenshot of kelo86's window and compared with the IBM ROM fonts rasterised
from the fonts-pc TrueType dumps by tools/gen_fonts.py at test time (not the
committed tables): the 8x14 EGA font, then, after a key, the 8x8 CGA font
(shown with its rows doubled). Run once with the renderer kelo86 picks and
once with SDL_RENDER_DRIVER=opengl (the OpenGL renderer, also on a CPU
rasteriser).

Exit status 77: skipped (no Xvfb or tools, no fonts-pc or python3-freetype).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
FONT_DIR = "/usr/share/fonts/pc"


def rom_fonts(source, scratch):
    """{rows: [256 glyphs as lists of row bytes]} from a fresh run of the generator."""
    if not os.path.exists(os.path.join(FONT_DIR, "Px_IBM_EGA8.ttf")):
        w.skip("fonts-pc is not installed")
    if subprocess.run([DEBIAN_PYTHON, "-c", "import freetype"], capture_output=True).returncode != 0:
        w.skip("python3-freetype is not installed")
    out = os.path.join(scratch, "fonts_from_ttf.cpp")
    r = subprocess.run([DEBIAN_PYTHON, os.path.join(source, "tools", "gen_fonts.py"), FONT_DIR, out],
                       capture_output=True, text=True)
    if r.returncode != 0:
        w.fail("gen_fonts.py: " + r.stderr)
    with open(out) as f:
        text = f.read()
    fonts = {}
    for name, rows in (("FONT_8X8", 8), ("FONT_8X14", 14)):
        body = text[text.index(name + "[256"):]
        body = body[:body.index("};")]
        data = [int(h, 16) for line in body.splitlines() if "//" in line
                for h in re.findall(r"0x([0-9A-F]{2})", line.split("//")[0])]
        fonts[rows] = [data[c * rows:(c + 1) * rows] for c in range(256)]
    return fonts


def drawn_glyphs(shot, cell_h, row_repeat):
    """The 256 cells as row bytes (white pixels set), each drawn row_repeat times."""
    out = []
    for c in range(256):
        row, col = divmod(c, 80)
        x0 = shot.x0 + col * 8 * shot.t
        y0 = shot.y0 + row * cell_h * shot.t
        rows = []
        for y in range(0, cell_h, row_repeat):
            b = 0
            for x in range(8):
                p = shot.pixel(x0 + x * shot.t, y0 + y * shot.t)
                if p not in (w.EGA[0], w.EGA[15]):
                    w.fail("code %02X: pixel colour %06X is neither black nor white" % (c, p))
                if p == w.EGA[15]:
                    b |= 0x80 >> x
                # A doubled row must show the same pixels twice.
                if row_repeat == 2 and shot.pixel(x0 + x * shot.t, y0 + (y + 1) * shot.t) != p:
                    w.fail("code %02X: row %d is not doubled" % (c, y // 2))
            rows.append(b)
        out.append(rows)
    return out


def compare(label, drawn, rom):
    bad = [c for c in range(256) if drawn[c] != rom[c]]
    if bad:
        c = bad[0]
        w.fail("%s: %d glyphs differ from the ROM font, e.g. %02Xh drawn %s, ROM %s" %
               (label, len(bad), c, ["%02X" % b for b in drawn[c]], ["%02X" % b for b in rom[c]]))
    print("%s: all 256 glyphs match the ROM font" % label)


def run_renderer(args, x, work, fonts, label, env):
    kelo = w.Kelo(args.kelo, ["-e", "e2e_font.com"], work, env)
    try:
        window = w.wait_window(x, kelo, "%s: no window" % label)
        time.sleep(1.0)
        compare(label + ", 8x14", drawn_glyphs(w.Screen(w.screenshot(x.env, window), 8, 14), 14, 1), fonts[14])
        w.xdotool(x.env, "windowfocus", "--sync", window)
        w.xdotool(x.env, "key", "space")
        # The window grows to the 8x16 cells (640 x 400) with the new font.
        deadline = time.time() + 10
        while True:
            shot = w.screenshot(x.env, window)
            if shot[1] >= 400 or time.time() > deadline:
                break
            time.sleep(0.2)
        time.sleep(0.5)
        compare(label + ", 8x8 doubled", drawn_glyphs(w.Screen(w.screenshot(x.env, window), 8, 16), 16, 2),
                fonts[8])
        w.xdotool(x.env, "key", "space")
        rc = kelo.wait(15)
        w.check_tsan(args, kelo.stderr)
        if rc != 0:
            w.fail("%s: status %s\n%s" % (label, rc, kelo.stderr))
        return kelo.stderr
    finally:
        kelo.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelo", required=True)
    ap.add_argument("--guests", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--tsan", action="store_true")
    ap.add_argument("--sanitized", action="store_true")
    args = ap.parse_args()
    w.TITLE = "Kelo " + args.version
    for tool in ("Xvfb", "xdotool", "import", "xwininfo"):
        if not shutil.which(tool):
            w.skip(tool + " is not installed (tools/install-deps.sh installs it)")
    if args.tsan:
        w.TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
    with w.scratch_run("kelo_font_e2e_") as (x, base, work):
        shutil.copy(os.path.join(args.guests, "e2e_font.com"), work)
        fonts = rom_fonts(args.source, base)
        run_renderer(args, x, work, fonts, "renderer kelo86 picks", x.env)
        err = run_renderer(args, x, work, fonts, "OpenGL renderer", dict(x.env, SDL_RENDER_DRIVER="opengl"))
        if "Could not initialize OpenGL" in err:
            w.fail("the OpenGL renderer did not start: " + err)
    print("PASSED: fonts-window")


if __name__ == "__main__":
    main()
