"""Weapons, tools and effects as a player meets them, in one match against
our real server: shoot a block until it breaks, build a block and a line,
dig with the spade, stack two blocks and shoot out the lower one so the
upper one falls and shatters, then a grenade at the own feet (its explosion
kills the thrower on the server); at the end the client's solid blocks must
equal the server's. In a second match an enemy bot that stands still is
shot (the server's hit and kill, the kill feed). In a third, a second
client watches while the player picks a block colour, dies, respawns and
builds: every program must hold the same colours. Every step is checked in
the server's log of received packets and in screenshots (kept in
build/tests/combat-shots/). Sound goes to openal-soft's wave writer; the
shots and footsteps must be in the written file. A second client without
any sound device runs silently.

Nothing is left to luck: the match is on a flat map, the server's console
puts the player on a known cell ("move") and points its look ("turn") at a
face that is the only possible target, and each button is held until the
server has what it leads to. Positions are in the protocol frame (x east,
y south, z down) throughout. A cell (x, y, z) there spans x to x + 1, y to
y + 1 and z - 1 to z: the flat ground's cells are at z = 50, their top
faces at z = 49."""

import array
import math
import os
import struct
import time
import unittest

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "combat-shots")
GROUND = 50  # protocol z of the flat map's top cells
TOP = GROUND - 1  # the plane of their top faces
STAND = GROUND - 2.3  # where a player placed on the ground comes to rest, a little above
CENTRE = (256.5, 256.5)
GREENS = ((70, 140, 60), (90, 160, 70))  # the ground's checkerboard: far from the dust's grey
GRENADE_SPOT = (300.5, 300.5)  # away from every block built here
DUST = (80, 80, 80)
ITEM_DELAY = 0.5  # the client's rule: an item is held back this long after a build or a throw
EDIT = r"player %d sent PacketBlockEdit player_id=\d+ action=%d x=(-?\d+) y=(-?\d+) z=(-?\d+)"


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


def cell(m):
    return tuple(int(v) for v in m.groups()[:3])


