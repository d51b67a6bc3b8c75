"""The real client joins our real server over loopback: the map download,
the cache, the overview of the world under the server's fog, the protocol
fallback, a kick with its reason, no server at all, a server that never
answers (the window goes on meanwhile), and maps that do not load."""

import os
import re
import signal
import socket
import time
import unittest
import zlib

import harness

MAP = os.path.join(harness.RUN_DIR, "maps", "default.vxl")
FOG = (200, 60, 40)


def mean(image, x, y, width, height):
    part = image.crop(x, y, width, height)
    n = width * height
    return tuple(sum(part.rgba[c::4]) / n for c in range(3))


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b)) ** 0.5


def count_colour(image, x, y, width, height, test):
    part = image.crop(x, y, width, height)
    data = part.rgba
    return sum(1 for i in range(0, len(data), 4) if test(data[i], data[i + 1], data[i + 2]))


# Where the download screen and the browser put things at 800 x 600 (y from the top).
JOINING_LINE = (0, 576, 400, 24)      # "Joining HOST:PORT", yellow, along the bottom
QUESTION = (100, 235, 600, 70)        # "EXIT GAME? Y/N", red, above the middle
BROWSER_NOTICE = (250, 255, 300, 90)  # the red box of "Reason: ...", in the middle


def joining_line(image):
    return count_colour(image, *JOINING_LINE, lambda r, g, b: r > 200 and g > 200 and b < 120)


def question(image):
    return count_colour(image, *QUESTION, lambda r, g, b: r > 200 and g < 60 and b < 60)


def browser_notice(image):
    return count_colour(image, *BROWSER_NOTICE, lambda r, g, b: r > 180 and g < 80 and b < 80)


