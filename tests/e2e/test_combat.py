"""Weapons, tools and effects as a player meets them, in one match against
our real server: shoot a block until it breaks, dig with the spade, build a
block and a line, stack two blocks and shoot out the lower one so the upper
one falls and shatters, then a grenade at the own feet (its explosion kills
the thrower on the server); at the end the client's solid blocks must equal
the server's. In a second match an enemy bot that stands still
is put in front of the player and shot (the server's hit and kill, the kill
feed). In a third, a second client watches while the player picks a block
colour, dies, respawns and builds: every program must hold the same colours. Every step is checked in the server's log of
received packets and in screenshots (kept in build/tests/combat-shots/).
Sound goes to openal-soft's wave writer; the shots and footsteps must be in
the written file. A second client without any sound device runs silently.

Aiming is closed-loop: the orientation the client reports to the server is
read back and corrected with relative mouse motion (mouse_sensitivity 5 is
0.002 radians a pixel)."""

import array
import math
import os
import re
import struct
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "combat-shots")
RADIANS_PER_PIXEL = 0.002


def wave_peaks(path, window_seconds=0.25):
    """Peak amplitude per window of the wave writer's file (float32 or
    int16 frames, any channel count; the header's sizes may be missing)."""
    with open(path, "rb") as f:
        data = f.read()
    at, fmt, samples = 12, None, b""
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        if cid == b"data":
            samples = data[at + 8:] if size in (0, 0xFFFFFFFF) else data[at + 8:at + 8 + size]
            break
        at += 8 + size
    if fmt is None:
        return []
    channels, rate, bits = fmt[1], fmt[2], fmt[5]
    values = array.array("f" if bits == 32 else "h")
    values.frombytes(samples[:len(samples) // values.itemsize * values.itemsize])
    scale = 1.0 if bits == 32 else 32768.0
    step = max(1, int(rate * window_seconds) * channels)
    return [max(abs(v) for v in values[i:i + step]) / scale for i in range(0, len(values), step)]


def vxl_heights(path):
    """Height of the top solid voxel (render y) of every column, [z][x]."""
    with open(path, "rb") as f:
        data = f.read()
    heights, at = [], 0
    for z in range(512):
        row = []
        for x in range(512):
            row.append(63 - data[at + 1] if data[at + 1] <= 63 else -1)
            while data[at]:
                at += 4 * data[at]
            start, end = data[at + 1], data[at + 2]
            at += 4 * (end - start + 2) if start <= 63 else 4
        heights.append(row)
    return heights


class Match:
    """One client in a match with the server's packet log, aiming helpers
    and screenshots."""

    def __init__(self, test, server_args=()):
        self.test = test
        self.run_dir = test.run_dir(client={"mouse_sensitivity": "5.000000"})
        # openal-soft's wave writer: the mix goes to a file in real time.
        conf, self.wave = self.run_dir.file("alsoft-wave.conf"), self.run_dir.file("sound.wav")
        with open(conf, "w") as f:
            f.write("[wave]\nfile=%s\n" % self.wave)
        self.server, self.port = harness.start_server(self.run_dir, args=["--verbose", "--respawn", "1", "--seed", "3"] + list(server_args))
        test.addCleanup(self.server.stop)
        self.client = harness.start_client(test.display, self.run_dir, ["-zorv://127.0.0.1:%d" % self.port],
                                           env={"ALSOFT_DRIVERS": "wave", "ALSOFT_CONF": conf})
        test.addCleanup(self.client.stop)
        test.addCleanup(self.keep_logs)
        self.client.wait_for(r"Sound device: ", 10)
        self.sound_start = time.monotonic()  # the file's time 0, near enough
        self.client.wait_for(r"map data was \d+ bytes", 30)
        self.window = harness.find_window(test.display, pid=self.client.pid)
        self.seen = 0

    def keep_logs(self):
        """Both programs' logs beside the screenshots, for a look after a failure."""
        os.makedirs(SHOTS, exist_ok=True)
        for name, proc in (("server.log", self.server), ("client.log", self.client)):
            with open(os.path.join(SHOTS, name), "w") as f:
                f.write(proc.output())

    def status(self):
        """Protocol position of every player on the server, by name."""
        return harness.server_status(self.server)

    def find_flat_ground(self):
        """Respawns until the player stands on flat land above the two
        bottom layers (13 x 13 columns within one block of height): the
        spawn point is random, the steps below need such ground."""
        cache = re.search(r"map cache file: (cache/\w+\.vxl)", self.client.output()).group(1)
        heights = vxl_heights(self.run_dir.file(*cache.split("/")))
        for _ in range(12):
            pid, x, y, _z = self.status()["e2e"]
            column = [heights[int(y) + dz][int(x) + dx] for dz in range(-6, 7) for dx in range(-6, 7)]
            if min(column) >= 2 and max(column) - min(column) <= 1:
                return
            seen = len(self.server.lines())
            self.server.send("kill %d" % pid)
            self.server.wait_for(r"sent PacketPositionData", 10, start=seen)
            time.sleep(0.5)
        self.test.fail("no spawn on flat ground")

    def display(self):
        return self.test.display

    def keys(self, *keys):
        harness.send_keys(self.display(), self.window, *keys)

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        return harness.read_png(harness.screenshot(self.display(), path, self.window))

    def mark(self):
        """Later waits look only at the server's lines from here on."""
        self.seen = len(self.server.lines())

    def packet(self, pattern, timeout=5.0):
        """The next line of the server's packet log matching the pattern."""
        return self.server.wait_for(r"player \d+ sent " + pattern, timeout, start=self.seen)

    def maybe_packet(self, pattern, timeout=2.0):
        try:
            return self.packet(pattern, timeout)
        except AssertionError:
            return None

    def packets(self, pattern, since_mark=True):
        lines = self.server.lines()[self.seen if since_mark else 0:]
        return [m for m in (re.search(pattern, l) for l in lines) if m]

    def click(self, button=1, hold=0.08):
        harness.xdotool(self.display(), "mousedown", str(button))
        time.sleep(hold)
        harness.xdotool(self.display(), "mouseup", str(button))

    # --- where the player is and looks (render frame: y up) ---------------

    def position(self):
        m = self.packets(r"PacketPositionData x=(\S+) y=(\S+) z=(\S+)", since_mark=False)
        x, y, z = (float(v) for v in m[-1].groups())
        return (x, 64.0 - z + 0.1, y)  # the camera, 1.1 above the reported head point

    def look(self):
        m = self.packets(r"PacketOrientationData x=(\S+) y=(\S+) z=(\S+)", since_mark=False)
        x, y, z = (float(v) for v in m[-1].groups())
        d = (x, -z, y)
        return math.atan2(d[0], d[2]), math.acos(max(-1.0, min(1.0, d[1])))

    def turn(self, dyaw, dpitch):
        harness.move_mouse_relative(self.display(), int(round(-dyaw / RADIANS_PER_PIXEL)),
                                    int(round(dpitch / RADIANS_PER_PIXEL)))
        time.sleep(0.25)

    def aim(self, yaw, pitch):
        """Turns until the reported look is within a pixel or two of it."""
        for _ in range(6):
            have_yaw, have_pitch = self.look()
            dyaw = math.remainder(yaw - have_yaw, 2 * math.pi)
            dpitch = pitch - have_pitch
            if abs(dyaw) < 0.005 and abs(dpitch) < 0.005:
                return
            self.turn(dyaw, dpitch)

    def aim_at(self, point):
        c = self.position()
        d = [point[i] - c[i] for i in range(3)]
        length = math.sqrt(sum(v * v for v in d))
        self.aim(math.atan2(d[0], d[2]), math.acos(d[1] / length))


def cell_of(m):
    """A PacketBlockEdit's cell in the render frame."""
    x, y, z = (int(v) for v in m.group("x", "y", "z"))
    return (x, 63 - z, y)


EDIT = r"PacketBlockEdit player_id=\d+ action=%d x=(?P<x>-?\d+) y=(?P<y>-?\d+) z=(?P<z>-?\d+)"


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Combat(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(800, 600)).start()

    def join_with_rifle(self, s):
        time.sleep(1)
        s.keys("1")
        time.sleep(0.3)
        s.keys("1")
        s.server.wait_for(r'joins as "e2e", team Blue, weapon 0', 10)
        s.server.wait_for(r"sent PacketOrientationData", 10)
        time.sleep(1.5)
        harness.focus(self.display, s.window)

    def test_weapons_tools_and_effects_in_a_match(self):
        s = Match(self)
        self.join_with_rifle(s)
        s.find_flat_ground()
        time.sleep(1.0)
        yaw, pitch = s.look()

        # Shoot the ground until a block breaks: two rifle rounds of 50.
        # The two bottom layers never break (a beach): look further, then
        # another way.
        s.mark()
        shot_at = None
        for way in (0, math.pi / 2, -math.pi / 2, math.pi):
            s.aim(yaw + way, 1.85)
            s.shot("1-ground")
            for _ in range(4):
                s.aim(yaw + way, 1.85)  # back from the recoil onto the same block
                shot_at = shot_at or time.monotonic() - s.sound_start
                s.click()
                if s.maybe_packet(EDIT % 1, 0.6):
                    break
            if s.packets(EDIT % 1):
                break
        broken = cell_of(s.packet(EDIT % 1))
        s.packet(r"PacketWeaponInput player_id=\d+ buttons=1")
        time.sleep(0.5)
        s.shot("2-block-broken")

        # A block, then a line of blocks dragged with the secondary button.
        s.keys("2")
        time.sleep(0.6)
        s.aim(yaw + 0.5, 2.2)
        s.mark()
        s.click()
        single = cell_of(s.packet(EDIT % 0))
        time.sleep(0.6)
        harness.xdotool(self.display, "mousedown", "3")
        time.sleep(0.2)
        s.turn(0.4, 0)
        harness.xdotool(self.display, "mouseup", "3")
        s.packet(r"PacketBlockLine ")
        time.sleep(0.3)
        s.shot("3-built")

        # The spade into the single block: held secondary digs a second
        # after the press.
        s.keys("1")
        time.sleep(0.6)
        s.aim_at((single[0] + 0.5, single[1] + 0.5, single[2] + 0.5))
        s.mark()
        s.click(button=3, hold=1.4)
        dug = cell_of(s.packet(EDIT % 2))
        self.assertLess(math.dist(dug, single), 2.5, "into the blocks just built")
        time.sleep(0.3)
        s.shot("4-dug")

        # Two blocks stacked on the ground (each miss looks a little
        # steeper), then the lower one shot out: the upper one falls and
        # shatters.
        s.keys("2")
        s.aim(yaw - 0.6, 2.3)
        built, base = [], None
        for attempt in range(8):
            time.sleep(0.6)
            s.mark()
            s.click()
            m = s.maybe_packet(EDIT % 0)
            if m:
                placed = cell_of(m)
                if (placed[0], placed[1] - 1, placed[2]) in built:
                    base = (placed[0], placed[1] - 1, placed[2])
                    break
                built.append(placed)
            now_yaw, now_pitch = s.look()
            s.aim(now_yaw, now_pitch + (0.08 if m else -0.1))
        self.assertIsNotNone(base, "no block landed on another: %s" % built)
        s.keys("3")
        # A step back, so that the lower block's near face shows below the upper one.
        harness.hold_key(self.display, s.window, "s", 0.35)
        time.sleep(1.3)
        c = s.position()
        face = [base[0] + 0.5, base[1] + 0.4, base[2] + 0.5]
        axis = 0 if abs(c[0] - face[0]) > abs(c[2] - face[2]) else 2
        face[axis] += 0.45 if c[axis] > face[axis] else -0.45
        s.aim_at(face)
        s.shot("5-stack")
        s.mark()
        frames = []
        for _ in range(4):
            s.aim_at(face)
            s.click()
            for i in range(4):
                time.sleep(0.1)
                frames.append(s.shot("6-falling-%02d" % len(frames)))
            if s.packets(EDIT % 1):
                break
        self.assertEqual(cell_of(s.packet(EDIT % 1)), base, "the lower block was shot out")
        for i in range(8):
            time.sleep(0.4)
            s.shot("7-fallen-%d" % i)

        # A grenade at the own feet: the server's explosion kills the thrower.
        s.keys("4")
        time.sleep(0.8)
        s.aim(yaw, 3.0)
        s.mark()
        # Held past the fuse: it goes off in the hand.
        s.click(hold=3.4)
        s.packet(r"PacketGrenade player_id=\d+ fuse=0")
        dust = 0
        for i in range(8):
            time.sleep(0.25)
            dust = max(dust, s.shot("8-grenade-%02d" % i).colour_count((80, 80, 80), 24))
        s.server.wait_for(r"e2e killed by e2e \(kill type 3\)", 10, start=s.seen)
        self.assertGreater(dust, 30, "the explosion's grey dust")

        # Footsteps: walk a little after the respawn.
        time.sleep(2.0)
        walk_at = time.monotonic() - s.sound_start
        harness.hold_key(self.display, s.window, "w", 1.5)
        # The blocks after the fallen structure and the explosion: the
        # server's solid layout, then the client's as it leaves (colours
        # may differ and are not compared).
        seen = len(s.server.lines())
        s.server.send("mapcrc")
        server_crc = s.server.wait_for(r"map solid crc32 (0x[0-9A-F]{8})", 5, start=seen).group(1)
        self.assertEqual(s.client.stop(), 0, s.client.output())
        client_crc = re.search(r"leaving with map solid crc32 (0x[0-9A-F]{8})", s.client.output())
        self.assertIsNotNone(client_crc, "the client logs its blocks' sum as it leaves")
        self.assertEqual(client_crc.group(1), server_crc, "the client's blocks equal the server's")
        peaks = wave_peaks(s.wave, 0.1)
        def loudest(t0, t1):
            return max(peaks[int(t0 * 10):int(t1 * 10) + 1] or [0])
        self.assertGreater(loudest(shot_at - 0.3, shot_at + 1.5), 0.05, "the rifle shots are in the file")
        self.assertGreater(loudest(walk_at, walk_at + 2.0), 0.01, "footsteps are in the file")

    def test_shoot_a_bot(self):
        # Bots that stand still: the enemy one is put right in front of the player.
        s = Match(self, ["--bots", "2", "--bots-still"])
        enemy = s.server.wait_for(r'player (\d+) joins as "(Bot\d+)", team Green', 10)
        bot_id, bot = int(enemy.group(1)), enemy.group(2)
        self.join_with_rifle(s)
        s.find_flat_ground()
        time.sleep(0.5)
        yaw, _ = s.look()
        s.aim(yaw, math.pi / 2)
        yaw, _ = s.look()
        _, x, y, z = s.status()["e2e"]
        # Protocol frame: x east, y south, z down; the look's yaw is atan2(x, y).
        s.server.send("move %d %.2f %.2f %.2f" % (bot_id, x + 5 * math.sin(yaw), y + 5 * math.cos(yaw), z - 0.5))
        time.sleep(1.5)  # it lands, and the client has its position
        _, bx, by, bz = s.status()[bot]
        target = (bx, 64.0 - bz - 0.1, by)  # the head, a little below the eyes
        s.mark()
        for _ in range(6):
            s.aim_at(target)
            s.click()
            time.sleep(0.5)
            if s.packets(r"%s killed by e2e" % bot):
                break
        s.packet(r"PacketHit player_id=%d " % bot_id, 1)
        s.server.wait_for(r"%s killed by e2e \(kill type [01]\)" % bot, 2, start=s.seen)
        feed = None
        for i in range(6):
            image = s.shot("9-bot-killed-%d" % i)
            # The kill feed, top left: in red, as the own player is in it.
            feed = image.crop(0, 0, 300, 40).colour_count((255, 0, 0), 40)
            if feed > 20:
                break
            time.sleep(0.2)
        self.assertGreater(feed, 20, "the kill in the kill feed")

    def test_block_colours_agree_after_a_respawn(self):
        # A second player watches from its own display.
        s = Match(self)
        watcher_display = harness.Display(size=(800, 600)).start()
        self.addCleanup(watcher_display.stop)
        watcher = harness.start_client(watcher_display, self.run_dir(client={"name": "watcher"}),
                                       ["-zorv://127.0.0.1:%d" % s.port])
        self.addCleanup(watcher.stop)
        watcher.wait_for(r"map data was \d+ bytes", 30)
        watcher_window = harness.find_window(watcher_display, pid=watcher.pid)
        s.server.wait_for(r"player \d+ has the map", 10)
        harness.send_keys(watcher_display, watcher_window, "2")
        harness.send_keys(watcher_display, watcher_window, "1")
        s.server.wait_for(r'joins as "watcher", team Green', 10)
        self.join_with_rifle(s)
        s.find_flat_ground()

        def take_block():
            s.mark()
            s.keys("2")
            s.packet(r"PacketHeldItem player_id=\d+ held_item=1")
            time.sleep(0.6)  # the client's own pause after an item switch

        def build(yaw_offset):
            yaw, _ = s.look()
            s.aim(yaw + yaw_offset, 2.2)
            s.mark()
            s.click()
            return s.server.wait_for(r"e2e builds at -?\d+ -?\d+ -?\d+ in colour (\d+ \d+ \d+)", 5,
                                     start=s.seen).group(1)

        def pick():
            s.mark()
            s.keys("Up")
            return s.server.wait_for(r"e2e picks block colour (\d+ \d+ \d+)", 5, start=s.seen).group(1)

        take_block()
        picked = pick()
        self.assertNotEqual(picked, "111 111 111")
        # Killed and back: every client greys the colour at the spawn, and so does the server.
        s.mark()
        s.server.send("kill %d" % s.status()["e2e"][0])
        s.server.wait_for(r"e2e spawns on team Blue", 10, start=s.seen)
        s.find_flat_ground()
        take_block()
        self.assertEqual(build(0.5), "111 111 111")
        # The pick from before the death is news again, to the server and the watcher.
        self.assertEqual(pick(), picked)
        self.assertEqual(build(-0.5), picked)
        s.shot("10-colours-after-respawn")

        # The server's blocks and colours, then each client's as it leaves.
        seen = len(s.server.lines())
        s.server.send("mapcrc")
        crc = r"map solid crc32 (0x[0-9A-F]{8}), colour crc32 (0x[0-9A-F]{8})"
        server_crc = s.server.wait_for(crc, 5, start=seen).groups()
        for name, client in (("builder", s.client), ("watcher", watcher)):
            self.assertEqual(client.stop(), 0, client.output())
            left = re.search(r"leaving with " + crc, client.output())
            self.assertIsNotNone(left, "%s logs its blocks' sums as it leaves" % name)
            self.assertEqual(left.groups(), server_crc, "the %s's blocks and colours equal the server's" % name)

    def test_without_a_sound_device_the_game_runs_silently(self):
        run_dir = self.run_dir()
        client = harness.start_client(self.display, run_dir, env={"ALSOFT_DRIVERS": "none"})
        self.addCleanup(client.stop)
        client.wait_for(r"WARN .*Could not open sound device!", 10)
        harness.find_window(self.display, pid=client.pid)
        time.sleep(0.5)
        self.assertTrue(client.running())
        self.assertEqual(client.stop(), 0, client.output())
