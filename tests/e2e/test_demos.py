"""Demos as a player makes and watches them: a minute of a bot match on our
server recorded with record_demos, left, and replayed with --check
somewhere else (the same map sum, scores and positions as the client
logged when it left); the same file played in the window at 4x, paused,
sent back 30 s and forward again, a bot followed, the free camera; a
recording started with F8 in the middle of a match; files that cannot
play. Screenshots go to build/tests/demo-shots/."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "demo-shots")
RECORD_SECONDS = 60
# The Demos tab on the server list at 800 x 600 (y from the top): the last
# of the tabs after the title, after Settings and Controls.
TAB_DEMOS = (579, 87)


def outcome(lines, when, colours=True):
    """The outcome lines a client logs ("leaving with ..." as it leaves a
    match, "demo check with ..." after a replay), without the prefix; with
    colours False, without the colours' sum: a keyframe holds the colours of
    the blocks that show, so blocks dug open after it may show others."""
    found = []
    for line in lines:
        m = re.search(r" %s with (.*)$" % re.escape(when), line)
        if m:
            found.append(m.group(1) if colours else re.sub(r", colour crc32 0x[0-9A-F]{8}", "", m.group(1)))
    return found


def packet_counts(path):
    """How many packets of each id a demo holds (the header and records
    as demo_file.h lays them out)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"QTDEMO\r\n", path
    pos = 30
    for _ in range(3):
        pos += 1 + data[pos]
    counts = {}
    while pos + 10 <= len(data):
        _, kind, _, n = struct.unpack_from("<IBBI", data, pos)
        if kind == 1:
            counts[data[pos + 10]] = counts.get(data[pos + 10], 0) + 1
        pos += 10 + n
    return counts


def check(demo):
    """quarrytide --play FILE --check in an empty folder with no display:
    (exit code, log lines)."""
    folder = tempfile.mkdtemp(prefix="qt-demo-check-")
    try:
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        copy = os.path.join(folder, os.path.basename(demo))
        shutil.copy(demo, copy)
        result = subprocess.run([harness.CLIENT, "--play", copy, "--check"], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=120)
        return result.returncode, result.stderr.decode("latin-1").splitlines()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def wait_each(client, pattern, count, start, timeout=10):
    """`count` lines matching the pattern, each after the one before it."""
    found = []
    for _ in range(count):
        m = client.wait_for(pattern, timeout, start=start)
        found.append(m)
        start = client.lines().index(m.string, start) + 1
    return found, start


