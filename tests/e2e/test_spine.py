"""The client as a player starts it: folders and the dated log, the window,
the F5 screenshot, a clean end on SIGTERM and SIGINT, the command line."""

import os
import re
import signal
import time
import unittest

import harness


def client_shot(client):
    return os.path.join(os.path.dirname(client.args[0]), "screen.png")


class Spine(harness.DisplayTest):
    def wait_until(self, check, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                self.fail("no %s within %.0f s" % (what, timeout))
            time.sleep(0.1)

    def start(self, run_dir, args=()):
        client = harness.start_client(self.display, run_dir, args)
        self.addCleanup(client.stop)
        return client

    def test_window_screenshot_log_and_clean_exit(self):
        run_dir = self.run_dir()
        client = self.start(run_dir)
        client.wait_for(r"INFO  src/main:\d+: Version: ")
        window = harness.find_window(self.display)
        self.assertEqual(harness.window_name(self.display, window), "Quarrytide v0.1.3")
        self.assertEqual(harness.find_window(self.display, pid=client.pid), window)
        x, y, width, height = harness.window_geometry(self.display, window)
        self.assertEqual((width, height), (800, 600))
        self.assertEqual((x, y), ((1280 - 800) // 2, (1024 - 600) // 2), "centred on the monitor")

        seen = len(client.lines())
        harness.send_keys(self.display, window, "F5")
        match = client.wait_for(r"INFO  src/main:\d+: Saved screenshot as (screenshots/(\d+)\.png)$", start=seen)
        self.assertLess(abs(int(match.group(2)) - time.time()), 60)
        shot = harness.read_png(run_dir.file(match.group(1)))
        self.assertEqual((shot.width, shot.height), (800, 600))
        self.assertEqual(set(shot.alphas()), {255})
        # The program's own shot shows what the screen shows. The browser's
        # background drifts and its spinner turns, so the dim background may
        # differ a little; its bright texts and fields must be where they were.
        screen = harness.read_png(harness.screenshot(self.display, run_dir.file("screen.png")))
        inside = screen.crop(x, y, width, height)
        samples = range(0, len(shot.rgba), 4 * 7)
        near = sum(max(abs(a - b) for a, b in zip(shot.rgba[i:i + 3], inside.rgba[i:i + 3])) <= 48 for i in samples)
        self.assertGreater(near, 0.95 * len(samples))
        bright = [i for i in samples if min(shot.rgba[i:i + 3]) >= 200]
        self.assertGreater(len(bright), 50, "the browser's texts")
        kept = sum(min(inside.rgba[i:i + 3]) >= 150 for i in bright)
        self.assertGreater(kept, 0.9 * len(bright))
        self.assertGreater(len(set(shot.rgba[i:i + 3] for i in range(0, len(shot.rgba), 4 * 7))), 1,
                           "the browser draws over the clear colour")

        self.assertEqual(client.stop(signal.SIGTERM), 0, client.output())
        for folder in ("logs", "cache", "screenshots"):
            self.assertTrue(os.path.isdir(run_dir.file(folder)), folder)
        logs = os.listdir(run_dir.file("logs"))
        self.assertEqual(len(logs), 1, logs)
        self.assertRegex(logs[0], r"^\d\d-\d\d-\d{4}\.log$")
        text = run_dir.read("logs", logs[0]).decode("latin-1")
        date_line = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  src/main:\d+: "
        for message in ("Game started!", "Vendor: .+", "Renderer: .+", "Version: .+",
                        r"Saved screenshot as screenshots/\d+\.png"):
            self.assertRegex(text, re.compile(date_line + message + "$", re.M))

    def test_interrupt_ends_cleanly(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                client = self.start(self.run_dir())
                client.wait_for(r"Version: ")
                self.assertEqual(client.stop(sig), 0, client.output())

    def test_help_prints_usage_and_exits_before_any_window(self):
        # Without a display: a window would be fatal, so the usage comes first.
        env = self.display.env()
        del env["DISPLAY"]
        for argument in ("--help", "-h"):
            with self.subTest(argument=argument):
                run_dir = self.run_dir()
                client = harness.Process([run_dir.file("quarrytide"), argument], cwd=run_dir.path, env=env)
                self.addCleanup(client.stop)
                self.assertEqual(client.wait(15), 0, client.output())
                lines = client.output()
                self.assertIn("INFO  src/main", lines)
                self.assertRegex(lines, r": Usage: client                     \[server browser\]\n")
                self.assertRegex(lines, r":        client -zorv://<ip>:<port>  \[custom address\]")
                self.assertNotIn("GLFW3 init failed", lines)
                self.assertFalse(os.path.exists(run_dir.file("logs")), "no folders for a usage line")

    def test_the_close_button_quits_from_every_screen(self):
        server = None
        if harness.server_available():
            server, port = harness.start_server(self.run_dir())
            self.addCleanup(server.stop)
        # Each screen reached as a player reaches it: the tabs (the layout's
        # places at 800 x 600), a join from the command line.
        screens = [("browser", [], ()), ("settings", [], ((376, 87),)), ("controls", [], ((481, 87),))]
        if server:
            screens.append(("match", ["-zorv://127.0.0.1:%d" % port], ()))
        for name, args, clicks in screens:
            with self.subTest(screen=name):
                client = self.start(self.run_dir(), args)
                window = harness.find_window(self.display, pid=client.pid)
                client.wait_for(r"Version: ")
                for x, y in clicks:
                    harness.click(self.display, window, x, y)
                if clicks:
                    # The title is shorter than "Server list": its row ends before x = 260.
                    def title_ends_early():
                        shot = harness.read_png(harness.screenshot(self.display, client_shot(client), window))
                        return shot.crop(260, 65, 40, 36).colour_count((255, 255, 0), 60) == 0
                    self.wait_until(title_ends_early, "the %s screen" % name)
                if args:
                    client.wait_for(r"map data was \d+ bytes", 20)
                harness.close_window(self.display, window)
                self.assertEqual(client.wait(15), 0, client.output())

    def test_bad_address_fails(self):
        # Every address here stays on loopback, even read loosely.
        for argument in ("x127.0.0.1:32887", "-zorv://127.0.0.1:70000", "zorv://127.0.0.1:1/join", "--help-me", ""):
            with self.subTest(argument=argument):
                client = self.start(self.run_dir(), [argument])
                self.assertEqual(client.wait(15), 1, client.output())
                self.assertIn("Error: Connection failed (use --help for instructions)", client.output())

    def test_no_display_is_fatal(self):
        env = self.display.env()
        del env["DISPLAY"]
        run_dir = self.run_dir()
        client = harness.Process([run_dir.file("quarrytide")], cwd=run_dir.path, env=env)
        self.addCleanup(client.stop)
        self.assertEqual(client.wait(15), 1, client.output())
        self.assertRegex(client.output(), r"FATAL src/window:\d+: GLFW3 init failed")


if __name__ == "__main__":
    unittest.main()
