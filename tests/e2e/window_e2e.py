#!/usr/bin/env python3
"""End-to-end checks of the real kelo86 binary in a real X window (Xvfb).

Cases (one per CTest registration):
  demo     the demo guest: colour cells and blinking in screenshots of the
           window, typed keys reaching the guest (its key log), input latency,
           host CPU use while the guest idles, Escape ending the program (0)
  close    an -e program that waits for ticks, then the demo with -b (bright
           backgrounds, no blinking), ended by closing the window (status 0)
  sound    the demo's start-up tune through SDL's disk audio driver: the
           notes' frequencies at -V 20, silence at -V 0
  developer  a program that leaves a file open: the "Developer Warning" box at
           shutdown with -d only; the file is closed either way
  zzt      ZZT (from the shared guests folder, copied to a temporary folder)
           at its title screen: host CPU use, resident memory and a drawn
           screen; F12, Ctrl+F5 twice and Ctrl+F6 twice give files that show
           it; Alt+P does nothing; closed by closing the window
  capture  the hotkeys during the demo: F12, Ctrl+F5 twice, Ctrl+F6 twice
           pressed through XTEST; the PNG, GIF and WAV decoded by ImageMagick
           and Python's wave module match the window; the messages on stderr;
           none of the keys reaches the guest
  window   window sizes from the hotkeys: Ctrl+minus snaps to one screen,
           Ctrl+plus steps from the fitting scale and stops at the screen,
           Alt+Enter puts the window at the display's origin and twice returns
           to the saved size, a taller font enlarges the window at its scale
           and the window follows the glyphs and the column modes back
  renderers  the OpenGL renderer (forced with SDL_RENDER_DRIVER=opengl)
           against the software renderer: the same pixels at scale 1 and 2,
           in 80 and 40 columns, in both blink phases
  gl-fallback  an OpenGL the display cannot give (indirect, no driver, a
           bogus driver; also with SDL_RENDER_DRIVER=software): the window
           opens and draws on the software renderer, closing it gives status 0
  search-close  a guest searching a folder of 10,000 files (below a root of
           10,000) in a loop: closing the window ends kelo86 within 0.5 s
  missing  no zzt.exe / superz.exe: message on stderr, error box, status 1
  missing-e  an -e program that does not exist: the same with its own texts

Exit status 77 means skipped (no Xvfb, xdotool or ImageMagick import, or no
ZZT for the zzt case). Figures (CPU use, latency) are printed to stdout.
Under ThreadSanitizer (--tsan) any report on stderr fails the case. In
sanitizer builds (--tsan, --sanitized) the CPU use is not sampled.
"""

import argparse
import contextlib
import ctypes
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77


def project_version():
    """The version in the top CMakeLists.txt's project() line, for scripts that
    import this one without passing --version."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(path) as f:
            m = re.search(r"project\(\s*kelo\s+VERSION\s+([0-9.]+)", f.read(), re.I)
        return m.group(1) if m else ""
    except OSError:
        return ""


TITLE = "Kelo " + project_version()  # --version replaces it
EGA = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
       0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]
# The CPU figures are taken with the renderer kelo86 picks by itself (no SDL
# render or framebuffer settings in the environment), as a user would run it.
CPU_LIMIT_PERCENT = 10.0
# Resident memory of ZZT at its title screen with the renderer chosen by itself.
RSS_LIMIT_KB = 50 * 1024
DEFAULT_RENDERER_UNSET = ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "SDL_VIDEODRIVER")


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


class Xvfb:
    def __init__(self, screen="1280x1024x24"):
        r, w = os.pipe()
        # -noreset: by default the server resets when its last client leaves,
        # and a client connecting meanwhile is refused. One case runs kelo86
        # several times in turn, and a loaded machine makes that gap wide.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.proc.kill()
            fail("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        # Without render settings from the caller's environment: the cases
        # run with the renderer kelo86 chooses.
        self.env = {k: v for k, v in os.environ.items() if k not in DEFAULT_RENDERER_UNSET}
        self.env["DISPLAY"] = self.display
        # Settings and engines of this run only, never the user's own kelo.conf.
        self.home = tempfile.mkdtemp(prefix="kelo_e2e_home_")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.home, "data")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def copy_game(src, folder):
    """The game's files from the shared folder into folder (made if need be),
    writable, as the game opens them read-write."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(src):
        shutil.copy(os.path.join(src, name), folder)
        os.chmod(os.path.join(folder, name), 0o644)


@contextlib.contextmanager
def scratch_run(prefix, screen="1280x1024x24"):
    """An X server and a scratch folder for one case: yields the server, the
    folder and its empty drive_c (kelo86's working folder); both go away at
    the end, however the case ends."""
    base = tempfile.mkdtemp(prefix=prefix)
    try:
        work = os.path.join(base, "drive_c")
        os.mkdir(work)
        x = Xvfb(screen)
        try:
            yield x, base, work
        finally:
            x.close()
    finally:
        shutil.rmtree(base, ignore_errors=True)


def xdotool(env, *args, check=True):
    r = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        fail("xdotool %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout.strip()


def is_viewable(env, wid):
    """True once the window is mapped (SDL may replace a window it has not shown yet)."""
    r = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, timeout=30)
    return "IsViewable" in r.stdout


def find_window(env, name, proc, timeout=20):
    """The id of a top-level window titled name (xwininfo reads titles in any
    encoding; the error boxes set theirs as UTF-8, which xdotool cannot match)."""
    deadline = time.time() + timeout
    pattern = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)":', re.M)
    while time.time() < deadline:
        r = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                           timeout=30)
        for wid, title in pattern.findall(r.stdout):
            if title == name and is_viewable(env, wid):
                return str(int(wid, 16))
        if proc.poll() is not None:
            return None
        time.sleep(0.1)
    return None


def wait_window(x, kelo, failure="no window", title=None, timeout=30):
    """The id of kelo's window titled title (the demo's by default) once it
    shows; if it does not, the run fails with failure, kelo's status, its
    threads at the moment the wait gave up (where a stuck start-up waits) and
    its standard error."""
    title = TITLE if title is None else title
    window = find_window(x.env, title, kelo.proc, timeout=timeout)
    if not window:
        threads = describe_threads(kelo.proc.pid)
        rc = kelo.wait(5)
        fail("%s (status %s)\nthreads: %s\nstderr:\n%s" % (failure, rc, threads, kelo.stderr))
    return window


