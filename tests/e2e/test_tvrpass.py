"""tvrpass against the real control service's password port: a user
changes his password from the command line, and poplib then logs in to
the real tvrpop3 with the new one; refusals are told and end with a
non-zero exit code; no password is ever stored."""

import os
import poplib
import shutil
import subprocess
import tempfile
import unittest

from installation import BIN, HOST, ControlServer, Pop3Server, Services


class TvrpassTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        cls.control.run_tool("tvruser", "USER", "ADD", "-a", "joe", "-d", HOST, "-p", "old pw")
        cls.pop3 = services.add(Pop3Server(home=cls.control.home))
        services.start()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvrpass-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), QT_QPA_PLATFORM="offscreen")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)

    def tvrpass(self, *args):
        r = subprocess.run([os.path.join(BIN, "tvrpass"), *args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return r.returncode, r.stderr.decode("latin-1").strip()

    def pop3_login(self, password):
        c = poplib.POP3("127.0.0.1", self.pop3.port, timeout=60)
        try:
            c.user("joe")
            c.pass_(password)
            c.quit()
        finally:
            c.close()

    def settings(self):
        path = os.path.join(self.dir, "config", "tavrin", "tvrtools.ini")
        with open(path, encoding="latin-1") as f:
            return f.read()

    def test_change_then_log_in_with_the_new_password(self):
        port = "-p%d" % self.control.password_port
        code, said = self.tvrpass("-h127.0.0.1", port, "joe@%s" % HOST, "wrong", "new pw", "new pw")
        self.assertEqual((code, said), (1, "Error !: The password could not changed with follow error:\n"
                                           "The old password is incorrect"))
        code, said = self.tvrpass("-h127.0.0.1", port, "joe@%s" % HOST, "old pw", "new pw", "new pw")
        self.assertEqual((code, said), (0, "Information: The password is changed !"))
        self.pop3_login("new pw")
        with self.assertRaises(poplib.error_proto):
            self.pop3_login("old pw")
        ini = self.settings()
        self.assertIn("PWHost=127.0.0.1", ini)
        self.assertIn("PWPort=%d" % self.control.password_port, ini)
        self.assertIn("User=joe@%s" % HOST, ini)
        self.assertNotIn("pw", ini.replace("PWHost", "").replace("PWPort", "").replace("PWChange", ""))

        # The next run takes server and port from the settings; quiet mode
        # says nothing but the exit code does.
        code, said = self.tvrpass("-m", "joe@%s" % HOST, "new pw", "old pw")
        self.assertEqual((code, said), (0, ""))
        self.pop3_login("old pw")
        code, said = self.tvrpass("-m", "nobody@%s" % HOST, "x", "y")
        self.assertEqual((code, said), (1, ""))
        self.assertNotIn("old pw", self.control.log("c"))

    def test_refusals_before_any_exchange(self):
        cases = [
            (("joe", "old", "one", "two"), 1, "Error !: Error: The two entries for new password are not identical"),
            (("-m", "joe", "old", "one", "two"), 1, ""),
            (("-x", "joe", "old", "new"), 2, 'tvrpass: unknown switch "-x"'),
            (("joe", "-x", "old", "new"), 1, "Error !: Syntaxerror"),
            (("-p106",), 1, "Error !: Error: No username is given"),
        ]
        for args, code, said in cases:
            self.assertEqual(self.tvrpass(*args), (code, said), args)


if __name__ == "__main__":
    unittest.main()
