"""`cmake --install` into a prefix of the test's own gives a tree that works
on its own: the programs find the installed libraries (not the build
tree's), tvrinit gives a new home the installed page templates, and
tvrsmtp from the tree installs itself for start at boot (its own path
registered, a systemd unit written and enabled) and runs and answers SMTP."""

import glob
import os
import shutil
import smtplib
import subprocess
import tempfile
import unittest

from installation import BIN, KEYS, START_LIMIT, set_values
from waiting import wait_until

BUILD = os.path.dirname(os.path.abspath(BIN))


def has_interpreter(path):
    """True when the kernel can start `path`: a script, or an ELF file that
    names its program interpreter (a PT_INTERP header; a shared library has
    none)."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:2] == b"#!":
            return True
        if head[:4] != b"\x7fELF" or head[4] != 2:  # 64-bit ELF only
            return False
        order = "little" if head[5] == 1 else "big"
        phoff = int.from_bytes(head[0x20:0x28], order)
        size = int.from_bytes(head[0x36:0x38], order)
        count = int.from_bytes(head[0x38:0x3A], order)
        f.seek(phoff)
        table = f.read(size * count)
    return any(int.from_bytes(table[i * size:i * size + 4], order) == 3 for i in range(count))


def run(args, env=None, timeout=START_LIMIT):
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace")


class InstallTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tavrin-prefix-")
        code, out = run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--strip"], timeout=1800)
        if code != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed: " + out[-3000:])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavrin-installed-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        # No TAVRIN_BIN: an installed program finds its siblings by itself.
        self.env = {k: v for k, v in os.environ.items() if k not in ("TAVRIN_BIN", "LD_LIBRARY_PATH")}
        self.env.update(TAVRIN_HOME=self.home, TAVRIN_SYSTEMD_UNIT_DIR=os.path.join(self.home, "systemd"))

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_layout_and_the_libraries_the_programs_load(self):
        for part in (("bin", "tvrsmtp"), ("bin", "tvrinit"), ("bin", "tvrctrl"), ("bin", "tvrpop3"),
                     ("bin", "tvrimap4"), ("bin", "tavrin.cpl"), ("lib", "tavrin", "libtavrin_platform.so"),
                     ("share", "tavrin", "html", "sendmail.html")):
            self.assertTrue(os.path.exists(self.installed(*part)), part)
        for name in os.listdir(self.installed("bin")):
            self.assertFalse(name.endswith("_tests") or name.startswith("tvrbench"), name)
        # What a user can run in bin/ starts as a program; the applet is a
        # library the tools load (readable, not executable), in either tree.
        for folder in (self.installed("bin"), BIN):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and os.access(path, os.X_OK):
                    self.assertTrue(has_interpreter(path), "%s is executable but no program" % path)
            applet = os.path.join(folder, "tavrin.cpl")
            self.assertTrue(os.access(applet, os.R_OK), applet)
            self.assertFalse(os.access(applet, os.X_OK), applet)
        code, out = run(["ldd", self.installed("bin", "tvrsmtp")])
        self.assertEqual(code, 0, out)
        # "libtavrin_common.so => /prefix/bin/../lib/tavrin/libtavrin_common.so (0x...)"
        found = {}
        for line in out.splitlines():
            name, arrow, rest = line.strip().partition(" => ")
            if arrow and rest.startswith("/"):
                found[name] = os.path.realpath(rest.split(" (")[0])
        for lib in ("libtavrin_common.so", "libtavrin_platform.so"):
            self.assertEqual(found.get(lib), os.path.realpath(self.installed("lib", "tavrin", lib)), out)
        self.assertNotIn(BUILD, out)

    def test_an_installed_tvrsmtp_installs_itself_and_runs(self):
        code, out = run([self.installed("bin", "tvrinit"), "-hostname", "mail.test", "-password", "pw",
                         "-port", "0", "-nameserver", "none", "-queueinterval", "0", "-user", "joe"], self.env)
        self.assertEqual(code, 0, out)
        self.assertTrue(os.path.exists(self.path("html", "sendmail.html")), "the installed page templates")

        program = self.installed("bin", "tvrsmtp")
        code, out = run([program, "-autoinst"], self.env)
        self.assertEqual(code, 0, out)
        unit = self.path("systemd", "tavrinsmtp.service")
        self.assertIn("systemd unit %s written and enabled" % unit, out)
        with open(unit) as f:
            text = f.read()
        self.assertIn('\nExecStart="%s" -noservice\n' % program, text)
        self.assertIn('\nEnvironment="TAVRIN_HOME=%s"\n' % self.home, text)
        self.assertEqual(os.readlink(self.path("systemd", "multi-user.target.wants", "tavrinsmtp.service")), unit)
        service_key = os.path.join(self.home, *KEYS["smtp"][:-2], "key.reg")
        with open(service_key, encoding="latin-1") as f:
            self.assertIn('"ImagePath"="%s"' % program, f.read())

        self.addCleanup(run, [program, "-stop"], self.env)
        code, out = run([program, "-start"], self.env)
        self.assertEqual(code, 0, out)
        port_file = self.path("run", "TavrinSmtp.port")
        self.assertTrue(wait_until(lambda: os.path.exists(port_file)))
        with open(port_file) as f:
            port = int(f.read().strip())
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as c:
            c.sendmail("someone@far.test", ["joe@mail.test"], b"Subject: hi\r\n\r\nfrom the installed tree\r\n")
        self.assertTrue(wait_until(lambda: glob.glob(self.path("mail", "mail.test", "joe", "*.in"))))

        code, out = run([program, "-remove"], self.env)
        self.assertEqual(code, 0, out)
        self.assertIn("systemd unit %s removed" % unit, out)
        self.assertFalse(os.path.exists(unit))


if __name__ == "__main__":
    unittest.main()
