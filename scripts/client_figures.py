#!/usr/bin/env python3
"""Figures of the client as a newcomer meets it, with the shipped
config.ini, under a private Xvfb (Mesa llvmpipe), all on 127.0.0.1:

- processor use (cores, from /proc/PID/stat) over 20 s in the server
  browser and over 20 s standing in a match against 4 bots;
- the time from the last map byte to the first frame that draws the whole
  world (the client's "World drawn" line), median of 5 joins;
- the turn from 200 px of pointer motion (xdotool, 2-px steps), read from
  the orientation packets the server receives.

    python3 scripts/client_figures.py [--seconds 20] [--joins 5] [--only cpu,world,turn]

Speed depends on the machine and its load: compare figures of one run.
"""
import argparse
import math
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime, every thread


def cores_over(pid, seconds):
    start, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start) / (time.monotonic() - t0)


def join_match(display, client, server):
    """The team menu's 1, the weapon menu's 1, then the spawn."""
    window = harness.find_window(display, pid=client.pid)
    client.wait_for(r"map data was \d+ bytes", 30)
    server.wait_for(r"player \d+ has the map", 30)
    time.sleep(0.5)
    harness.send_keys(display, window, "1")
    time.sleep(0.3)
    harness.send_keys(display, window, "1")
    server.wait_for(r'joins as "', 10)
    return window


def measure_cpu(display, seconds):
    run_dir = harness.RunDir(client=harness.shipped_client_config())
    try:
        with harness.start_client(display, run_dir) as client:
            harness.find_window(display, pid=client.pid)
            time.sleep(3)
            browser = cores_over(client.pid, seconds)
        server, port = harness.start_server(run_dir, args=["--bots", "4"])
        with server, harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port]) as client:
            join_match(display, client, server)
            time.sleep(3)
            match = cores_over(client.pid, seconds)
    finally:
        run_dir.remove()
    print("client processor use: browser %.2f cores, match %.2f cores (%d s each)" % (browser, match, seconds))


def measure_world(display, joins):
    figures = []
    for _ in range(joins):
        run_dir = harness.RunDir(client=harness.shipped_client_config())  # a fresh cache every time
        try:
            server, port = harness.start_server(run_dir)
            with server, harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port]) as client:
                m = client.wait_for(r"World drawn (\d+) ms after the last map byte", 30)
                figures.append(int(m.group(1)))
        finally:
            run_dir.remove()
    print("last map byte -> whole world drawn: median %d ms of %s" % (statistics.median(figures), figures))


def reported_yaw(server, start):
    m = None
    for line in server.lines()[start:]:
        m = re.search(r"sent PacketOrientationData x=(\S+) y=(\S+) z=(\S+)", line) or m
    x, y, z = (float(v) for v in m.groups())
    return math.atan2(x, y)  # render (x, -z, y): the yaw is atan2(x, y) of the wire's horizontal part


def measure_turn(display, sensitivity=None):
    overrides = {} if sensitivity is None else {"mouse_sensitivity": sensitivity}
    run_dir = harness.RunDir(client=harness.shipped_client_config(**overrides))
    try:
        server, port = harness.start_server(run_dir, args=["--verbose"])
        with server, harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port]) as client:
            window = join_match(display, client, server)
            server.wait_for(r"sent PacketOrientationData", 10)
            time.sleep(1.5)
            before = reported_yaw(server, 0)
            steps = []
            for _ in range(100):
                steps += ["mousemove_relative", "--", "2", "0", "sleep", "0.01"]
            harness.focus(display, window)
            harness.xdotool(display, *steps, timeout=30)
            time.sleep(1.5)
            turned = abs(math.remainder(reported_yaw(server, 0) - before, 2 * math.pi))
    finally:
        run_dir.remove()
    shown = "shipped" if sensitivity is None else sensitivity
    print("200 px of pointer motion turned %.3f rad (mouse_sensitivity %s)" % (turned, shown))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--joins", type=int, default=5)
    parser.add_argument("--only", default="cpu,world,turn")
    parser.add_argument("--sensitivity", default=None, help="mouse_sensitivity for the turn (default: shipped)")
    args = parser.parse_args()
    with harness.Display() as display:
        only = args.only.split(",")
        if "cpu" in only:
            measure_cpu(display, args.seconds)
        if "world" in only:
            measure_world(display, args.joins)
        if "turn" in only:
            measure_turn(display, args.sensitivity)


if __name__ == "__main__":
    main()
