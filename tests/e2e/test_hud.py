"""The in-game screen as a player meets it, against our real server with
bots: the team and weapon menus, the join, first person with crosshair,
health and item counts, walking, chat both ways, the scoreboard, the map,
the leave-game question and a kick's reason. Each step is checked in the
server's log and in a screenshot (kept in build/tests/hud-shots/), at
800 x 600 and at 1920 x 1080.

The match is on a flat map with bots that stand still and stay quiet
after one welcome (their chat is an hour apart), so nothing but the test
moves the player or writes a chat line; every screenshot is taken until the state it
checks shows. Screen regions are given as the HUD lays them out: in the
virtual 800 x 600 space with the origin bottom-left, scaled by the
window's size."""

import math
import os
import re
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "hud-shots")
GROUND = 50
QUIET_BOTS = ("--bots", "4", "--bots-still", "--bot-chat", "3600")
RED = (255, 0, 0)
WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
CYAN = (0, 255, 255)


class Session:
    """One client in a match: its window, its screenshots and the regions
    of the HUD's layout."""

    def __init__(self, test, width, height, server_args=QUIET_BOTS, client=None):
        self.test = test
        self.w, self.h = width, height
        self.sx, self.sy = width / 800.0, height / 600.0
        self.run_dir = test.run_dir(client=dict({"xres": str(width), "yres": str(height)}, **(client or {})))
        self.bots = "--bots" in server_args
        flat = harness.flat_map(self.run_dir.file("flat.vxl"), GROUND, ((70, 140, 60), (90, 160, 70)))
        self.server, self.port = harness.start_server(self.run_dir, args=["--verbose", "--map", flat]
                                                      + list(server_args))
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
        image = harness.capture(self.test.display, os.path.join(SHOTS, "%dx%d-%s.png" % (self.w, self.h, name)),
                                self.window)
        self.test.assertEqual((image.width, image.height), (self.w, self.h))
        return image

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

    def wait_shot(self, name, check, what, timeout=10.0):
        """A screenshot once check(image) holds."""
        return harness.wait_image(lambda: self.shot(name), check, timeout, what)

    # Texts of the HUD, as regions of the virtual layout.
    def chat_line(self, image, k, rgb):
        """Pixels of the colour in the k-th chat line, newest first."""
        top = 0.15 * 600 - (k - 1) * 10
        return self.region(image, 11, top, 300, top - 8, square=True).colour_count(rgb, 10)

    def menu_text(self, image):
        # Right of the chat lines, which reach down into the same rows.
        return self.count(image, RED, 250, 61, 790, 40)

    def menu_mask(self, image):
        """Where the menu line's red pixels are."""
        part = self.region(image, 250, 61, 790, 40)
        data = part.rgba
        return frozenset(i for i in range(0, len(data), 4)
                         if abs(data[i] - 255) <= 8 and data[i + 1] <= 8 and data[i + 2] <= 8)

    def exit_question(self, image):
        return self.count(image, RED, 150, 300 + 53, 650, 300, tolerance=20)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Hud(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(1920, 1080)).start()

    def join(self, s, weapon_key, weapon):
        """The team menu, then the weapon menu, then the join on the server;
        the player's id."""
        image = s.wait_shot("1-team-menu", lambda i: s.menu_text(i) > 100, "the team menu's red texts at the bottom")
        # The controls table of the overview: the yellow heading in the middle.
        self.assertGreater(s.count(image, YELLOW, 340, 420, 460, 390, tolerance=30), 50)
        team_line = s.menu_mask(image)
        s.keys("1")
        # The weapon menu's line at the bottom says other things.
        s.wait_shot("2-weapon-menu", lambda i: s.menu_text(i) > 100 and
                    len(s.menu_mask(i) ^ team_line) > 0.3 * len(team_line), "the weapon menu's texts")
        seen = s.server.mark()
        s.keys(weapon_key)
        player = int(s.server.wait_for(r'player (\d+) joins as "e2e", team Blue, weapon %d' % weapon, 10,
                                       start=seen).group(1))
        s.client.wait_for(r"e2e joined the Blue team", 10)
        # Spawned: the client reports its first look.
        s.server.wait_for(harness.ORIENTATION_REPORT % player, 10, start=seen)
        if not s.bots:
            return player
        # A bot welcomes the newcomer a moment later (its only line for the
        # hour with --bot-chat 3600): the chat lines that follow come after it.
        said = s.server.wait_for(r"global chat (Bot\d+): (.*\be2e\b.*)$", 10, start=seen)
        s.client.wait_for(r"%s \((Blue|Green)\): %s" % (said.group(1), re.escape(said.group(2))), 10)
        return player

    def first_person(self, s, shot="3-first-person"):
        """Crosshair, health and the item count of the spawned player."""
        def spawned(image):
            return s.count(image, WHITE, 300, 53, 400, 0, tolerance=10) > 100 and s.menu_text(image) == 0
        image = s.wait_shot(shot, spawned, "health 100 in white and the menu closed")
        cx, cy = s.w // 2, s.h // 2
        crosshair = image.crop(cx - 8, cy - 8, 16, 16)
        self.assertGreater(crosshair.colour_count(WHITE, 30), 10, "the crosshair in the middle")
        self.assertGreater(s.count(image, YELLOW, 560, 53, 800, 0, tolerance=30), 100, "the item count in yellow")
        return image

    def scoreboard(self, s):
        """Tab held: the scoreboard, the own row in yellow in the first
        team's column, the bots' rows in white; gone with the key."""
        def own_row(image):
            return s.count(image, YELLOW, 100, 427, 300, 300)
        image = harness.hold_key_until(self.display, s.window, "Tab", lambda: s.wait_shot(
            "5-scoreboard", lambda i: own_row(i) > 20, "the own row in the scoreboard"))
        self.assertGreater(s.count(image, WHITE, 100, 427, 300, 300, tolerance=10), 20, "the bots' rows")
        s.wait_shot("5-scoreboard-gone", lambda i: own_row(i) == 0, "the scoreboard gone with the key")

    def test_a_match_at_800x600(self):
        s = Session(self, 800, 600)
        player = self.join(s, "2", 1)
        self.first_person(s)

        # 2 takes the block: its count and the palette at the bottom right.
        s.keys("2")
        image = s.wait_shot("3-block", lambda i: s.count(i, WHITE, 736, 64, 800, 0, square=False, tolerance=60) > 20,
                            "the block's count")
        palette = s.region(image, 736, 64, 800, 0)
        self.assertGreater(len(set(palette.rgba[i:i + 3] for i in range(0, len(palette.rgba), 4))), 30, "the palette")
        s.keys("3")

        # W walks, on open ground: held until the server has the player two blocks on.
        at = harness.place(s.server, player, (256.5, 256.5, GROUND - 2.3))
        seen = s.server.mark()
        harness.hold_key_until(self.display, s.window, "w", lambda: s.server.wait_for(
            harness.POSITION_REPORT % player, 15, start=seen, where=lambda m: math.dist(
                harness._floats(m)[:2], at[:2]) > 2.0))

        # T, a message, Enter: sent, and the server's echo shows in white.
        s.keys("t")
        harness.type_text(self.display, s.window, "hello bots")
        s.keys("Return")
        s.server.wait_for(r"global chat e2e: hello bots", 10)
        s.client.wait_for(r"e2e \(Blue\): hello bots", 10)
        harness.console(s.server, "say the console speaks")
        s.client.wait_for(r"INFO  src/main:\d+: the console speaks$", 10)
        # Newest first under the input line: the server's line in red, then the own one in white.
        line = s.chat_line
        image = s.wait_shot("4-chat", lambda i: line(i, 1, RED) > 30 and line(i, 2, WHITE) > 30,
                            "the server's line in red over the own one in white")
        self.assertEqual(line(image, 1, WHITE), 0)

        # Killed: the death camera's texts, the countdown in red at the bottom.
        seen = harness.console(s.server, "kill %d" % player)
        s.server.wait_for(r"e2e killed by", 10, start=seen)

        def dead(image):
            return s.count(image, YELLOW, 250, 600, 550, 582, tolerance=30) > 30 and \
                s.count(image, RED, 200, 53, 600, 0, tolerance=20) > 200
        image = s.wait_shot("4-dead", dead, "Click to switch players at the top, INSERT COIN:n at the bottom")
        # The kill feed's newest line at the top left, red when we are involved.
        self.assertGreater(s.count(image, RED, 11, 578, 200, 570, square=True, tolerance=20), 20, "the kill feed")

        self.scoreboard(s)

        # M: the map over the middle of the screen with the own marker in cyan.
        s.keys("m")
        s.wait_shot("6-map", lambda i: s.count(i, CYAN, 140, 560, 600, 40, square=True, tolerance=30) > 5,
                    "the own marker on the map")
        s.keys("m")

        # Escape: the question; N hides it; Escape, Y leaves the match.
        s.keys("Escape")
        s.wait_shot("7-exit-question", lambda i: s.exit_question(i) > 200, "EXIT GAME? Y/N")
        s.keys("n")
        s.wait_shot("8-exit-no", lambda i: s.exit_question(i) == 0, "the question gone")
        seen = s.server.mark()
        s.keys("Escape", "y")
        s.server.wait_for(r"player \d+ \(e2e\) disconnected", 10, start=seen)
        self.assertTrue(s.client.running(), "back in the server browser")
        self.assertEqual(s.client.stop(), 0, s.client.output())

    def test_the_pointer_turns_as_the_shipped_settings_say(self):
        # The shipped config.ini (mouse_sensitivity 5: 0.002 rad a pixel);
        # the turn is read from the orientation the server receives.
        s = Session(self, 800, 600, (), client=harness.shipped_client_config(name="e2e"))
        player = self.join(s, "1", 0)

        def yaw():
            x, y, _ = harness.orientation_reports(s.server, player)[-1]
            return math.atan2(x, y)

        def settled():
            # The look filter and the 20-a-second orientation sends come to rest.
            return harness.wait_steady(yaw, lambda a, b: abs(math.remainder(a - b, 2 * math.pi)) < 0.005,
                                       what="the reported look at rest")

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
        s = Session(self, 800, 600)
        player = self.join(s, "1", 0)
        self.first_person(s, "10-first-person")
        harness.focus(self.display, s.window)
        # The console turns the player 0.6 rad down from straight up, facing
        # east as it spawned (protocol frame: z grows downward).
        harness.turn(s.server, player, (math.sin(0.605), 0, -math.cos(0.605)))

        def looking_up(image):  # sky below the crosshair too, left of the gun
            return s.count(image, harness.FOG_RGB, 0, 280, 440, 160, tolerance=12) > 0.8 * 440 * 120
        s.wait_shot("10-looking-up", looking_up, "the sky above the crosshair")
        s.keys("comma")
        s.wait_shot("10-team-menu", lambda i: s.menu_text(i) > 100, "the team menu")
        joined = s.server.mark()
        s.keys("2")
        s.server.wait_for(r"e2e killed by e2e \(kill type 5\)", 10, start=joined)

        def dead(image):
            return s.count(image, YELLOW, 250, 600, 550, 582, tolerance=30) > 30
        shots = [s.wait_shot("10-death-camera-0", dead, "the death camera's texts")]
        shots += [s.shot("10-death-camera-%d" % i) for i in range(1, 4)]
        for i, image in enumerate(shots):
            # Looking up at the sky, not at our own body from inside or just
            # below it: its dark clothes and boots would fill the view.
            view = s.region(image, 0, 560, 630, 100)
            dark = sum(1 for k in range(0, len(view.rgba), 4) if max(view.rgba[k:k + 3]) < 80)
            self.assertLess(dark, 0.05 * view.width * view.height, "shot %d: a body fills the view" % i)

    def test_a_bots_chat_shows(self):
        # A bot welcomes the player who joins (join() waits for the line in
        # both logs); on screen it is the newest chat line, in white as a
        # player's line is, under the join notices in red.
        s = Session(self, 800, 600, ("--bots", "2", "--bots-still", "--bot-chat", "2"))
        self.join(s, "1", 0)
        s.wait_shot("9-bot-chat", lambda i: s.chat_line(i, 1, WHITE) > 30, "the bot's line in white")

    def test_a_match_at_1920x1080_and_a_kick(self):
        s = Session(self, 1920, 1080)
        player = self.join(s, "3", 2)
        self.first_person(s)
        self.scoreboard(s)

        # The map keeps its square shape in the middle: markers within its 512 x sy.
        left = (800 - 513 * s.sy / s.sx) / 2  # the map's sides, clear of the minimap
        s.keys("m")
        s.wait_shot("6-map", lambda i: s.count(i, CYAN, left, 560, 800 - left, 40, tolerance=30) > 5,
                    "the own marker within the square map")
        s.keys("m")
        s.keys("Escape")
        s.wait_shot("7-exit-question", lambda i: s.exit_question(i) > 200, "EXIT GAME? Y/N")
        s.keys("n")
        s.wait_shot("8-exit-no", lambda i: s.exit_question(i) == 0, "the question gone")

        harness.console(s.server, "kick %d Too many tests" % player)
        s.client.wait_for(r"server disconnected! reason: Kicked: Too many tests$", 10)
        # The browser's notice: a red box in the middle with the reason in
        # white, at alpha 0.9 over the browser's dark panel.
        half = 175 * s.sy / s.sx
        notice = (400 - half, 350, 400 + half, 250)
        red = (232, 4, 4)
        image = s.wait_shot("9-kicked", lambda i: s.count(i, red, *notice, tolerance=20) > 1000, "the red box")
        box = s.region(image, *notice)
        self.assertGreater(box.colour_count(WHITE, 10), 200, "the reason")
        self.assertTrue(s.client.running(), "back in the server browser")
        self.assertEqual(s.client.stop(), 0, s.client.output())


if __name__ == "__main__":
    unittest.main()
