#!/usr/bin/env python3
"""A newcomer's first minutes against the default server's bots, measured.

Not a test (no pass or fail): it plays one-minute matches with the real
client against `quarrytide-server --bots 4` (what `make run` starts), the
player joining with the rifle and then standing still or walking about, and
prints the deaths per minute, who killed, and how long after a spawn each
death came (from the server's log). Every match has its own server, display
and run directory; all traffic stays on 127.0.0.1.

    /usr/bin/python3 scripts/newcomer.py --matches 10 --style still
    /usr/bin/python3 scripts/newcomer.py --matches 10 --style moving

QT_RUN_DIR picks the programs to measure (default build/run).
"""

import argparse
import os
import re
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def play(style, seconds, team_key, results, index):
    display = harness.Display(size=(800, 600)).start()
    run_dir = harness.RunDir(client={"mouse_sensitivity": "5.000000", "vsync": "30"})
    server = client = None
    try:
        server, port = harness.start_server(run_dir, args=["--bots", "4", "--verbose"])
        client = harness.start_client(display, run_dir, ["-zorv://127.0.0.1:%d" % port])
        client.wait_for(r"map data was \d+ bytes", 60)
        window = harness.find_window(display, pid=client.pid)
        server.wait_for(r"player \d+ sent PacketMapCached|player \d+ has the map", 30)
        time.sleep(1.0)  # the team menu comes up with the world
        harness.send_keys(display, window, team_key)
        time.sleep(0.3)
        harness.send_keys(display, window, "1")
        joined = server.wait_for(r'player (\d+) joins as "e2e"', 10)
        start = time.monotonic()
        mark = len(server.lines())
        if style == "moving":
            harness.focus(display, window)
            harness.xdotool(display, "keydown", "w")
            turn = 1
            while time.monotonic() - start < seconds:
                time.sleep(1.5)
                harness.move_mouse_relative(display, 120 * turn, 0)
                turn = -turn if int(time.monotonic()) % 5 == 0 else turn
            harness.xdotool(display, "keyup", "w")
        else:
            time.sleep(seconds)
        lines = server.lines()[mark:]
        deaths = [m.group(1) for m in (re.search(r"\be2e killed by (\S+) \(kill type", l) for l in lines) if m]
        shots = [m.groups() for m in
                 (re.search(r"fires at e2e: ([\d.]+) blocks, ([\d.]+) s after its spawn, (\w+)", l) for l in lines)
                 if m]
        results[index] = {"player": int(joined.group(1)), "deaths": deaths, "shots": shots}
    finally:
        if client:
            client.stop()
        if server:
            server.stop()
        run_dir.remove()
        display.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--matches", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--style", choices=("still", "moving"), default="still")
    parser.add_argument("--parallel", type=int, default=2, help="matches played at the same time")
    args = parser.parse_args()
    results = [None] * args.matches
    for first in range(0, args.matches, args.parallel):
        batch = [threading.Thread(target=play, args=(args.style, args.seconds, "1" if i % 2 == 0 else "2",
                                                      results, i))
                 for i in range(first, min(first + args.parallel, args.matches))]
        for t in batch:
            t.start()
        for t in batch:
            t.join()
    per_minute = []
    for i, r in enumerate(results):
        if r is None:
            print("match %d: failed" % (i + 1))
            continue
        per_minute.append(len(r["deaths"]) * 60.0 / args.seconds)
        shots = r["shots"]
        detail = ""
        if shots:
            detail = " (%d hits; median %.0f blocks away; earliest %.2f s after a spawn)" % (
                sum(1 for s in shots if s[2] != "miss"), statistics.median(float(s[0]) for s in shots),
                min(float(s[1]) for s in shots))
        print("match %d (%s, team %s): %d deaths %s; %d bot shots at the player%s"
              % (i + 1, args.style, "Blue" if i % 2 == 0 else "Green", len(r["deaths"]), " ".join(r["deaths"]),
                 len(shots), detail))
    if per_minute:
        print("deaths per minute: mean %.2f, median %.2f, matches without a death %d of %d"
              % (statistics.mean(per_minute), statistics.median(per_minute),
                 sum(1 for d in per_minute if d == 0), len(per_minute)))


if __name__ == "__main__":
    main()
