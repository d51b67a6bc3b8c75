"""End-to-end test harness: the programs as a player starts them.

Every test gets its own private X server (Xvfb, found through -displayfd so
parallel runs never race for a display), its own temporary run directory
(the executables and asset folders of build/run linked in, a config.ini
written for the test), and its own free ports. Everything started here is
stopped again, also when a test fails: use the objects as context managers
or register their stop() with addCleanup.

Waiting: every wait waits for the state it checks (a log line after a
mark, a status field, a screenshot condition) with a generous time-out;
every time-out is multiplied by QT_TEST_TIME_SCALE (default 1), so a slow
or crowded machine gets more time without any test changing. A test that
fails prints the last lines of every program it started and the path of
the last screenshot taken (TestCase).

Only the Python standard library and the Debian tools of scripts/setup.sh
(Xvfb, xdotool, ImageMagick's import) are used. All traffic stays on
127.0.0.1.
"""

import ctypes
import math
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


def _time_scale():
    text = os.environ.get("QT_TEST_TIME_SCALE", "").strip()
    if not text:
        return 1.0
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0 or value != value or value == float("inf"):
        raise SystemExit("QT_TEST_TIME_SCALE must be a positive number, not %r" % text)
    return value


TIME_SCALE = _time_scale()


def scaled(seconds):
    """A time-out in seconds as this run allows it (QT_TEST_TIME_SCALE)."""
    return seconds * TIME_SCALE


# Lines of each program's output that a failing test prints.
REPORT_LINES = 40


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


# What the running test started and looked at, for its failure report
# (reset as each TestCase test starts).
_programs = []
_last_screenshot = [None]


def wait_until(check, timeout=10.0, what=None, interval=0.05):
    """Polls check() until it returns a true value and returns that value;
    after `timeout` seconds (scaled) raises HarnessError naming `what` and
    the last value seen. For states that no log line announces (a window's
    size, a file's content, a status field)."""
    limit = scaled(timeout)
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError("waited %.1f s for %s; last seen: %r"
                               % (limit, what or getattr(check, "__name__", "a state"), value))
        time.sleep(interval)


# ---------------------------------------------------------------- processes


# util-linux's setpriv sets the parent-death signal and execs the program
# (same process, same PID): the program is killed when the test process
# ends, even by SIGKILL (a ctest time-out), so none outlives its test.
_SETPRIV = shutil.which("setpriv")


def _end_on_sigterm(signum, frame):
    # ctest and people stop a test with SIGTERM: unwind, so cleanups run.
    raise SystemExit("stopped by signal %d" % signum)


if threading.current_thread() is threading.main_thread():
    signal.signal(signal.SIGTERM, _end_on_sigterm)


def popen(args, **kwargs):
    """subprocess.Popen for programs a test starts: in a session of their
    own (signals to the test do not reach them) and ended with the test."""
    if _SETPRIV:
        args = [_SETPRIV, "--pdeathsig", "KILL", "--"] + list(args)
    return subprocess.Popen(args, start_new_session=True, **kwargs)