def send_close(display, window):
    """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    d = x11.XOpenDisplay(display.encode())
    if not d:
        fail("cannot open display " + display)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(window)
    ev.xclient.message_type = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(d, int(window), 0, 0, ctypes.byref(ev))
    x11.XFlush(d)
    x11.XCloseDisplay(d)


class FakeInput:
    """Key presses, mouse buttons and motion sent straight to the X server through XTEST."""

    def __init__(self, display):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeRelativeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                           ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            fail("cannot open display " + display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.d)

    def key(self, name, down):
        code = self.x11.XKeysymToKeycode(self.d, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        self.x11.XFlush(self.d)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.d, number, 1 if down else 0, 0)
        self.x11.XFlush(self.d)

    def move(self, dx, dy):
        self.xtst.XTestFakeRelativeMotionEvent(self.d, dx, dy, 0)
        self.x11.XFlush(self.d)


def screenshot(env, window):
    """The window's pixels as (width, height, rgb bytes)."""
    # import has been seen to hang now and then right after the window appears
    # (slow sanitizer builds); a fresh attempt goes through.
    for attempt in range(3):
        try:
            r = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env,
                               capture_output=True, timeout=20)
            break
        except subprocess.TimeoutExpired:
            if attempt == 2:
                fail("import -window %s did not answer in three attempts" % window)
    if r.returncode != 0:
        fail("import: " + r.stderr.decode(errors="replace").strip())
    return parse_ppm(r.stdout)


def parse_ppm(data):
    """A binary PPM (P6, maxval 255) as (width, height, rgb bytes)."""
    # P6 header: magic, width, height, maxval, each separated by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b"P6":
        fail("unexpected screenshot format")
    return int(fields[1]), int(fields[2]), data[pos:]


