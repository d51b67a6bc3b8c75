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
import time
import unittest

import harness

GREY = (128, 128, 128)
SHOTS = os.path.join(harness.BUILD_DIR, "tests", "models-shots")


def flat_map(path, top_z=62):
    """A VXL map of 512 x 512 columns, each solid from protocol depth top_z
    down, the top voxel grey."""
    column = bytes([0, top_z, top_z, 0, GREY[2], GREY[1], GREY[0], 0x7F])
    with open(path, "wb") as f:
        f.write(column * (512 * 512))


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
        client.wait_for(r"INFO .*font|Game started", 10)
        time.sleep(1.0)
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
        time.sleep(0.5)
        self.assertTrue(client.running(), client.output())
        self.assertEqual(len(re.findall(r"Could not load texture", client.output())), 1, client.output())
        self.assertEqual(client.stop(), 0)

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_bots_show_in_the_world(self):
        run_dir = self.run_dir()
        flat_map(run_dir.file("flat.vxl"))
        server, port = harness.start_server(run_dir, args=["--map", run_dir.file("flat.vxl"), "--mode", "tc",
                                                             "--bots", "4"])
        self.addCleanup(server.stop)
        server.send("fog %d %d %d" % GREY)
        server.wait_for(r"console: fog")
        client = harness.start_client(self.display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        self.addCleanup(client.stop)
        client.wait_for(r"Connection to zorv://127\.0\.0\.1:%d successful" % port, 20)
        client.wait_for(r"map data was \d+ bytes", 30)
        window = harness.find_window(self.display, pid=client.pid)
        geometry = harness.window_geometry(self.display, window)

        # The command posts stand still; the bots walk in toward the middle.
        # Pixels that are not ground and differ from the shot before belong
        # to moving models; their hues tell the teams apart.
        previous, moving_blue, moving_green, shot = None, 0, 0, 0
        models = set()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and (moving_blue < 40 or moving_green < 40):
            path = os.path.join(SHOTS, "bots-%02d.png" % (shot % 100))
            image = harness.read_png(harness.screenshot(self.display, path)).crop(*geometry)
            models = set(not_grey(image))
            if previous is not None:
                for x, y in models - previous:
                    r, g, b, _ = image.pixel(x, y)
                    moving_blue += b > r + 30 and b > g + 10
                    moving_green += g > b + 30 and g > r + 10
            previous = models
            shot += 1
            time.sleep(0.4)
        harness.screenshot(self.display, os.path.join(SHOTS, "bots.png"))
        self.assertGreater(len(models), 300, "command posts and soldiers on the grey ground")
        self.assertGreaterEqual(moving_blue, 40, "first-team soldiers walking in the overview")
        self.assertGreaterEqual(moving_green, 40, "second-team soldiers walking in the overview")
        self.assertNotRegex(client.output(), r"Could not load texture|the model stays empty")
        self.assertTrue(client.running(), client.output())


if __name__ == "__main__":
    unittest.main()
