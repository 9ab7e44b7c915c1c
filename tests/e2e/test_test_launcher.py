"""What every test runs under (tavrin_test_launcher): a home and XDG folders
of its own instead of the desktop of whoever runs the tests, and nothing the
test started left running once it has ended, crashed or not."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from installation import BIN

LAUNCHER = os.path.join(BIN, "tavrin_test_launcher")
SPY_TESTS = os.path.join(BIN, "tavrin_tvrspy_tests")


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-launcher-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "homes")

    def launch(self, *command, env=None, assignments=()):
        return subprocess.run([LAUNCHER, self.root, *assignments, "--", *command], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)

    def test_a_test_gets_folders_of_its_own_and_no_desktop_session(self):
        env = dict(os.environ, HOME=self.dir, TAVRIN_HOME="/var/lib/tavrin", DISPLAY=":0",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nowhere",
                   XDG_CURRENT_DESKTOP="GNOME", XDG_CONFIG_HOME=os.path.join(self.dir, ".config"))
        names = ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                 "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "TAVRIN_HOME", "TAVRIN_SYSTEMD_UNIT_DIR"]
        script = ("import json, os; print(json.dumps({n: os.environ.get(n) for n in %r + "
                  "['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_CURRENT_DESKTOP', 'TAVRIN_X']}))" % names)
        r = self.launch(sys.executable, "-c", script, env=env, assignments=["TAVRIN_X=a=b;c"])
        self.assertEqual(r.returncode, 0, r.stdout)
        seen = json.loads(r.stdout)
        for name in names:
            self.assertTrue(seen[name].startswith(self.root + "/run."), (name, seen[name]))
        self.assertEqual(len({seen[n] for n in names}), len(names), "one folder each")
        self.assertEqual((seen["DISPLAY"], seen["DBUS_SESSION_BUS_ADDRESS"], seen["XDG_CURRENT_DESKTOP"]),
                         (None, None, None))
        self.assertEqual(seen["TAVRIN_X"], "a=b;c", "a value reaches the test as it is given")
        self.assertEqual(os.listdir(self.root), [], "the folder goes with the test")

    def test_what_a_crashed_test_started_does_not_outlive_it(self):
        pids = os.path.join(self.dir, "pids")
        # A name server's way to run on: a child in a session of its own,
        # then the test is killed before it could stop it.
        script = textwrap.dedent("""
            import os, signal, subprocess, sys
            child = subprocess.Popen(["sleep", "600"], start_new_session=True)
            grandchild = subprocess.Popen(["sh", "-c", "sleep 600 & echo $!; wait"],
                                          stdout=subprocess.PIPE, start_new_session=True)
            with open(sys.argv[1], "w") as f:
                f.write("%d %d %s" % (child.pid, grandchild.pid, grandchild.stdout.readline().decode()))
            os.kill(os.getpid(), signal.SIGKILL)
            """)
        r = self.launch(sys.executable, "-c", script, pids)
        self.assertEqual(r.returncode, -signal.SIGKILL, r.stdout)
        with open(pids) as f:
            started = [int(p) for p in f.read().split()]
        self.assertEqual(len(started), 3)
        # The launcher has reaped them before it returned.
        for pid in started:
            self.assertFalse(alive(pid), pid)
        self.assertEqual(os.listdir(self.root), [])

    def test_the_exit_code_is_the_tests(self):
        self.assertEqual(self.launch(sys.executable, "-c", "raise SystemExit(3)").returncode, 3)
        self.assertEqual(self.launch(sys.executable, "-c", "pass").returncode, 0)

    @unittest.skipUnless(shutil.which("xdg-mime") and os.access(SPY_TESTS, os.X_OK),
                         "xdg-mime (Debian xdg-utils) or the tvrspy tests are missing")
    def test_a_desktop_mail_program_does_not_change_the_tests(self):
        # A desktop whose user and system both name a default mail program.
        user = os.path.join(self.dir, "user")
        system = os.path.join(self.dir, "system")
        desktop = "[Desktop Entry]\nType=Application\nName=Mua\nExec=/opt/mua/bin/mua %u\n" \
                  "MimeType=x-scheme-handler/mailto;\n"
        defaults = "[Default Applications]\nx-scheme-handler/mailto=fake-mua.desktop\n"
        for folder, files in ((os.path.join(user, ".config"), {"mimeapps.list": defaults}),
                              (os.path.join(user, ".local", "share", "applications"),
                               {"mimeapps.list": defaults, "fake-mua.desktop": desktop}),
                              (os.path.join(system, "applications"),
                               {"mimeinfo.cache": "[MIME Cache]\nx-scheme-handler/mailto=fake-mua.desktop;\n",
                                "fake-mua.desktop": desktop})):
            os.makedirs(folder)
            for name, text in files.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=user, XDG_DATA_DIRS=system)
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/mailto"], env=env,
                               stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(query.stdout.strip(), b"fake-mua.desktop", "the desktop is as a user's would be")

        launched = self.launch(SPY_TESTS, "--gtest_filter=SpyAppTest.MailClientNotification", env=env)
        self.assertEqual(launched.returncode, 0, launched.stdout.decode(errors="replace")[-3000:])


if __name__ == "__main__":
    unittest.main()