class Match:
    """One client in a match on a flat map, with the server's packet log,
    the console's placing and turning, and screenshots."""

    def __init__(self, test, server_args=()):
        self.test = test
        self.run_dir = test.run_dir()
        harness.flat_map(self.run_dir.file("flat.vxl"), GROUND, GREENS)
        # openal-soft's wave writer: the mix goes to a file in real time.
        conf, self.wave = self.run_dir.file("alsoft-wave.conf"), self.run_dir.file("sound.wav")
        with open(conf, "w") as f:
            f.write("[wave]\nfile=%s\n" % self.wave)
        self.server, self.port = harness.start_server(
            self.run_dir, args=["--verbose", "--respawn", "3", "--map", self.run_dir.file("flat.vxl")]
            + list(server_args))
        test.addCleanup(self.server.stop)
        test.addCleanup(self.keep_logs)
        self.conf = conf

    def connect(self):
        self.client = harness.start_client(self.test.display, self.run_dir, ["-zorv://127.0.0.1:%d" % self.port],
                                           env={"ALSOFT_DRIVERS": "wave", "ALSOFT_CONF": self.conf})
        self.test.addCleanup(self.client.stop)
        self.client.wait_for(r"Sound device: ", 20)
        self.sound_start = time.monotonic()  # the file's time 0, near enough
        self.window = harness.find_window(self.test.display, pid=self.client.pid)

    def join(self):
        """Blue team with the rifle; the player then stands at the centre."""
        self.pid = harness.join(self.test.display, self.window, self.client, self.server, "1", "1")
        harness.focus(self.test.display, self.window)
        self.place(CENTRE)
        self.ready_at = 0.0

    def keep_logs(self):
        """Both programs' logs beside the screenshots, for a look after a failure."""
        os.makedirs(SHOTS, exist_ok=True)
        for name, proc in (("server.log", self.server), ("client.log", getattr(self, "client", None))):
            if proc:
                with open(os.path.join(SHOTS, name), "w") as f:
                    f.write(proc.output())

    def place(self, at):
        self.position = harness.place(self.server, self.pid, (at[0], at[1], STAND))

    def look_at(self, point):
        harness.look_at(self.server, self.pid, harness.eye_of(self.position), point)

    def item(self, key, held_item):
        """Takes an item by its key; waits until the server has it in hand."""
        seen = self.server.mark()
        harness.send_keys(self.test.display, self.window, key)
        self.server.wait_for(r"player %d sent PacketHeldItem player_id=\d+ held_item=%d" % (self.pid, held_item),
                             start=seen)

    def item_ready(self):
        """Waits until the item in hand may act again and is drawn at the
        bottom right: the client holds it back (and does not draw it) for
        half a second after a build or a throw, and it comes up after a
        switch. A picture alone could be a frame from before the action,
        so the half second also counts from when the server saw the action
        (later than the client's own clock)."""
        def shown(image):
            part = image.crop(480, 420, 280, 120)  # above the HUD's counts
            d = part.rgba
            return sum(1 for i in range(0, len(d), 4)
                       if not (d[i + 1] > d[i] + 40 and d[i + 1] > d[i + 2] + 40)  # ground
                       and not (d[i + 2] > 200 and d[i + 1] > 180)) > 2000  # sky
        harness.wait_image(lambda: self.shot("item-in-hand"),
                           lambda image: time.monotonic() >= self.ready_at and shown(image), 10, "the item in hand")

    def acted(self):
        """The server has just logged a build, a line or a throw."""
        self.ready_at = time.monotonic() + ITEM_DELAY

    def hold(self, button, pattern, timeout=10.0):
        """Holds a mouse button until the server logs the packet it leads to."""
        seen = self.server.mark()
        return harness.press_until(self.test.display, button,
                                   lambda: self.server.wait_for(pattern, timeout, start=seen))

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        return harness.capture(self.test.display, path, self.window)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
class Combat(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display(size=(800, 600)).start()

    def test_weapons_tools_and_effects_in_a_match(self):
        s = Match(self)
        s.connect()
        s.join()
        pid = s.pid

        # The rifle into the ground three cells east: two rounds of 50 break
        # a block. Aimed at the near quarter of its top face, so that the
        # second round, a recoil higher, still lands on it.
        s.look_at((259.25, 256.5, TOP))
        s.shot("1-ground")
        shot_at = time.monotonic() - s.sound_start
        broken = cell(s.hold(1, EDIT % (pid, 1)))
        self.assertEqual(broken, (259, 256, GROUND))
        s.shot("2-block-broken")

        # A block onto the ground three cells south: it goes on the top face.
        s.item("2", 1)
        s.look_at((256.5, 259.5, TOP))
        single = cell(s.hold(1, EDIT % (pid, 0)))
        s.acted()
        self.assertEqual(single, (256, 259, GROUND - 1))

        # A line of four dragged with the secondary button from three cells
        # west to three south of that: started at the press, ended at the
        # release.
        s.item_ready()
        s.look_at((253.5, 256.5, TOP))
        seen = s.server.mark()
        harness.xdotool(self.display, "mousedown", "3")
        try:
            s.server.wait_for(r"player %d sent PacketWeaponInput player_id=\d+ buttons=2" % pid, start=seen)
            s.look_at((253.5, 259.5, TOP))
        finally:
            harness.xdotool(self.display, "mouseup", "3")
        line = s.server.wait_for(r"player %d sent PacketBlockLine player_id=\d+ start_x=(-?\d+) start_y=(-?\d+) "
                                 r"start_z=(-?\d+) end_x=(-?\d+) end_y=(-?\d+) end_z=(-?\d+)" % pid, start=seen)
        s.acted()
        self.assertEqual(tuple(int(v) for v in line.groups()), (253, 256, GROUND - 1, 253, 259, GROUND - 1))
        s.shot("3-built")

        # The spade into the single block's near face, from a step closer:
        # the held secondary button digs a second after the press.
        s.item("1", 0)
        s.place((256.5, 257.3))
        s.look_at((256.5, 259.0, TOP - 0.5))
        s.item_ready()
        dug = cell(s.hold(3, EDIT % (pid, 2)))
        self.assertEqual(dug, single)
        s.shot("4-dug")

        # Two blocks stacked on the ground, then the lower one shot out from
        # the west: the upper one falls and shatters.
        s.item("2", 1)
        s.place(CENTRE)
        s.look_at((259.5, 259.5, TOP))
        s.item_ready()
        base = cell(s.hold(1, EDIT % (pid, 0)))
        s.acted()
        self.assertEqual(base, (259, 259, GROUND - 1))
        s.look_at((259.5, 259.5, TOP - 1))
        s.item_ready()
        top = cell(s.hold(1, EDIT % (pid, 0)))
        s.acted()
        self.assertEqual(top, (259, 259, GROUND - 2))
        s.item("3", 2)
        s.place((255.5, 259.5))
        # The lower quarter of the near face: the second round lands higher.
        s.look_at((259.0, 259.5, TOP - 0.25))
        s.shot("5-stack")
        shot_out = cell(s.hold(1, EDIT % (pid, 1)))
        self.assertEqual(shot_out, base, "the lower block was shot out")
        for i in range(12):
            s.shot("6-falling-%02d" % i)

        # A grenade held past its fuse goes off in the hand, on clear ground:
        # the server's explosion kills the thrower, and the death camera
        # shows the dust fly (particles of exactly this grey, unlit; the
        # held grenade and the ground have none of it).
        s.item("4", 3)
        s.place(GRENADE_SPOT)
        s.look_at((GRENADE_SPOT[0], GRENADE_SPOT[1], TOP))
        s.item_ready()
        seen = s.server.mark()
        s.hold(1, r"player %d sent PacketGrenade player_id=\d+ fuse=0" % pid)
        harness.wait_image(lambda: s.shot("8-grenade").crop(0, 30, 640, 480),
                           lambda world: world.colour_count(DUST, 2) > 30, 10, "the explosion's grey dust")
        s.server.wait_for(r"e2e killed by e2e \(kill type 3\)", 10, start=seen)

        # Footsteps: once respawned, a walk east from a clear row.
        harness.wait_spawned(s.server, pid, "e2e", seen)
        s.place((256.5, 250.5))
        walk_at = time.monotonic() - s.sound_start
        seen = s.server.mark()
        harness.hold_key_until(self.display, s.window, "w", lambda: s.server.wait_for(
            harness.POSITION_REPORT % pid, 15, start=seen, where=lambda m: float(m.group(1)) > 258.5))
        walk_end = time.monotonic() - s.sound_start

        # The blocks after the fallen structure and the explosion: the
        # server's solid layout, then the client's as it leaves (colours
        # may differ and are not compared).
        seen = harness.console(s.server, "mapcrc")
        server_crc = s.server.wait_for(r"map solid crc32 (0x[0-9A-F]{8})", 10, start=seen).group(1)
        self.assertEqual(s.client.stop(), 0, "the client ended cleanly")
        client_crc = s.client.wait_for(r"leaving with map solid crc32 (0x[0-9A-F]{8})", 1).group(1)
        self.assertEqual(client_crc, server_crc, "the client's blocks equal the server's")

        # The file runs in real time from the device's opening; a busy
        # machine may stretch it a little, so the windows are generous.
        peaks = wave_peaks(s.wave, 0.1)

        def loudest(t0, t1):
            return max(peaks[max(0, int(t0 * 10)):int(t1 * 10) + 1] or [0])
        self.assertGreater(loudest(shot_at - 0.5, shot_at + 3.0), 0.05, "the rifle shots are in the file")
        self.assertGreater(loudest(walk_at, walk_end + 1.0), 0.01, "footsteps are in the file")

    def test_shoot_a_bot(self):
        # Bots that stand still: the enemy one is put on the ground east of
        # the centre before the player arrives, so the client learns where it
        # stands as it joins.
        s = Match(self, ["--bots", "2", "--bots-still"])
        enemy = s.server.wait_for(r'player (\d+) joins as "(Bot\d+)", team Green', 10)
        bot_id, bot = int(enemy.group(1)), enemy.group(2)
        harness.wait_until(lambda: any(" %s " % bot in l and " hp 100 " in l
                                       for l in harness.server_status_lines(s.server)), 15, "the bot in play")
        seen = harness.console(s.server, "move %d 261.5 256.5 %.1f" % (bot_id, STAND))
        self.assertEqual(s.server.matches(r"WARN", seen), [], "the bot was moved")
        s.connect()
        s.join()
        _, bx, by, bz = harness.server_status(s.server)[bot]
        # Its head, a little above the reported point.
        s.look_at((bx, by, bz - 0.9))
        seen = s.server.mark()
        s.hold(1, r"player %d sent PacketHit player_id=%d " % (s.pid, bot_id))
        s.server.wait_for(r"%s killed by e2e \(kill type [01]\)" % bot, 10, start=seen)
        # The kill feed, top left: in red, as the own player is in it.
        harness.wait_image(lambda: s.shot("9-bot-killed"),
                           lambda image: image.crop(0, 0, 300, 40).colour_count((255, 0, 0), 40) > 20, 10,
                           "the kill in the kill feed")

    def test_block_colours_agree_after_a_respawn(self):
        # A second player watches from its own display, on the other team.
        s = Match(self)
        watcher_display = harness.Display(size=(800, 600)).start()
        self.addCleanup(watcher_display.stop)
        watcher = harness.start_client(watcher_display, self.run_dir(client={"name": "watcher"}),
                                       ["-zorv://127.0.0.1:%d" % s.port])
        self.addCleanup(watcher.stop)
        watcher_window = harness.find_window(watcher_display, pid=watcher.pid)
        harness.join(watcher_display, watcher_window, watcher, s.server, "2", "1", name="watcher")
        s.connect()
        s.join()

        def take_block():
            s.item("2", 1)
            s.item_ready()

        def build(cell):
            """A block on the ground cell's top face; the colour the server built it in."""
            s.look_at((cell[0] + 0.5, cell[1] + 0.5, TOP))
            s.item_ready()
            colour = s.hold(1, r"e2e builds at -?\d+ -?\d+ -?\d+ in colour (\d+ \d+ \d+)").group(1)
            s.acted()
            return colour

        def pick():
            seen = s.server.mark()
            harness.send_keys(self.display, s.window, "Up")
            return s.server.wait_for(r"e2e picks block colour (\d+ \d+ \d+)", 5, start=seen).group(1)

        take_block()
        picked = pick()
        self.assertNotEqual(picked, "111 111 111")
        # Killed and back: every client greys the colour at the spawn, and so does the server.
        seen = harness.console(s.server, "kill %d" % s.pid)
        harness.wait_spawned(s.server, s.pid, "e2e", seen)
        s.place(CENTRE)
        take_block()
        self.assertEqual(build((256, 259)), "111 111 111")
        # The pick from before the death is news again, to the server and the watcher.
        self.assertEqual(pick(), picked)
        self.assertEqual(build((259, 256)), picked)
        s.shot("10-colours-after-respawn")

        # The server's blocks and colours, then each client's as it leaves.
        crc = r"map solid crc32 (0x[0-9A-F]{8}), colour crc32 (0x[0-9A-F]{8})"
        seen = harness.console(s.server, "mapcrc")
        server_crc = s.server.wait_for(crc, 5, start=seen).groups()
        for name, client in (("builder", s.client), ("watcher", watcher)):
            self.assertEqual(client.stop(), 0, "%s ended cleanly" % name)
            left = client.wait_for(r"leaving with " + crc, 1)
            self.assertEqual(left.groups(), server_crc, "the %s's blocks and colours equal the server's" % name)

    def test_without_a_sound_device_the_game_runs_silently(self):
        run_dir = self.run_dir()
        client = harness.start_client(self.display, run_dir, env={"ALSOFT_DRIVERS": "none"})
        self.addCleanup(client.stop)
        client.wait_for(r"WARN .*Could not open sound device!", 10)
        harness.find_window(self.display, pid=client.pid)
        self.assertTrue(client.running())
        self.assertEqual(client.stop(), 0, client.output())


if __name__ == "__main__":
    unittest.main()