def silent_port(test):
    """A loopback UDP port bound for the test and never read: a server that
    never answers."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    test.addCleanup(sock.close)
    return sock.getsockname()[1]


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Network(harness.DisplayTest):
    def server(self, run_dir, *args):
        server, port = harness.start_server(run_dir, args=["--verbose"] + list(args))
        self.addCleanup(server.stop)
        return server, port

    def client(self, run_dir, port):
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(client.stop)
        return client

    def joined(self, run_dir, port):
        """A client that has connected and taken its map; its window."""
        client = self.client(run_dir, port)
        client.wait_for(r"INFO  src/main:\d+: Connection to zorv://127\.0\.0\.1:%d successful$" % port, 20)
        return client, harness.find_window(self.display, pid=client.pid)

    def shot(self, window, name):
        path = os.path.join(harness.BUILD_DIR, "tests", "network-shots", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return harness.capture(self.display, path, window)

    def frame(self, window, name, check, what):
        """The client's window once it shows what check() looks for."""
        return harness.wait_image(lambda: self.shot(window, name), check, 20, what)

    def settled(self, client, window, name, start):
        """The client's window once the world that a map start after the
        mark installed is meshed and the picture stands still."""
        client.wait_for(r"World meshed \d+ ms after the map was installed", 30, start=start)
        return harness.wait_still(lambda: self.shot(window, name))

    def cache_files(self, run_dir):
        return sorted(os.listdir(run_dir.file("cache")))

    def test_download_cache_and_overview(self):
        run_dir = self.run_dir()
        server, port = self.server(run_dir, "--map", MAP)
        harness.console(server, "fog %d %d %d" % FOG)
        client, window = self.joined(run_dir, port)
        crc = server.wait_for(r"crc32 0x([0-9A-F]{8})").group(1)
        downloaded = client.wait_for(r"map data was \d+ bytes")
        # The cache file named after the download, not the one announced
        # before it.
        after = client.lines().index(downloaded.string)
        client.wait_for(r"map cache file: cache/%s\.vxl" % crc, start=after)
        server.wait_for(r"player \d+ sent PacketMapCached cached=0")

        with open(MAP, "rb") as f:
            server_map = f.read()
        self.assertEqual(self.cache_files(run_dir), [crc + ".vxl"])
        cached = run_dir.read("cache", crc + ".vxl")
        self.assertEqual(cached, server_map, "the cache holds the server's map, uncompressed")
        self.assertEqual("%08X" % zlib.crc32(cached), crc)

        # The overview from above: terrain in the middle, pulled toward the
        # server's fog colour at the edges.
        def overview(image):
            centre = mean(image, 350, 250, 100, 100)
            corners = [mean(image, x, y, 40, 40) for x in (0, 760) for y in (0, 560)]
            colours = set(image.rgba[i:i + 3] for i in range(0, len(image.rgba), 4 * 97))
            return distance(centre, FOG) > 80 and len(colours) > 200 and \
                all(distance(corner, FOG) < distance(centre, FOG) for corner in corners)
        client.wait_for(r"World meshed \d+ ms after the map was installed", 30)
        image = self.frame(window, "overview.png", overview,
                           "a landscape in the middle, the fog colour toward the corners")
        centre = mean(image, 350, 250, 100, 100)
        self.assertEqual(client.stop(), 0, client.output())

        # Started again in the same place, the map comes from the cache.
        client, window = self.joined(run_dir, port)
        server.wait_for(r"player \d+ sent PacketMapCached cached=1")
        server.wait_for(r"player \d+ has the map in its cache")
        client.wait_for(r"map data was \d+ bytes")
        client.wait_for(r"World meshed \d+ ms after the map was installed", 30)
        self.frame(window, "overview-cached.png", lambda i: overview(i) and
                   distance(mean(i, 350, 250, 100, 100), centre) < 10, "the same overview from the cache")
        self.assertEqual(len(re.findall(r"map cache file", client.output())), 1, "no second download")
        self.assertEqual(self.cache_files(run_dir), [crc + ".vxl"])

    def test_version_fallback(self):
        run_dir = self.run_dir()
        server, port = self.server(run_dir, "--protocol", "4")
        client, _ = self.joined(run_dir, port)
        output = client.output()
        self.assertRegex(output, r"ERROR src/network:\d+: server disconnected! reason: Wrong protocol")
        self.assertLess(output.index("Wrong protocol"), output.index("successful"))
        refused = server.wait_for(r"refusing 127\.0\.0\.1:(\d+): protocol version 3").group(1)
        accepted = server.wait_for(r"player \d+ connected from 127\.0\.0\.1:(\d+) \(protocol 4\)").group(1)
        # A new local port: a late resend from the refused connection cannot
        # reach the attempt that follows it.
        self.assertNotEqual(refused, accepted)

    def test_kick_shows_the_reason(self):
        for reason, shown in (("You have been removed for testing", "Kicked: You have been removed for testing"),
                              ("", "Kicked")):
            with self.subTest(reason=reason):
                run_dir = self.run_dir()
                server, port = self.server(run_dir)
                client, _ = self.joined(run_dir, port)
                player = server.wait_for(r"player (\d+) has the map").group(1)
                seen = client.mark()
                harness.console(server, ("kick %s %s" % (player, reason)).strip())
                match = client.wait_for(r"ERROR src/network:\d+: server disconnected! reason: (.*)$", start=seen)
                self.assertEqual(match.group(1), shown)
                self.assertTrue(client.running(), "back to the server browser, not gone")
                self.assertEqual(client.stop(), 0, client.output())

    def test_no_server(self):
        run_dir = self.run_dir()
        port = silent_port(self)
        start = time.monotonic()
        client = self.client(run_dir, port)
        self.assertEqual(client.wait(30), 1, client.output())
        self.assertGreater(time.monotonic() - start, 5.0, "2.5 s for each of the two versions")
        output = client.output()
        self.assertEqual(len(re.findall(r"No response from 127\.0\.0\.1 at port %d" % port, output)), 2, output)
        self.assertIn("Error: Connection failed (use --help for instructions)", output)

    def test_a_server_that_never_answers_leaves_the_window_live(self):
        """Started for a server that never answers: the download screen with
        its "Joining" line, Escape asks and Y gives up for the browser; from
        there a second such server is tried while frames go on, then the
        browser says "No response" and the program keeps running."""
        run_dir = self.run_dir()
        first, second = silent_port(self), silent_port(self)
        shots = os.path.join(harness.BUILD_DIR, "tests", "network-shots")
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % first],
                                      env={"QT_FRAME_STATS": "0.2"})
        self.addCleanup(client.stop)
        window = harness.find_window(self.display, pid=client.pid)
        geometry = harness.window_geometry(self.display, window)

        def shot(name, check):
            return harness.wait_window_shot(self.display, os.path.join(shots, name), geometry, check)

        # Within the first version's 2.5 s: the screen is drawn and answers keys.
        waiting = shot("never-answers-joining.png", lambda i: joining_line(i) > 40)
        self.assertGreater(joining_line(waiting), 40, "the Joining line is drawn while waiting")
        harness.send_keys(self.display, window, "Escape")
        asked = shot("never-answers-question.png", lambda i: question(i) > question(waiting) + 300)
        self.assertGreater(question(asked), question(waiting) + 300, "EXIT GAME? Y/N")
        harness.send_keys(self.display, window, "y")
        client.wait_for(r"Stopped connecting to 127\.0\.0\.1 at port %d$" % first)

        # From the browser's address field.
        client.wait_for(r"frame stats")
        harness.type_text(self.display, window, "zorv://127.0.0.1:%d" % second)
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Connecting to 127\.0\.0\.1 at port %d$" % second)
        shot("never-answers-joining-again.png", lambda i: joining_line(i) > 40)
        client.wait_count(r"No response from 127\.0\.0\.1 at port %d" % second, 2, 20)
        notice = shot("never-answers-notice.png", lambda i: browser_notice(i) > 5000)
        self.assertGreater(browser_notice(notice), 5000, "Reason: No response.")
        self.assertTrue(client.running(), "a failure from the browser stays in the browser")

        lines = client.lines()
        start = next(i for i, l in enumerate(lines) if "Connecting to 127.0.0.1 at port %d" % second in l)
        end = max(i for i, l in enumerate(lines) if "No response from 127.0.0.1 at port %d" % second in l)
        stats = [l for l in lines[start:end] if "frame stats" in l]
        self.assertGreaterEqual(len(stats), 2, "frames went on while waiting:\n" + client.output())
        output = client.output()
        self.assertNotIn("No response from 127.0.0.1 at port %d" % first, output, "given up, not timed out")
        self.assertNotIn("Connection failed", output)
        self.assertEqual(client.stop(), 0, output)

    def test_corrupt_maps_keep_the_previous_one(self):
        run_dir = self.run_dir()
        server, port = self.server(run_dir, "--seed", "1")
        client, window = self.joined(run_dir, port)
        client.wait_for(r"map data was")
        before = self.settled(client, window, "before-corrupt.png", 0)
        cached = self.cache_files(run_dir)
        self.assertEqual(len(cached), 1)

        for mode, error in (("zlib", r"Map data of \d+ bytes could not be decompressed"),
                            ("vxl", r"Rejected VXL map")):
            with self.subTest(mode=mode):
                seen = client.mark()
                harness.console(server, "corrupt " + mode)
                harness.console(server, "map 2")
                client.wait_for(r"ERROR .*" + error, 20, start=seen)
                client.wait_for(r"map data was", start=seen)
                # The old world is drawn again (not a loading screen, not a new map).
                self.frame(window, "after-corrupt-%s.png" % mode, lambda i: distance(
                    mean(i, 0, 0, 800, 600), mean(before, 0, 0, 800, 600)) < 2, "the previous world again")
                self.assertTrue(client.running())
                self.assertEqual(self.cache_files(run_dir), cached, "no cache file for a bad map")
                errors = [line for line in client.lines()[seen:] if " ERROR " in line]
                self.assertEqual(len(errors), 1, errors)

        # The same steps with a good map do change the world.
        seen = client.mark()
        harness.console(server, "corrupt off")
        harness.console(server, "map 2")
        # One line for the cache lookup at the map start, one for the file written.
        client.wait_count(r"map cache file: cache/", 2, 20, seen)
        changed = self.settled(client, window, "after-good-map.png", seen)
        self.assertNotEqual(changed.rgba, before.rgba)
        self.assertEqual(len(self.cache_files(run_dir)), 2)
        self.assertEqual(client.stop(signal.SIGTERM), 0, client.output())


if __name__ == "__main__":
    unittest.main()
