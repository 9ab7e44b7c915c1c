"""The set-up library's records serve a running tvrsmtp: tvrinst makes a
domain and the sample records straight in the database files, tvreorg
compacts them (giving the records their Ids), and mail to demouser and to
the sample list's member arrives in demouser's mailbox."""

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
        # The library's functions answer 1 for done.
        assert cls.server.call_tool("tvrinst", "CreateDomain", config, DOMAIN, "")[0] == 1
        assert cls.server.call_tool("tvrinst", "CreateDemoUser", config + "/", BIN, DOMAIN)[0] == 1
        assert cls.server.call_tool("tvrinst", "CreateDomain", config, DOMAIN, "")[0] == 0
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

    def test_a_domain_its_rule_refuses_makes_no_records(self):
        config = self.server.path("config")
        def files():
            found = {}
            for f in glob.glob(self.server.path("config", "**"), recursive=True):
                if os.path.isfile(f):
                    with open(f, "rb") as data:
                        found[f] = data.read()
            return found
        before = files()
        for args in (("CreateDomain", config, "bad@@x", ""), ("CreateDemoUser", config + "/", BIN, "a b.test")):
            code, said = self.server.call_tool("tvrinst", *args)
            self.assertEqual(code, 2, said)
            self.assertIn("tvrinst: DOMAIN %s: a domain is names of letters" % args[-2 if args[0] == "CreateDomain"
                                                                                 else -1], said)
        self.assertEqual(files(), before)


if __name__ == "__main__":
    unittest.main()
