#!/usr/bin/env python3
"""Soak run: our server with bots and the client joined and playing by
scripted input for a long time, under a private Xvfb, all on 127.0.0.1.

    python3 scripts/soak.py --minutes 30 --bots 16 --out build/soak

The client joins the first team with the rifle through the team and weapon
menus, then walks, turns, jumps, shoots, builds and digs in a loop. Every
10 s the resident memory of both programs is sampled and the client logs
its frame statistics (QT_FRAME_STATS). The run fails on a crash, a
disconnect, resident memory growing by 5 % or more after the first minute
(either program), or a sound channel, GL batch or font atlas count that
keeps growing after the first minute. The figures go to <out>/soak.txt,
the samples to <out>/samples.csv, screenshots to <out>/shot-*.png and both
programs' logs to <out>/.
"""
import argparse
import os
import re
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

STATS = re.compile(r"frame stats: (\d+) frames, median ([\d.]+) ms, 99th percentile ([\d.]+) ms, "
                   r"(?:network up to [\d.]+ ms, )?sound channels (\d+), GL batches (\d+), font atlases (\d+)")


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def growth(samples, start_s):
    """Relative growth from the first sample at or after start_s to the last."""
    later = [(t, v) for t, v in samples if t >= start_s and v is not None]
    if len(later) < 2:
        return None, None, None
    base, last = later[0][1], later[-1][1]
    return base, last, (last - base) / base