def shot(test, window, name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    return harness.capture(test.display, path, window)


def distinct_colours(image, step=16):
    return len({image.pixel(x, y)[:3] for x in range(0, image.width, step) for y in range(0, image.height, step)})


def join_first_team(display, client, server, window):
    """The team and weapon menus, as a player picks them."""
    server.wait_for(r"player \d+ connected", 10)
    client.wait_for(r"World meshed", 30)
    seen = server.mark()
    # The keys reach the two menus in order.
    harness.send_keys(display, window, "1", "1")
    server.wait_for(r'joins as "e2e"', 10, start=seen)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class RecordedMatch(harness.DisplayTest):
    """One minute of a bot match recorded by a client that walks and turns
    in it, shared by the tests below (each only reads the file)."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(800, 600)).start()
        cls.folder = harness.RunDir(client={"record_demos": "1"})
        try:
            cls.record()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def record(cls):
        # Bots that respawn at once and chat often keep a minute busy.
        server, port = harness.start_server(cls.folder, args=["--bots", "4", "--respawn", "1", "--bot-chat", "10"])
        try:
            client = harness.start_client(cls.display, cls.folder, ["-zorv://127.0.0.1:%d" % port])
            try:
                started = client.wait_for(r"demo: recording (demos/\S+\.qtdemo)", 30)
                began = time.monotonic()
                window = harness.find_window(cls.display, pid=client.pid)
                join_first_team(cls.display, client, server, window)
                # The minute is the recording's content, not a wait for a
                # state: the recorder walks and turns in it now and then.
                os.makedirs(SHOTS, exist_ok=True)
                step = 0
                while time.monotonic() - began < RECORD_SECONDS - 8:
                    harness.hold_key(cls.display, window, "wasd"[step % 4] if step % 4 != 2 else "w", 1.0)
                    harness.move_mouse_relative(cls.display, 150, 0)
                    if step == 1:
                        harness.screenshot(cls.display, os.path.join(SHOTS, "recording-live.png"), window)
                    step += 1
                    time.sleep(6.0)
                time.sleep(max(0.0, RECORD_SECONDS - (time.monotonic() - began)))
                harness.send_keys(cls.display, window, "Escape", "y")
                saved = client.wait_for(r"demo: saved (\S+) \((\d+) bytes, (\d+):(\d\d) of play\)", 15)
                cls.live = outcome(client.lines(), "leaving")
                cls.demo = cls.folder.file(started.group(1))
                cls.size = int(saved.group(2))
                cls.seconds = int(saved.group(3)) * 60 + int(saved.group(4))
            finally:
                client.stop()
        finally:
            server.stop()

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()
        cls.display.stop()

    def test_check_reproduces_the_match_the_client_left(self):
        self.assertGreaterEqual(self.seconds, RECORD_SECONDS)
        self.assertGreaterEqual(len(self.live), 2 + 5, "the map, the scores, four bots and us:\n%s" % self.live)
        counts = packet_counts(self.demo)
        self.assertGreater(counts.get(13, 0) + counts.get(14, 0), 0, "blocks were built or dug: %s" % counts)
        self.assertGreater(counts.get(2, 0), RECORD_SECONDS * 5, "player updates all along: %s" % counts)
        code, lines = check(self.demo)
        self.assertEqual(code, 0, "\n".join(lines[-30:]))
        self.assertEqual(outcome(lines, "demo check"), self.live)
        print("\ndemo: %d bytes for %d s (%.0f KiB per minute, the map download included); %s"
              % (self.size, self.seconds, self.size / 1024 / (self.seconds / 60),
                 next((l for l in lines if "real time" in l), "")))

    def test_played_in_the_window_at_4x_paused_sent_back_and_forth_and_following_a_bot(self):
        run_dir = self.run_dir()
        os.makedirs(run_dir.file("demos"))
        demo = run_dir.file("demos", os.path.basename(self.demo))
        shutil.copy(self.demo, demo)
        client = harness.start_client(self.display, run_dir, ["--play", "demos/" + os.path.basename(demo)])
        self.addCleanup(client.stop)
        client.wait_for(r"demo: playing", 20)
        window = harness.find_window(self.display, pid=client.pid)
        client.wait_for(r"World meshed", 30)
        harness.send_keys(self.display, window, "Up", "Up")
        client.wait_for(r"demo: speed 4x", 10)
        recorder = shot(self, window, "playing-4x")
        self.assertGreater(distinct_colours(recorder), 20, "the world is drawn")

        # Ahead 40 s, past the first keyframe; paused there.
        mark = len(client.lines())
        harness.send_keys(self.display, window, "Right", "Right", "Right", "Right")
        _, mark = wait_each(client, r"demo: at \d+:\d\d, ahead", 4, mark)
        harness.send_keys(self.display, window, "p")
        paused = client.wait_for(r"demo: paused at (\d+):(\d\d)", 10, start=mark)
        at = int(paused.group(1)) * 60 + int(paused.group(2))
        self.assertGreaterEqual(at, 40)
        shot(self, window, "paused")

        # Back 30 s: the first step from the keyframe, the others from it or the start.
        mark = len(client.lines())
        harness.send_keys(self.display, window, "Left", "Left", "Left")
        found, mark = wait_each(client, r"demo: at (\d+):(\d\d), from (.*) \(", 3, mark)
        steps = [(int(m.group(1)) * 60 + int(m.group(2)), m.group(3)) for m in found]
        self.assertEqual([t for t, _ in steps], [at - 10, at - 20, at - 30])
        self.assertEqual(steps[0][1], "the keyframe at 0:30", steps)
        back = shot(self, window, "back-30s")

        mark = len(client.lines())
        harness.send_keys(self.display, window, "Right", "Right", "Right")
        found, mark = wait_each(client, r"demo: at (\d+):(\d\d), ahead", 3, mark)
        forward = found[-1]
        self.assertEqual(int(forward.group(1)) * 60 + int(forward.group(2)), at)
        shot(self, window, "forward-again")

        # Playing on, following a bot, then the free camera flown forward.
        harness.send_keys(self.display, window, "p")
        client.wait_for(r"demo: playing at", 10, start=mark)
        harness.send_keys(self.display, window, "3")
        followed = client.wait_for(r"demo: following (Bot\d) \(#\d+\)", 10, start=mark)
        follow = shot(self, window, "following-" + followed.group(1))
        harness.send_keys(self.display, window, "2")
        client.wait_for(r"demo: camera: the free camera", 10, start=mark)
        harness.hold_key(self.display, window, "w", 1.0)
        free = shot(self, window, "free-camera")
        self.assertNotEqual(follow.rgba, free.rgba)
        self.assertNotEqual(back.rgba, follow.rgba)

        harness.send_keys(self.display, window, "Escape")
        client.wait_for(r"demo: playback ends at", 10, start=mark)
        shot(self, window, "back-in-the-browser")
        self.assertTrue(client.running())
        self.assertEqual(client.stop(), 0)

    def test_files_that_cannot_play_show_why_and_the_rest_still_plays(self):
        run_dir = self.run_dir()
        os.makedirs(run_dir.file("demos"))
        with open(self.demo, "rb") as f:
            good = f.read()
        newer = bytearray(good)
        newer[8] = 99
        files = {
            "2030-01-01_00-00-00_newer.qtdemo": bytes(newer),
            # Cut inside the last seconds, well after the map.
            "2000-01-01_00-00-00_cut.qtdemo": good[:len(good) - 20000],
            "junk.qtdemo": b"this is not a demo",
        }
        for name, data in files.items():
            with open(run_dir.file("demos", name), "wb") as f:
                f.write(data)
        client = harness.start_client(self.display, run_dir, ["--play", "demos/2030-01-01_00-00-00_newer.qtdemo"])
        self.addCleanup(client.stop)
        client.wait_for(r"demo: cannot play demos/2030-01-01_00-00-00_newer\.qtdemo: "
                        r"the demo was made by a newer version of the game", 20)
        client.wait_for(r"demo list: 3 files in demos/", 10)
        window = harness.find_window(self.display, pid=client.pid)
        shot(self, window, "refused-newer")
        # The list, newest first: the cut one (our recording's date), the
        # newer one, the junk. The cut one plays as far as it goes.
        mark = len(client.lines())
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"demo: playing demos/2000-01-01_00-00-00_cut\.qtdemo", 10, start=mark)
        client.wait_for(r"World meshed", 30, start=mark)
        shot(self, window, "cut-plays")
        harness.send_keys(self.display, window, "Escape")
        client.wait_for(r"demo list: 3 files", 10, start=mark)
        mark = len(client.lines())
        harness.send_keys(self.display, window, "Down", "Down", "Return")
        client.wait_for(r"demo: cannot play demos/junk\.qtdemo: the file is not a demo", 10, start=mark)
        shot(self, window, "refused-junk")
        # Escape goes to the server list, whose Demos tab comes back here.
        mark = len(client.lines())
        # The screens take the key, then the click, in order; the click is
        # tested where it happened.
        harness.send_keys(self.display, window, "Escape")
        harness.click(self.display, window, *TAB_DEMOS)
        client.wait_for(r"demo list: 3 files", 10, start=mark)
        self.assertTrue(client.running())
        self.assertEqual(client.stop(), 0)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class StartedWithF8(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(800, 600)).start()

    def test_f8_in_the_middle_of_a_match_records_from_a_keyframe(self):
        run_dir = self.run_dir()
        server, port = harness.start_server(run_dir, args=["--bots", "2"])
        self.addCleanup(server.stop)
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(client.stop)
        window = harness.find_window(self.display, pid=client.pid)
        join_first_team(self.display, client, server, window)
        # With record_demos on, the recording would have started at the connection.
        self.assertNotIn("demo: recording", client.output(), "record_demos is off")
        harness.send_keys(self.display, window, "F8")
        started = client.wait_for(r"demo: recording (demos/\S+\.qtdemo)", 10)
        harness.hold_key(self.display, window, "w", 1.0)
        shot(self, window, "f8-recording")
        time.sleep(3.0)  # three more seconds of play in the recording: its content, not a wait
        harness.send_keys(self.display, window, "Escape", "y")
        client.wait_for(r"demo: saved", 15)
        live = outcome(client.lines(), "leaving", colours=False)
        code, lines = check(run_dir.file(started.group(1)))
        self.assertEqual(code, 0, "\n".join(lines[-30:]))
        self.assertEqual(outcome(lines, "demo check", colours=False), live)
        self.assertEqual(client.stop(), 0)


if __name__ == "__main__":
    unittest.main()
