#!/usr/bin/env python3
"""A world dropped on the kelo86 window by a real XDND drag (Xvfb).

The drag source is written here with python-xlib: it owns XdndSelection,
sends XdndEnter, XdndPosition and XdndDrop to the window and answers the
window's request for text/uri-list, as a file manager does. ZZT runs with one
world (the engine in Kelo's engine folder); a drop of another world asks on
the emulated screen; N keeps the game running as it was; Y starts Kelo again
with the dropped world, which the window title then names and the game's
title screen shows.

Exit status 77: skipped (no Xvfb, tools, python-xlib or ZZT).
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as w  # noqa: E402
import zzt_window_e2e as z  # noqa: E402

try:
    from Xlib import X, display
    from Xlib.protocol import event
except ImportError:
    # A Python of its own (pyenv, a venv) does not see Debian's packages;
    # python3-xlib is plain Python and works from there too.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        from Xlib import X, display
        from Xlib.protocol import event
    except ImportError:
        X = None


def drag_file(display_name, target_id, path, timeout=10):
    """Drags path from a window of this process onto the window target_id
    (XDND version 5); returns once the target reports the drop finished."""
    d = display.Display(display_name)
    try:
        atom = d.intern_atom
        aware, enter, position, status, drop, finished, selection, copy, uri_list = (
            atom(n) for n in ("XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                              "XdndSelection", "XdndActionCopy", "text/uri-list"))
        root = d.screen().root
        source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        target = d.create_resource_object("window", int(target_id))
        prop = target.get_full_property(aware, X.AnyPropertyType)
        if prop is None:
            w.fail("the window does not take drops (no XdndAware)")
        version = min(5, prop.value[0])
        source.set_selection_owner(selection, X.CurrentTime)

        def send(kind, data):
            target.send_event(event.ClientMessage(window=target, client_type=kind, data=(32, data + [0] * (5 - len(data)))))
            d.flush()

        centre = target.get_geometry()
        at = target.translate_coords(root, centre.width // 2, centre.height // 2)
        x, y = -at.x, -at.y  # the window's centre in root coordinates
        send(enter, [source.id, version << 24, uri_list, 0, 0])
        send(position, [source.id, 0, (x << 16) | y, X.CurrentTime, copy])
        uri = ("file://" + path + "\r\n").encode()
        deadline = time.time() + timeout
        accepted = dropped = False
        while time.time() < deadline:
            if not d.pending_events():
                time.sleep(0.01)
                continue
            ev = d.next_event()
            if ev.type == X.ClientMessage and ev.client_type == status:
                accepted = bool(ev.data[1][1] & 1)
                if not accepted:
                    w.fail("the window refused the drag")
                if not dropped:
                    send(drop, [source.id, 0, X.CurrentTime])
                    dropped = True
            elif ev.type == X.SelectionRequest:
                requestor = ev.requestor
                prop_name = ev.property or ev.target
                if ev.target == uri_list:
                    requestor.change_property(prop_name, uri_list, 8, uri)
                else:
                    prop_name = X.NONE
                requestor.send_event(event.SelectionNotify(time=ev.time, requestor=requestor, selection=ev.selection,
                                                           target=ev.target, property=prop_name))
                d.flush()
            elif ev.type == X.ClientMessage and ev.client_type == finished:
                return
        w.fail("the drop did not finish (accepted %s, dropped %s)" % (accepted, dropped))
    finally:
        d.close()


def text_at(shot, masks, codes, row, col, text):
    for i, ch in enumerate(text):
        p = z.cell_pattern(shot, row, col + i)
        if p is None or not z.glyph_fits(p[2], masks[codes[ch]]):
            return False
    return True


def wait_for(what, check, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return
        time.sleep(0.1)
    w.fail(what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelo", required=True)
    ap.add_argument("--shared", default="")
    ap.add_argument("--source", required=True)
    ap.add_argument("--tsan", action="store_true")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    src = os.path.join(args.shared, "guests", "zzt")
    if not os.path.exists(os.path.join(src, "ZZT.EXE")):
        w.skip("ZZT.EXE is not in " + src)
    for tool in ("Xvfb", "xdotool", "import", "xwininfo"):
        if not shutil.which(tool):
            w.skip(tool + " is not installed (tools/install-deps.sh installs it)")
    if X is None:
        w.skip("python3-xlib is not installed (tools/install-deps.sh installs it)")
    if args.tsan:
        w.TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
    masks = z.load_font(args.source)
    codes = z.cp437_codes()
    title = "Kelo " + args.version

    with w.scratch_run("kelo_drop_e2e_") as (x, base, work):
        engines = os.path.join(x.env["XDG_DATA_HOME"], "kelo", "engines")
        worlds = os.path.join(base, "worlds")
        dropped = os.path.join(base, "downloads")
        for d in (engines, worlds, dropped):
            os.makedirs(d)
        for name, where in (("ZZT.EXE", engines), ("ZZT.DAT", engines), ("CAVES.ZZT", worlds),
                            ("CITY.ZZT", dropped)):
            shutil.copy(os.path.join(src, name), where)
            if name.endswith(".ZZT"):
                # Writable, as a user's worlds are: the game opens them for
                # writing, which a read-only file refuses.
                path = os.path.join(where, name)
                os.chmod(path, os.stat(path).st_mode | 0o200)
        kelo = w.Kelo(args.kelo, ["-t", os.path.join(worlds, "CAVES.ZZT")], work,
                      dict(x.env, SDL_AUDIODRIVER="dummy"))
        try:
            caves = title + " - CAVES.ZZT"
            window = w.wait_window(x, kelo, "no window titled %r" % caves, caves)
            shot = lambda: w.Screen(w.screenshot(x.env, window))  # noqa: E731
            wait_for("the title screen did not appear", lambda: z.title_shown(shot(), masks, codes))
            wait_for("the title screen does not name CAVES", lambda: text_at(shot(), masks, codes, 8, 69, "CAVES"))
            time.sleep(1.0)

            def ask():
                drag_file(x.display, window, os.path.join(dropped, "CITY.ZZT"))
                wait_for("no question on the screen after the drop",
                         lambda: text_at(shot(), masks, codes, 8, 32, "Open this world?"))
                s = shot()
                for row, col, text in ((9, 36, "CITY.ZZT"), (11, 25, "The game running now ends and"),
                                       (12, 25, "its unsaved progress is lost."), (14, 26, "Yes"),
                                       (15, 24, "> No")):
                    if not text_at(s, masks, codes, row, col, text):
                        w.fail("the question lacks %r at row %d, column %d" % (text, row, col))

            ask()
            w.xdotool(x.env, "windowfocus", "--sync", window)
            w.xdotool(x.env, "key", "n")
            wait_for("N did not close the question",
                     lambda: not text_at(shot(), masks, codes, 8, 32, "Open this world?"))
            wait_for("the game did not go on after N", lambda: z.title_shown(shot(), masks, codes))
            if w.xdotool(x.env, "getwindowname", window) != title + " - CAVES.ZZT":
                w.fail("the title changed after N")

            ask()
            w.xdotool(x.env, "key", "y")
            # The same process starts again, with a new window naming the new world.
            new_window = w.wait_window(x, kelo, "no window for the dropped world", title + " - CITY.ZZT")
            window = new_window
            wait_for("the dropped world's title screen did not appear", lambda: z.title_shown(shot(), masks, codes))
            wait_for("the title screen does not name CITY", lambda: text_at(shot(), masks, codes, 8, 69, "CITY"))
            w.send_close(x.display, window)
            rc = kelo.wait(15)
            w.check_tsan(args, kelo.stderr)
            if rc != 0:
                w.fail("closing the window should give status 0, got %s\n%s" % (rc, kelo.stderr))
            if "Opening " + os.path.join(dropped, "CITY.ZZT") not in kelo.stderr:
                w.fail("no 'Opening' line:\n" + kelo.stderr)
            if os.listdir(dropped) != ["CITY.ZZT"] and sorted(os.listdir(dropped)) != ["CITY.HI", "CITY.ZZT"]:
                w.fail("unexpected files beside the dropped world: %s" % os.listdir(dropped))
            if sorted(os.listdir(engines)) != ["ZZT.DAT", "ZZT.EXE"]:
                w.fail("the engine folder changed: %s" % os.listdir(engines))
        finally:
            kelo.kill()
    print("PASSED: drop")


if __name__ == "__main__":
    main()
