"""The server's rules against the real client, played as a player would:
walking and sprinting are never sent back, a held trigger is refused
nothing and spends only the rounds of what it broke, and a reload takes
its time and comes from the reserve.
Checked in the server's status and log; screenshots of the HUD's ammunition
before and after go to build/tests/server-rules-shots/."""

import os
import re
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "server-rules-shots")
GROUND = 50


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class ServerRules(harness.DisplayTest):
    def status(self):
        """Magazine, reserve and reloading flag of the human player."""
        lines = harness.server_status_lines(self.server)
        for line in lines:
            m = re.search(r" human .* ammo (\d+)/(\d+)( reloading)? at ", line)
            if m:
                return int(m.group(1)), int(m.group(2)), bool(m.group(3))
        self.fail("no human player in the status:\n" + "\n".join(lines))

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        harness.capture(self.display, os.path.join(SHOTS, name + ".png"), self.window)

    def join(self):
        """A client in the match with the rifle, on the server's --verbose log."""
        run_dir = self.run_dir()
        # Open flat ground ahead, so that nothing stops the walk.
        flat = harness.flat_map(run_dir.file("flat.vxl"), GROUND, ((70, 140, 60), (90, 160, 70)))
        self.server, port = harness.start_server(run_dir, args=["--verbose", "--map", flat])
        self.addCleanup(self.server.stop)
        self.client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(self.client.stop)
        self.window = harness.find_window(self.display, pid=self.client.pid)
        self.player = harness.join(self.display, self.window, self.client, self.server, "1", "1")
        harness.focus(self.display, self.window)
        harness.place(self.server, self.player, (256.5, 256.5, GROUND - 2.3))
        self.assertEqual(self.status(), (10, 50, False))

    def fire(self, seconds):
        """The trigger held for a while (the rifle fires at 0, 0.5, 1 s ...),
        then let go; returns once the server has the release."""
        seen = self.server.mark()
        harness.xdotool(self.display, "mousedown", "1")
        time.sleep(seconds)  # an input of that length
        harness.xdotool(self.display, "mouseup", "1")
        self.server.wait_for(r"player %d sent PacketWeaponInput player_id=\d+ buttons=1" % self.player, start=seen)
        self.server.wait_for(r"player %d sent PacketWeaponInput player_id=\d+ buttons=0" % self.player, start=seen)

    def assert_nothing_refused(self):
        log = "\n".join(self.server.lines())
        for refusal in ("sent back", "without a shot", "too many packets", "refused"):
            self.assertNotIn(refusal, log)
        self.assertTrue(self.client.running())

    def test_walking_sprinting_and_shooting_pass_the_rules(self):
        self.join()
        # Walking until the server has a position on the way, then sprinting
        # until it has two more (they go out at most once a second): every
        # reported position is accepted.
        seen = self.server.mark()
        report = harness.POSITION_REPORT % self.player
        harness.hold_key_until(self.display, self.window, "w",
                               lambda: self.server.wait_count(report, 1, 10, seen))
        harness.xdotool(self.display, "keydown", "shift")
        try:
            harness.hold_key_until(self.display, self.window, "w",
                                   lambda: self.server.wait_count(report, 3, 10, seen))
        finally:
            harness.xdotool(self.display, "keyup", "shift")
        # The trigger held for a second at nobody: the server counts the
        # rounds that claims prove, none for players and two for each block
        # the rifle's three shots broke, and refuses nothing.
        self.shot("1-full")
        seen = self.server.mark()
        self.fire(1.1)
        magazine, reserve, reloading = self.status()
        broken = len([l for l in self.server.lines()[seen:] if re.search(r"sent PacketBlockEdit \S+ action=1 ", l)])
        self.assertEqual((magazine, reserve, reloading), (10 - 2 * broken, 50, False))
        self.assertTrue(any("sent PacketWeaponInput player_id=0 buttons=1" in l for l in self.server.lines()))
        self.shot("2-fired")
        self.assert_nothing_refused()

    def test_a_reload_takes_its_time_and_comes_from_the_reserve(self):
        self.join()
        self.fire(1.1)
        seen = self.server.mark()
        harness.send_keys(self.display, self.window, "r")
        self.server.wait_for(r"player %d sent PacketWeaponReload" % self.player, start=seen)
        # The client's own count (its misses included) is the one reloaded.
        magazine, reserve, reloading = self.status()
        self.assertTrue(reloading, "nothing refilled at once")
        refilled = (10, reserve - (10 - magazine), False)
        harness.wait_until(lambda: self.status() == refilled, 10, "the magazine refilled from the reserve")
        self.shot("3-reloaded")
        self.assert_nothing_refused()
