"""The set-up library's records serve a running tvrsmtp: tvrinst makes a
domain and the sample records straight in the database files, tvreorg
compacts them (giving the records their Ids), and mail to demouser and to
the sample list's member arrives in demouser's mailbox. What tvrinst
cannot do is said, with a non-zero exit code."""

import glob
import os
import unittest

from smtp_server import BIN, SmtpServer, swaks, wait_until

DOMAIN = "setup.test"


class SetupRecordsServeMailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(())
        cls.addClassCleanup(cls.server.cleanup)
        config = cls.server.path("config")
        # Done is exit code 0; a domain there already is told, exit code 1.
        assert cls.server.call_tool("tvrinst", "CreateDomain", config, DOMAIN, "") == (0, "")
        assert cls.server.call_tool("tvrinst", "CreateDemoUser", config + "/", BIN, DOMAIN) == (0, "")
        again = cls.server.call_tool("tvrinst", "CreateDomain", config, DOMAIN, "")
        assert again == (1, "tvrinst: CreateDomain: the domain %s exists already in %s\n" % (DOMAIN, config)), again
        code, said = cls.server.call_tool("tvreorg", "A")
        assert code == 0 and "Compacting datafile: %s/tvruser.dat" % config in said, said
        cls.server.start()

    def demouser_mail(self):
        return [open(f, "rb").read() for f in glob.glob(self.server.path("mail", "demouser", "*.in"))]

    def test_demouser_and_the_sample_list_member_get_mail(self):
        for rcpt, body in (("demouser@" + DOMAIN, "Straight to the demo user"),
                           ("demolist@" + DOMAIN, "Through the sample list")):
            code, said = swaks(self.server.port, "demouser@" + DOMAIN, rcpt, "setup", body)
            self.assertEqual(code, 0, said)
            self.assertTrue(wait_until(lambda: any(body.encode() in m for m in self.demouser_mail())),
                            "%s: %s" % (rcpt, self.server.log()[-3000:]))

    def test_a_refused_argument_makes_no_records(self):
        config = self.server.path("config")
        def files():
            found = {}
            for f in glob.glob(self.server.path("config", "**"), recursive=True):
                if os.path.isfile(f):
                    with open(f, "rb") as data:
                        found[f] = data.read()
            return found
        before = files()
        rule = 'a domain is names of letters, digits, "-" and "_" joined by single dots, at most 127 characters'
        not_there = os.path.join(self.server.home, "nonexistent")
        a_file = self.server.path("config", "tvrdom.dat")
        for args, said in (
                (("CreateDomain", config, "bad@@x", ""), "DOMAIN bad@@x: " + rule),
                (("CreateDemoUser", config + "/", BIN, "a b.test"), "DOMAIN a b.test: " + rule),
                # A folder that is not there, or a file, takes no records.
                (("CreateDomain", not_there, "new.test", ""), "CONFIGDIR %s: No such file or directory" % not_there),
                (("CreateDemoUser", a_file, BIN, "new.test"), "CONFIGDIR %s: it is no folder" % a_file),
                (("CreateRemoteAccount", not_there, "acc", "h", "l", "p", "", "", ""),
                 "CONFIGDIR %s: No such file or directory" % not_there),
                (("DeleteOldVersionFiles", not_there), "DIR %s: No such file or directory" % not_there)):
            with self.subTest(args=args):
                self.assertEqual(self.server.call_tool("tvrinst", *args), (2, "tvrinst: %s\n" % said))
        self.assertEqual(files(), before)
        self.assertFalse(os.path.exists(not_there))


if __name__ == "__main__":
    unittest.main()
