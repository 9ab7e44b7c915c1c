"""A user of the previous version's data files receives mail after the
conversion: the old tables are written by the fixture script, tvconvert
converts them from the command line (silently, into the home's database
files), and a running tvrsmtp delivers to the converted user's mailbox."""

import os
import subprocess
import sys
import unittest

from smtp_server import BIN, SmtpServer, swaks, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "maintenance", "convert",
                                "testdata"))
import old_tables  # noqa: E402


class ConvertedUserReceivesMailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(())
        cls.addClassCleanup(cls.server.cleanup)
        old = cls.server.path("old")
        data = os.path.join(old, "data")
        os.makedirs(data)
        old_tables.write_tables(data, {
            "user": [{"alias": "olduser", "domain": "old.test", "password": "Old-Secret",
                      "name": "Old User", "mailbox": "old.test/olduser"}],
            "routes": [{"recipients": "a@b.test", "type": 2, "target": "relay.test"}],
        })
        code, said = cls.server.call_tool("tvconvert", old, data, cls.server.home, cls.server.path("config"))
        assert code == 0 and said == "", said
        cls.server.start()

    def test_converted_user_gets_mail(self):
        code, said = swaks(self.server.port, "someone@else.test", "olduser@old.test", "converted",
                           "Welcome to the new server")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: any(b"Welcome to the new server" in m
                                               for m in self.server.mailbox("olduser", "old.test"))),
                        self.server.log()[-3000:])

    def test_a_bad_argument_prints_the_usage(self):
        for args, why in ((["--hlep"], 'unknown switch "--hlep"'), (["only-one"], "too few arguments")):
            with self.subTest(args=args):
                r = subprocess.run([os.path.join(BIN, "tvconvert"), *args], env=self.server.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(r.returncode, 2)
                said = r.stderr.decode()
                self.assertTrue(said.startswith("tvconvert: %s\n" % why), said)
                self.assertIn("usage: tvconvert", said + r.stdout.decode())


if __name__ == "__main__":
    unittest.main()