class Process:
    """A started program whose standard error is read line by line.

    wait_for() blocks until a line matches; lines() gives everything so far;
    mark() is where the next wait should start looking, so that a line from
    before an action never counts as its outcome. stop() asks politely
    (SIGTERM), then kills; it is safe to call twice. Every Process started
    during a TestCase test shows in that test's failure report.
    """

    def __init__(self, args, cwd=None, env=None, name=None, stdin=False):
        self.name = name or os.path.basename(args[0])
        self.args = list(args)
        self._lines = []
        self._cond = threading.Condition()
        self._closed = False
        self.proc = popen(
            self.args,
            cwd=cwd,
            env=env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        _programs.append(self)

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        for raw in iter(self.proc.stderr.readline, b""):
            line = raw.decode("latin-1").rstrip("\r\n")
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        self.proc.stderr.close()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def output(self):
        return "\n".join(self.lines())

    def mark(self):
        """The index of the next line: waits from here see only later lines."""
        with self._cond:
            return len(self._lines)

    def _state(self):
        return "exited with %s" % self.proc.poll() if self._closed else "still running"

    def wait_for(self, pattern, timeout=10.0, start=0, where=None):
        """The first match of the regular expression in a line (from line
        index `start`, a mark) for which where(match) holds, if given,
        waiting up to `timeout` seconds (scaled)."""
        return self.wait_count(pattern, 1, timeout, start, where)[0]

    def wait_count(self, pattern, count, timeout=10.0, start=0, where=None):
        """The first `count` matches of the regular expression (for which
        where(match) holds) in lines from index `start`, waiting up to
        `timeout` seconds (scaled)."""
        regex = re.compile(pattern)
        limit = scaled(timeout)
        deadline = time.monotonic() + limit
        index = start
        found = []
        with self._cond:
            while True:
                while index < len(self._lines):
                    match = regex.search(self._lines[index])
                    index += 1
                    if match and (where is None or where(match)):
                        found.append(match)
                        if len(found) == count:
                            return found
                remaining = deadline - time.monotonic()
                if self._closed or remaining <= 0:
                    break
                self._cond.wait(remaining)
            tail = self._lines[-8:]
        raise HarnessError(
            "%s: %d of %d lines matching %r%s after line %d within %.1f s (%s); its last lines:\n%s"
            % (self.name, len(found), count, pattern, " (with a condition)" if where else "", start, limit,
               self._state(), "\n".join(tail)))

    def matches(self, pattern, start=0):
        """Every match of the regular expression in the lines so far from `start`."""
        regex = re.compile(pattern)
        return [m for m in (regex.search(line) for line in self.lines()[start:]) if m]

    def report(self, lines=REPORT_LINES):
        """The program's last lines, headed by its name and state."""
        with self._cond:
            tail, total = self._lines[-lines:], len(self._lines)
        return "--- %s (pid %d, %s): last %d of %d lines\n%s" % (
            self.name, self.pid, self._state(), len(tail), total, "\n".join(tail))

    def send(self, text):
        """Writes a line to the program's standard input (started with stdin=True)."""
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def wait(self, timeout=10.0):
        """Waits for the program to end by itself; its exit code."""
        try:
            code = self.proc.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            raise HarnessError("%s did not end within %.1f s" % (self.name, scaled(timeout)))
        self._reader.join(scaled(2))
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
                self.proc.wait(scaled(timeout))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self._reader.join(scaled(2))
                return None
        self._reader.join(scaled(2))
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
        self.connection = None  # an Xlib connection for grab(), opened at the first

    def start(self, timeout=10.0):
        read_fd, write_fd = os.pipe()
        try:
            self.proc = popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.size,
                 "-nolisten", "tcp", "-noreset"] + self.extra_args,
                pass_fds=(write_fd,),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(write_fd)
            write_fd = -1
            text = b""
            deadline = time.monotonic() + scaled(timeout)
            while not text.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([read_fd], [], [], remaining)[0]:
                    raise HarnessError("Xvfb did not report a display within %.1f s" % scaled(timeout))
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
        if self.connection is not None:
            _xlib[0].lib.XCloseDisplay(self.connection)
            self.connection = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(scaled(5))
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


class TestCase(unittest.TestCase):
    """A test whose failure report ends with what a person needs to see
    why: the last lines of every program the test started (in the order
    started), the path of the last screenshot it took, and its run
    directories, which a failing test keeps (logs, screenshots, config)."""

    def run_dir(self, **config):
        """A temporary run directory for this test, removed after it unless it fails."""
        run_dir = RunDir(**config)
        self._run_dirs.append(run_dir)
        return run_dir

    def run(self, result=None):
        del _programs[:]
        _last_screenshot[0] = None
        self._run_dirs = []
        if result is None:
            return super().run(result)
        counts = len(result.failures), len(result.errors)
        try:
            return super().run(result)
        finally:
            failed = [(store, count) for store, count in ((result.failures, counts[0]), (result.errors, counts[1]))
                      if len(store) > count]
            report = failure_report(self._run_dirs) if failed else None
            for store, count in failed:
                for i in range(count, len(store)):
                    test, text = store[i]
                    store[i] = (test, text + "\n" + report)
            for run_dir in self._run_dirs:
                if not failed:
                    run_dir.remove()


