"""An admin moderates from the real client's chat: a wrong password and
the right one typed into the chat line, the answers shown in the chat,
nothing of either in the server's log; then /next moves the server's map
rotation on and the client downloads the next map."""

import os
import re
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "moderation-shots")
PASSWORD = "e2e-Secret-42"


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Moderation(harness.DisplayTest):
    def command(self, window, text):
        """T opens the chat line; the text, then Enter sends it."""
        harness.send_keys(self.display, window, "t")
        harness.type_text(self.display, window, text)
        harness.send_keys(self.display, window, "Return")

    def test_admin_logs_in_and_moves_the_rotation_on(self):
        run_dir = self.run_dir()
        config = run_dir.file("server.ini")
        with open(config, "w") as f:
            f.write("[server]\nadmin-password = %s\nbans = %s\n[maps]\nhills = seed 3 ctf\ndunes = seed 5 tc\n"
                    % (PASSWORD, run_dir.file("bans.txt")))
        os.chmod(config, 0o600)
        server, port = harness.start_server(run_dir, args=["--config", config, "--verbose"])
        self.addCleanup(server.stop)
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(client.stop)
        client.wait_for(r"map data was \d+ bytes", 30)
        window = harness.find_window(self.display, pid=client.pid)
        geometry = harness.window_geometry(self.display, window)
        harness.join_blue_with_rifle(self.display, window, geometry, server, SHOTS)

        self.command(window, "/login wrong-guess-1")
        client.wait_for(r"INFO  src/main:\d+: Wrong password$", 10)
        before = self.chat_red(harness.wait_window_shot(
            self.display, os.path.join(SHOTS, "wrong-password.png"), geometry, lambda i: self.chat_red(i) > 100))
        self.command(window, "/login " + PASSWORD)
        client.wait_for(r"Logged in as admin \(/help lists the commands\)$", 10)
        server.wait_for(r'player \d+ \(e2e\) from 127\.0\.0\.1 logged in as admin')
        # The answers in the chat, red, at the lower left: one more line.
        image = harness.wait_window_shot(self.display, os.path.join(SHOTS, "logged-in.png"), geometry,
                                         lambda i: self.chat_red(i) > before + 150)
        self.assertGreater(self.chat_red(image), before + 150, "the answer to the login in the chat")
        for secret in (PASSWORD, "wrong-guess-1"):
            self.assertNotIn(secret, server.output())
            self.assertNotIn(secret, client.output())

        seen = len(client.lines())
        self.command(window, "/next")
        client.wait_for(r"map name: seed 5$", 15, start=seen)
        client.wait_for(r"map data was \d+ bytes", 30, start=seen)
        server.wait_for(r'rotation: map 2 of 2, "dunes"')
        harness.join_blue_with_rifle(self.display, window, geometry, server, SHOTS)
        self.assertEqual(client.stop(), 0, client.output())

    @staticmethod
    def chat_red(image):
        """Red chat text in the lower left quarter of the window."""
        return image.crop(0, image.height // 2, image.width // 2, image.height // 2).colour_count((255, 0, 0), 40)


if __name__ == "__main__":
    unittest.main()