class Player:
    """The scripted player: one step of play per call, each a few seconds."""

    def __init__(self, display, window):
        self.display = display
        self.window = window
        self.step = 0

    def key(self, *keys):
        harness.send_keys(self.display, self.window, *keys)

    def play(self):
        d, w = self.display, self.window
        actions = [
            lambda: harness.hold_key(d, w, "w", 2.0),
            lambda: harness.move_mouse_relative(d, 120, 0),
            lambda: (self.key("3"), harness.xdotool(d, "mousedown", 1), time.sleep(1.0),
                     harness.xdotool(d, "mouseup", 1), self.key("r")),
            lambda: harness.hold_key(d, w, "a", 1.0),
            lambda: harness.move_mouse_relative(d, 0, 60),
            lambda: (self.key("2"), [harness.xdotool(d, "click", 1) or time.sleep(0.3) for _ in range(3)]),
            lambda: (self.key("1"), [harness.xdotool(d, "click", 1) or time.sleep(0.5) for _ in range(3)]),
            lambda: harness.move_mouse_relative(d, 0, -60),
            lambda: (self.key("space"), harness.hold_key(d, w, "d", 1.0)),
            lambda: harness.hold_key(d, w, "s", 1.0),
            lambda: harness.move_mouse_relative(d, -200, 0),
        ]
        actions[self.step % len(actions)]()
        self.step += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--bots", type=int, default=16)
    parser.add_argument("--out", default=os.path.join(harness.BUILD_DIR, "soak"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    duration = args.minutes * 60
    sample_every = 10.0
    failures = []
    notes = []

    with harness.Display() as display, harness.RunDir() as run_dir:
        server, port = harness.start_server(run_dir, args=["--bots", str(args.bots)])
        client = harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port],
                                      env={"QT_FRAME_STATS": str(int(sample_every))})
        try:
            client.wait_for(r"map data was \d+ bytes", timeout=60)
            window = harness.find_window(display, pid=client.pid, timeout=30)
            time.sleep(1.0)
            # The team menu is open after the state data: the first team, the rifle.
            harness.send_keys(display, window, "1")
            time.sleep(0.5)
            harness.send_keys(display, window, "1")
            try:
                client.wait_for(r"Joining team 0", timeout=10)
                notes.append("joined the first team with the rifle through the menus")
            except harness.HarnessError:
                notes.append("the client did not report joining: it played as a spectator")
            player = Player(display, window)
            start = time.monotonic()
            next_sample = start
            next_shot = start + 30
            samples = []  # (seconds, client KiB, server KiB)
            while time.monotonic() - start < duration:
                now = time.monotonic()
                if now >= next_sample:
                    samples.append((now - start, rss_kib(client.pid), rss_kib(server.pid)))
                    next_sample += sample_every
                if now >= next_shot:
                    harness.screenshot(display, os.path.join(args.out, "shot-%03d.png" % int((now - start) / 60)))
                    next_shot += 300
                if not client.running():
                    failures.append("the client ended after %.0f s" % (now - start))
                    break
                if not server.running():
                    failures.append("the server ended after %.0f s" % (now - start))
                    break
                try:
                    player.play()
                except harness.HarnessError as e:
                    failures.append("input failed: %s" % e)
                    break
            elapsed = time.monotonic() - start
            samples.append((elapsed, rss_kib(client.pid), rss_kib(server.pid)))
        finally:
            client_code = client.stop()
            server.stop()
            for proc, name in ((client, "client.log"), (server, "server.log")):
                with open(os.path.join(args.out, name), "w") as f:
                    f.write(proc.output())
            logs = os.path.join(run_dir.path, "logs")
            if os.path.isdir(logs):
                shutil.copytree(logs, os.path.join(args.out, "logs"), dirs_exist_ok=True)

    log = open(os.path.join(args.out, "client.log")).read()
    if re.search(r"server disconnected", log):
        failures.append("the client was disconnected: " + re.search(r".*server disconnected.*", log).group(0))
    if re.search(r"ERROR: AddressSanitizer|runtime error:", log):
        failures.append("a sanitizer report in the client's log")
    if client_code not in (0, None):
        failures.append("the client exited with %s" % client_code)

    with open(os.path.join(args.out, "samples.csv"), "w") as f:
        f.write("seconds,client_rss_kib,server_rss_kib\n")
        for t, c, s in samples:
            f.write("%.0f,%s,%s\n" % (t, c, s))
    report = ["soak: %.1f min with %d bots, %s" % (elapsed / 60, args.bots, "; ".join(notes))]
    for index, name in ((1, "client"), (2, "server")):
        base, last, rel = growth([(row[0], row[index]) for row in samples], 60)
        if rel is None:
            report.append("%s resident memory: too few samples" % name)
            continue
        report.append("%s resident memory: %d KiB after the first minute, %d KiB at the end (%+.2f %%)"
                      % (name, base, last, rel * 100))
        if rel >= 0.05:
            failures.append("%s resident memory grew by %.1f %% after the first minute" % (name, rel * 100))

    stats = [(i * sample_every, tuple(float(x) for x in m.groups())) for i, m in enumerate(STATS.finditer(log))]
    if stats:
        medians = [s[1] for _, s in stats]
        p99s = [s[2] for _, s in stats]
        report.append("frame time: median of the %d periods' medians %.2f ms (worst %.2f), "
                      "99th percentile median %.2f ms (worst %.2f)"
                      % (len(stats), statistics.median(medians), max(medians), statistics.median(p99s), max(p99s)))
        settled = [s for t, s in stats if t >= 60] or [stats[-1][1]]
        # Models build their batches on their first draw, so a few may still
        # appear later; a leak grows without end. Sound channels come and go.
        for column, name, slack in ((3, "sound channels", 64), (4, "GL batches", 64), (5, "font atlases", 4)):
            first, last, top = settled[0][column], stats[-1][1][column], max(s[column] for s in settled)
            report.append("%s: %d after the first minute, %d at the end, at most %d" % (name, first, last, top))
            if last > first + slack:
                failures.append("%s grew from %d to %d" % (name, first, last))
    else:
        failures.append("no frame statistics in the client's log")
    report.extend("FAIL: " + f for f in failures)
    report.append("soak %s" % ("failed" if failures else "passed"))
    text = "\n".join(report) + "\n"
    with open(os.path.join(args.out, "soak.txt"), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
