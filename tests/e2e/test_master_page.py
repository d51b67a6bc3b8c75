"""The master's web page in a real browser: quarrytide-master on 127.0.0.1
(port 0, read from its log) lists three servers, our game server (its name
holds a script tag) and two hand-made announcers that answer the master's
"HELLOLAN" as a game server does; headless Chromium (Debian's chromium and
chromium-driver through python3-selenium) loads "/", and the test reads the
rows, sorts by players with clicks and checks that the name shows as text.
The page without JavaScript is read over plain HTTP. Screenshots go to
build/tests/master-shots/."""

import html.parser
import json
import os
import socket
import threading
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

import harness
from test_master import MASTER, SHOTS, start_master

EVIL_NAME = '<script>alert("x")</script>&co'


class FakeServer:
    """A UDP port on 127.0.0.1 that answers "HELLOLAN" with a description."""

    def __init__(self, name, players, slots, mode="tc", map_name="handmade"):
        self.description = json.dumps({"name": name, "game_mode": mode, "map": map_name,
                                       "players_current": players, "players_max": slots}).encode()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            try:
                data, sender = self.sock.recvfrom(64)
            except socket.timeout:
                continue
            except OSError:
                return
            if data == b"HELLOLAN":
                self.sock.sendto(self.description, sender)

    def announce(self, url, country=""):
        body = json.loads(self.description)
        body.update({"port": self.port, "country": country})
        request = urllib.request.Request(url + "/announce", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=harness.scaled(5)) as r:
            return r.status

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


class PageRows(html.parser.HTMLParser):
    """The text of every table body cell, row by row."""

    def __init__(self):
        super().__init__()
        self.rows, self.in_body, self.cell = [], False, None

    def handle_starttag(self, tag, attrs):
        if tag == "tbody":
            self.in_body = True
        elif self.in_body and tag == "tr":
            self.rows.append([])
        elif self.in_body and tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body = False
        elif tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def listed_count(url):
    with urllib.request.urlopen(url + "/serverlist.json", timeout=harness.scaled(2)) as r:
        return len(json.loads(r.read()))


@unittest.skipUnless(os.access(MASTER, os.X_OK) and harness.server_available(), "master or server not built")
class MasterPage(harness.TestCase):
    def setUp(self):
        master, self.url = start_master()
        self.addCleanup(master.stop)
        run_dir = self.run_dir()
        server, self.game_port = harness.start_server(
            run_dir, args=["--master", self.url, "--name", EVIL_NAME, "--bots", "3", "--max-players", "12"])
        self.addCleanup(server.stop)
        for name, players, slots, country in (("Quiet corner", 1, 8, "FR"), ("Busy hall", 7, 16, "DE")):
            fake = FakeServer(name, players, slots)
            self.addCleanup(fake.stop)
            self.assertEqual(fake.announce(self.url, country), 202)
        harness.wait_until(lambda: listed_count(self.url) >= 3, 15, "the master listing three servers", interval=0.1)

    def browser(self):
        options = Options()
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1000,700",
                         "--no-first-run", "--disable-dev-shm-usage"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.addCleanup(driver.quit)
        return driver

    def test_page_without_javascript_lists_busiest_first(self):
        with urllib.request.urlopen(self.url + "/", timeout=harness.scaled(5)) as r:
            self.assertEqual(r.headers["Content-Type"], "text/html; charset=utf-8")
            self.assertIn("script-src 'self'", r.headers["Content-Security-Policy"])
            page = r.read().decode("utf-8")
        self.assertNotIn("<script>alert", page)
        parser = PageRows()
        parser.feed(page)
        self.assertEqual([row[0] for row in parser.rows], ["Busy hall", EVIL_NAME, "Quiet corner"])
        self.assertEqual(parser.rows[0][3:], ["7 / 16", "DE"])
        self.assertEqual(parser.rows[1][1:4], ["seed 1", "ctf", "3 / 12"])
        self.assertIn("3 servers, 11 players", page)

    def test_page_in_a_browser_sorts_by_players_and_shows_names_as_text(self):
        driver = self.browser()
        driver.get(self.url + "/")
        self.assertEqual(driver.title, "Quarrytide servers")

        def names():
            return [row.find_element("css selector", "td").text
                    for row in driver.find_elements("css selector", "#servers tbody tr")]

        def players():
            return [int(cell.get_attribute("data-sort"))
                    for cell in driver.find_elements("css selector", "#servers tbody td.players")]

        self.assertEqual(names(), ["Busy hall", EVIL_NAME, "Quiet corner"])
        # The name is text, not markup: no element came of it, only our script ran.
        self.assertEqual(driver.execute_script("return document.scripts.length"), 1)
        link = driver.find_element("link text", EVIL_NAME)
        self.assertEqual(link.get_attribute("href"), "zorv://127.0.0.1:%d" % self.game_port)

        os.makedirs(SHOTS, exist_ok=True)
        driver.save_screenshot(os.path.join(SHOTS, "page.png"))
        head = driver.find_element("xpath", "//th[normalize-space()='Players']/button")
        head.click()
        self.assertEqual(players(), [1, 3, 7])
        self.assertEqual(names(), ["Quiet corner", EVIL_NAME, "Busy hall"])
        driver.save_screenshot(os.path.join(SHOTS, "page-fewest-players-first.png"))
        head.click()
        self.assertEqual(players(), [7, 3, 1])
        driver.find_element("xpath", "//th[normalize-space()='Name']/button").click()
        self.assertEqual(names(), sorted(names(), key=str.lower))
        self.assertEqual(names()[0], EVIL_NAME)  # "<" sorts before letters
        driver.find_element("xpath", "//th[normalize-space()='Players']/button").click()
        self.assertEqual(players(), [7, 3, 1])


if __name__ == "__main__":
    unittest.main()