def failure_report(run_dirs=()):
    parts = [p.report() for p in _programs]
    shot = _last_screenshot[0]
    if shot and run_dirs and os.path.exists(shot):
        # Shared shot folders are written again by later tests: the failing
        # test's own last shot stays beside its logs.
        kept = os.path.join(run_dirs[0].path, "last-screenshot-" + os.path.basename(shot))
        shutil.copyfile(shot, kept)
        shot = "%s (copied to %s)" % (shot, kept)
    parts.append("--- last screenshot: %s" % (shot or "none taken"))
    for run_dir in run_dirs:
        parts.append("--- run directory kept: %s" % run_dir.path)
    return "\n".join(parts)


class DisplayTest(TestCase):
    """A test class whose tests share one private display."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()


def start_client(display, run_dir, args=(), env=None):
    """quarrytide in the run directory on the display, standard error captured."""
    executable = run_dir.file("quarrytide")
    if not os.path.exists(executable):
        raise HarnessError("no client at %s: build first" % CLIENT)
    return Process([executable] + list(args), cwd=run_dir.path, env=display.env(env), name="quarrytide")


# --------------------------------------------------------------------- maps


def flat_map(path, top_z=50, colours=((128, 128, 128),)):
    """A VXL map of 512 x 512 columns, each solid from protocol depth top_z
    (the top face at z = top_z) down to the bottom; the top voxels' colours
    (RGB) repeat in a checkerboard, so that single cells show in pictures."""
    assert 512 % len(colours) == 0, "the checkerboard repeats across the map"
    columns = [bytes([0, top_z, top_z, 0, b, g, r, 0x7F]) for r, g, b in colours]
    rows = []
    for y in range(512):
        row = [columns[(x + y) % len(columns)] for x in range(len(columns))]
        rows.append(b"".join(row) * (512 // len(columns)))
    with open(path, "wb") as f:
        f.write(b"".join(rows))
    return path


# ------------------------------------------------------------------- server


def server_available():
    return os.access(SERVER, os.X_OK)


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


def console(server, line, timeout=10.0):
    """Runs one command on the server's console; returns the mark before
    it once the console has taken it (its echo is in the log)."""
    seen = server.mark()
    server.send(line)
    server.wait_for(r"console: %s$" % re.escape(line.strip()), timeout, start=seen)
    return seen


STATUS_PLAYER = re.compile(r"^\s*(\d+) (\S+)\s.* at (-?[\d.]+) (-?[\d.]+) (-?[\d.]+)$")


def server_status_lines(server, timeout=10.0):
    """The player lines of one answer to the console's "status": its
    heading names the number of players, and every one of them is waited
    for (they are one log entry of several lines)."""
    seen = console(server, "status", timeout)
    heading = server.wait_for(r": map \".*\", mode \w+, (\d+) players", timeout, start=seen)
    count = int(heading.group(1))
    start = server.lines().index(heading.string, seen) + 1
    if count == 0:
        return []
    return [m.string for m in server.wait_count(STATUS_PLAYER.pattern, count, timeout, start)]


def server_status(server):
    """Every player on the server by name: (id, x, y, z), the protocol
    position its console's "status" reports."""
    found = {}
    for line in server_status_lines(server):
        m = STATUS_PLAYER.search(line)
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
    deadline = time.monotonic() + scaled(ready_timeout)
    while not server_answers_ping(port):
        if not proc.running() or time.monotonic() > deadline:
            proc.stop()
            raise HarnessError("server did not come up on port %d:\n%s" % (port, proc.output()))
    return proc, port


