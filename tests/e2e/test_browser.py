"""The server browser and the settings and controls screens as a player
uses them: the list from a web server on loopback (python3 -m http.server
serving the list file our server writes), its pings, scrolling, a click
that joins, a map file opened without a server, settings applied to the
window and config.ini, and a key rebound on the controls screen.
Screenshots go to build/tests/browser-shots/."""

import os
import re
import subprocess
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "browser-shots")
MAP = os.path.join(harness.RUN_DIR, "maps", "default.vxl")

# Where the browser and its sister screens put things at 800 x 600 (y from
# the top): the tabs follow each title, the list fills from the top.
TAB_SETTINGS = (376, 87)      # on the server list
TAB_CONTROLS = (481, 87)      # on the server list
TAB_SERVER_LIST = (335, 87)   # on the settings and controls screens
FIRST_ROW = (300, 178)        # the first row of the list
JUMP_FIELD = (300, 265)       # the fifth binding on the controls screen


def web_server(directory):
    """python3 -m http.server on 127.0.0.1 and a free port; (process, port)."""
    proc = harness.popen(["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                         cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    match = re.search(r" port (\d+)", line)
    if not match:
        proc.kill()
        raise harness.HarnessError("http.server did not report its port: %r" % line)
    return proc, int(match.group(1))


def bright(image, x, y, width, height, level=200):
    """The set of pixels in the box whose every channel is at least `level`."""
    part = image.crop(x, y, width, height)
    data = part.rgba
    return frozenset(i for i in range(0, len(data), 4)
                     if data[i] >= level and data[i + 1] >= level and data[i + 2] >= level)


def texts(image, level=200):
    """The pixels of texts in any colour (white, yellow, red): a channel at
    least `level`; the menus' drifting background stays dim."""
    data = image.rgba
    return frozenset(i for i in range(0, len(data), 4) if max(data[i], data[i + 1], data[i + 2]) >= level)


def red(part):
    return count_colour(part, 0, 0, part.width, part.height, lambda r, g, b: r > 200 and g < 80 and b < 80)


TITLE = (90, 60, 260, 45)  # the menu screens' title (36 px high from 65 down), top left
# The Jump field: a red "?" while it waits for a key.
JUMP_FIELD_BOX = (JUMP_FIELD[0] - 38, JUMP_FIELD[1] - 14, 76, 28)


def same_text(a, b):
    """Two masks of bright pixels that differ at most in a few anti-aliased
    edge pixels (the drifting background shows through them)."""
    return len(a ^ b) <= 0.02 * max(1, len(a | b))


def count_colour(image, x, y, width, height, test):
    part = image.crop(x, y, width, height)
    data = part.rgba
    return sum(1 for i in range(0, len(data), 4) if test(data[i], data[i + 1], data[i + 2]))


class BrowserTest(harness.DisplayTest):
    """Helpers of the browser tests: a web server, the client, shots, the pointer."""

    def web(self, run_dir, files=None):
        for name, text in (files or {}).items():
            with open(run_dir.file(name), "w") as f:
                f.write(text)
        proc, port = web_server(run_dir.path)
        self.addCleanup(lambda: (proc.kill(), proc.wait(), proc.stdout.close()))
        return "http://127.0.0.1:%d" % port

    def client(self, run_dir, args=()):
        client = harness.start_client(self.display, run_dir, args)
        self.addCleanup(client.stop)
        window = harness.find_window(self.display, pid=client.pid)
        harness.focus(self.display, window)
        return client, window

    def shot(self, window, name):
        """The window as the player sees it now."""
        os.makedirs(SHOTS, exist_ok=True)
        return harness.capture(self.display, os.path.join(SHOTS, name), window)

    def wait_shot(self, window, name, check, what, timeout=10.0):
        return harness.wait_image(lambda: self.shot(window, name), check, timeout, what)

    def point(self, window, x, y, button=None):
        """Moves the pointer to (x, y) in the window and clicks there."""
        harness.xdotool(self.display, "mousemove", "--window", window, x, y)
        if button:
            harness.xdotool(self.display, "click", button)

    def click_for(self, window, at, box, what, shown=None):
        """Clicks at `at` (x, y) and waits until the box (x, y, width, height)
        shows the click's effect: shown(part) if given, else texts drawn
        there that differ from before, so that the next step starts from the
        screen the click led to."""
        before = texts(self.shot(window, "before-click.png").crop(*box))
        self.point(window, *at, button=1)
        check = shown or (lambda part: len(texts(part) ^ before) > 10)
        return self.wait_shot(window, "after-click.png", lambda image: check(image.crop(*box)), what)

    def tab(self, window, at, what):
        """A tab of the menu's header: the screen's title changes."""
        return self.click_for(window, at, TITLE, what)

    def wheel(self, window, button, times):
        for _ in range(times):
            harness.xdotool(self.display, "click", button)

    def wait_config(self, run_dir, line, what):
        def written():
            with open(run_dir.file("config.ini"), newline="") as f:
                return line in f.read()
        harness.wait_until(written, 10, what)


class Browser(BrowserTest):
    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_lists_the_local_server_with_its_ping_and_a_click_joins(self):
        run_dir = self.run_dir()
        server, port = harness.start_server(run_dir, args=["--serverlist", run_dir.file("serverlist.json"),
                                                           "--bots", "2", "--name", "Loopback arena"])
        self.addCleanup(server.stop)
        base = self.web(run_dir, {"version.txt": "v0.1.3"})
        run_dir.write_config(client={"master_list_url": base + "/serverlist.json",
                                     "version_check_url": base + "/version.txt"})
        client, window = self.client(run_dir)
        client.wait_for(r"Server list: 1 servers, 2 players", 15)
        client.wait_for(r"Ping thread stopped", 15)
        # One row, at the top of the list: its ping in green (below 110 ms)
        # and the row's texts in white (2 of 32 players); nothing lower down.
        image = self.wait_shot(window, "list.png", lambda image: count_colour(
            image, 660, 168, 40, 20, lambda r, g, b: g > 200 and r < 80 and b < 80) > 10 and
            len(bright(image, 170, 168, 200, 20)) > 30, "the row with its ping in green")
        self.assertEqual(len(bright(image, 100, 200, 600, 340)), 0)
        self.assertIn("current game version: v0.1.3", client.output())
        self.assertNotIn("Connecting", client.output())
        # The row spans 168..188 pixels from the top: a click there joins.
        self.point(window, *FIRST_ROW, button=1)
        client.wait_for(r"Connecting to 127\.0\.0\.1 at port %d" % port, 10)
        server.wait_for(r"player \d+ connected from 127\.0\.0\.1", 10)
        client.wait_for(r"map data was \d+ bytes|cached", 20)
        self.shot(window, "joined.png")

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_jump_rebound_to_j_jumps_in_a_match_and_leaving_fetches_again(self):
        run_dir = self.run_dir(controls={"jump": "32", "move_forward": "87"})
        server, port = harness.start_server(run_dir, args=["--serverlist", run_dir.file("serverlist.json"),
                                                           "--verbose"])
        self.addCleanup(server.stop)
        base = self.web(run_dir)
        run_dir.write_config(client={"master_list_url": base + "/serverlist.json"},
                             controls={"jump": "32", "move_forward": "87"})
        client, window = self.client(run_dir)
        client.wait_for(r"Server list: 1 servers", 15)
        # Controls tab, the Jump field, J; then back to the list, which fetches again.
        self.tab(window, TAB_CONTROLS, "the controls screen")
        self.click_for(window, JUMP_FIELD, JUMP_FIELD_BOX, "the Jump field waiting for a key",
                       lambda part: red(part) > 10)
        harness.send_keys(self.display, window, "j")
        self.wait_config(run_dir, "jump                           = 74\r\n", "J bound to jump in config.ini")
        self.tab(window, TAB_SERVER_LIST, "the server list")
        client.wait_count(r"Server list: 1 servers", 2, 15)
        self.point(window, *FIRST_ROW, button=1)
        client.wait_for(r"Connecting to 127\.0\.0\.1 at port %d" % port, 10)
        server.wait_for(r"player \d+ connected from 127\.0\.0\.1", 10)
        # The team menu: first team; the weapon menu: the second weapon.
        player = harness.join(self.display, window, client, server, "1", "2")
        seen = server.mark()
        keys = harness.hold_key_until(self.display, window, "j", lambda: server.wait_for(
            r"player %d sent PacketInputData player_id=\d+ keys=(\d+)" % player, 10, start=seen))
        self.assertTrue(int(keys.group(1)) & 16, keys.group(0))  # the jump bit
        self.shot(window, "jumped.png")
        # Escape and Y leave the match; the browser fetches the list again.
        seen = server.mark()
        harness.send_keys(self.display, window, "Escape", "y")
        server.wait_for(r"player \d+ \(e2e\) disconnected", 10, start=seen)
        client.wait_count(r"Server list: 1 servers", 3, 15)
        self.shot(window, "back-in-the-list.png")

    @unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
    def test_a_click_on_a_tab_after_leaving_a_match_opens_the_tab(self):
        run_dir = self.run_dir()
        server, port = harness.start_server(run_dir, args=["--serverlist", run_dir.file("serverlist.json")])
        self.addCleanup(server.stop)
        base = self.web(run_dir)
        run_dir.write_config(client={"master_list_url": base + "/serverlist.json"})
        client, window = self.client(run_dir)
        client.wait_for(r"Server list: 1 servers", 15)
        self.point(window, *FIRST_ROW, button=1)
        client.wait_for(r"map data was \d+ bytes", 20)
        server.wait_for(r"player \d+ has the map", 10)
        # Leaving puts the pointer back where it was: over the row.
        seen = server.mark()
        harness.send_keys(self.display, window, "Escape", "y")
        server.wait_for(r"player \d+ \(\) disconnected", 10, start=seen)  # left before joining a team
        client.wait_count(r"Server list: 1 servers", 2, 15)
        self.wait_shot(window, "back-over-the-row.png", lambda i: len(bright(i, 170, 168, 200, 20)) > 30,
                       "the list again")
        seen = client.mark()
        # A quick move and click, in one go: the press is tested where it happened.
        harness.xdotool(self.display, "mousemove", "--window", window, *TAB_SETTINGS, "click", "1")
        # The settings title ends before x = 260; "Server list" reaches past it.
        self.wait_shot(window, "settings-after-a-match.png", lambda image: count_colour(
            image, 260, 65, 40, 36, lambda r, g, b: r > 200 and g > 200 and b < 80) == 0, "the settings screen")
        self.assertFalse(client.matches("Connecting", seen), "no join")

    def test_escape_asks_and_y_quits(self):
        run_dir = self.run_dir()
        client, window = self.client(run_dir)
        client.wait_for(r"Version: ")
        field = (108, 120, 360, 20)  # the typed text in the address field
        middle = (100, 250, 600, 60)  # "EXIT GAME? Y/N" over the middle of 800 x 600

        def question(image):
            return count_colour(image, *middle, lambda r, g, b: r > 200 and g < 60 and b < 60)

        # The empty field as drawn, then the letters drawn into it (the
        # field changed, then stood still).
        empty = harness.wait_steady(lambda: bright(self.shot(window, "empty.png"), *field), what="the empty field")
        harness.type_text(self.display, window, "abc")
        self.wait_shot(window, "typed.png", lambda i: not same_text(bright(i, *field), empty), "the typed text")
        typed = harness.wait_steady(lambda: bright(self.shot(window, "typed.png"), *field),
                                    what="the typed text drawn")
        harness.send_keys(self.display, window, "Escape")
        self.wait_shot(window, "quit-question.png", lambda i: question(i) > 300, "EXIT GAME? Y/N")
        harness.send_keys(self.display, window, "n")
        image = self.wait_shot(window, "quit-question-no.png", lambda i: question(i) == 0, "the question gone")
        self.assertTrue(same_text(bright(image, *field), typed), "the answer is not typed into the field")
        harness.send_keys(self.display, window, "Escape")
        self.wait_shot(window, "quit-question-again.png", lambda i: question(i) > 300, "EXIT GAME? Y/N again")
        harness.send_keys(self.display, window, "y")
        self.assertEqual(client.wait(15), 0, client.output())

    def test_a_newer_version_shows_the_notice_until_a_click(self):
        run_dir = self.run_dir()
        base = self.web(run_dir, {"serverlist.json": "[]", "version.txt": "v0.2.0\n"})
        run_dir.write_config(client={"master_list_url": base + "/serverlist.json",
                                     "version_check_url": base + "/version.txt"})
        client, window = self.client(run_dir)
        client.wait_for(r"newest game version: v0\.2\.0\?", 15)
        client.wait_for(r"Server list: 0 servers, 0 players", 15)
        self.point(window, 790, 590)
        notice = (225, 200, 350, 200)  # 350 x 200 in the middle of 800 x 600

        def yellow(image):
            return count_colour(image, *notice, lambda r, g, b: r > 200 and g > 200 and b < 80)

        self.wait_shot(window, "update-notice.png", lambda i: yellow(i) > 100, "NEW CLIENT VERSION AVAILABLE!")
        self.point(window, 790, 590, button=1)  # anywhere: hides it (no download page is set)
        self.wait_shot(window, "update-notice-gone.png", lambda i: yellow(i) == 0, "the notice gone")
        self.assertTrue(client.running())

    def test_wheel_and_keys_scroll_within_the_limits(self):
        rows = ",".join('{"name":"server %02d","players_current":5,"players_max":32,"map":"m","game_mode":"ctf",'
                        '"identifier":"","country":"DE"}' % i for i in range(25))
        run_dir = self.run_dir()
        base = self.web(run_dir, {"serverlist.json": "[" + rows + "]"})
        run_dir.write_config(client={"master_list_url": base + "/serverlist.json"})
        client, window = self.client(run_dir)
        client.wait_for(r"Server list: 25 servers, 125 players", 15)
        self.point(window, 790, 10)  # off the rows: no hover
        names = (175, 150, 260, 400)  # the name column over the whole list area

        def thumb_row(image):
            column = [image.pixel(85, y) for y in range(100, 560)]
            whites = [i + 100 for i, p in enumerate(column) if min(p[:3]) > 240]
            return whites[0] if whites else None

        def scrolled_to(row, what):
            """The bright pixels of the names, in the frame that shows the
            bar's thumb at the row."""
            image = self.wait_shot(window, "scroll.png", lambda i: thumb_row(i) == row, what)
            return bright(image, *names)

        # 450 from the bottom: the top of the bar.
        first = scrolled_to(150, "the thumb at the top of the bar")
        # Forward at offset 0 stays there: three clicks of the wheel (20 each
        # of 120) then end half way down, not further up or down.
        harness.send_keys(self.display, window, "w")
        self.wheel(window, 5, 3)
        half = scrolled_to(340, "the thumb half way")
        self.assertFalse(same_text(half, first))
        self.wheel(window, 5, 10)  # far past the end
        scrolled_to(530, "the thumb at the end (70 from the bottom)")
        self.shot(window, "scrolled-to-end.png")
        # Further down at the end stays there: three up then end half way again.
        harness.send_keys(self.display, window, "s", "Down")
        harness.send_keys(self.display, window, "Up", "Up", "Up")
        again = scrolled_to(340, "the thumb half way again")
        self.assertTrue(same_text(again, half))


if __name__ == "__main__":
    unittest.main()
