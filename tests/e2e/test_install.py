"""The installed game, as an operator and a player get it: cmake --install
into a temporary prefix (once for the class), then the client, the server
and the master run from there with the source and build trees hidden (a
private mount namespace lays an empty folder over them); a zorv:// link
opened through the desktop entry starts the client, which joins, and the
player's files land in the XDG folders. Also: the Debian packages' contents
and dependencies, the systemd units and the desktop entry."""

import glob
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest
import urllib.request

import harness

SHOTS = os.path.join(harness.BUILD_DIR, "tests", "install-shots")


def run(args, **kwargs):
    """Runs a tool to its end; its output, or a failure that shows it."""
    result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=harness.scaled(120), **kwargs)
    if result.returncode != 0:
        raise harness.HarnessError("%s failed (%d):\n%s" % (" ".join(args), result.returncode,
                                                            result.stdout.decode(errors="replace")))
    return result.stdout.decode(errors="replace")


def hidden_trees():
    """The folders the installed programs must do without."""
    trees = []
    for path in (harness.SOURCE_DIR, harness.BUILD_DIR, harness.RUN_DIR):
        real = os.path.realpath(path)
        if not any(real == t or real.startswith(t + "/") for t in trees):
            trees.append(real)
    return trees


def can_hide():
    return shutil.which("unshare") and subprocess.run(
        ["unshare", "-m", "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


# Mounts an empty tmpfs over each folder named before "--", then runs the rest.
HIDE = 'while [ "$1" != -- ]; do mount -t tmpfs -o size=64k,mode=0755 qt-hidden "$1" || exit 97; shift; done; ' \
       'shift; exec "$@"'


def without_trees(args):
    return ["unshare", "-m", "sh", "-c", HIDE, "sh"] + hidden_trees() + ["--"] + list(args)


@unittest.skipUnless(harness.server_available(), "quarrytide-server is not built")
@unittest.skipUnless(can_hide(), "needs unshare -m (root) to hide the build tree")
class Install(harness.DisplayTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="qt-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        try:
            run(["cmake", "--install", harness.BUILD_DIR, "--prefix", cls.prefix])
            # What the desktop's package trigger does: the zorv scheme's handler.
            run(["update-desktop-database", os.path.join(cls.prefix, "share", "applications")])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("QT_E2E_KEEP"):
            shutil.rmtree(cls.tmp, ignore_errors=True)
        super().tearDownClass()

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def player_env(self, home):
        """A desktop session with nothing but the installation: its
        programs on PATH, its share/ for desktop entries, a fresh HOME."""
        env = self.display.env()
        for key in list(env):
            if key.startswith("XDG_") or key in ("DESKTOP_SESSION", "KDE_FULL_SESSION", "BROWSER",
                                                  "GNOME_DESKTOP_SESSION_ID"):
                del env[key]
        env.update({"HOME": home, "PATH": self.installed("bin") + ":/usr/bin:/bin",
                    "XDG_DATA_DIRS": self.installed("share"), "XDG_DATA_HOME": os.path.join(home, "data")})
        return env

    def start(self, args, cwd, env=None, name=None, stdin=False):
        proc = harness.Process(without_trees(args), cwd=cwd, env=env, name=name or os.path.basename(args[0]),
                               stdin=stdin)
        self.addCleanup(proc.stop)
        return proc

    def test_installed_programs_play_from_a_link(self):
        work = self.folder("work")
        master = self.start([self.installed("bin", "quarrytide-master"), "--bind", "127.0.0.1", "--port", "0"], work)
        master_port = int(master.wait_for(r"listening on 127\.0\.0\.1:(\d+)", 10).group(1))
        # The installed config as it stands; the command line keeps the
        # server on loopback and names the master.
        server = self.start([self.installed("bin", "quarrytide-server"),
                             "--config", self.installed("etc", "quarrytide", "server.ini"),
                             "--bind", "127.0.0.1", "--port", "0", "--name", "Installed",
                             "--master", "http://127.0.0.1:%d" % master_port], work, stdin=True)
        port = int(server.wait_for(r"listening on 127\.0\.0\.1:(\d+)", 20).group(1))

        home = self.folder("home")
        config = os.path.join(home, ".config", "quarrytide", "config.ini")
        os.makedirs(os.path.dirname(config))
        with open(config, "w", newline="") as f:
            f.write(harness.config_text())
        desktop = self.folder("desktop")
        link = "zorv://127.0.0.1:%d" % port
        # The link as a web page or a chat hands it to the desktop.
        client = self.start(["xdg-open", link], desktop, env=self.player_env(home), name="quarrytide")
        self.addCleanup(self.end_session, client)
        client.wait_for(r"INFO  src/main:\d+: Connection to %s successful$" % re.escape(link), 20)
        client.wait_for(r"map data was \d+ bytes", 30)
        output = client.output()
        self.assertIn("Assets from %s/" % self.installed("share", "quarrytide"), output)
        self.assertRegex(output, r"Settings in %s, log in %s, maps in %s, screenshots in %s" % tuple(
            re.escape(p) for p in (config, os.path.join(home, ".local", "state", "quarrytide", "logs"),
                                   os.path.join(home, ".cache", "quarrytide", "maps"),
                                   os.path.join(home, "data", "quarrytide", "screenshots"))))

        window = harness.find_window(self.display)
        # xdg-open waits for the game it started and ends as it ends.
        game = int(harness.xdotool(self.display, "getwindowpid", window))
        geometry = harness.window_geometry(self.display, window)
        harness.join_blue_with_rifle(self.display, window, geometry, server, SHOTS)
        image = harness.wait_window_shot(self.display, os.path.join(SHOTS, "playing.png"), geometry,
                                         lambda i: harness.menu_text(i) == 0 and self.yellow(i) < 50)
        self.assertEqual(self.yellow(image), 0, "the overview's controls are gone")
        self.assertGreater(self.colours(image), 200, "the world, not a menu or a cleared frame")

        harness.send_keys(self.display, window, "F5")
        saved = client.wait_for(r"Saved screenshot as (\S+\.png)", 10).group(1)
        self.assertEqual(os.path.dirname(saved), os.path.join(home, "data", "quarrytide", "screenshots"))
        with open(saved, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        crc = re.search(r"map crc32: 0x([0-9A-F]{8})", client.output()).group(1)
        self.assertTrue(os.path.isfile(os.path.join(home, ".cache", "quarrytide", "maps", crc + ".vxl")))
        self.assertEqual(os.listdir(desktop), [], "nothing beside wherever the game was started")

        # The master the installed server announces to lists it.
        def names():
            body = urllib.request.urlopen("http://127.0.0.1:%d/serverlist.json" % master_port,
                                          timeout=harness.scaled(5)).read()
            return [entry.get("name") for entry in json.loads(body)]
        harness.wait_until(lambda: "Installed" in names(), 15, "the master listing the installed server",
                           interval=0.2)
        os.kill(game, signal.SIGTERM)
        self.assertEqual(client.wait(15), 0, client.output())
        logs = glob.glob(os.path.join(home, ".local", "state", "quarrytide", "logs", "*.log"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], encoding="latin-1") as f:
            self.assertIn("Game started!", f.read())

    @staticmethod
    def end_session(proc):
        """After a failure: the game that xdg-open started goes too (one session)."""
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    @staticmethod
    def yellow(image):
        """The overview's controls table in the middle of the window."""
        return image.crop(image.width * 3 // 8, image.height // 3, image.width // 4, image.height // 3).colour_count(
            (255, 255, 0), 8)

    @staticmethod
    def colours(image):
        return len(set(image.rgba[i:i + 3] for i in range(0, len(image.rgba), 4 * 97)))

    def test_layout_units_and_desktop_entry(self):
        for program in ("quarrytide", "quarrytide-server", "quarrytide-master"):
            self.assertTrue(os.access(self.installed("bin", program), os.X_OK), program)
        share = self.installed("share", "quarrytide")
        for name in ("kv6/intel.kv6", "png/splash.png", "png/icon.png", "wav/jump.wav", "fonts/Fixedsys.ttf",
                     "config.ini"):
            self.assertTrue(os.path.isfile(os.path.join(share, name)), name)
        self.assertTrue(os.path.isfile(self.installed("share", "icons", "hicolor", "256x256", "apps",
                                                      "quarrytide.png")))
        config = self.installed("etc", "quarrytide", "server.ini")
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o600, "it may hold the admin password")
        self.assertIn("good", run([self.installed("bin", "quarrytide-server"), "--config", config,
                                   "--check-config"]))

        entry = self.installed("share", "applications", "quarrytide.desktop")
        self.assertEqual(run(["desktop-file-validate", entry]), "", "no errors, no warnings")
        env = self.player_env(self.folder("home-mime"))
        self.assertEqual(run(["xdg-mime", "query", "default", "x-scheme-handler/zorv"], env=env).strip(),
                         "quarrytide.desktop")

        units = [self.installed("lib", "systemd", "system", name)
                 for name in ("quarrytide-server.service", "quarrytide-master.service")]
        text = {}
        for unit in units:
            with open(unit) as f:
                text[os.path.basename(unit)] = f.read()
        self.assertIn("ExecStart=%s --config %%d/server.ini" % self.installed("bin", "quarrytide-server"),
                      text["quarrytide-server.service"])
        self.assertIn("LoadCredential=server.ini:%s" % config, text["quarrytide-server.service"])
        for name, unit in text.items():
            for line in ("DynamicUser=yes", "ProtectSystem=strict", "NoNewPrivileges=yes", "Restart=on-failure",
                         "StandardOutput=journal"):
                self.assertIn("\n" + line + "\n", unit, name)
        if shutil.which("systemd-analyze"):
            # Unknown keys are only warnings there: any output fails.
            self.assertEqual(run(["systemd-analyze", "verify"] + units), "")

    def test_packages(self):
        out = self.folder("packages")
        run(["cpack", "--config", os.path.join(harness.BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
            cwd=out)
        debs = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out, "packages", "*.deb")))
        arch = run(["dpkg", "--print-architecture"]).strip()
        with open(os.path.join(harness.SOURCE_DIR, "src", "version.h")) as f:
            version = ".".join(re.findall(r"constexpr int VERSION_\w+ = (\d+);", f.read()))
        self.assertEqual(debs, ["%s_%s_%s.deb" % (name, version, arch)
                                for name in ("quarrytide-master", "quarrytide-server", "quarrytide")])
        expect = {
            "quarrytide": {
                "files": ["./usr/bin/quarrytide", "./usr/share/quarrytide/kv6/intel.kv6",
                          "./usr/share/quarrytide/png/ui/flags.png", "./usr/share/quarrytide/wav/jump.wav",
                          "./usr/share/quarrytide/fonts/Terminal.ttf", "./usr/share/quarrytide/config.ini",
                          "./usr/share/applications/quarrytide.desktop",
                          "./usr/share/icons/hicolor/256x256/apps/quarrytide.png"],
                "depends": ["libglfw3", "libopenal1", "libenet7", "libglew2.2", "libsndfile1", "libinih1"],
                "not": ["quarrytide-server"],
            },
            "quarrytide-server": {
                "files": ["./usr/bin/quarrytide-server", "./etc/quarrytide/server.ini",
                          "./usr/lib/systemd/system/quarrytide-server.service",
                          "./usr/share/doc/quarrytide-server/server.ini"],
                "depends": ["libenet7", "libdeflate0", "libinih1", "libcpp-httplib"],
                "not": ["libglfw3", "libgl1", "libopenal1", "libglew"],
                "conffiles": "/etc/quarrytide/server.ini",
            },
            "quarrytide-master": {
                "files": ["./usr/bin/quarrytide-master", "./etc/quarrytide/master.conf",
                          "./usr/lib/systemd/system/quarrytide-master.service"],
                "depends": ["libstdc++6"],
                "not": ["libglfw3", "libgl1", "libopenal1", "libenet7"],
                "conffiles": "/etc/quarrytide/master.conf",
            },
        }
        for deb in debs:
            path = os.path.join(out, "packages", deb)
            package = run(["dpkg-deb", "-f", path, "Package"]).strip()
            want = expect[package]
            with self.subTest(package=package):
                listing = run(["dpkg-deb", "-c", path])
                files = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
                for name in want["files"]:
                    self.assertIn(name, files)
                self.assertTrue(all(n.startswith(("./usr/", "./etc/")) for n in files), "nothing outside /usr and /etc")
                self.assertFalse([n for n in files if "/usr/local/" in n or "/logs/" in n or "/cache/" in n])
                self.assertTrue(files["./usr/bin/" + package].startswith("-rwxr-xr-x"))
                depends = run(["dpkg-deb", "-f", path, "Depends"])
                for name in want["depends"]:
                    self.assertIn(name, depends)
                for name in want["not"]:
                    self.assertNotIn(name, depends)
                if "conffiles" in want:
                    self.assertEqual(run(["dpkg-deb", "-I", path, "conffiles"]).strip(), want["conffiles"])
                    scripts = run(["dpkg-deb", "-I", path])
                    for script in ("postinst", "prerm", "postrm"):
                        self.assertRegex(scripts, r"\d+ bytes, +\d+ lines +\* +%s +#!/bin/sh" % script)
        server_listing = run(["dpkg-deb", "-c", os.path.join(out, "packages", debs[1])])
        self.assertRegex(server_listing, r"-rw------- root/root .* \./etc/quarrytide/server\.ini")
        # The packaged unit names the packaged paths.
        unpacked = self.folder("unpacked")
        run(["dpkg-deb", "-x", os.path.join(out, "packages", debs[1]), unpacked])
        with open(os.path.join(unpacked, "usr", "lib", "systemd", "system", "quarrytide-server.service")) as f:
            unit = f.read()
        self.assertIn("ExecStart=/usr/bin/quarrytide-server --config %d/server.ini\n", unit)
        self.assertIn("LoadCredential=server.ini:/etc/quarrytide/server.ini\n", unit)


if __name__ == "__main__":
    unittest.main()