# --------------------------------------------------------- a player in a match
# Positions and directions here are in the protocol frame (x east, y south,
# z down), as the server's console and its packet log (--verbose) have them.

EYE_HEIGHT = 1.1  # the camera above the reported position, standing
POSITION_REPORT = r"player %d sent PacketPositionData x=(\S+) y=(\S+) z=(\S+)"
ORIENTATION_REPORT = r"player %d sent PacketOrientationData x=(\S+) y=(\S+) z=(\S+)"


def _floats(match):
    return tuple(float(v) for v in match.groups()[:3])


def _unit(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def join(display, window, client, server, team_key="1", weapon_key="1", name="e2e", timeout=20.0):
    """From the team menu into the match by the menus' keys, once the client
    has its map; the player's id when the server has it joining and the
    spawned client reports its look (needs the server's --verbose)."""
    client.wait_for(r"map data was \d+ bytes", timeout)
    seen = server.mark()
    send_keys(display, window, team_key, weapon_key)
    pid = int(server.wait_for(r'player (\d+) joins as "%s"' % re.escape(name), timeout, start=seen).group(1))
    server.wait_for(ORIENTATION_REPORT % pid, timeout, start=seen)
    return pid


def place(server, pid, at, timeout=10.0):
    """Moves the player (console "move") and waits until the client reports
    being there; returns the reported position. Place a player just above
    the ground it is to stand on (2.3 above a top face at z: z - 2.3).
    The client reports a position only when it differs from the one it
    reported last: a place where it last reported (it may have been
    elsewhere since, unreported, after a respawn) goes by a cell beside."""
    reports = [_floats(m) for m in server.matches(POSITION_REPORT % pid)]
    ways = [(at[0] + 1, at[1], at[2])] if reports and math.dist(reports[-1][:2], at[:2]) < 0.5 else []
    for where in ways + [tuple(at)]:
        seen = console(server, "move %d %.3f %.3f %.3f" % ((pid,) + where))
        report = server.wait_for(POSITION_REPORT % pid, timeout, start=seen,
                                 where=lambda m, where=where: math.dist(_floats(m)[:2], where[:2]) < 0.05)
    return _floats(report)


def wait_spawned(server, pid, name, start, timeout=20.0):
    """Waits for the player's spawn (the server's log after the mark) and
    for the client's report of that place; returns the reported position.
    A place given before that report would race it: the client's report of
    the spawn point, still on its way, would then be refused as a jump."""
    spawn = server.wait_for(r"%s spawns on team \S+ at (\S+) (\S+) (\S+)" % re.escape(name), timeout, start=start)
    at = _floats(spawn)
    report = server.wait_for(POSITION_REPORT % pid, timeout, start=start,
                             where=lambda m: math.dist(_floats(m)[:2], at[:2]) < 0.5)
    return _floats(report)


def eye_of(position):
    """The camera of a standing player at the reported position."""
    return (position[0], position[1], position[2] - EYE_HEIGHT)


def orientation_reports(server, pid, start=0):
    return [_floats(m) for m in server.matches(ORIENTATION_REPORT % pid, start)]


def turn(server, pid, direction, timeout=10.0):
    """Turns the player to look along `direction` (console "turn") and waits
    until the client reports that look. The client reports a turn of more
    than half a degree only, and its shots report their own looks: so it is
    first turned the farthest way from both the target and every recent
    report, which it always reports, and then to the target."""
    target = _unit(direction)
    recent = orientation_reports(server, pid)[-64:]
    ways = [(0, 0, -1), (0, 0, 1), (1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0)]

    def clearance(way):
        return min(math.acos(max(-1.0, min(1.0, sum(a * b for a, b in zip(way, d))))) for d in [target] + recent)
    via = max(ways, key=clearance)
    for look in (via, target):
        seen = console(server, "turn %d %.6f %.6f %.6f" % ((pid,) + tuple(look)))
        server.wait_for(ORIENTATION_REPORT % pid, timeout, start=seen,
                        where=lambda m, look=look: max(abs(a - b) for a, b in zip(_floats(m), look)) < 0.01)
    return target


def look_at(server, pid, eye, point, timeout=10.0):
    """Turns the player whose camera is at `eye` to look at `point`."""
    return turn(server, pid, [p - e for p, e in zip(point, eye)], timeout)


# ------------------------------------------------------------------- xdotool


def xdotool(display, *args, timeout=10.0):
    """Runs xdotool on the display (wrapped in a timeout: --sync can wait
    forever); returns its standard output."""
    result = subprocess.run(["timeout", str(scaled(timeout)), "xdotool"] + [str(a) for a in args],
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
    def found():
        try:
            return xdotool(display, *query, timeout=5).split()
        except HarnessError:
            return []
    return wait_until(found, timeout, "the window of %s" % (pid if pid is not None else title))[0]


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
    """Holds the key for a while: an input of that length, not a wait."""
    focus(display, window)
    xdotool(display, "keydown", key)
    time.sleep(seconds)
    xdotool(display, "keyup", key)


def hold_key_until(display, window, key, wait):
    """Holds the key down until wait() returns (the state the key leads
    to), then lets go; returns what wait() returned. The key comes up also
    when the wait fails."""
    focus(display, window)
    xdotool(display, "keydown", key)
    try:
        return wait()
    finally:
        xdotool(display, "keyup", key)


def press_until(display, button, wait):
    """Holds a mouse button down until wait() returns, then lets go: a
    press the program polls once a frame is seen however slow the frames."""
    xdotool(display, "mousedown", button)
    try:
        return wait()
    finally:
        xdotool(display, "mouseup", button)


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


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _Xlib:
    """The few Xlib calls a screen grab needs, through ctypes: a grab is a
    few milliseconds in this process instead of a program started for it,
    so waits on the screen look often and cost the machine little."""
    ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XGetImage.restype = ctypes.POINTER(_XImage)
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.errors = []
        # Xlib's own handler ends the process on an error (a window that went away).
        self.handler = self.ERROR_HANDLER(lambda dpy, event: self.errors.append(1) or 0)
        self.lib.XSetErrorHandler(self.handler)

    def grab(self, connection, window, crop):
        if window in (None, "root"):
            drawable = self.lib.XDefaultRootWindow(connection)
        else:
            drawable = int(window)
        if crop is None:
            root = ctypes.c_ulong()
            x, y = ctypes.c_int(), ctypes.c_int()
            w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
            del self.errors[:]
            self.lib.XGetGeometry(connection, drawable, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                  ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
            self.lib.XSync(connection, 0)
            if self.errors:
                raise HarnessError("no window %s to grab" % window)
            crop = (0, 0, w.value, h.value)
        del self.errors[:]
        image = self.lib.XGetImage(connection, drawable, crop[0], crop[1], crop[2], crop[3], self.ALL_PLANES,
                                   self.ZPIXMAP)
        self.lib.XSync(connection, 0)
        if not image or self.errors:
            raise HarnessError("could not grab %s of window %s" % (crop, window))
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise HarnessError("screen format %d bpp, byte order %d: not 32-bit LSB first"
                                   % (im.bits_per_pixel, im.byte_order))
            width, height, stride = im.width, im.height, im.bytes_per_line
            raw = ctypes.string_at(im.data, stride * height)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        if stride != width * 4:
            raw = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        rgba = bytearray(len(raw))
        rgba[0::4], rgba[1::4], rgba[2::4] = raw[2::4], raw[1::4], raw[0::4]
        rgba[3::4] = b"\xff" * (width * height)
        return Image(width, height, bytes(rgba))


_xlib = []


def grab(display, window="root", crop=None):
    """The pixels of the screen, of one window (by id) or of the screen's
    rectangle crop=(x, y, width, height), as an Image; nothing is written."""
    if not _xlib:
        _xlib.append(_Xlib())
    if display.connection is None:
        display.connection = _xlib[0].lib.XOpenDisplay(display.name.encode())
        if not display.connection:
            display.connection = None
            raise HarnessError("cannot open display %s" % display.name)
    return _xlib[0].grab(display.connection, window, crop)


def capture(display, path, window="root", crop=None):
    """grab(), also written to `path` as a PNG (kept for a look, and named
    in a failing test's report); returns the Image."""
    image = grab(display, window, crop)
    write_png(path, image)
    _last_screenshot[0] = path
    return image


def screenshot(display, path, window="root", crop=None):
    """capture() for callers that want the file: its path."""
    capture(display, path, window, crop)
    return path


def write_png(path, image):
    """An 8-bit RGB PNG of the Image (its alpha dropped)."""
    rgb = bytearray(image.width * image.height * 3)
    data = image.rgba
    rgb[0::3], rgb[1::3], rgb[2::3] = data[0::4], data[1::4], data[2::4]
    row = image.width * 3
    raw = b"".join(b"\x00" + bytes(rgb[y * row:(y + 1) * row]) for y in range(image.height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1))
                + chunk(b"IEND", b""))


def wait_steady(read, same=lambda a, b: a == b, steady_for=0.5, timeout=20.0, what="a value at rest"):
    """Reads a value with read() until same(first, now) has held for
    `steady_for` seconds (scaled: a slow machine changes slowly); returns
    the last value read. For a state that settles rather than arrives: a
    look that the client's filter still turns, a picture still being drawn."""
    state = {"value": None, "since": None}

    def settled():
        value = read()
        now = time.monotonic()
        if state["since"] is None or not same(state["value"], value):
            state["value"], state["since"] = value, now
            return False
        state["last"] = value
        return now - state["since"] >= scaled(steady_for)
    wait_until(settled, timeout, what, interval=0.1)
    return state["last"]


def wait_still(take, still_for=0.5, timeout=20.0, what="the picture to settle"):
    """Takes screenshots with take() until the picture has not changed for
    `still_for` seconds (scaled); returns it. For a view that must have
    finished drawing (every chunk meshed) before it is compared with another."""
    try:
        return wait_steady(take, lambda a, b: a.rgba == b.rgba, still_for, timeout, what)
    except HarnessError as e:
        raise HarnessError("%s (last screenshot: %s)" % (e, _last_screenshot[0]))


def wait_image(take, check, timeout=10.0, what="a screenshot condition"):
    """Takes screenshots with take() (which returns an Image) until
    check(image) holds; returns that image. On time-out the error names
    `what` and the last screenshot's path."""
    last = [None]

    def taken():
        last[0] = take()
        return check(last[0])
    try:
        wait_until(taken, timeout, what)
    except HarnessError as e:
        raise HarnessError("%s (last screenshot: %s)" % (e, _last_screenshot[0]))
    return last[0]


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
        if kind == 0:
            out += row
            previous = row
            continue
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


def wait_window_shot(display, path, geometry, check, timeout=15.0, what="a screenshot condition"):
    """The window's pixels (geometry from window_geometry) once check(image)
    holds; each shot is left at path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return wait_image(lambda: capture(display, path, crop=geometry), check, timeout, what)


def menu_text(image):
    """Pixels of the team and weapon menus' red line along the bottom of the window."""
    return image.crop(image.width * 250 // 800, image.height * 539 // 600, image.width * 540 // 800,
                      image.height * 21 // 600).colour_count((255, 0, 0), 8)


def join_blue_with_rifle(display, window, geometry, server, shots, name="e2e"):
    """From the team menu (waited for on screen) to the match: Blue and the
    rifle, confirmed by the server's log."""
    seen = server.mark()
    wait_window_shot(display, os.path.join(shots, "team-menu.png"), geometry, lambda i: menu_text(i) > 100,
                     what="the team menu")
    # The keys reach the two menus in order.
    send_keys(display, window, "1", "1")
    server.wait_for(r'joins as "%s", team Blue, weapon 0' % re.escape(name), 10, start=seen)
