"""A user of the previous version's data files receives mail after the
conversion: the old tables are written by the fixture script, tvconvert
converts them from the command line (silently, into the home's database
files), and a running tvrsmtp delivers to the converted user's mailbox.
A record naming a file outside the configuration folder is converted no
more than the control port stores it."""

import os
import poplib
import subprocess
import sys
import unittest

from control_client import logged_in
from installation import ControlServer, Pop3Server
from smtp_server import BIN, SmtpServer, swaks, wait_until
from waiting import LIMIT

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


class ConvertedKeysTest(unittest.TestCase):
    """The keys every other door refuses are not converted: a user whose
    alias names a path ("local.test/alice" of other.test, whose mailbox
    folder would be alice@local.test's) cannot log in over POP3, and the
    silent run exits with the code of a table that reported errors; alice
    reads her own mail."""

    def setUp(self):
        self.pop = Pop3Server(())
        self.addCleanup(self.pop.cleanup)
        data = self.pop.path("old", "data")
        os.makedirs(data)
        old_tables.write_tables(data, {
            "user": [{"alias": "alice", "domain": "local.test", "password": "alice-pw", "mailbox": "local.test/alice"},
                     {"alias": "local.test/alice", "domain": "other.test", "password": "eve-pw"},
                     {"alias": "%%usr_alias%%", "domain": "local.test", "password": "eve-pw"},
                     {"alias": "eve", "domain": "../x", "password": "eve-pw", "mailbox": "local.test/eve"}],
        })
        self.code, self.said = self.pop.call_tool("tvconvert", self.pop.path("old"), data, self.pop.home,
                                                  self.pop.path("config"))
        self.pop.put_mailbox("alice", [b"From: a@else.test\r\nSubject: for alice\r\n\r\nprivate\r\n"],
                             domain="local.test")
        self.pop.start()
        self.pop.report_on_failure(self)

    def login(self, user, password):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=LIMIT)
        self.addCleanup(c.close)
        c.user(user)
        c.pass_(password)
        return c

    def test_a_key_that_names_a_path_is_not_converted_and_logs_in_nowhere(self):
        self.assertEqual((self.code, self.said), (2, ""))
        for user in ("local.test/alice@other.test", "local.test/alice"):
            with self.subTest(user=user):
                with self.assertRaises(poplib.error_proto):
                    self.login(user, "eve-pw")
        self.assertEqual(self.login("alice@local.test", "alice-pw").retr(1)[1][-1], b"private")


class ConvertedFilesTest(unittest.TestCase):
    """A list or responder of the old tables naming a file outside the
    configuration folder - a system password file - is not converted, as
    the control port refuses to store it for any administrator: the real
    control service holds the list whose file is in the folder, and neither
    of the others; the silent run exits with the code of a table that
    reported errors."""

    def test_a_record_naming_a_file_outside_the_configuration_folder_is_not_converted(self):
        control = ControlServer(())
        self.addCleanup(control.cleanup)
        data = control.path("old", "data")
        os.makedirs(data)
        old_tables.write_tables(data, {
            "lists": [{"alias": "crew", "domain": "old.test", "memberfile": "old.test/crew.mls"},
                      {"alias": "spy", "domain": "old.test", "memberfile": "/etc/passwd"}],
            "responder": [{"name": "leak", "textfile": "/etc/passwd"}],
        })
        code, said = control.call_tool("tvconvert", control.path("old"), data, control.home, control.path("config"))
        self.assertEqual((code, said), (2, ""))
        control.start()
        self.addCleanup(control.stop)
        admin = logged_in(self, control.port, "admin@mail.test", "e2e-admin-pw")
        self.assertEqual(admin.line("GETSTREAM LIST crew|old.test").split("|")[0], "crew")
        self.assertEqual(admin.line("GETSTREAM LIST spy|old.test").split("|")[0], "")
        self.assertEqual(admin.line("GETSTREAM AUTO leak|").split("|")[0], "")
        # The control port refuses the same list to the server's administrator.
        values = {0: "spy", 1: "old.test", 2: "Spy", 3: "/etc/passwd", 6: "0", 10: "127", 11: "127", 12: "127"}
        self.assertEqual(admin.command("PUTSTREAM LIST ADD|" + "|".join(values.get(i, "") for i in range(18))),
                         'ERR MemberFile: "/etc/passwd" does not lie in the configuration folder\r\n>')


if __name__ == "__main__":
    unittest.main()
