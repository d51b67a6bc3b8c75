"""End-to-end test harness: the programs as a player starts them.

Every test gets its own private X server (Xvfb, found through -displayfd so
parallel runs never race for a display), its own temporary run directory
(the executables and asset folders of build/run linked in, a config.ini
written for the test), and its own free ports. Everything started here is
stopped again, also when a test fails: use the objects as context managers
or register their stop() with addCleanup.

Only the Python standard library and the Debian tools of scripts/setup.sh
(Xvfb, xdotool, ImageMagick's import) are used. All traffic stays on
127.0.0.1.
"""

import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QT_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("QT_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
RUN_DIR = os.environ.get("QT_RUN_DIR") or os.path.join(BUILD_DIR, "run")
CLIENT = os.path.join(RUN_DIR, "quarrytide")
SERVER = os.path.join(RUN_DIR, "quarrytide-server")

WINDOW_TITLE = "Quarrytide v0.1.3"
ASSET_DIRS = ("kv6", "png", "wav", "fonts")
SCREEN_SIZE = (1280, 1024)
FOG_RGB = (128, 232, 255)

# A config.ini for tests: a frame cap so several programs share a small CI
# machine, no web page on exit, discovery on loopback only.
BASE_CLIENT_CONFIG = {
    "name": "e2e",
    "xres": "800",
    "yres": "600",
    "windowed": "1",
    "multisamples": "0",
    "greedy_meshing": "1",
    "vsync": "60",
    "mouse_sensitivity": "5.000000",
    "show_news": "0",
    "vol": "10",
    "show_fps": "0",
    "voxlap_models": "0",
    "fov": "70",
    "raw_mouse": "0",
    "invert_mouse": "0",
    "unfocused_fps": "0",
    "fps_max": "120",
    "ambient_occlusion": "1",
    "master_list_url": "",
    "master_list_fallback_url": "",
    "version_check_url": "",
    "news_url": "",
    "download_url": "",
    "lan_broadcast": "127.255.255.255",
}


class HarnessError(AssertionError):
    pass


def shipped_client_config(**overrides):
    """[client] of data/config.ini as it ships, with the news page off and
    LAN discovery on loopback (what every test run must keep), and the
    given overrides."""
    values = {}
    section = None
    with open(os.path.join(SOURCE_DIR, "data", "config.ini")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line and section == "client":
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    values.update({"show_news": "0", "lan_broadcast": "127.255.255.255"})
    values.update(overrides)
    return values


# ---------------------------------------------------------------- processes


class Process:
    """A started program whose standard error is read line by line.

    wait_for() blocks until a line matches; lines() gives everything so far.
    stop() asks politely (SIGTERM), then kills; it is safe to call twice.
    """

    def __init__(self, args, cwd=None, env=None, name=None, stdin=False):
        self.name = name or os.path.basename(args[0])
        self.args = list(args)
        self._lines = []
        self._cond = threading.Condition()
        self._closed = False
        self.proc = subprocess.Popen(
            self.args,
            cwd=cwd,
            env=env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        for raw in iter(self.proc.stderr.readline, b""):
            line = raw.decode("latin-1").rstrip("\r\n")
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def output(self):
        return "\n".join(self.lines())

    def wait_for(self, pattern, timeout=10.0, start=0):
        """The first match of the regular expression in a line (from line
        index `start`), waiting up to `timeout` seconds."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self._cond:
            while True:
                while index < len(self._lines):
                    match = regex.search(self._lines[index])
                    if match:
                        return match
                    index += 1
                remaining = deadline - time.monotonic()
                if self._closed or remaining <= 0:
                    break
                self._cond.wait(remaining)
        state = "exited with %s" % self.proc.poll() if self._closed else "still running"
        raise HarnessError(
            "%s: no line matching %r within %.1f s (%s); output:\n%s"
            % (self.name, pattern, timeout, state, "\n".join(self._lines[-40:]))
        )

    def send(self, text):
        """Writes a line to the program's standard input (started with stdin=True)."""
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def wait(self, timeout=10.0):
        code = self.proc.wait(timeout)
        self._reader.join(2)
        return code

    def running(self):
        return self.proc.poll() is None

    def send_signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        """Stops the program; returns its exit code (None if it had to be killed).
        A server started by start_server is then checked for refusals of
        honest play (see server_refusals)."""
        code = self._stop(sig, timeout)
        check, self.refusal_check = getattr(self, "refusal_check", False), False
        if check:
            refused = server_refusals(self)
            if refused:
                raise HarnessError("the server refused what the game did:\n" + "\n".join(refused[:20]))
        return code

    def _stop(self, sig, timeout):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self._reader.join(2)
                return None
        self._reader.join(2)
        if self.proc.stdin:
            self.proc.stdin.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# ------------------------------------------------------------------ display


class Display:
    """A private Xvfb. -displayfd reports the display number only once the
    server accepts clients, and creates no lock file, so any number of these
    can start at the same time."""

    def __init__(self, size=SCREEN_SIZE, extra_args=()):
        self.size = size
        self.extra_args = list(extra_args)
        self.proc = None
        self.name = None

    def start(self, timeout=10.0):
        read_fd, write_fd = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.size,
                 "-nolisten", "tcp", "-noreset"] + self.extra_args,
                pass_fds=(write_fd,),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
            )
            os.close(write_fd)
            write_fd = -1
            text = b""
            deadline = time.monotonic() + timeout
            while not text.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_fd], [], [], remaining)[0]:
                    raise HarnessError("Xvfb did not report a display within %.1f s" % timeout)
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise HarnessError("Xvfb exited before reporting a display")
                text += chunk
            self.name = ":" + text.decode().strip()
        except BaseException:
            self.stop()
            raise
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def env(self, extra=None):
        """The environment for a program on this display."""
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env["ALSOFT_DRIVERS"] = env.get("ALSOFT_DRIVERS", "null")
        env["LC_ALL"] = "C.UTF-8"
        env.pop("WAYLAND_DISPLAY", None)
        if extra:
            env.update(extra)
        return env

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# ------------------------------------------------------------ run directory


