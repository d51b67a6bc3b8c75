"""The server's rules against the real client, played as a player would:
walking and sprinting are never sent back, a held trigger is refused
nothing and spends only the rounds of what it broke, and a reload takes
its time and comes from the reserve (skipped while the client sends no
reloads).
Checked in the server's status and log; screenshots of the HUD's ammunition
before and after go to build/tests/server-rules-shots/."""

import os
import re
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "server-rules-shots")


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class ServerRules(harness.DisplayTest):
    def status(self):
        """Magazine, reserve and reloading flag of the human player."""
        seen = len(self.server.lines())
        self.server.send("status")
        self.server.wait_for(r"console: status", start=seen)
        time.sleep(0.2)
        for line in self.server.lines()[seen:]:
            m = re.search(r" human .* ammo (\d+)/(\d+)( reloading)? at ", line)
            if m:
                return int(m.group(1)), int(m.group(2)), bool(m.group(3))
        self.fail("no human player in the status:\n" + "\n".join(self.server.lines()[seen:]))

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        harness.screenshot(self.display, os.path.join(SHOTS, name + ".png"), self.window)

    def join(self):
        """A client in the match with the rifle, on the server's --verbose log."""
        run_dir = self.run_dir()
        self.server, port = harness.start_server(run_dir, args=["--verbose"])
        self.addCleanup(self.server.stop)
        self.client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(self.client.stop)
        self.client.wait_for(r"map data was \d+ bytes", 30)
        self.window = harness.find_window(self.display, pid=self.client.pid)
        time.sleep(0.5)
        harness.send_keys(self.display, self.window, "1")
        time.sleep(0.3)
        harness.send_keys(self.display, self.window, "1")  # the rifle
        self.server.wait_for(r'joins as "\S+", team Blue, weapon 0', 10)
        time.sleep(1.5)  # spawned, on the ground, the gun raised
        self.assertEqual(self.status(), (10, 50, False))

    def fire(self, seconds):
        """The trigger held: the rifle fires at 0, 0.5, 1 s ..."""
        harness.focus(self.display, self.window)
        harness.xdotool(self.display, "mousedown", "1")
        time.sleep(seconds)
        harness.xdotool(self.display, "mouseup", "1")
        time.sleep(0.3)

    def assert_nothing_refused(self):
        log = "\n".join(self.server.lines())
        for refusal in ("sent back", "without a shot", "too many packets", "refused"):
            self.assertNotIn(refusal, log)
        self.assertTrue(self.client.running())

    def test_walking_sprinting_and_shooting_pass_the_rules(self):
        self.join()
        # Walking, then sprinting: every reported position is accepted.
        harness.hold_key(self.display, self.window, "w", 1.5)
        harness.focus(self.display, self.window)
        harness.xdotool(self.display, "keydown", "shift", "w")
        time.sleep(2.5)
        harness.xdotool(self.display, "keyup", "w", "shift")
        time.sleep(1.2)
        self.assertGreaterEqual(len([l for l in self.server.lines() if "sent PacketPositionData" in l]), 3)
        # The trigger held for a second at nobody: the server counts the
        # rounds that claims prove, none for players and two for each block
        # the rifle's three shots broke, and refuses nothing.
        self.shot("1-full")
        seen = len(self.server.lines())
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
        harness.send_keys(self.display, self.window, "r")
        time.sleep(0.5)
        if not any("sent PacketWeaponReload" in l for l in self.server.lines()):
            self.skipTest("this client does not send reloads yet")
        # The client's own count (its misses included) is the one reloaded.
        magazine, reserve, reloading = self.status()
        self.assertTrue(reloading, "nothing refilled at once")
        time.sleep(2.5)
        self.assertEqual(self.status(), (10, reserve - (10 - magazine), False))
        self.shot("3-reloaded")
        self.assert_nothing_refused()
