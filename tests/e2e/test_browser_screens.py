"""The settings and controls screens and a map file opened from the server
browser, as a player uses them: settings applied to the window and
config.ini, a key rebound on the controls screen, a map typed into the
address field. Screenshots go to build/tests/browser-shots/."""

import os
import time
import unittest

import harness
from test_browser import JUMP_FIELD, MAP, TAB_CONTROLS, TAB_SERVER_LIST, TAB_SETTINGS, BrowserTest


class BrowserScreens(BrowserTest):
    def test_a_map_file_typed_and_entered_opens_without_a_server(self):
        if not os.path.exists(MAP):
            self.skipTest("no generated map")
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        harness.type_text(self.display, window, MAP)
        time.sleep(0.3)
        self.shot(window, "typed-map.png")
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Opened map .*default\.vxl without a server", 10)
        time.sleep(1.5)
        image = self.shot(window, "offline-map.png")
        # The world is drawn: the menu's dark panel is gone from the centre.
        centre = image.crop(300, 250, 200, 100)
        self.assertGreater(sum(centre.rgba[0::4]) / (200 * 100), 40)

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_an_address_typed_and_entered_joins(self):
        run_dir = self.run_dir()
        server, port = harness.start_server(run_dir)
        self.addCleanup(server.stop)
        client, window = self.client(run_dir)
        harness.type_text(self.display, window, "zorv://127.0.0.1:%d" % port)
        time.sleep(0.3)
        self.shot(window, "typed-address.png")
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Connecting to 127\.0\.0\.1 at port %d" % port, 10)
        server.wait_for(r"player \d+ connected from 127\.0\.0\.1", 10)

    def test_settings_change_volume_and_size_and_apply_writes_them(self):
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        self.point(window, *TAB_SETTINGS, button=1)
        time.sleep(0.3)
        self.shot(window, "settings.png")
        # The rows under the name: two columns of eight, 40 apart from 370 up.
        self.point(window, 280, 600 - 370, button=1)  # Volume: left arrow, 10 -> 9
        self.point(window, 370, 600 - 330, button=1)  # Game width: right arrow, 800 -> 854
        self.point(window, 370, 600 - 290, button=1)  # Game height: right arrow, 600 -> 720
        self.shot(window, "settings-changed.png")
        with open(run_dir.file("config.ini"), newline="") as f:
            self.assertIn("vol                            = 10\r\n", f.read())  # nothing applied yet
        self.point(window, 274, 600 - 55, button=1)  # Apply
        deadline = time.monotonic() + 10
        while harness.window_geometry(self.display, window)[2:] != (854, 720):
            if time.monotonic() > deadline:
                self.fail("window is %r" % (harness.window_geometry(self.display, window),))
            time.sleep(0.1)
        with open(run_dir.file("config.ini"), newline="") as f:
            written = f.read()
        self.assertIn("vol                            = 9\r\n", written)
        self.assertIn("xres                           = 854\r\n", written)
        self.assertIn("yres                           = 720\r\n", written)
        time.sleep(0.5)
        self.shot(window, "settings-applied.png")

    def test_ambient_occlusion_off_is_written_and_the_next_map_drawn_without(self):
        if not os.path.exists(MAP):
            self.skipTest("no generated map")
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        with open(run_dir.file("config.ini"), newline="") as f:
            self.assertIn("ambient_occlusion              = 1\r\n", f.read())
        self.point(window, *TAB_SETTINGS, button=1)
        self.point(window, 635, 600 - 130, button=1)  # the box of the second column's eighth row
        self.shot(window, "settings-occlusion-off.png")
        self.point(window, 274, 600 - 55, button=1)  # Apply
        deadline = time.monotonic() + 10
        while True:
            with open(run_dir.file("config.ini"), newline="") as f:
                if "ambient_occlusion              = 0\r\n" in f.read():
                    break
            if time.monotonic() > deadline:
                self.fail("config.ini keeps ambient_occlusion on")
            time.sleep(0.1)
        # Back in the list, the map opened: meshed with flat faces.
        self.point(window, *TAB_SERVER_LIST, button=1)
        harness.type_text(self.display, window, MAP)
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Opened map .*default\.vxl without a server", 10)
        client.wait_for(r"World meshed \d+ ms after the map was installed", 10)
        self.shot(window, "offline-map-occlusion-off.png")

    def test_controls_rebind_jump_to_j(self):
        run_dir = self.run_dir(controls={"jump": "32", "move_forward": "87"})
        client, window = self.client(run_dir)
        self.point(window, *TAB_CONTROLS, button=1)
        # Jump is the fifth shown binding: column 0, row 4; its field spans
        # 322..348 pixels from the bottom and x 240..390.
        self.point(window, *JUMP_FIELD, button=1)
        self.shot(window, "controls-waiting.png")
        harness.send_keys(self.display, window, "j")
        time.sleep(0.3)
        self.shot(window, "controls-rebound.png")
        with open(run_dir.file("config.ini"), newline="") as f:
            self.assertIn("jump                           = 74\r\n", f.read())


if __name__ == "__main__":
    unittest.main()