def config_text(client=None, controls=None, extra_sections=None):
    """config.ini in the program's own layout (CR LF, "=" in column 32)."""
    sections = [("client", dict(BASE_CLIENT_CONFIG, **(client or {})))]
    if controls:
        sections.append(("controls", controls))
    for name, values in (extra_sections or {}).items():
        sections.append((name, values))
    out = []
    for name, values in sections:
        out.append("\r\n[%s]\r\n" % name)
        for key, value in values.items():
            out.append("%-31s= %s\r\n" % (key, value))
    return "".join(out)


class RunDir:
    """A temporary copy of build/run: executables and asset folders linked,
    config.ini written fresh. The program creates logs/, cache/ and
    screenshots/ in it."""

    def __init__(self, client=None, controls=None, extra_sections=None, keep=False):
        self.path = tempfile.mkdtemp(prefix="qt-e2e-")
        self.keep = keep or bool(os.environ.get("QT_E2E_KEEP"))
        for name in ("quarrytide", "quarrytide-server"):
            source = os.path.join(RUN_DIR, name)
            if os.path.exists(source):
                os.symlink(source, os.path.join(self.path, name))
        for name in ASSET_DIRS:
            source = os.path.join(RUN_DIR, name)
            if os.path.isdir(source):
                os.symlink(source, os.path.join(self.path, name))
        self.write_config(client, controls, extra_sections)

    def write_config(self, client=None, controls=None, extra_sections=None):
        with open(self.file("config.ini"), "w", newline="") as f:
            f.write(config_text(client, controls, extra_sections))

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def read(self, *parts):
        with open(self.file(*parts), "rb") as f:
            return f.read()

    def remove(self):
        if not self.keep:
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()


class DisplayTest(unittest.TestCase):
    """A test class whose tests share one private display; run_dir() gives
    each test a temporary run directory, removed after it."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def run_dir(self, **config):
        run_dir = RunDir(**config)
        self.addCleanup(run_dir.remove)
        return run_dir


def start_client(display, run_dir, args=(), env=None):
    """quarrytide in the run directory on the display, standard error captured."""
    executable = run_dir.file("quarrytide")
    if not os.path.exists(executable):
        raise HarnessError("no client at %s: build first" % CLIENT)
    return Process([executable] + list(args), cwd=run_dir.path, env=display.env(env), name="quarrytide")


# ------------------------------------------------------------------- server


def server_available():
    return os.access(SERVER, os.X_OK)


def free_udp_port():
    """A UDP port on 127.0.0.1 that nobody uses right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_answers_ping(port, timeout=0.2):
    """True when a server on 127.0.0.1:port answers "HELLO" with "HI"."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        try:
            s.sendto(b"HELLO", ("127.0.0.1", port))
            data, _ = s.recvfrom(64)
        except OSError:
            return False
    return data.startswith(b"HI")


def server_status(server):
    """Every player on the server by name: (id, x, y, z), the protocol
    position its console's "status" reports."""
    seen = len(server.lines())
    server.send("status")
    server.wait_for(r"console: status", start=seen)
    time.sleep(0.2)
    found = {}
    for line in server.lines()[seen:]:
        m = re.search(r"^\s*(\d+) (\S+)\s.* at (-?[\d.]+) (-?[\d.]+) (-?[\d.]+)$", line)
        if m:
            found[m.group(2)] = (int(m.group(1)),) + tuple(float(v) for v in m.group(3, 4, 5))
    return found


