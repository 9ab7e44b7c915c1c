"""tvconvert where no display is (a console, a script, an ssh session): with
"-M" its boxes become lines on standard error, each question takes its
default answer, and the program ends with its exit code; the dialog, which
nobody could answer, is not shown. Run without any display and on Qt's
offscreen platform (with a display named that does not exist)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import smtp_server  # noqa: F401  (makes tests/support importable)
from installation import BIN, Installation

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "maintenance", "convert",
                                "testdata"))
import old_tables  # noqa: E402

NO_DISPLAY = {}
OFFSCREEN = {"QT_QPA_PLATFORM": "offscreen", "DISPLAY": ":4711"}


class ConvertWithoutDisplayTest(unittest.TestCase):
    def installation(self):
        """An installation holding the previous version's tables below old/."""
        inst = Installation()
        self.addCleanup(inst.cleanup)
        os.makedirs(inst.path("old", "data"))
        old_tables.write_tables(inst.path("old", "data"), {
            "user": [{"alias": "olduser", "domain": "old.test", "password": "Old-Secret",
                      "name": "Old User", "mailbox": "old.test/olduser"}],
        })
        return inst

    def run_convert(self, inst, display, *args, home=None):
        env = {k: v for k, v in inst.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(display)
        if home:
            env["TAVRIN_HOME"] = home
        # The limit only ends a run that would never end (a box nobody sees).
        r = subprocess.run([os.path.join(BIN, "tvconvert"), *args], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return r.returncode, r.stderr.decode("latin-1")

    def test_messages_are_printed_and_the_code_returned(self):
        empty = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, empty, ignore_errors=True)
        for name, display in (("no display", NO_DISPLAY), ("offscreen", OFFSCREEN)):
            with self.subTest(name):
                inst = self.installation()
                old, data, config = inst.path("old"), inst.path("old", "data"), inst.path("config")
                # The tables tvrinit made are there: the question to overwrite
                # them is printed and takes its default answer, Yes.
                code, said = self.run_convert(inst, display, old, data, inst.home, config, "-M")
                self.assertEqual(code, 0, said)
                self.assertIn("Question: Found Tavrin 3.x files", said)
                self.assertIn("Convert Tavrin 3.0 files complete: ", said)
                with open(os.path.join(config, "tvruser.dat"), "rb") as f:
                    self.assertIn(b"olduser", f.read())

                code, said = self.run_convert(inst, display, inst.path("gone"), data, "-M")
                self.assertEqual(code, 2, said)
                self.assertIn("Error: The sourceroot '%s' does not exist" % inst.path("gone"), said)

                code, said = self.run_convert(inst, display, old, data, "-M", home=empty)
                self.assertEqual(code, 1, said)
                self.assertIn("Error: The service is not installed", said)

                code, said = self.run_convert(inst, display)
                self.assertEqual(code, 2, said)
                self.assertIn("the dialog needs a display", said)


if __name__ == "__main__":
    unittest.main()
