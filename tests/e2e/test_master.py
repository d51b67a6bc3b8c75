"""The server browser lists a local game server through our master, as
`make run` sets it up: quarrytide-master on 127.0.0.1 (port 0, read from
its log), quarrytide-server announcing to it with --master, and the client
with master_list_url and version_check_url pointed at the master, started
on the browser; and scripts/run.sh itself doing all that in a run
directory; and the browser reaching the master through its fallback
address when the first one refuses. Screenshots go to
build/tests/master-shots/."""

import os
import re
import signal
import socket
import unittest
import urllib.request

import harness

MASTER = os.path.join(harness.RUN_DIR, "quarrytide-master")
SHOTS = os.path.join(harness.BUILD_DIR, "tests", "master-shots")


def start_master(args=()):
    """The master on 127.0.0.1 and a port of its choosing; (process, base URL)."""
    proc = harness.Process([MASTER, "--port", "0"] + list(args), name="quarrytide-master")
    match = proc.wait_for(r"listening on 127\.0\.0\.1:(\d+)", timeout=10)
    return proc, "http://127.0.0.1:%s" % match.group(1)


def config_values(run_dir):
    """config.ini's [client] values by key."""
    text = run_dir.read("config.ini").decode("latin-1")
    return dict((m.group(1), m.group(2)) for m in re.finditer(r"(?m)^(\w+) *= ?(.*?)\r?$", text))


def green_ping(image):
    """Green pixels where the first row's ping is drawn (800 x 600)."""
    part = image.crop(660, 168, 40, 20)
    data = part.rgba
    return sum(1 for i in range(0, len(data), 4) if data[i + 1] > 200 and data[i] < 80 and data[i + 2] < 80)


def listed(url, identifier):
    with urllib.request.urlopen(url + "/serverlist.json", timeout=2) as r:
        return identifier.encode() in r.read()


@unittest.skipUnless(os.access(MASTER, os.X_OK) and harness.server_available(), "master or server not built")
class MasterBrowser(harness.DisplayTest):
    def start_listed_server(self, master, url, run_dir, name):
        """Our server with two bots announcing to the master, once the master lists it."""
        server, port = harness.start_server(run_dir, args=["--master", url, "--name", name, "--bots", "2"])
        self.addCleanup(server.stop)
        identifier = "zorv://127.0.0.1:%d" % port
        harness.wait_until(lambda: listed(url, identifier), 10, "the master listing the server", interval=0.2)
        return port

    def test_browser_lists_the_server_through_the_master(self):
        master, url = start_master()
        self.addCleanup(master.stop)
        run_dir = self.run_dir(client={"master_list_url": url + "/serverlist.json",
                                       "version_check_url": url + "/quarrytide/version/"})
        self.start_listed_server(master, url, run_dir, "Through the master")

        client = harness.start_client(self.display, run_dir)
        self.addCleanup(client.stop)
        client.wait_for(r"Server list: 1 servers, 2 players", timeout=20)
        client.wait_for(r"newest game version: v0\.1\.3", timeout=10)
        window = harness.find_window(self.display, pid=client.pid)
        client.wait_for(r"Ping thread stopped", timeout=15)
        # The row, drawn low in the list, with its ping in green (below 110 ms).
        os.makedirs(SHOTS, exist_ok=True)
        harness.wait_image(lambda: harness.capture(self.display, os.path.join(SHOTS, "browser.png"), window),
                           lambda image: green_ping(image) > 10, 10, "the listed server with its ping")
        self.assertEqual(client.stop(), 0)

    def test_browser_falls_back_to_the_second_master(self):
        master, url = start_master()
        self.addCleanup(master.stop)
        # The first master's port refuses connections while the test holds it.
        dead = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(dead.close)
        dead.bind(("127.0.0.1", 0))
        dead_url = "http://127.0.0.1:%d/serverlist.json" % dead.getsockname()[1]
        run_dir = self.run_dir(client={"master_list_url": dead_url,
                                       "master_list_fallback_url": url + "/serverlist.json"})
        self.start_listed_server(master, url, run_dir, "Found on the second")

        client = harness.start_client(self.display, run_dir)
        self.addCleanup(client.stop)
        client.wait_for(r"Server list request to %s failed .*: trying %s/serverlist\.json" % (dead_url, url),
                        timeout=20)
        client.wait_for(r"Server list: 1 servers, 2 players", timeout=20)
        self.assertFalse(any("retrying in" in line for line in client.lines()), client.output())
        window = harness.find_window(self.display, pid=client.pid)
        client.wait_for(r"Ping thread stopped", timeout=15)
        os.makedirs(SHOTS, exist_ok=True)
        harness.wait_image(lambda: harness.capture(self.display, os.path.join(SHOTS, "browser-fallback.png"),
                                                   window),
                           lambda image: green_ping(image) > 10, 10, "the server found on the second master")
        self.assertEqual(client.stop(), 0)

    def test_run_script_starts_master_server_and_browser(self):
        run_dir = self.run_dir()
        os.symlink(MASTER, run_dir.file("quarrytide-master"))
        before = config_values(run_dir)
        script = harness.Process(["/bin/sh", os.path.join(harness.SOURCE_DIR, "scripts", "run.sh"), run_dir.path],
                                 env=self.display.env({"QT_RUN_PORT": "0"}), name="run.sh")
        self.addCleanup(script.stop)
        url = script.wait_for(r"started quarrytide-master on (http://127\.0\.0\.1:\d+)", timeout=15).group(1)
        port = script.wait_for(r"started quarrytide-server on 127\.0\.0\.1:(\d+)", timeout=30).group(1)
        self.assertNotEqual(port, "0")
        # The browser's list came from our master and names the local match.
        script.wait_for(r"Server list: 1 servers, 4 players", timeout=30)
        self.assertTrue(listed(url, "zorv://127.0.0.1:%s" % port))
        values = config_values(run_dir)
        self.assertEqual(values["master_list_url"], url + "/serverlist.json")
        self.assertEqual(values["version_check_url"], url + "/quarrytide/version/")
        self.assertEqual(values["lan_broadcast"], "127.255.255.255")
        os.makedirs(SHOTS, exist_ok=True)
        window = harness.find_window(self.display)
        harness.wait_image(lambda: harness.capture(self.display, os.path.join(SHOTS, "run-script.png"), window),
                           lambda image: green_ping(image) > 10, 15, "the local match with its ping")

        # Ctrl-C's signal: the client ends, then the server and the master,
        # and config.ini holds its old endpoints again.
        script.send_signal(signal.SIGINT)
        self.assertEqual(script.wait(30), 0, script.output())
        self.assertEqual(config_values(run_dir), before)
        self.assertIn("shutting down", run_dir.read("logs", "server.log").decode("latin-1"))
        self.assertIn("shutting down", run_dir.read("logs", "master.log").decode("latin-1"))


if __name__ == "__main__":
    unittest.main()
