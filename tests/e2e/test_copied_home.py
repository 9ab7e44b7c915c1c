"""A home copied with cp -a is an installation of its own: tvrinit stores the
folders of a home relative to it, so holiday, tvconvert, tvruser and the SMTP
service run with TAVRIN_HOME set to the copy change the copy's files, and the
original's stay as they were. A home whose settings an older set-up wrote
with absolute paths gets them relative from tvrinit; a copy of such a home
names the folders of the original, and the tools say so instead of working
on them, until tvrinit -ownfolders gives the copy its own."""

import hashlib
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

from smtp_server import BIN, HOST, SmtpServer, set_values, swaks, wait_until
from installation import get_string, home_env

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "maintenance", "convert",
                                "testdata"))
import old_tables  # noqa: E402

FOLDERS = ("MailPath", "TempPath", "LogPath", "ConfigPath", "CachePath", "HTMLPath")


def tree(folder):
    """Every file below `folder` with the digest of its content."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return files


class CopiedSmtp(SmtpServer):
    """The SMTP service of a home that is already there (a copy): no tvrinit."""

    def __init__(self, home):
        self.home = home
        self.own_home = True
        self.env = home_env(home)


class CopiedHomeTest(unittest.TestCase):
    def setUp(self):
        self.original = SmtpServer(("-user", "bob=bob-pw",))
        self.addCleanup(self.original.cleanup)
        with open(self.original.path("away.txt"), "wb") as f:
            f.write(b"I am away this week.\r\n")

    def copy_home(self):
        parent = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        copy = os.path.join(parent, "copy")
        subprocess.run(["cp", "-a", self.original.home, copy], check=True)
        server = CopiedSmtp(copy)
        self.addCleanup(server.cleanup)
        return server

    def home_line(self, inst, program, *args):
        """What `program` says on a terminal as its standard error."""
        controller, terminal = pty.openpty()
        with os.fdopen(controller, "rb", buffering=0) as said:
            r = subprocess.run([os.path.join(BIN, program), *args], env=dict(inst.env, LC_ALL="C"),
                               stdout=subprocess.DEVNULL, stderr=terminal, stdin=subprocess.DEVNULL, timeout=120)
            os.close(terminal)
            text = b""
            try:
                while chunk := said.read(4096):
                    text += chunk
            except OSError:  # the terminal is closed once everything is read
                pass
        return r.returncode, text.decode("latin-1")

    def test_the_copy_works_on_its_own_folders(self):
        for name in FOLDERS:
            self.assertFalse(get_string(self.original, "control", name).startswith("/"), name)
        original_files = tree(self.original.home)
        copy = self.copy_home()

        code, said = copy.call_tool("holiday", "bob@" + HOST, copy.path("away.txt"))
        self.assertEqual(code, 0, said)
        self.assertTrue(os.path.exists(copy.path("config", "holiday.bob.txt")), said)

        code, said = copy.tvruser("USER", "ADD", "-a", "amy", "-d", HOST, "-p", "amy-pw")
        self.assertEqual(code, 0, said)

        # The service logs into the copy and delivers into its mail folder.
        logged = copy.log()
        copy.start()
        code, said = swaks(copy.port, "friend@remote.test", ["bob@" + HOST], "hello copy", "Hello Bob")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: any(b"Hello Bob" in m for m in copy.mailbox("bob"))), copy.log())
        self.assertGreater(len(copy.log()), len(logged))
        copy.stop()

        # The converted tables replace the copy's.
        os.makedirs(copy.path("old", "data"))
        old_tables.write_tables(copy.path("old", "data"), {
            "user": [{"alias": "olduser", "domain": "old.test", "password": "Old-Secret",
                      "name": "Old User", "mailbox": "old.test/olduser"}]})
        code, said = copy.call_tool("tvconvert", copy.path("old"), copy.path("old", "data"), copy.home,
                                    copy.path("config"))
        self.assertEqual(code, 0, said)
        with open(copy.path("config", "tvruser.dat"), "rb") as f:
            self.assertIn(b"olduser", f.read())

        # On a terminal each tool says which home it works on.
        for program, args in (("holiday", ("bob@" + HOST,)), ("tvruser", ("USER", "SHOW", "-a", "bob", "-d", HOST)),
                              ("tvconvert", (copy.path("old"), copy.path("old", "data")))):
            self.assertIn("%s: home %s\r\n" % (program, copy.home), self.home_line(copy, program, *args)[1])
        self.assertEqual(tree(self.original.home), original_files)

    def test_a_copy_of_a_home_with_absolute_folders_says_whose_they_are(self):
        # As an older tvrinit wrote them.
        set_values(self.original, "control", {name: self.original.path(name[:-4].lower()) for name in FOLDERS})
        copy = self.copy_home()
        original_files = tree(self.original.home)
        copy_files = tree(copy.home)
        fault = "MailPath %s lies in the home %s, not in this home %s" % (
            self.original.path("mail"), self.original.home, copy.home)

        for program, args, exit_code in (("holiday", ("bob@" + HOST, copy.path("away.txt")), 1),
                                         ("tvruser", ("USER", "SHOW", "-a", "bob", "-d", HOST), 1),
                                         ("tvreorg", ("U",), 1),
                                         ("tvrinit", (), 2)):
            code, said = copy.call_tool(program, *args)
            self.assertEqual(code, exit_code, said)
            self.assertIn(fault, said)
        self.assertEqual(tree(copy.home), copy_files)
        self.assertEqual(tree(self.original.home), original_files)

        said = copy.run_tool("tvrinit", "-ownfolders")
        self.assertIn("tvrinit: ConfigPath %s (in the home %s) is %s now" % (
            self.original.path("config"), self.original.home, copy.path("config")), said)
        for name in FOLDERS:
            self.assertEqual(get_string(copy, "control", name), name[:-4].lower())
        code, said = copy.call_tool("holiday", "bob@" + HOST, copy.path("away.txt"))
        self.assertEqual(code, 0, said)
        self.assertTrue(os.path.exists(copy.path("config", "holiday.bob.txt")))
        self.assertEqual(tree(self.original.home), original_files)

        # The original's own absolute folders become relative at its next run.
        self.original.run_tool("tvrinit")
        for name in FOLDERS:
            self.assertEqual(get_string(self.original, "control", name), name[:-4].lower())


if __name__ == "__main__":
    unittest.main()