# The server's warning when it refuses a player's claim (a hit, a position,
# a block, a grenade): a real client and the bots never cause one.
REFUSAL = re.compile(r"WARN .*player \d+: .*(refused|sent back)")


def server_refusals(server):
    """The lines in which the server refused a player's claim."""
    return [line for line in server.lines() if REFUSAL.search(line)]


def start_server(run_dir, port=None, args=(), ready_timeout=10.0, stdin=True, refusals_allowed=False):
    """quarrytide-server bound to 127.0.0.1 in the run directory, on `port`
    or else on a free port it picks itself (--port 0) and logs; returns
    (process, port) once it answers pings. Unless refusals_allowed, stopping
    it fails the test when it refused any claim the clients or bots made."""
    if not server_available():
        raise HarnessError("no server at %s" % SERVER)
    proc = Process([run_dir.file("quarrytide-server"), "--bind", "127.0.0.1", "--port", str(port or 0)] + list(args),
                   cwd=run_dir.path, name="quarrytide-server", stdin=stdin)
    proc.refusal_check = not refusals_allowed
    try:
        port = int(proc.wait_for(r"listening on 127\.0\.0\.1:(\d+)", ready_timeout).group(1))
    except HarnessError:
        proc.stop()
        raise
    deadline = time.monotonic() + ready_timeout
    while not server_answers_ping(port):
        if not proc.running() or time.monotonic() > deadline:
            proc.stop()
            raise HarnessError("server did not come up on port %d:\n%s" % (port, proc.output()))
    return proc, port


# ------------------------------------------------------------------- xdotool


def xdotool(display, *args, timeout=10.0):
    """Runs xdotool on the display (wrapped in a timeout: --sync can wait
    forever); returns its standard output."""
    result = subprocess.run(["timeout", str(timeout), "xdotool"] + [str(a) for a in args],
                            env=display.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise HarnessError("xdotool %s failed (%d): %s" % (" ".join(map(str, args)), result.returncode,
                                                          result.stderr.decode(errors="replace")))
    return result.stdout.decode()


def find_window(display, title=WINDOW_TITLE, pid=None, timeout=10.0):
    """The id of the program's visible window, by exact title or by PID."""
    if pid is not None:
        query = ["search", "--onlyvisible", "--pid", pid]
    else:
        query = ["search", "--onlyvisible", "--name", "^%s$" % re.escape(title)]
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = xdotool(display, *query, timeout=5).split()
        except HarnessError:
            found = []
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise HarnessError("no window %s within %.1f s" % (pid if pid is not None else title, timeout))
        time.sleep(0.05)


def window_geometry(display, window):
    """(x, y, width, height) of the window on the screen."""
    text = xdotool(display, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in text.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_name(display, window):
    return xdotool(display, "getwindowname", window).strip()


def focus(display, window):
    xdotool(display, "windowfocus", "--sync", window)


def send_keys(display, window, *keys, delay_ms=50):
    """Presses and releases the keys (X key names such as F5, Return, a) in order."""
    focus(display, window)
    xdotool(display, "key", "--delay", delay_ms, *keys)


def hold_key(display, window, key, seconds=0.1):
    focus(display, window)
    xdotool(display, "keydown", key)
    time.sleep(seconds)
    xdotool(display, "keyup", key)


def type_text(display, window, text, delay_ms=20):
    focus(display, window)
    xdotool(display, "type", "--delay", delay_ms, text)


def click(display, window, x, y, button=1):
    """Moves the pointer to (x, y) inside the window and clicks."""
    focus(display, window)
    xdotool(display, "mousemove", "--window", window, x, y)
    xdotool(display, "click", button)


def move_mouse_relative(display, dx, dy):
    xdotool(display, "mousemove_relative", "--", dx, dy)


def close_window(display, window):
    """What the window's close button does: a WM_DELETE_WINDOW message to
    the window (Xlib through ctypes; no window manager is needed)."""
    import ctypes
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.name.encode())
    if not connection:
        raise HarnessError("cannot open display %s" % display.name)
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
    finally:
        x11.XCloseDisplay(connection)


# --------------------------------------------------------------- screenshots


def screenshot(display, path, window="root"):
    """The whole screen (or one window, by id) from outside the program, as an 8-bit PNG."""
    result = subprocess.run(["timeout", "20", "import", "-window", str(window), "-depth", "8", "png24:" + path],
                            env=display.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise HarnessError("import failed: %s" % result.stderr.decode(errors="replace"))
    return path


class Image:
    """Decoded pixels: width, height and rows of RGBA bytes, top row first."""

    def __init__(self, width, height, rgba):
        self.width = width
        self.height = height
        self.rgba = rgba

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return tuple(self.rgba[i:i + 4])

    def alphas(self):
        return self.rgba[3::4]

    def crop(self, x, y, width, height):
        rows = bytearray()
        for row in range(y, y + height):
            start = (row * self.width + x) * 4
            rows += self.rgba[start:start + width * 4]
        return Image(width, height, bytes(rows))

    def colour_count(self, rgb, tolerance=1):
        """Number of pixels within `tolerance` of the colour in every channel."""
        count = 0
        r0, g0, b0 = rgb
        data = self.rgba
        for i in range(0, len(data), 4):
            if abs(data[i] - r0) <= tolerance and abs(data[i + 1] - g0) <= tolerance \
                    and abs(data[i + 2] - b0) <= tolerance:
                count += 1
        return count


def _unfilter(data, width, height, bpp, row_bytes):
    out = bytearray()
    previous = bytearray(row_bytes)
    pos = 0
    for _ in range(height):
        kind = data[pos]
        row = bytearray(data[pos + 1:pos + 1 + row_bytes])
        pos += 1 + row_bytes
        for i in range(row_bytes):
            left = row[i - bpp] if i >= bpp else 0
            up = previous[i]
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + ((left + up) >> 1)) & 255
            elif kind == 4:
                corner = previous[i - bpp] if i >= bpp else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + predictor) & 255
            elif kind != 0:
                raise HarnessError("PNG: unknown filter %d" % kind)
        out += row
        previous = row
    return out


