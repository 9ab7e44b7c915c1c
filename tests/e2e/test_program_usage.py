"""Every program the build puts in bin/ answers -h, --help and -? with its
usage on standard output and exit 0, and names a switch it does not know on
standard error with exit 2; neither starts anything: no window opens (there
is no display, and a program that tried would not end), no home is made,
nothing is installed."""

import os
import re
import subprocess
import tempfile
import unittest

from installation import BIN, START_LIMIT

HELP = ("-h", "--help", "-?")
UNKNOWN = "-zz-unknown"  # no program takes a switch of this letter
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def programs():
    """The suite's programs in bin/: not the test programs, the fuzz
    targets or the control panel module."""
    names = []
    for name in sorted(os.listdir(BIN)):
        path = os.path.join(BIN, name)
        if name.startswith(("tavrin_", "fuzz_")) or "." in name:
            continue
        if os.path.isfile(path) and os.access(path, os.X_OK):
            names.append(name)
    return names


class ProgramUsageTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.home = os.path.join(self.dir.name, "home")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(TAVRIN_HOME=self.home, QT_QPA_PLATFORM="offscreen",
                        TAVRIN_SYSTEMD_UNIT_DIR=os.path.join(self.dir.name, "systemd"))

    def run_program(self, name, word):
        r = subprocess.run([os.path.join(BIN, name), word], env=self.env, cwd=self.dir.name,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=START_LIMIT)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def test_every_program_answers_help_and_names_an_unknown_switch(self):
        found = programs()
        # The table is what bin/ holds; these stand for the kinds of program.
        for kind in ("tvrsmtp", "tvrinit", "tvruser", "tvrpass", "tvrmon", "tvsmtp95", "tvrbench_smtp"):
            self.assertIn(kind, found)
        for name in found:
            for word in HELP:
                with self.subTest(program=name, switch=word):
                    code, out, err = self.run_program(name, word)
                    self.assertEqual((code, err), (0, ""), out)
                    self.assertNotEqual(out.strip(), "")
            with self.subTest(program=name, switch=UNKNOWN):
                code, out, err = self.run_program(name, UNKNOWN)
                self.assertEqual(code, 2, out + err)
                self.assertIn(UNKNOWN, err)
        # Nothing was started, made or installed.
        self.assertEqual(os.listdir(self.dir.name), [])

    def test_the_readme_program_table_names_every_program(self):
        with open(README, encoding="utf-8") as f:
            text = f.read()
        table = text[text.index("\n## Programs\n"):]
        table = table[:table.index("\n## ", 1)]
        named = {word for row in table.splitlines() if row.startswith("| `")
                 for word in re.findall(r"`([^`]+)`", row.split(" | ")[0])}
        self.assertEqual(sorted(set(programs()) - named), [])


if __name__ == "__main__":
    unittest.main()