class Screen:
    """A screenshot with the cell geometry of the renderers' integer scaling."""

    def __init__(self, shot, cell_w=8, cell_h=14):
        self.w, self.h, self.rgb = shot
        self.cw, self.ch = cell_w, cell_h
        t = 1
        while (t + 1) * 80 * cell_w <= self.w and (t + 1) * 25 * cell_h <= self.h:
            t += 1
        self.t = t
        self.x0 = ((self.w // t) - 80 * cell_w) * t // 2
        self.y0 = ((self.h // t) - 25 * cell_h) * t // 2

    def pixel(self, x, y):
        i = (y * self.w + x) * 3
        return (self.rgb[i] << 16) | (self.rgb[i + 1] << 8) | self.rgb[i + 2]

    def cell_mask(self, row, col):
        """Which pixels of a cell differ from its top-left pixel (the background
        of a text cell whose glyph leaves its corner unlit)."""
        x0 = self.x0 + col * self.cw * self.t
        y0 = self.y0 + row * self.ch * self.t
        bg = self.pixel(x0, y0)
        return tuple(self.pixel(x0 + dx * self.t, y0 + dy * self.t) != bg
                     for dy in range(self.ch) for dx in range(self.cw))

    def read_hex(self, row, col, digits, glyphs):
        """Hex digits drawn at row, col, read by shape against glyphs (mask -> digit)."""
        out = ""
        for i in range(digits):
            mask = self.cell_mask(row, col + i)
            if mask not in glyphs:
                return None
            out += glyphs[mask]
        return out

    def cell_centre(self, row, col):
        return self.pixel(self.x0 + (col * self.cw + self.cw // 2) * self.t,
                          self.y0 + (row * self.ch + self.ch // 2) * self.t)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; here 12 and 13.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def task_tick_seconds(pid, tid):
    """User + system CPU time of one thread, from its clock ticks."""
    with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid, task_seconds=task_tick_seconds):
    """CPU seconds per thread name; task_seconds(pid, tid) reads one thread's."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            seconds = task_seconds(pid, tid)
        except OSError:
            continue
        out[name] = out.get(name, 0.0) + seconds
    return out


def describe_threads(pid):
    """Name, state and kernel wait channel of each thread, for a stuck start."""
    parts = []
    try:
        for tid in sorted(os.listdir("/proc/%d/task" % pid)):
            base = "/proc/%d/task/%s/" % (pid, tid)
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(base + "wchan") as f:
                wchan = f.read().strip()
            parts.append("%s %s %s" % (name, state, wchan))
    except OSError as e:
        parts.append(str(e))
    return "; ".join(parts)


def measure_cpu(pid, seconds=10.0):
    c0, t0, th0 = cpu_seconds(pid), time.time(), thread_cpu(pid)
    time.sleep(seconds)
    c1, t1, th1 = cpu_seconds(pid), time.time(), thread_cpu(pid)
    span = t1 - t0
    parts = ", ".join("%s %.1f %%" % (name, 100.0 * (th1[name] - th0.get(name, 0.0)) / span)
                      for name in sorted(th1) if th1[name] - th0.get(name, 0.0) > 0)
    print("  by thread: " + (parts or "none"))
    return 100.0 * (c1 - c0) / span


class Kelo:
    def __init__(self, exe, args, cwd, env):
        self.err_path = os.path.join(cwd, "..", os.path.basename(cwd) + ".stderr")
        self.err_file = open(self.err_path, "wb")
        # In an AddressSanitizer build: memory errors still abort the run, but
        # leak checking is off, as the system libraries behind SDL (D-Bus, the
        # audio and OpenGL drivers it loads and unloads) leave allocations at
        # exit that cannot be told apart or even attributed to a library.
        env = dict(env, ASAN_OPTIONS="detect_leaks=0:" + env.get("ASAN_OPTIONS", ""))
        if TSAN_SUPPRESSIONS:
            env = dict(env, TSAN_OPTIONS="suppressions=%s %s" % (TSAN_SUPPRESSIONS, env.get("TSAN_OPTIONS", "")))
        self.proc = subprocess.Popen([exe] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err_file)

    def wait(self, timeout=30):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = None
        self.err_file.close()
        with open(self.err_path, "rb") as f:
            self.stderr = f.read().decode(errors="replace")
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


TSAN_SUPPRESSIONS = None  # set with --tsan


def check_tsan(args, stderr):
    if args.tsan and "ThreadSanitizer" in stderr:
        fail("ThreadSanitizer reports:\n" + stderr)


def end_with_escape(args, x, kelo, failure):
    """Escape ends the guest: kelo86 must then exit with status 0 within 15 s
    (failure: the message otherwise, %s the status; stderr follows it)."""
    xdotool(x.env, "key", "Escape")
    rc = kelo.wait(15)
    check_tsan(args, kelo.stderr)
    if rc != 0:
        fail((failure + "\n%s") % (rc, kelo.stderr))


def check_cpu(args, pid, what, seconds=10.0, limit=CPU_LIMIT_PERCENT):
    """Samples the host CPU use for `seconds` and holds it to `limit` percent;
    sanitizer builds, which would only print the figure, skip the sample."""
    if args.tsan or args.sanitized:
        print("host CPU use, %s: not sampled in a sanitizer build" % what)
        return
    percent = measure_cpu(pid, seconds)
    print("host CPU use, %s: %.1f %% of one core over %g s" % (what, percent, seconds))
    if percent >= limit:
        fail("%s uses %.1f %% of a core (limit %.0f %%)" % (what, percent, limit))


def start_demo(args, x, work, log, env, extra=()):
    shutil.copy(os.path.join(args.demo, "kelodemo.com"), work)
    kelo = Kelo(args.kelo, list(extra) + ["-e", "kelodemo.com L" if log else "kelodemo.com"], work, env)
    window = wait_window(x, kelo, "no window titled %r appeared" % TITLE)
    time.sleep(1.0)  # the guest draws, then plays its tune of about 0.7 s
    return kelo, window


def read_log(path):
    try:
        with open(path) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def case_demo(args, x, work):
    kelo, window = start_demo(args, x, work, log=True, env=x.env)
    try:
        time.sleep(0.5)
        shot = Screen(screenshot(x.env, window))
        print("window %dx%d, scale %d" % (shot.w, shot.h, shot.t))
        for n in range(16):
            got = shot.cell_centre(3, n * 5 + 1)
            if got != EGA[n]:
                fail("colour swatch %d at row 3 column %d is %06X, expected %06X" % (n, n * 5 + 1, got, EGA[n]))
        for n in range(8):
            got = shot.cell_centre(7, n * 10 + 5)
            if got != EGA[n]:
                fail("background swatch %d is %06X, expected %06X" % (n, got, EGA[n]))
        # Blinking cells (9Fh full blocks) alternate between white and blue.
        seen = set()
        for _ in range(12):
            seen.add(Screen(screenshot(x.env, window)).cell_centre(9, 11))
            time.sleep(0.09)
        if seen != {EGA[15], EGA[1]}:
            fail("blinking cell showed %s, expected white and blue" % sorted("%06X" % c for c in seen))
        # The blinking blanks (CFh) show background 4 while blinking is on.
        if shot.cell_centre(9, 71) != EGA[4]:
            fail("blank with attribute CFh is %06X, expected %06X" % (shot.cell_centre(9, 71), EGA[4]))

        # Typed keys reach the guest: it logs character and scan code.
        log = os.path.join(work, "KEYS.LOG")
        xdotool(x.env, "windowfocus", "--sync", window)
        xdotool(x.env, "key", "--delay", "60", "a", "shift+b", "Up", "Return", "ctrl+c")
        deadline = time.time() + 5
        expected = ["61", "1E", "42", "30", "00", "48", "0D", "1C", "03", "2E"]
        while read_log(log) != expected and time.time() < deadline:
            time.sleep(0.05)
        if read_log(log) != expected:
            fail("key log %s, expected %s" % (read_log(log), expected))
        # Their echo on the screen: the typed characters in white from row 12,
        # column 7 ('a', 'B', then Up's and Enter's characters 00h and 0Dh).
        shot = Screen(screenshot(x.env, window))
        for col, lit in ((7, True), (8, True), (20, False)):
            white = sum(1 for dy in range(shot.ch) for dx in range(shot.cw)
                        if shot.pixel(shot.x0 + (col * shot.cw + dx) * shot.t,
                                      shot.y0 + (12 * shot.ch + dy) * shot.t) == EGA[15])
            if (white > 0) != lit:
                fail("typed-text cell at row 12 column %d has %d white pixels" % (col, white))

        # Input latency: from the key press reaching the X server (sent with
        # XTEST from here) until the guest has read the key and logged it.
        latencies = []
        with FakeInput(x.display) as kb:
            for i in range(30):
                before = len(read_log(log))
                t0 = time.perf_counter()
                kb.key("x", True)
                while len(read_log(log)) == before and time.perf_counter() - t0 < 2:
                    time.sleep(0.0002)
                latencies.append((time.perf_counter() - t0) * 1000)
                kb.key("x", False)
                time.sleep(0.03 + 0.0017 * i)  # spread the presses over the frame period
        print("input latency, key press to guest read (ms): median %.1f, worst %.1f over %d presses" %
              (statistics.median(latencies), max(latencies), len(latencies)))
        if max(latencies) >= 1900:
            fail("a key did not reach the guest within 2 s")

        # The echo of the last key, read back from the screen: the demo's
        # digit labels (row 4) give the shapes of 0-F.
        shot = Screen(screenshot(x.env, window))
        glyphs = {shot.cell_mask(4, n * 5 + 1): "0123456789ABCDEF"[n] for n in range(16)}
        echo = (shot.read_hex(11, 16, 2, glyphs), shot.read_hex(11, 28, 2, glyphs))
        if echo != ("78", "2D"):
            fail("last key shown as char %s scan %s, expected 78 and 2D" % echo)

        # The mouse: a click into the focused window captures it (and is not
        # delivered); relative motion then moves the driver's position.
        def mouse():
            sh = Screen(screenshot(x.env, window))
            return tuple(sh.read_hex(14, c, 4, glyphs) for c in (16, 24, 38))

        with FakeInput(x.display) as inp:
            x_before, y_before, b_before = mouse()
            inp.button(1, True)
            inp.button(1, False)
            time.sleep(0.3)
            if mouse()[2] != "0000":
                fail("the capturing click reached the guest: buttons %s" % mouse()[2])
            inp.move(40, 28)
            time.sleep(0.3)
            x_after, y_after, _ = mouse()
            inp.button(1, True)
            time.sleep(0.3)
            pressed = mouse()[2]
            inp.button(1, False)
            time.sleep(0.3)
            released = mouse()[2]
        print("mouse: x %s -> %s, y %s -> %s, buttons %s / %s / %s" %
              (x_before, x_after, y_before, y_after, b_before, pressed, released))
        if None in (x_before, y_before, x_after, y_after):
            fail("mouse position digits not readable")
        if int(x_after, 16) - int(x_before, 16) != 40:
            fail("mouse x moved from %s to %s, expected +40 (28h)" % (x_before, x_after))
        # y is reported in 8-pixel rows of 14-pixel cells: 28 pixels are 16 units.
        if abs(int(y_after, 16) - int(y_before, 16) - 16) > 1:
            fail("mouse y moved from %s to %s, expected about +16" % (y_before, y_after))
        if (pressed, released) != ("0001", "0000"):
            fail("left button shown as %s pressed, %s released" % (pressed, released))

        check_cpu(args, kelo.proc.pid, "demo idling in its keyboard poll")

        # Timer ticks (BIOS count at row 19): 18.2 a second, and far more while
        # F9 (turbo) is held, when every wait of the idling guest is a tick.
        def ticks():
            return int(Screen(screenshot(x.env, window)).read_hex(19, 14, 4, glyphs) or "0", 16)

        t0, w0 = ticks(), time.time()
        time.sleep(2.0)
        t1, w1 = ticks(), time.time()
        normal = ((t1 - t0) & 0xFFFF) / (w1 - w0)
        with FakeInput(x.display) as inp:
            inp.key("F9", True)
            time.sleep(1.0)
            inp.key("F9", False)
        time.sleep(0.2)
        t2, w2 = ticks(), time.time()
        time.sleep(1.0)
        t3, w3 = ticks(), time.time()
        turbo = ((t2 - t1) & 0xFFFF) / (w2 - w1)
        after = ((t3 - t2) & 0xFFFF) / (w3 - w2)
        print("timer ticks per second: %.1f normal, %.0f with F9 held, %.1f after" % (normal, turbo, after))
        if not 15 <= normal <= 22 or not 15 <= after <= 22:
            fail("the timer should tick about 18.2 times a second (%.1f, %.1f)" % (normal, after))
        if turbo < 5 * normal:
            fail("turbo ran the clock at %.0f ticks a second only" % turbo)

        # The first Escape only releases the captured mouse; the second reaches the guest.
        xdotool(x.env, "key", "Escape")
        time.sleep(0.3)
        if kelo.proc.poll() is not None:
            fail("the Escape that releases the mouse reached the guest")
        end_with_escape(args, x, kelo, "Escape should end the demo with status 0, got %s")
    finally:
        kelo.kill()


def case_close(args, x, work):
    # An earlier -e program that waits for timer ticks runs to its end first.
    shutil.copy(os.path.join(args.guests, "startup_wait_ticks.com"), os.path.join(work, "WAITTICK.COM"))
    kelo, window = start_demo(args, x, work, log=False, env=x.env, extra=("-b", "-e", "WAITTICK.COM"))
    try:
        # -b: attribute bit 7 gives bright backgrounds instead of blinking.
        for _ in range(6):
            shot = Screen(screenshot(x.env, window))
            if shot.cell_centre(9, 71) != EGA[12] or shot.cell_centre(9, 11) != EGA[15]:
                fail("with -b, cells CFh and 9Fh show %06X and %06X, expected %06X and %06X" %
                     (shot.cell_centre(9, 71), shot.cell_centre(9, 11), EGA[12], EGA[15]))
            time.sleep(0.1)
        send_close(x.display, window)
        rc = kelo.wait(15)
        check_tsan(args, kelo.stderr)
        if rc != 0:
            fail("closing the window should give status 0, got %s\n%s" % (rc, kelo.stderr))
        if kelo.stderr.count("wrote ") != 2:
            fail("expected both programs loaded:\n" + kelo.stderr)
    finally:
        kelo.kill()


def menu_volume(x, window):
    """The volume the open F11 menu shows, in percent (its digits read by shape
    against the demo's hex labels on row 4), or None."""
    shot = Screen(screenshot(x.env, window))
    glyphs = {shot.cell_mask(4, n * 5 + 1): "0123456789ABCDEF"[n] for n in range(16)}
    for digits in (3, 2, 1):
        text = shot.read_hex(14, 34, digits, glyphs)
        if text is not None and text.isdigit():
            return int(text)
    return None


def wait_menu_volume(x, window, want, timeout=5):
    deadline = time.time() + timeout
    shown = None
    while time.time() < deadline:
        shown = menu_volume(x, window)
        if shown == want:
            return
        time.sleep(0.1)
    fail("the menu shows volume %s, expected %d" % (shown, want))


def case_settings(args, x, work):
    """The F11 menu's volume change is in kelo.conf after exit and in force at
    the next start; a malformed line is named and its key keeps its default;
    the window scale and full screen of kelo.conf size the window."""
    conf = os.path.join(x.env["XDG_CONFIG_HOME"], "kelo", "kelo.conf")

    def run(expect_volume, change, size=(640, 350)):
        kelo, window = start_demo(args, x, work, log=False, env=x.env)
        try:
            wait_size(x.env, window, size, "the window at start")
            with FakeInput(x.display) as kb:
                if expect_volume is not None:
                    press(kb, "F11")
                    wait_menu_volume(x, window, expect_volume)
                    if change:
                        press(kb, "Return")  # on Volume: 10 percent more
                        wait_menu_volume(x, window, expect_volume + 10)
                    press(kb, "Escape")
            time.sleep(0.3)
            send_close(x.display, window)
            rc = kelo.wait(15)
            check_tsan(args, kelo.stderr)
            if rc != 0:
                fail("closing the window should give status 0, got %s\n%s" % (rc, kelo.stderr))
            return kelo.stderr
        finally:
            kelo.kill()

    run(20, change=True)
    if not os.path.exists(conf):
        fail("the menu change did not write " + conf)
    text = open(conf).read()
    if "\nvolume = 30\n" not in text:
        fail("kelo.conf after the change:\n" + text)
    leftovers = [f for f in os.listdir(os.path.dirname(conf)) if f != "kelo.conf"]
    if leftovers:
        fail("left beside kelo.conf: %s" % leftovers)
    run(30, change=False)
    with open(conf, "w") as f:
        f.write("[kelo]\nvolume = loud\nscale = 2\n")
    stderr = run(20, change=False, size=(1280, 700))
    if conf + ":2: bad value 'loud' for volume (0 to 100), using 20" not in stderr:
        fail("no message for the malformed line:\n" + stderr)
    with open(conf, "w") as f:
        f.write("fullscreen = on\n")
    # The whole screen of the X server. Without a window manager nothing moves
    # the window to the screen's corner, so its cells are not read here.
    run(None, change=False, size=(1280, 1024))
    print("kelo.conf kept the menu's volume across runs; a malformed line was named")


def case_developer(args, x, work):
    """Files a program leaves open are listed at shutdown in developer mode only."""
    shutil.copy(os.path.join(args.guests, "e2e_leave_open.com"), os.path.join(work, "LEAVE.COM"))
    for developer in (False, True):
        kelo = Kelo(args.kelo, (["-d"] if developer else []) + ["-e", "LEAVE.COM"], work, x.env)
        try:
            window = wait_window(x, kelo)
            deadline = time.time() + 10
            while not os.path.exists(os.path.join(work, "LEFTOPEN.TXT")) and time.time() < deadline:
                time.sleep(0.05)
            send_close(x.display, window)
            box = find_window(x.env, "Developer Warning", kelo.proc, timeout=5 if developer else 2)
            if box:
                send_close(x.display, box)
            rc = kelo.wait(15)
            check_tsan(args, kelo.stderr)
            if bool(box) != developer:
                fail("developer warning box %s with developer mode %s" % ("shown" if box else "missing", developer))
            if rc != 0:
                fail("exit status %s, expected 0\n%s" % (rc, kelo.stderr))
            with open(os.path.join(work, "LEFTOPEN.TXT")) as f:
                if f.read() != "still open\n":
                    fail("the file left open was not flushed and closed at shutdown")
        finally:
            kelo.kill()
        os.remove(os.path.join(work, "LEFTOPEN.TXT"))


def note_sequence(samples, rate, window_s=0.02):
    """The notes of a recording, in order: the zero-crossing frequency of short
    windows, with runs of two or more similar windows merged into one note."""
    n = int(rate * window_s)
    freqs = []
    for start in range(0, len(samples) - n, n):
        w = samples[start:start + n]
        if max(abs(v) for v in w) < 200:
            freqs.append(0.0)
            continue
        signs = [1 if v > 0 else -1 for v in w if abs(v) >= 200]
        crossings = sum(1 for a, b in zip(signs, signs[1:]) if a != b)
        freqs.append(crossings / 2 / window_s)
    notes, run = [], []
    for f in freqs + [0.0]:
        if run and f > 0 and abs(f - run[-1]) / run[-1] < 0.05:
            run.append(f)
            continue
        if len(run) >= 2:
            notes.append(statistics.median(run))
        run = [f] if f > 0 else []
    return notes


def case_sound(args, x, work):
    """The demo's tune through SDL's disk audio driver: device opened, tables
    built, playback started, volume from -V."""
    results = {}
    for volume in ("20", "0"):
        raw = os.path.join(work, "audio%s.raw" % volume)
        env = dict(x.env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
        kelo, window = start_demo(args, x, work, log=False, env=env, extra=("-V", volume))
        try:
            time.sleep(1.0)
            end_with_escape(args, x, kelo, "demo ended with %s")
        finally:
            kelo.kill()
        with open(raw, "rb") as f:
            data = f.read()
        samples = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data) - 1, 2)]
        results[volume] = samples
    loud = max(abs(v) for v in results["20"])
    print("sound: %d samples at -V 20, peak %d; peak at -V 0: %d" %
          (len(results["20"]), loud, max(abs(v) for v in results["0"])))
    if max(abs(v) for v in results["0"]) != 0:
        fail("-V 0 should play silence")
    if loud < 1000:
        fail("no tune at -V 20 (peak %d)" % loud)
    notes = note_sequence(results["20"], 48000)
    print("  notes (Hz): " + ", ".join("%.0f" % f for f in notes))
    want = [1193182 / d for d in (2280, 1810, 1522, 1140, 1522, 1140)]
    # The first callback of the device drops what was queued before it, which
    # may cut the first note.
    if not any(len(notes) == len(want) - k and
               all(abs(g - w) / w < 0.03 for g, w in zip(notes, want[k:])) for k in (0, 1)):
        fail("notes %s, expected about %s" % (["%.0f" % g for g in notes], ["%.0f" % w for w in want]))


def decode_image(path, last_frame=False):
    """An image file decoded by ImageMagick: its first image, or the last frame
    of an animation as it shows after all frames before it (coalesced)."""
    if last_frame:
        cmd = ["convert", path, "-coalesce", "-delete", "0--2", "-depth", "8", "ppm:-"]
    else:
        cmd = ["convert", path + "[0]", "-depth", "8", "ppm:-"]
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    if r.returncode != 0:
        fail("convert %s: %s" % (path, r.stderr.decode(errors="replace").strip()))
    return parse_ppm(r.stdout)


def gif_frame_count(path):
    r = subprocess.run(["identify", path], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("identify %s: %s" % (path, r.stderr.strip()))
    return len(r.stdout.strip().splitlines())


def differing_rows(a, b, cell_h=14):
    """Text rows (of cell_h pixel rows) in which two same-sized images differ."""
    (aw, ah, ap), (bw, bh, bp) = a, b
    if (aw, ah) != (bw, bh):
        fail("image sizes differ: %dx%d and %dx%d" % (aw, ah, bw, bh))
    rows = set()
    line = aw * 3
    for y in range(ah):
        if ap[y * line:(y + 1) * line] != bp[y * line:(y + 1) * line]:
            rows.add(y // cell_h)
    return rows


def equal_fraction(a, b):
    (aw, ah, ap), (bw, bh, bp) = a, b
    if (aw, ah) != (bw, bh):
        fail("image sizes differ: %dx%d and %dx%d" % (aw, ah, bw, bh))
    same = sum(1 for i in range(0, len(ap), 3) if ap[i:i + 3] == bp[i:i + 3])
    return same / (aw * ah)


def window_size(env, window):
    out = xdotool(env, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["WIDTH"]), int(values["HEIGHT"])


def window_position(env, window):
    out = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True, timeout=30).stdout
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
    return (int(x.group(1)), int(y.group(1))) if x and y else (-1, -1)


def wait_size(env, window, size, what, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if window_size(env, window) == size:
            return
        time.sleep(0.05)
    fail("%s: window is %dx%d, expected %dx%d" % ((what,) + window_size(env, window) + size))


def press_and_wait_sizes(inp, env, window, steps):
    """Each step a chord (see press) and the window size it must give."""
    for keys, size, what in steps:
        press(inp, *keys)
        wait_size(env, window, size, what)


def wait_file(path, timeout=5):
    deadline = time.time() + timeout
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)
    if not os.path.exists(path):
        fail("%s was not written" % os.path.basename(path))


def press(inp, *names):
    """A chord: the keys go down in order and come up in reverse."""
    for n in names:
        inp.key(n, True)
        time.sleep(0.02)
    for n in reversed(names):
        inp.key(n, False)
        time.sleep(0.02)


def wait_title(env, window, want, timeout=5):
    """Waits until the window's title is want (it names the world and the recordings)."""
    deadline = time.time() + timeout
    title = None
    while time.time() < deadline:
        title = xdotool(env, "getwindowname", window, check=False)
        if title == want:
            return
        time.sleep(0.05)
    fail("window title %r, expected %r" % (title, want))


def capture_all(args, x, work, kelo, window, ignore_rows, min_equal):
    """F12, Ctrl+F5 twice, Ctrl+F6 twice; checks the files against the window.
    ignore_rows: text rows that change by themselves (clocks, blinking);
    min_equal: the share of pixels that must match where rows are not listed."""
    def matches(image, shot, what):
        if ignore_rows is not None:
            rows = differing_rows(image, shot) - set(ignore_rows)
            if rows:
                fail("%s differs from the window in text rows %s" % (what, sorted(rows)))
        else:
            share = equal_fraction(image, shot)
            print("  %s: %.1f %% of pixels as in the window" % (what, 100 * share))
            if share < min_equal:
                fail("%s matches the window in %.1f %% of its pixels only" % (what, 100 * share))

    xdotool(x.env, "windowfocus", "--sync", window)
    with FakeInput(x.display) as inp:
        shot = screenshot(x.env, window)
        inp.key("F12", True)
        inp.key("F12", False)
        png = os.path.join(work, "screen0.png")
        wait_file(png)
        time.sleep(0.3)
        image = decode_image(png)
        print("screenshot: %dx%d" % image[:2])
        matches(image, shot, "screen0.png")

        first = screenshot(x.env, window)
        press(inp, "Control_L", "F5")
        wait_title(x.env, window, TITLE + " [recording GIF]")
        time.sleep(1.5)
        last = screenshot(x.env, window)
        press(inp, "Control_L", "F5")
        press(inp, "Control_L", "F6")
        wait_title(x.env, window, TITLE + " [recording WAV]")
        time.sleep(1.0)
        press(inp, "Control_L", "F6")
        wait_title(x.env, window, TITLE)
    gif = os.path.join(work, "screen0.gif")
    wav = os.path.join(work, "audio0.wav")
    wait_file(gif)
    wait_file(wav)
    time.sleep(0.5)
    frames = gif_frame_count(gif)
    print("GIF: %d frames" % frames)
    if frames < 1:
        fail("the GIF has no frames")
    matches(decode_image(gif), first, "the GIF's first frame")
    matches(decode_image(gif, last_frame=True), last, "the GIF's last frame")
    with wave.open(wav) as w:
        rate, width, channels, count = w.getframerate(), w.getsampwidth(), w.getnchannels(), w.getnframes()
    seconds = count / rate
    print("WAV: %d Hz, %d-bit, %d channel(s), %.2f s" % (rate, 8 * width, channels, seconds))
    if (rate, width, channels) != (48000, 2, 1):
        fail("the WAV is %d Hz, %d bytes, %d channels; expected 48000 Hz 16-bit mono" % (rate, width, channels))
    if not 0.6 <= seconds <= 2.5:
        fail("the WAV lasts %.2f s for about 1 s between the presses" % seconds)


def expect_capture_messages(stderr):
    for line in ("GIF writing started [screen0.gif, optimized].\n", "GIF writing stopped.\n",
                 "Audio writing started [audio0.wav].\n", "Audio writing stopped.\n"):
        if line not in stderr:
            fail("stderr lacks %r:\n%s" % (line, stderr))


def case_capture(args, x, work):
    kelo, window = start_demo(args, x, work, log=True, env=x.env)
    try:
        # Rows 9 (blinking cells) and 19 (the tick count) change by themselves.
        capture_all(args, x, work, kelo, window, ignore_rows=(9, 19), min_equal=None)
        log = read_log(os.path.join(work, "KEYS.LOG"))
        if log:
            fail("capture hotkeys reached the guest: key log %s" % log)
        # Recordings still running when the program ends are completed, without
        # messages, while ticks and speaker events have stopped.
        with FakeInput(x.display) as inp:
            press(inp, "Control_L", "F5")
            press(inp, "Control_L", "F6")
        time.sleep(1.0)
        end_with_escape(args, x, kelo, "demo ended with %s")
        expect_capture_messages(kelo.stderr)
        for line in ("GIF writing stopped.", "Audio writing stopped."):
            if kelo.stderr.count(line) != 1:
                fail("%r written %d times, expected once (not at shutdown)" % (line, kelo.stderr.count(line)))
        frames = gif_frame_count(os.path.join(work, "screen1.gif"))
        with wave.open(os.path.join(work, "audio1.wav")) as w:
            seconds = w.getnframes() / w.getframerate()
        print("completed at shutdown: screen1.gif with %d frames, audio1.wav of %.2f s" % (frames, seconds))
        if frames < 1 or not 0.5 <= seconds <= 3.0:
            fail("the recordings running at shutdown were not completed")
        # Xvfb's OpenGL is Mesa's CPU rasteriser: the software renderer is
        # chosen without a word (the renderers case checks OpenGL itself).
        if "using software renderer" in kelo.stderr:
            fail("the choice of the software renderer was reported as a failure:\n" + kelo.stderr)
    finally:
        kelo.kill()


def case_states(args, x, work):
    """Ctrl+F7 saves the machine, Ctrl+F8 loads it back and the program runs on;
    neither key reaches the guest."""
    kelo, window = start_demo(args, x, work, log=False, env=x.env)
    try:
        with FakeInput(x.display) as inp:
            press(inp, "Control_L", "F7")
            time.sleep(0.5)
            press(inp, "Control_L", "F8")
            time.sleep(0.5)
        end_with_escape(args, x, kelo, "demo ended with %s after a state load")
        for line in ("State saved [state0.kst].", "State loaded [state0.kst]."):
            if kelo.stderr.count(line) != 1:
                fail("%r written %d times, expected once:\n%s" % (line, kelo.stderr.count(line), kelo.stderr))
        size = os.path.getsize(os.path.join(work, "state0.kst"))
        if size < 1 << 20:
            fail("state0.kst holds %d bytes, less than the memory" % size)
    finally:
        kelo.kill()
    kelo, window = start_demo(args, x, work, log=True, env=x.env)
    try:
        with FakeInput(x.display) as inp:
            press(inp, "Control_L", "F7")
            time.sleep(0.3)
            press(inp, "Control_L", "F8")
            time.sleep(0.3)
        end_with_escape(args, x, kelo, "demo ended with %s")
        if "State saved [state1.kst]." not in kelo.stderr or "State loaded [state1.kst]." not in kelo.stderr:
            fail("the second run's state was not saved and loaded:\n" + kelo.stderr)
        if read_log(os.path.join(work, "KEYS.LOG")):
            fail("the state hotkey reached the guest: key log %s" % read_log(os.path.join(work, "KEYS.LOG")))
    finally:
        kelo.kill()


def start_modes(args, x, work, env):
    shutil.copy(os.path.join(args.guests, "e2e_modes.com"), os.path.join(work, "MODES.COM"))
    kelo = Kelo(args.kelo, ["-e", "MODES.COM"], work, env)
    window = wait_window(x, kelo)
    time.sleep(0.5)
    xdotool(x.env, "windowfocus", "--sync", window)
    return kelo, window


def end_modes(args, x, kelo):
    end_with_escape(args, x, kelo, "the modes guest ended with %s")


CTRL_PLUS = ("Control_L", "plus")
CTRL_MINUS = ("Control_L", "minus")


def case_window(args, x, work):
    kelo, window = start_modes(args, x, work, x.env)
    try:
        wait_size(x.env, window, (640, 350), "at start")
        with FakeInput(x.display) as inp:
            xdotool(x.env, "windowsize", "--sync", window, "700", "400")
            press_and_wait_sizes(inp, x.env, window, [(CTRL_MINUS, (640, 350), "Ctrl+minus at scale 1")])
            xdotool(x.env, "windowsize", "--sync", window, "1500", "800")
            press_and_wait_sizes(inp, x.env, window, [
                (CTRL_PLUS, (1920, 1050), "Ctrl+plus in a 1500x800 window"),
                (CTRL_MINUS, (1280, 700), "Ctrl+minus at scale 3")])
            # Ctrl let go before the key: the step still counts.
            inp.key("Control_L", True)
            inp.key("equal", True)
            inp.key("Control_L", False)
            inp.key("equal", False)
            wait_size(x.env, window, (1920, 1050), "Ctrl+plus with Ctrl let go first")
            xdotool(x.env, "windowsize", "--sync", window, "1500", "800")
            # Without a window manager nothing moves a full-screen window: it
            # must place itself at the display's origin.
            xdotool(x.env, "windowmove", "--sync", window, "900", "500")
            press(inp, "Alt_L", "Return")
            time.sleep(1.0)
            full = window_size(x.env, window)
            print("full screen: %dx%d at %d,%d" % (full + window_position(x.env, window)))
            if full != (2560, 1600):
                fail("full screen window is %dx%d, expected the 2560x1600 desktop" % full)
            if window_position(x.env, window) != (0, 0):
                fail("full screen window at %d,%d, expected the display's origin 0,0" % window_position(x.env, window))
            press_and_wait_sizes(inp, x.env, window, [
                (("Alt_L", "Return"), (1500, 800), "Alt+Enter twice"),
                (CTRL_PLUS, (1920, 1050), "Ctrl+plus after full screen"),
                (CTRL_MINUS, (1280, 700), "Ctrl+minus at scale 3")])
            inp.key("f", True)
            inp.key("f", False)
            wait_size(x.env, window, (1280, 800), "8x14 to 8x16 glyphs at scale 2")
            # The window has the size the glyph change gave it: it follows them back.
            inp.key("e", True)
            inp.key("e", False)
            wait_size(x.env, window, (1280, 700), "8x16 to 8x14 glyphs")
            # 40 columns (8x16 cells) and back to 80: the window goes with them.
            for key, size, what in (("4", (1280, 800), "40 columns"), ("8", (1280, 700), "80 columns again")):
                inp.key(key, True)
                inp.key(key, False)
                wait_size(x.env, window, size, what)
            # Ctrl+plus stops at the largest scale that fits the 2560x1600 screen.
            press_and_wait_sizes(inp, x.env, window, [
                (CTRL_PLUS, (1920, 1050), "Ctrl+plus to scale 3"),
                (CTRL_PLUS, (2560, 1400), "Ctrl+plus to scale 4"),
                (CTRL_PLUS, (2560, 1400), "Ctrl+plus past the screen")])
            time.sleep(0.5)
            wait_size(x.env, window, (2560, 1400), "Ctrl+plus past the screen")
        end_modes(args, x, kelo)
    finally:
        kelo.kill()


def case_renderers(args, x, work):
    """Both renderers draw the same pixels; each state is shot until both blink
    phases were seen."""
    def phases(window):
        # A picture seen twice is settled: a frame caught while the guest was
        # still redrawing (slow sanitizer builds) shows up once only.
        time.sleep(1.5 if args.tsan or args.sanitized else 0.3)
        count, shots = {}, {}
        deadline = time.time() + 6.0
        while time.time() < deadline and sum(1 for n in count.values() if n >= 2) < 2:
            shot = screenshot(x.env, window)
            key = hash(shot[2])
            count[key] = count.get(key, 0) + 1
            shots[key] = shot
            time.sleep(0.05)
        return {k: shots[k] for k, n in count.items() if n >= 2}

    results = {}
    for driver in ("opengl", "software"):
        env = dict(x.env, SDL_RENDER_DRIVER=driver)
        kelo, window = start_modes(args, x, work, env)
        try:
            states = {}
            with FakeInput(x.display) as inp:
                states["80 columns, scale 1"] = phases(window)
                press(inp, "4")  # mode 1 also brings the 8x8 font: 8x16 cells
                wait_size(x.env, window, (640, 400), "40 columns")
                time.sleep(0.3)
                states["40 columns, scale 1"] = phases(window)
                press(inp, "Control_L", "plus")
                wait_size(x.env, window, (1280, 800), "Ctrl+plus")
                time.sleep(0.3)
                states["40 columns, scale 2"] = phases(window)
                press(inp, "8")
                time.sleep(0.3)
                states["80 columns, scale 2"] = phases(window)
            end_modes(args, x, kelo)
            if driver == "opengl" and "using software renderer" in kelo.stderr:
                fail("the OpenGL renderer did not start:\n" + kelo.stderr)
        finally:
            kelo.kill()
        results[driver] = states
    for state, soft in results["software"].items():
        gl = results["opengl"][state]
        print("%s: %d phases with OpenGL, %d with the software renderer" % (state, len(gl), len(soft)))
        if len(soft) != 2:
            fail("%s: the software renderer showed %d pictures, expected the two blink phases" % (state, len(soft)))
        if set(gl) != set(soft):
            for shot in gl.values():
                best = min(len(differing_rows(shot, other)) for other in soft.values())
                print("  an OpenGL picture differs in %d text rows from the nearest software one" % best)
            fail("%s: the OpenGL renderer's pixels differ from the software renderer's" % state)


def case_zzt(args, x, work):
    src = os.path.join(args.shared, "guests", "zzt")
    if not os.path.exists(os.path.join(src, "ZZT.EXE")):
        skip("ZZT.EXE is not in " + src)
    for name in ("ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"):
        if os.path.exists(os.path.join(src, name)):
            shutil.copy(os.path.join(src, name), work)
            os.chmod(os.path.join(work, name), 0o644)
    # -t types K, C and Enter: keyboard controls, colour, past the first screen.
    kelo = Kelo(args.kelo, ["-t"], work, x.env)
    try:
        window = wait_window(x, kelo)
        time.sleep(3.0)
        if kelo.proc.poll() is not None:
            kelo.wait(1)
            fail("ZZT ended early\n" + kelo.stderr)
        shot = Screen(screenshot(x.env, window))
        colours = {shot.cell_centre(r, c) for r in range(25) for c in range(80)}
        if len(colours) < 3:
            fail("the title screen looks empty: colours %s" % sorted("%06X" % c for c in colours))
        # The sidebar on the right has a blue background.
        blue = sum(1 for r in range(25) for c in range(60, 80) if shot.cell_centre(r, c) == EGA[1])
        if blue < 100:
            fail("no blue sidebar on the title screen (%d blue cells)" % blue)
        check_cpu(args, kelo.proc.pid, "ZZT at its title screen")
        rss = resident_kb(kelo.proc.pid)
        print("resident memory at the title screen: %.1f MB" % (rss / 1024.0))
        if not args.tsan and not args.sanitized and rss > RSS_LIMIT_KB:
            fail("%.1f MB resident at the title screen (limit %.0f MB)" % (rss / 1024.0, RSS_LIMIT_KB / 1024.0))

        # Alt+P types nothing on a PC: the title screen stays (P alone would
        # start the game and replace the sidebar's menu).
        before = sidebar(screenshot(x.env, window))
        xdotool(x.env, "windowfocus", "--sync", window)
        with FakeInput(x.display) as inp:
            press(inp, "Alt_L", "p")
        time.sleep(1.0)
        if sidebar(screenshot(x.env, window)) != before:
            fail("Alt+P changed the title screen's sidebar: it reached the game")

        # The capture hotkeys at the title screen; its board animates, so the
        # pictures are compared as a share of equal pixels.
        capture_all(args, x, work, kelo, window, ignore_rows=None, min_equal=0.95)
        send_close(x.display, window)
        rc = kelo.wait(15)
        check_tsan(args, kelo.stderr)
        if rc != 0:
            fail("closing the window should give status 0, got %s\n%s" % (rc, kelo.stderr))
        expect_capture_messages(kelo.stderr)
    finally:
        kelo.kill()


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sidebar(shot):
    """The pixels of text columns 60-79 of an unscaled 640 x 350 window."""
    w, h, rgb = shot
    return b"".join(rgb[(y * w + 480) * 3:(y * w + 640) * 3] for y in range(h))


def case_missing(args, x, work, extra, box_title, first_line):
    kelo = Kelo(args.kelo, extra, work, x.env)
    try:
        box = find_window(x.env, box_title, kelo.proc, timeout=15)
        if box:
            send_close(x.display, box)
        rc = kelo.wait(15)
        check_tsan(args, kelo.stderr)
        real = os.path.realpath(work)
        expected = first_line + "Could not load ZZT from '%s'!\n" % real
        if not kelo.stderr.startswith(expected):
            fail("stderr %r, expected it to start with %r" % (kelo.stderr, expected))
        if not box:
            fail("no error box titled %r appeared" % box_title)
        if rc != 1:
            fail("exit status %s, expected 1" % rc)
    finally:
        kelo.kill()


def case_gl_fallback(args, x, work):
    """Each of these made Xlib end kelo86 with "X Error of failed request"."""
    cases = [
        ({"LIBGL_ALWAYS_INDIRECT": "1"}, True),
        ({"LIBGL_DRIVERS_PATH": "/nonexistent"}, True),
        ({"GALLIUM_DRIVER": "bogus"}, True),
        ({"LIBGL_ALWAYS_INDIRECT": "1", "SDL_RENDER_DRIVER": "software"}, False),  # no OpenGL asked for
    ]
    for settings, reported in cases:
        name = " ".join("%s=%s" % kv for kv in settings.items())
        env = dict(x.env, **settings)
        shutil.copy(os.path.join(args.demo, "kelodemo.com"), work)
        kelo = Kelo(args.kelo, ["-e", "kelodemo.com"], work, env)
        try:
            window = wait_window(x, kelo, "%s: no window appeared" % name)
            time.sleep(1.0)
            shot = Screen(screenshot(x.env, window))
            for n in (4, 9, 14):
                got = shot.cell_centre(3, n * 5 + 1)
                if got != EGA[n]:
                    fail("%s: colour swatch %d shows %06X, expected %06X" % (name, n, got, EGA[n]))
            send_close(x.display, window)
            rc = kelo.wait(15)
            check_tsan(args, kelo.stderr)
            if rc != 0:
                fail("%s: closing the window should give status 0, got %s\n%s" % (name, rc, kelo.stderr))
            if "X Error" in kelo.stderr:
                fail("%s: an X error reached Xlib's handler:\n%s" % (name, kelo.stderr))
            if reported != ("using software renderer" in kelo.stderr):
                fail("%s: the fallback message %s expected:\n%s" % (name, "was" if reported else "was not",
                                                                    kelo.stderr))
            print("%s: software renderer, status 0" % name)
        finally:
            kelo.kill()


def case_search_close(args, x, work):
    """Each search lists 10,000 entries in one step of the guest."""
    os.mkdir(os.path.join(work, "SUB"))
    for i in range(10000):
        for folder in (work, os.path.join(work, "SUB")):
            open(os.path.join(folder, "F%05d.TXT" % i), "w").close()
    shutil.copy(os.path.join(args.guests, "dos_find_loop.com"), os.path.join(work, "FINDLOOP.COM"))
    # No audio device: closing SDL's dummy one takes 0.2 s of every shutdown.
    kelo = Kelo(args.kelo, ["-e", "FINDLOOP.COM"], work, dict(x.env, SDL_AUDIODRIVER="no-such-driver"))
    try:
        window = wait_window(x, kelo, "no window appeared")
        time.sleep(1.5)
        t0 = time.monotonic()
        send_close(x.display, window)
        rc = kelo.wait(30)
        took = time.monotonic() - t0
        check_tsan(args, kelo.stderr)
        if rc != 0:
            fail("closing the window should give status 0, got %s\n%s" % (rc, kelo.stderr))
        limit = 2.0 if args.tsan or args.sanitized else 0.5
        print("closed %.0f ms after the close request" % (took * 1000))
        if took > limit:
            fail("the close took %.2f s, more than %.1f s" % (took, limit))
    finally:
        kelo.kill()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["demo", "close", "sound", "developer", "zzt", "capture", "states", "window",
                                    "renderers", "gl-fallback", "search-close", "missing", "missing-e", "settings"])
    p.add_argument("--kelo", required=True)
    p.add_argument("--demo", required=True, help="folder holding kelodemo.com")
    p.add_argument("--shared", default="")
    p.add_argument("--guests", default="", help="folder of the assembled test guests")
    p.add_argument("--tsan", action="store_true")
    p.add_argument("--sanitized", action="store_true", help="a sanitizer build: no CPU sample, no memory limit")
    p.add_argument("--version", required=True, help="the project version the window title shows")
    args = p.parse_args()
    global TITLE, TSAN_SUPPRESSIONS
    TITLE = "Kelo " + args.version
    if args.tsan:
        TSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tsan.supp")
    args.kelo, args.demo, args.guests = (os.path.abspath(a) for a in (args.kelo, args.demo, args.guests))
    for tool in ("Xvfb", "xdotool", "import", "xwininfo", "convert", "identify"):
        if not shutil.which(tool):
            skip(tool + " is not installed (tools/install-deps.sh installs it)")
    if not os.path.exists(args.kelo):
        fail("no kelo86 at " + args.kelo)

    # The window case needs room for a 1920 x 1050 window and a full screen.
    with scratch_run("kelo_e2e_", "2560x1600x24" if args.case == "window" else "1280x1024x24") as (x, _, work):
        if args.case == "demo":
            case_demo(args, x, work)
        elif args.case == "close":
            case_close(args, x, work)
        elif args.case == "sound":
            case_sound(args, x, work)
        elif args.case == "developer":
            case_developer(args, x, work)
        elif args.case == "zzt":
            case_zzt(args, x, work)
        elif args.case == "capture":
            case_capture(args, x, work)
        elif args.case == "states":
            case_states(args, x, work)
        elif args.case == "window":
            case_window(args, x, work)
        elif args.case == "renderers":
            case_renderers(args, x, work)
        elif args.case == "gl-fallback":
            case_gl_fallback(args, x, work)
        elif args.case == "search-close":
            case_search_close(args, x, work)
        elif args.case == "settings":
            case_settings(args, x, work)
        elif args.case == "missing":
            case_missing(args, x, work, [], "ZZT.EXE not found", "")
        else:
            case_missing(args, x, work, ["-e", "NOPE.COM"], "Missing executable", "Could not load NOPE.COM!\n")
    print("PASSED: " + args.case)


if __name__ == "__main__":
    main()