def read_png(path):
    """Decodes a non-interlaced PNG of any colour type into RGBA bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise HarnessError("%s is not a PNG" % path)
    pos = 8
    header = None
    palette = b""
    transparency = b""
    compressed = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise HarnessError("%s has no header" % path)
    width, height, depth, colour, _, _, interlace = header
    if interlace:
        raise HarnessError("%s: interlaced PNGs are not supported" % path)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    row_bytes = (width * bits + 7) // 8
    raw = _unfilter(zlib.decompress(bytes(compressed)), width, height, max(1, bits // 8), row_bytes)
    return Image(width, height, bytes(_to_rgba(raw, width, height, depth, colour, row_bytes, palette,
                                               transparency)))


def _samples(row, width, depth, channels):
    """One value per sample, at the file's own depth (16-bit: scaled to 8)."""
    if depth == 8:
        return bytes(row[:width * channels])
    if depth == 16:
        return bytes(((row[i] << 8 | row[i + 1]) * 255 + 32767) // 65535 for i in range(0, width * channels * 2, 2))
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    return bytes((row[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask for i in range(width * channels))


def _to_rgba(raw, width, height, depth, colour, row_bytes, palette, transparency):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    samples = b"".join(_samples(raw[y * row_bytes:(y + 1) * row_bytes], width, depth, channels)
                       for y in range(height))
    count = width * height
    out = bytearray(b"\xff" * (count * 4))
    if colour == 3:
        table = palette + bytes(768 - len(palette))
        for c in range(3):
            out[c::4] = samples.translate(bytes(table[i * 3 + c] for i in range(256)))
        alpha = transparency + b"\xff" * (256 - len(transparency))
        out[3::4] = samples.translate(alpha[:256])
        return out
    if colour in (0, 4):
        grey = samples[0::channels]
        if depth < 8:
            grey = grey.translate(bytes(min(255, i * (255 // ((1 << depth) - 1))) for i in range(256)))
        out[0::4] = out[1::4] = out[2::4] = grey
        if colour == 4:
            out[3::4] = samples[1::2]
        return out
    for c in range(3):
        out[c::4] = samples[c::channels]
    if colour == 6:
        out[3::4] = samples[3::4]
    return out


# --------------------------------------------------------------- joining


def wait_window_shot(display, path, geometry, check, timeout=15.0):
    """The window's pixels (geometry from window_geometry) once check(image)
    holds, or the last shot taken; each shot is left at path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    deadline = time.monotonic() + timeout
    while True:
        image = read_png(screenshot(display, path)).crop(*geometry)
        if check(image) or time.monotonic() > deadline:
            return image
        time.sleep(0.2)


def menu_text(image):
    """Pixels of the team and weapon menus' red line along the bottom of the window."""
    return image.crop(image.width * 250 // 800, image.height * 539 // 600, image.width * 540 // 800,
                      image.height * 21 // 600).colour_count((255, 0, 0), 8)


def join_blue_with_rifle(display, window, geometry, server, shots, name="e2e"):
    """From the team menu (waited for on screen) to the match: Blue and the
    rifle, confirmed by the server's log."""
    seen = len(server.lines())
    wait_window_shot(display, os.path.join(shots, "team-menu.png"), geometry, lambda i: menu_text(i) > 100)
    # The keys reach the two menus in order.
    send_keys(display, window, "1", "1")
    server.wait_for(r'joins as "%s", team Blue, weapon 0' % re.escape(name), 10, start=seen)
