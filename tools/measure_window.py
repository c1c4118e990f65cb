#!/usr/bin/env python3
"""Measures kelo86 at ZZT's title screen in an X server of its own (Xvfb):
the host time from exec to the title screen, the host CPU it then uses while
the game idles, its context switches and wake-ups, and its resident memory.

    tools/measure_window.py [--kelo build/kelo86 [--kelo OTHER]] [--zzt DIR]
                            [--seconds 10] [--runs 3] [--renderer auto|software]

ZZT comes from DIR (default ../shared/guests/zzt next to the project, or
KELO_SHARED_DIR/guests/zzt) and runs in a scratch copy, started with -t so
that it skips its set-up questions. --renderer auto (the default) leaves the
choice to kelo86, as a user runs it (under Xvfb the OpenGL is a CPU
rasteriser, and kelo86 then draws with SDL's software renderer); software
asks SDL for its software renderer and no OpenGL under the window surface. Sound goes to SDL's dummy audio driver.

The title screen counts as shown when the window's top rows (the ZZT logo,
which does not move) first look as they do once the title has settled, taken
from screenshots of those rows every few milliseconds. The other figures are
read from /proc over --seconds, after a second of settling. Each run prints
its figures; with several runs the medians follow. The machine may be shared:
CPU and time figures vary between runs, which is why there are several.
"""

import argparse
import ctypes
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The X server and the /proc readings per thread are the end-to-end tests' own.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402


def fail(why):
    print("measure_window: " + why, file=sys.stderr)
    sys.exit(1)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Window:
    """Pixels of one X window, read straight through Xlib (a screenshot tool
    would take tens of milliseconds per picture)."""

    def __init__(self, display):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that goes away between two pictures must not end the script.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            fail("cannot open display " + display)

    def grab(self, wid, w, h):
        """A digest of the w x h pixels at the window's top left, or None."""
        image = self.x11.XGetImage(self.dpy, wid, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        img = image.contents
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        self.x11.XFree(img.data)
        self.x11.XFree(image)
        return hashlib.sha1(data).digest()


def window_of(env, pid, timeout=20):
    """The id and size of the visible window of process pid."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True)
        for wid in r.stdout.split():
            g = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env, capture_output=True, text=True)
            for line in g.stdout.splitlines():
                if "Geometry:" in line:
                    w, h = line.split()[-1].split("x")
                    return int(wid), int(w), int(h)
        time.sleep(0.005)
    return None


def task_cpu_seconds(pid, tid):
    """CPU time of one thread: the scheduler's nanosecond count where the
    kernel keeps it (at about 1 % of a core, clock ticks of 10 ms are too
    coarse for a figure over a few seconds), else user + system ticks."""
    try:
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        pass
    return e2e.task_tick_seconds(pid, tid)


def proc_figures(pid):
    """CPU seconds, context switches (all threads) and resident kB."""
    cpu = 0.0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            cpu += task_cpu_seconds(pid, tid)
        except OSError:
            pass
    switches = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return cpu, switches, e2e.resident_kb(pid)


def one_run(args, x, zzt):
    work = tempfile.mkdtemp(prefix="kelo_measure_")
    try:
        for name in os.listdir(zzt):
            shutil.copy(os.path.join(zzt, name), work)
            os.chmod(os.path.join(work, name), 0o644)  # the game opens its files for writing
        env = dict(x.env)  # DISPLAY, and no render settings from the caller
        env["SDL_AUDIODRIVER"] = "dummy"
        if args.renderer == "software":
            env["SDL_RENDER_DRIVER"] = "software"
            env["SDL_FRAMEBUFFER_ACCELERATION"] = "0"  # and no OpenGL under the window surface
        window = Window(x.display)
        t0 = time.monotonic()
        proc = subprocess.Popen([os.path.abspath(args.kelo), "-t"], cwd=work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            found = window_of(env, proc.pid)
            if not found:
                fail("no window from kelo86")
            wid, w, h = found
            rows = max(1, h * 9 // 25)  # the logo: the top nine text rows
            samples = []
            while time.monotonic() - t0 < 4.0:
                samples.append((time.monotonic() - t0, window.grab(wid, w, rows)))
                time.sleep(0.002)
            settled = samples[-1][1]
            shown = next((t for t, d in samples if d == settled), None)
            if settled is None or shown is None:
                fail("could not read the window")
            time.sleep(1.0)
            c0, s0, _ = proc_figures(proc.pid)
            th0, w0 = e2e.thread_cpu(proc.pid, task_cpu_seconds), time.monotonic()
            time.sleep(args.seconds)
            c1, s1, rss = proc_figures(proc.pid)
            th1, span = e2e.thread_cpu(proc.pid, task_cpu_seconds), time.monotonic() - w0
            threads = ", ".join("%s %.2f %%" % (n, 100.0 * (th1[n] - th0.get(n, 0.0)) / span)
                                for n in sorted(th1) if th1[n] - th0.get(n, 0.0) > 0)
            return {"startup_ms": 1000.0 * shown, "cpu_percent": 100.0 * (c1 - c0) / span,
                    "switches_per_s": (s1 - s0) / span, "rss_mb": rss / 1024.0, "threads": threads or "none"}
        finally:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--kelo", action="append",
                    help="the program to measure; given more than once, the programs take turns in every "
                         "round, so that a before and an after see the same load (default build/kelo86)")
    shared = os.environ.get("KELO_SHARED_DIR", os.path.join(HERE, "..", "..", "shared"))
    ap.add_argument("--zzt", default=os.path.join(shared, "guests", "zzt"))
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--renderer", choices=("auto", "software"), default="auto")
    args = ap.parse_args()
    programs = args.kelo or [os.path.join(HERE, "..", "build", "kelo86")]
    if not os.path.exists(os.path.join(args.zzt, "ZZT.EXE")):
        fail("ZZT.EXE not found in " + args.zzt)
    for program in programs:
        if not os.path.exists(program):
            fail(program + " not found (build it first)")
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            fail(tool + " is missing (tools/install-deps.sh installs it)")
    x = e2e.Xvfb()
    results = {program: [] for program in programs}
    try:
        for i in range(args.runs):
            for program in programs:
                args.kelo = program
                r = one_run(args, x, args.zzt)
                results[program].append(r)
                label = "" if len(programs) == 1 else program + " "
                print("%srun %d: start-up %.0f ms, idle CPU %.2f %% of a core, %.0f context switches/s, "
                      "resident %.1f MB (threads: %s)" % (label, i + 1, r["startup_ms"], r["cpu_percent"],
                                                           r["switches_per_s"], r["rss_mb"], r["threads"]),
                      flush=True)
    finally:
        x.close()
    if args.runs > 1:
        for program in programs:
            runs = results[program]
            label = "" if len(programs) == 1 else program + " "
            med = {k: statistics.median(r[k] for r in runs)
                   for k in ("startup_ms", "cpu_percent", "switches_per_s", "rss_mb")}
            span = {k: (min(r[k] for r in runs), max(r[k] for r in runs)) for k in ("startup_ms", "cpu_percent")}
            print("%smedian: start-up %.0f ms (%.0f-%.0f), idle CPU %.2f %% of a core (%.2f-%.2f), "
                  "%.0f context switches/s, resident %.1f MB"
                  % (label, med["startup_ms"], span["startup_ms"][0], span["startup_ms"][1], med["cpu_percent"],
                     span["cpu_percent"][0], span["cpu_percent"][1], med["switches_per_s"], med["rss_mb"]))


if __name__ == "__main__":
    main()
