"""The client with the generated asset set: it starts without a missing-file
or texture warning, survives a missing image, and shows the server's bots
as soldiers in the world.

For the bots to come into the overview camera (straight down from 79 above
the map centre), the server runs territory control on a flat map: every bot
heads for the neutral territory at the middle, and the territories either
side of it are drawn as team-coloured command posts. Ground and fog share
one grey, so anything else on screen is a model."""

import os
import re
import unittest

import harness

GREY = (128, 128, 128)
SHOTS = os.path.join(harness.BUILD_DIR, "tests", "models-shots")


def not_grey(image, tolerance=24):
    """(x, y) of every pixel that is neither ground nor fog."""
    out = []
    data = image.rgba
    for i in range(0, len(data), 4):
        if max(abs(data[i] - GREY[0]), abs(data[i + 1] - GREY[1]), abs(data[i + 2] - GREY[2])) > tolerance:
            n = i // 4
            out.append((n % image.width, n // image.width))
    return out


class Models(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(SHOTS, exist_ok=True)

    def test_starts_with_the_whole_asset_set(self):
        run_dir = self.run_dir()
        client = harness.start_client(self.display, run_dir)
        self.addCleanup(client.stop)
        harness.find_window(self.display, pid=client.pid)
        # Fonts are baked at the first frame that draws text: everything else
        # is loaded by then.
        client.wait_for(r"INFO .*font texsize", 10)
        self.assertTrue(client.running(), client.output())
        output = client.output()
        self.assertNotRegex(output, r"Could not load texture|not a KV6 model|the model stays empty|failed to open")
        self.assertEqual(client.stop(), 0, output)

    def test_missing_image_is_one_warning(self):
        # A run directory whose png/ui lacks wait.png: one warning, and the program goes on.
        run_dir = self.run_dir()
        os.unlink(run_dir.file("png"))
        os.mkdir(run_dir.file("png"))
        source = os.path.join(harness.RUN_DIR, "png")
        for name in os.listdir(source):
            if name != "ui":
                os.symlink(os.path.join(source, name), run_dir.file("png", name))
        os.mkdir(run_dir.file("png", "ui"))
        for name in os.listdir(os.path.join(source, "ui")):
            if name != "wait.png":
                os.symlink(os.path.join(source, "ui", name), run_dir.file("png", "ui", name))
        client = harness.start_client(self.display, run_dir)
        self.addCleanup(client.stop)
        client.wait_for(r"WARN .*Could not load texture \(78\): failed to open file for reading", 10)
        harness.find_window(self.display, pid=client.pid)
        client.wait_for(r"INFO .*font texsize", 10)
        self.assertTrue(client.running(), client.output())
        self.assertEqual(len(re.findall(r"Could not load texture", client.output())), 1, client.output())
        self.assertEqual(client.stop(), 0)

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_bots_show_in_the_world(self):
        run_dir = self.run_dir()
        harness.flat_map(run_dir.file("flat.vxl"), 62, (GREY,))
        server, port = harness.start_server(run_dir, args=["--map", run_dir.file("flat.vxl"), "--mode", "tc",
                                                             "--bots", "4"])
        self.addCleanup(server.stop)
        harness.console(server, "fog %d %d %d" % GREY)
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(client.stop)
        client.wait_for(r"Connection to zorv://127\.0\.0\.1:%d successful" % port, 20)
        client.wait_for(r"map data was \d+ bytes", 30)
        window = harness.find_window(self.display, pid=client.pid)

        # The command posts stand still; the bots walk in toward the middle.
        # Pixels that are not ground and differ from the shot before belong
        # to moving models; their hues tell the teams apart.
        seen = {"previous": None, "blue": 0, "green": 0, "shot": 0, "models": set()}

        def walked_in():
            path = os.path.join(SHOTS, "bots-%02d.png" % (seen["shot"] % 100))
            image = harness.capture(self.display, path, window)
            models = set(not_grey(image))
            if seen["previous"] is not None:
                for x, y in models - seen["previous"]:
                    r, g, b, _ = image.pixel(x, y)
                    seen["blue"] += b > r + 30 and b > g + 10
                    seen["green"] += g > b + 30 and g > r + 10
            seen["previous"] = seen["models"] = models
            seen["shot"] += 1
            return seen["blue"] >= 40 and seen["green"] >= 40
        harness.wait_until(walked_in, 120, "soldiers of both teams walking in the overview", interval=0.4)
        harness.screenshot(self.display, os.path.join(SHOTS, "bots.png"))
        models = seen["models"]
        self.assertGreater(len(models), 300, "command posts and soldiers on the grey ground")
        self.assertNotRegex(client.output(), r"Could not load texture|the model stays empty")
        self.assertTrue(client.running(), client.output())


if __name__ == "__main__":
    unittest.main()
