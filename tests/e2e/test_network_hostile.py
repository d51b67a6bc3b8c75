"""The client against a server that sends every packet id with empty,
short, random and oversize payloads, broken maps and out-of-range values
(tests/hostile/hostile_server.cpp): it stays connected, answers an echo and
a version request, and ends cleanly on SIGTERM. Also run under AddressSanitizer
and UBSan (make asan)."""

import os
import re
import signal
import unittest

import harness

HOSTILE = os.path.join(harness.BUILD_DIR, "tests", "qt-hostile-server")


@unittest.skipUnless(os.access(HOSTILE, os.X_OK), "qt-hostile-server is not built")
class NetworkHostile(harness.TestCase):
    def hostile(self, run_dir, *mode):
        """The hostile server on a port of its own choosing, and that port."""
        server = harness.Process([HOSTILE, "--port", "0"] + list(mode), cwd=run_dir.path, name="hostile")
        self.addCleanup(server.stop)
        return server, int(server.wait_for(r"hostile: listening on port (\d+)").group(1))

    def test_client_survives_a_hostile_server(self):
        with harness.Display() as display:
            run_dir = self.run_dir()
            server, port = self.hostile(run_dir)
            client = harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port])
            self.addCleanup(client.stop)
            client.wait_for(r"Connection to zorv://127\.0\.0\.1:%d successful" % port, 60)
            server.wait_for(r"hostile: echo answered", 240)
            server.wait_for(r"hostile: version answered", 60)
            server.wait_for(r"hostile: periodic sends seen", 30)
            self.assertTrue(client.running())

            self.assertEqual(client.stop(signal.SIGTERM, timeout=60), 0, client.output()[-4000:])
            server.wait_for(r"hostile: client disconnected", 30)
            self.assertEqual(server.wait(30), 0, server.output())
            output = client.output()
            for fault in ("AddressSanitizer", "runtime error:", "LeakSanitizer", "FATAL"):
                self.assertNotIn(fault, output)
            # The robustness is in the handling: the bad maps were each refused.
            self.assertIn("could not be decompressed", output)
            self.assertIn("Rejected VXL map", output)
            self.assertIn("Invalid packet id 255", output)

    def test_cache_keeps_to_its_budget(self):
        """Maps of full columns (65 MiB each) until they pass the cache's
        256 MiB, then 3000 map starts in a row: the oldest cache files go, the
        good map sent last is cached, and the client still answers at once."""
        with harness.Display() as display:
            run_dir = self.run_dir()
            server, port = self.hostile(run_dir, "--cache")
            client = harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port])
            self.addCleanup(client.stop)
            server.wait_for(r"hostile: echo answered", 240)
            server.wait_for(r"hostile: version answered", 60)
            self.assertEqual(client.stop(signal.SIGTERM, timeout=60), 0, client.output()[-4000:])
            output = client.output()
            cache = run_dir.file("cache")
            sizes = {f: os.path.getsize(os.path.join(cache, f)) for f in os.listdir(cache)}
            self.assertLessEqual(sum(sizes.values()), 256 << 20, sizes)
            self.assertIn("the oldest, to stay within 256 MiB", output)
            self.assertGreaterEqual(len([s for s in sizes.values() if s > 60 << 20]), 2, sizes)
            good = re.findall(r"map cache file: (cache/[0-9A-F]{8}\.vxl)", output)[-1]
            self.assertIn(os.path.basename(good), sizes, "the good map, sent last, is cached")
            for fault in ("AddressSanitizer", "runtime error:", "FATAL"):
                self.assertNotIn(fault, output)

    def test_a_flood_of_updates_delays_but_never_holds_the_frames(self):
        """A joined client, then 10,000 player updates of all 256 slots sent
        unreliably (not paced by ENet's window): the client keeps drawing
        frames through the flood (its per-second frame statistics go on),
        answers the echo sent after it, and shows the match."""
        with harness.Display() as display, harness.RunDir() as run_dir:
            server, port = self.hostile(run_dir, "--flood")
            client = harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port],
                                          env={"QT_FRAME_STATS": "0.5"})
            self.addCleanup(client.stop)
            server.wait_for(r"hostile: a flood of player updates", 120)
            mark = len(client.lines())
            server.wait_for(r"hostile: flood sent", 120)
            server.wait_for(r"hostile: echo answered", 120)
            after = len(client.lines())
            shots = os.path.join(harness.BUILD_DIR, "tests", "network-shots")
            os.makedirs(shots, exist_ok=True)
            harness.screenshot(display, os.path.join(shots, "after-flood.png"))
            server.wait_for(r"hostile: version answered", 60)
            server.wait_for(r"hostile: periodic sends seen", 30)
            self.assertTrue(client.running())
            stats = [re.search(r"99th percentile ([0-9.]+) ms, network up to ([0-9.]+) ms", line)
                     for line in client.lines()[mark:after] if "frame stats:" in line]
            stats = [(float(m.group(1)), float(m.group(2))) for m in stats if m]
            print("flood: %d frame statistics lines while it was handled: the worst 99th percentile of the frames "
                  "%.1f ms, the longest network update %.1f ms" % (len(stats), max([s[0] for s in stats] or [0]),
                                                                 max([s[1] for s in stats] or [0])))
            self.assertGreaterEqual(len(stats), 1, "frames went on during the flood")
            self.assertEqual(client.stop(signal.SIGTERM, timeout=60), 0, client.output()[-4000:])
            server.wait_for(r"hostile: client disconnected", 30)
            self.assertEqual(server.wait(30), 0, server.output())
            for fault in ("AddressSanitizer", "runtime error:", "FATAL"):
                self.assertNotIn(fault, client.output())


if __name__ == "__main__":
    unittest.main()
