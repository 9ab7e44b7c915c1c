"""tvrimap4 as strict IMAP4 clients meet it: the scripted conversations of
tests/support/imap_scripts (flags, literals, two sessions, search, LIST and
LSUB, and the examples of the protocol definition) run against the real
service, one user per script so the scripts do not meet."""

import glob
import os
import unittest

from smtp_server import HOST, ImapServer
from imap_script import run_script

SCRIPTS = sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "..", "support", "imap_scripts", "*.imap")))
PASSWORD = "pw (with) \"specials\" \\ %*"


def user_of(script):
    return os.path.basename(script)[:-len(".imap")]


class ConformanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = []
        for script in SCRIPTS:
            args += ["-imapuser", "%s=%s" % (user_of(script), PASSWORD)]
        cls.server = ImapServer(tuple(args)).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_scripts(self):
        self.assertTrue(SCRIPTS)
        for script in SCRIPTS:
            with self.subTest(script=os.path.basename(script)):
                user = "%s@%s" % (user_of(script), HOST)
                # The password holds what a quoted string must escape; the
                # scripts send it as a literal.
                failures, parsed = run_script(script, self.server.port, {"USER": user, "PASS": PASSWORD})
                self.assertEqual(failures, [], "\n".join(failures))


if __name__ == "__main__":
    unittest.main()
