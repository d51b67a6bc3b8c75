"""The in-game screen as a player meets it, against our real server with
bots: the team and weapon menus, the join, first person with crosshair,
health and item counts, walking, chat both ways, the scoreboard, the map,
the leave-game question and a kick's reason. Each step is checked in the
server's log and in a screenshot (kept in build/tests/hud-shots/), at
800 x 600 and at 1920 x 1080.

Screen regions are given as the HUD lays them out: in the virtual 800 x 600
space with the origin bottom-left, scaled by the window's size."""

import math
import os
import re
import subprocess
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "hud-shots")
RED = (255, 0, 0)
WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
CYAN = (0, 255, 255)


class Session:
    """One client in a match: its window, its screenshots and the regions
    of the HUD's layout."""

    def __init__(self, test, width, height, server_args=("--bots", "4"), client=None):
        self.test = test
        self.w, self.h = width, height
        self.sx, self.sy = width / 800.0, height / 600.0
        self.run_dir = test.run_dir(client=dict({"xres": str(width), "yres": str(height)}, **(client or {})))
        self.server, self.port = harness.start_server(self.run_dir, args=list(server_args))
        test.addCleanup(self.server.stop)
        self.client = harness.start_client(test.display, self.run_dir, ["-zorv://127.0.0.1:%d" % self.port])
        test.addCleanup(self.client.stop)
        self.client.wait_for(r"map data was \d+ bytes", 30)
        self.window = harness.find_window(test.display, pid=self.client.pid)
        self.geometry = harness.window_geometry(test.display, self.window)
        self.test.assertEqual(self.geometry[2:], (width, height))

    def keys(self, *keys):
        harness.send_keys(self.test.display, self.window, *keys)

    def shot(self, name):
        """The window as the player sees it now."""
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, "%dx%d-%s.png" % (self.w, self.h, name))
        harness.screenshot(self.test.display, path, self.window)
        # ImageMagick decodes large shots far faster than the harness's pure-Python reader.
        rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE,
                              timeout=20).stdout
        self.test.assertEqual(len(rgba), self.w * self.h * 4, path)
        return harness.Image(self.w, self.h, rgba)

    def region(self, image, left, top, right, bottom, square=False):
        """Pixels of the virtual rectangle (x from left to right, y from top
        down to bottom, origin bottom-left); x scales by width / 800 unless
        the item is laid out with scaley alone."""
        kx = self.sy if square else self.sx
        x0 = max(0, int(left * kx))
        x1 = min(self.w, int(math.ceil(right * kx)))
        y0 = max(0, int(self.h - top * self.sy))
        y1 = min(self.h, int(math.ceil(self.h - bottom * self.sy)))
        return image.crop(x0, y0, x1 - x0, y1 - y0)

    def count(self, image, rgb, *box, square=False, tolerance=8):
        return self.region(image, *box, square=square).colour_count(rgb, tolerance)

    def wait_shot(self, name, check, timeout=10.0):
        """A screenshot once check(image) holds, or the last one tried."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.shot(name)
            if check(image) or time.monotonic() > deadline:
                return image
            time.sleep(0.2)

    def status(self):
        """Position of every player on the server, by name."""
        return {name: v[1:] for name, v in harness.server_status(self.server).items()}

    # Texts of the HUD, as regions of the virtual layout.
    def chat_line(self, image, k, rgb):
        """Pixels of the colour in the k-th chat line, newest first."""
        top = 0.15 * 600 - (k - 1) * 10
        return self.region(image, 11, top, 300, top - 8, square=True).colour_count(rgb, 10)

    def menu_text(self, image):
        # Right of the chat lines, which reach down into the same rows.
        return self.count(image, RED, 250, 61, 790, 40)

    def exit_question(self, image):
        return self.count(image, RED, 150, 300 + 53, 650, 300, tolerance=20)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Hud(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(1920, 1080)).start()

    def join(self, s, weapon_key, weapon):
        """The team menu, then the weapon menu, then the join on the server."""
        image = s.wait_shot("1-team-menu", lambda i: s.menu_text(i) > 100)
        self.assertGreater(s.menu_text(image), 100, "the team menu's red texts at the bottom")
        # The controls table of the overview: the yellow heading in the middle.
        self.assertGreater(s.count(image, YELLOW, 340, 420, 460, 390, tolerance=30), 50)
        s.keys("1")
        image = s.shot("2-weapon-menu")
        self.assertGreater(s.menu_text(image), 100, "the weapon menu's texts")
        s.keys(weapon_key)
        s.server.wait_for(r'joins as "e2e", team Blue, weapon %d' % weapon, 10)
        s.client.wait_for(r"e2e joined the Blue team", 10)

    def first_person(self, s, shot="3-first-person"):
        """Crosshair, health and the item count of the spawned player."""
        def spawned(image):
            return s.count(image, WHITE, 300, 53, 400, 0, tolerance=10) > 100
        image = s.wait_shot(shot, spawned)
        self.assertEqual(s.menu_text(image), 0, "the menu closed")
        cx, cy = s.w // 2, s.h // 2
        crosshair = image.crop(cx - 8, cy - 8, 16, 16)
        self.assertGreater(crosshair.colour_count(WHITE, 30), 10, "the crosshair in the middle")
        self.assertGreater(s.count(image, WHITE, 300, 53, 400, 0, tolerance=10), 100, "health 100 in white")
        self.assertGreater(s.count(image, YELLOW, 560, 53, 800, 0, tolerance=30), 100, "the item count in yellow")
        return image

    def test_a_match_at_800x600(self):
        s = Session(self, 800, 600)
        self.join(s, "2", 1)
        self.first_person(s)

        # 2 takes the block: its count and the palette at the bottom right.
        s.keys("2")
        image = s.wait_shot("3-block", lambda i: s.count(i, WHITE, 736, 64, 800, 0, square=False, tolerance=60) > 20)
        palette = s.region(image, 736, 64, 800, 0)
        self.assertGreater(len(set(palette.rgba[i:i + 3] for i in range(0, len(palette.rgba), 4))), 30, "the palette")
        s.keys("3")

        # W walks: the server sees the player move.
        # A crate or a wall may stand in front of the spawn: then another direction.
        walked = []
        for key in ("w", "s", "a", "d"):
            before = s.status()["e2e"]
            harness.hold_key(self.display, s.window, key, 1.2)
            time.sleep(1.2)  # positions go out at most once a second
            after = s.status()["e2e"]
            walked.append((key, before, after))
            if math.dist(before[:2], after[:2]) > 2.0:
                break
        self.assertGreater(math.dist(before[:2], after[:2]), 2.0, walked)

        # T, a message, Enter: sent, and the server's echo shows in white.
        s.keys("t")
        harness.type_text(self.display, s.window, "hello bots")
        s.keys("Return")
        s.server.wait_for(r"global chat e2e: hello bots", 10)
        s.client.wait_for(r"e2e \(Blue\): hello bots", 10)
        s.server.send("say the console speaks")
        s.client.wait_for(r"INFO  src/main:\d+: the console speaks$", 10)
        # Newest first under the input line: the server's line in red, then the own one in white.
        line = s.chat_line
        # The frame that shows a line comes after the one that logged it.
        image = s.wait_shot("4-chat", lambda i: line(i, 1, RED) > 30 and line(i, 2, WHITE) > 30)
        self.assertGreater(line(image, 1, RED), 30, "the server's line in red")
        self.assertEqual(line(image, 1, WHITE), 0)
        self.assertGreater(line(image, 2, WHITE), 30, "the own line in white")

        # Killed: the death camera's texts, the countdown in red at the bottom.
        player = s.server.wait_for(r'player (\d+) joins as "e2e"').group(1)
        s.server.send("kill %s" % player)
        s.server.wait_for(r"e2e killed by", 10)
        def dead(image):
            return s.count(image, YELLOW, 250, 600, 550, 582, tolerance=30) > 30
        image = s.wait_shot("4-dead", dead)
        self.assertTrue(dead(image), "Click to switch players, at the top")
        self.assertGreater(s.count(image, RED, 200, 53, 600, 0, tolerance=20), 200, "INSERT COIN:n")
        # The kill feed's newest line at the top left, red when we are involved.
        self.assertGreater(s.count(image, RED, 11, 578, 200, 570, square=True, tolerance=20), 20, "the kill feed")

        # Tab held: the scoreboard, the own row in yellow in the first team's column.
        harness.focus(self.display, s.window)
        harness.xdotool(self.display, "keydown", "Tab")
        try:
            image = s.wait_shot("5-scoreboard", lambda i: s.count(i, YELLOW, 100, 427, 300, 300) > 20)
        finally:
            harness.xdotool(self.display, "keyup", "Tab")
        self.assertGreater(s.count(image, YELLOW, 100, 427, 300, 300), 20, "the own row")
        self.assertGreater(s.count(image, WHITE, 100, 427, 300, 300, tolerance=10), 20, "the bots' rows")
        image = s.wait_shot("5-scoreboard-gone", lambda i: s.count(i, YELLOW, 100, 427, 300, 300) == 0)
        self.assertEqual(s.count(image, YELLOW, 100, 427, 300, 300), 0, "gone with the key")

        # M: the map over the middle of the screen with the own marker in cyan.
        s.keys("m")
        image = s.wait_shot("6-map", lambda i: s.count(i, CYAN, 140, 560, 600, 40, square=True, tolerance=30) > 5)
        self.assertGreater(s.count(image, CYAN, 140, 560, 600, 40, square=True, tolerance=30), 5)
        s.keys("m")

        # Escape: the question; N hides it; Escape, Y leaves the match.
        s.keys("Escape")
        image = s.wait_shot("7-exit-question", lambda i: s.exit_question(i) > 200)
        self.assertGreater(s.exit_question(image), 200, "EXIT GAME? Y/N")
        s.keys("n")
        image = s.wait_shot("8-exit-no", lambda i: s.exit_question(i) == 0)
        self.assertEqual(s.exit_question(image), 0)
        s.keys("Escape", "y")
        s.server.wait_for(r"player \d+ \(e2e\) disconnected", 10)
        self.assertTrue(s.client.running(), "back in the server browser")
        self.assertEqual(s.client.stop(), 0, s.client.output())

    def test_the_pointer_turns_as_the_shipped_settings_say(self):
        # The shipped config.ini (mouse_sensitivity 5: 0.002 rad a pixel);
        # the turn is read from the orientation the server receives.
        s = Session(self, 800, 600, ("--verbose",), client=harness.shipped_client_config(name="e2e"))
        self.join(s, "1", 0)
        s.server.wait_for(r"sent PacketOrientationData", 10)

        def yaw():
            found = None
            for line in s.server.lines():
                found = re.search(r"sent PacketOrientationData x=(\S+) y=(\S+) z=(\S+)", line) or found
            x, y, _ = (float(v) for v in found.groups())
            return math.atan2(x, y)

        def settled():
            # The look filter and the 20-a-second orientation sends come to rest.
            previous = yaw()
            deadline = time.monotonic() + 10
            while True:
                time.sleep(0.5)
                now = yaw()
                if abs(math.remainder(now - previous, 2 * math.pi)) < 0.005 or time.monotonic() > deadline:
                    return now
                previous = now

        before = settled()
        steps = []
        for _ in range(100):
            steps += ["mousemove_relative", "--", "2", "0", "sleep", "0.01"]
        harness.focus(self.display, s.window)
        harness.xdotool(self.display, *steps, timeout=30)
        turned = abs(math.remainder(settled() - before, 2 * math.pi))
        # 200 px x 0.002 rad; an orientation is sent only after a turn of half a degree.
        self.assertAlmostEqual(turned, 0.4, delta=0.03)

    def test_the_death_camera_after_a_team_change(self):
        # Looking up when the team change kills us: the way back from the
        # point the camera looks at leads down into our own body.
        s = Session(self, 800, 600, client={"mouse_sensitivity": "10"})
        self.join(s, "1", 0)
        self.first_person(s, "10-first-person")
        harness.focus(self.display, s.window)
        # Turn up far beyond straight up (0.004 rad a pixel here) until the
        # pitch stops there, then down by 0.6 rad.
        for _ in range(12):
            harness.move_mouse_relative(self.display, 0, -100)
        harness.move_mouse_relative(self.display, 0, 150)
        def looking_up(image):  # sky below the crosshair too, left of the gun
            return s.count(image, harness.FOG_RGB, 0, 280, 440, 160, tolerance=12) > 0.8 * 440 * 120
        image = s.wait_shot("10-looking-up", looking_up)
        self.assertTrue(looking_up(image), "the sky above the crosshair")
        s.keys("comma")
        image = s.wait_shot("10-team-menu", lambda i: s.menu_text(i) > 100)
        self.assertGreater(s.menu_text(image), 100, "the team menu")
        joined = len(s.server.lines())
        s.keys("2")
        s.server.wait_for(r"e2e killed by e2e \(kill type 5\)", 10, start=joined)

        def dead(image):
            return s.count(image, YELLOW, 250, 600, 550, 582, tolerance=30) > 30
        shots = [s.wait_shot("10-death-camera-0", dead)]
        self.assertTrue(dead(shots[0]), "the death camera's texts")
        shots += [s.shot("10-death-camera-%d" % i) for i in range(1, 4)]
        for i, image in enumerate(shots):
            # Looking up at the sky, not at our own body from inside or just
            # below it: its dark clothes and boots would fill the view.
            view = s.region(image, 0, 560, 630, 100)
            dark = sum(1 for k in range(0, len(view.rgba), 4) if max(view.rgba[k:k + 3]) < 80)
            self.assertLess(dark, 0.05 * view.width * view.height, "shot %d: a body fills the view" % i)

    def test_a_bots_chat_shows(self):
        # Bots chat every 2 s on average here (20-80 s after joining by default).
        s = Session(self, 800, 600, ("--bots", "2", "--bot-chat", "2"))
        self.join(s, "1", 0)
        joined = len(s.server.lines())
        said = s.server.wait_for(r"global chat (Bot\d+): (.+)$", 15, start=joined)
        s.client.wait_for(r"%s \((Blue|Green)\): %s" % (said.group(1), re.escape(said.group(2))), 5)
        # The frame that shows the line comes after the one that logged it;
        # the join notices above it are red, a player's line is white.
        image = s.wait_shot("9-bot-chat", lambda i: s.chat_line(i, 1, WHITE) > 30)
        self.assertGreater(s.chat_line(image, 1, WHITE), 30, "the bot's line in white")

    def test_a_match_at_1920x1080_and_a_kick(self):
        s = Session(self, 1920, 1080)
        self.join(s, "3", 2)
        self.first_person(s)

        harness.focus(self.display, s.window)
        harness.xdotool(self.display, "keydown", "Tab")
        try:
            image = s.wait_shot("5-scoreboard", lambda i: s.count(i, YELLOW, 100, 427, 300, 300) > 20)
        finally:
            harness.xdotool(self.display, "keyup", "Tab")
        self.assertGreater(s.count(image, YELLOW, 100, 427, 300, 300), 20, "the own row")

        # The map keeps its square shape in the middle: markers within its 512 x sy.
        left = (800 - 513 * s.sy / s.sx) / 2  # the map's sides, clear of the minimap
        s.keys("m")
        image = s.wait_shot("6-map", lambda i: s.count(i, CYAN, left, 560, 800 - left, 40, tolerance=30) > 5)
        self.assertGreater(s.count(image, CYAN, left, 560, 800 - left, 40, tolerance=30), 5)
        s.keys("m")
        s.keys("Escape")
        image = s.wait_shot("7-exit-question", lambda i: s.exit_question(i) > 200)
        self.assertGreater(s.exit_question(image), 200, "EXIT GAME? Y/N")
        s.keys("n")

        player = s.server.wait_for(r'player (\d+) joins as "e2e"').group(1)
        s.server.send("kick %s Too many tests" % player)
        s.client.wait_for(r"server disconnected! reason: Kicked: Too many tests$", 10)
        # The browser's notice: a red box in the middle with the reason in
        # white, at alpha 0.9 over the browser's dark panel.
        half = 175 * s.sy / s.sx
        notice = (400 - half, 350, 400 + half, 250)
        red = (232, 4, 4)
        image = s.wait_shot("9-kicked", lambda i: s.count(i, red, *notice, tolerance=20) > 1000)
        box = s.region(image, *notice)
        self.assertGreater(box.colour_count(red, 20), 1000, "the red box")
        self.assertGreater(box.colour_count(WHITE, 10), 200, "the reason")
        self.assertTrue(s.client.running(), "back in the server browser")
        self.assertEqual(s.client.stop(), 0, s.client.output())


if __name__ == "__main__":
    unittest.main()
