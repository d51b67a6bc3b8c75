"""The settings and controls screens and a map file opened from the server
browser, as a player uses them: settings applied to the window and
config.ini, a key rebound on the controls screen, a map typed into the
address field. Screenshots go to build/tests/browser-shots/."""

import os
import unittest

import harness
from test_browser import (JUMP_FIELD, JUMP_FIELD_BOX, MAP, TAB_CONTROLS, TAB_SERVER_LIST, TAB_SETTINGS, BrowserTest,
                          red)


class BrowserScreens(BrowserTest):
    def test_a_map_file_typed_and_entered_opens_without_a_server(self):
        if not os.path.exists(MAP):
            self.skipTest("no generated map")
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        harness.type_text(self.display, window, MAP)
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Opened map .*default\.vxl without a server", 10)

        # The world is drawn: the menu's dark panel is gone from the centre.
        def world(image):
            centre = image.crop(300, 250, 200, 100)
            return sum(centre.rgba[0::4]) / (200 * 100) > 40
        self.wait_shot(window, "offline-map.png", world, "the world in the window's centre")

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_an_address_typed_and_entered_joins(self):
        run_dir = self.run_dir()
        server, port = harness.start_server(run_dir)
        self.addCleanup(server.stop)
        client, window = self.client(run_dir)
        harness.type_text(self.display, window, "zorv://127.0.0.1:%d" % port)
        self.shot(window, "typed-address.png")
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Connecting to 127\.0\.0\.1 at port %d" % port, 10)
        server.wait_for(r"player \d+ connected from 127\.0\.0\.1", 10)

    def test_settings_change_volume_and_size_and_apply_writes_them(self):
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        self.tab(window, TAB_SETTINGS, "the settings screen")
        # The rows under the name: two columns of eight, 40 apart from 370 up;
        # each arrow's value, between the arrows, changes.
        self.click_for(window, (280, 600 - 370), (290, 600 - 378, 70, 16), "Volume 10 -> 9 (left arrow)")
        self.click_for(window, (370, 600 - 330), (290, 600 - 338, 70, 16), "Game width 800 -> 854 (right arrow)")
        self.click_for(window, (370, 600 - 290), (290, 600 - 298, 70, 16), "Game height 600 -> 720 (right arrow)")
        self.shot(window, "settings-changed.png")
        with open(run_dir.file("config.ini"), newline="") as f:
            self.assertIn("vol                            = 10\r\n", f.read())  # nothing applied yet
        self.point(window, 274, 600 - 55, button=1)  # Apply
        harness.wait_until(lambda: harness.window_geometry(self.display, window)[2:] == (854, 720), 10,
                           "the window at 854 x 720")
        self.wait_config(run_dir, "yres                           = 720\r\n", "the new size in config.ini")
        with open(run_dir.file("config.ini"), newline="") as f:
            written = f.read()
        self.assertIn("vol                            = 9\r\n", written)
        self.assertIn("xres                           = 854\r\n", written)
        self.shot(window, "settings-applied.png")

    def test_ambient_occlusion_off_is_written_and_the_next_map_drawn_without(self):
        if not os.path.exists(MAP):
            self.skipTest("no generated map")
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        with open(run_dir.file("config.ini"), newline="") as f:
            self.assertIn("ambient_occlusion              = 1\r\n", f.read())
        self.tab(window, TAB_SETTINGS, "the settings screen")
        # The box of the second column's eighth row: its tick goes.
        self.click_for(window, (635, 600 - 130), (620, 600 - 142, 30, 24), "the ambient occlusion box cleared")
        self.shot(window, "settings-occlusion-off.png")
        self.point(window, 274, 600 - 55, button=1)  # Apply
        self.wait_config(run_dir, "ambient_occlusion              = 0\r\n", "ambient_occlusion off in config.ini")
        # Back in the list, the map opened: meshed with flat faces.
        self.tab(window, TAB_SERVER_LIST, "the server list")
        harness.type_text(self.display, window, MAP)
        harness.send_keys(self.display, window, "Return")
        client.wait_for(r"Opened map .*default\.vxl without a server", 10)
        client.wait_for(r"World meshed \d+ ms after the map was installed", 10)
        self.shot(window, "offline-map-occlusion-off.png")

    def test_controls_rebind_jump_to_j(self):
        run_dir = self.run_dir(controls={"jump": "32", "move_forward": "87"})
        client, window = self.client(run_dir)
        self.tab(window, TAB_CONTROLS, "the controls screen")
        # Jump is the fifth shown binding.
        self.click_for(window, JUMP_FIELD, JUMP_FIELD_BOX, "the Jump field waiting for a key",
                       lambda part: red(part) > 10)
        self.shot(window, "controls-waiting.png")
        harness.send_keys(self.display, window, "j")
        self.wait_config(run_dir, "jump                           = 74\r\n", "J bound to jump in config.ini")
        self.shot(window, "controls-rebound.png")


if __name__ == "__main__":
    unittest.main()
