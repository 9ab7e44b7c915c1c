"""Records made with the real tvruser on a home prepared by tvrinit serve a
running tvrsmtp: a user added (and edited) by tvruser gets mail sent by swaks
in "domain/alias", and a list made with LIST ADD and LISTMEM ADD hands a
message to both of its members."""

import unittest

from smtp_server import HOST, SmtpServer, swaks, wait_until

BANNER = "TAVRIN User Configuration Utility (Version 3.0)\n\n"


class TvruserMailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(())
        cls.addClassCleanup(cls.server.cleanup)
        for args, said in [
            (("USER", "ADD", "-a", "carol", "-d", HOST, "-p", "pw", "-n", "Carol - Admin"),
             "Write user carol OK\n"),
            # No -p: tvruser makes a password and says where it is.
            (("USER", "ADD", "-a", "dave", "-d", HOST),
             "The password of dave@%s is in %s\nWrite user dave OK\n"
             % (HOST, cls.server.path("config", "dave@%s.password" % HOST))),
            (("LIST", "ADD", "-a", "crew", "-d", HOST, "-n", "The crew"), "Write list crew OK\n"),
            (("LISTMEM", "ADD", "-a", "crew", "-d", HOST, "-p", "carol@" + HOST),
             "Write list member carol@%s OK\n" % HOST),
            (("LISTMEM", "ADD", "-a", "crew", "-d", HOST, "-p", "dave@" + HOST, "-f", "Dave"),
             "Write list member dave@%s OK\n" % HOST),
        ]:
            assert cls.server.tvruser(*args) == (0, BANNER + said), cls.server.tvruser(*args)
        cls.server.start()

    def test_user_added_by_tvruser_receives_mail_in_its_mailbox(self):
        code, said = swaks(self.server.port, "sender@else.test", "carol@" + HOST, "first", "Hello Carol")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: any(b"Hello Carol" in m for m in self.server.mailbox("carol"))),
                        self.server.log()[-3000:])

        # An edit that gives only the name keeps the mailbox (and the rest).
        self.assertEqual(self.server.tvruser("USER", "EDIT", "-a", "carol", "-d", HOST, "-n", "Carol"),
                         (0, BANNER + "Write user carol OK\n"))
        self.assertEqual(self.server.tvruser("USER", "SHOW", "-a", "carol", "-d", HOST),
                         (0, BANNER + "Alias, Domain, Name, Mailbox\ncarol, %s, Carol, %s/carol\n" % (HOST, HOST)))
        code, said = swaks(self.server.port, "sender@else.test", "carol@" + HOST, "second", "Still here")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: any(b"Still here" in m for m in self.server.mailbox("carol"))),
                        self.server.log()[-3000:])

    def test_list_made_by_tvruser_reaches_both_members(self):
        # Members may send to the list (the default member permissions).
        code, said = swaks(self.server.port, "dave@" + HOST, "crew@" + HOST, "to the crew", "Meeting at noon")
        self.assertEqual(code, 0, said)
        for alias in ("carol", "dave"):
            self.assertTrue(wait_until(lambda: any(b"Meeting at noon" in m for m in self.server.mailbox(alias))),
                            "%s: %s" % (alias, self.server.log()[-3000:]))



class AddingUsersTest(unittest.TestCase):
    """The README's ways of adding a user: tvrinit -user alice@example.org
    adds the domain too (not as the home's default one); tvruser then adds
    another user there, and refuses one that is there already."""

    def test_a_user_added_by_tvrinit_and_another_by_tvruser(self):
        server = SmtpServer(("-user", "alice@example.org"))
        self.addCleanup(server.cleanup)
        self.assertEqual(server.tvruser("DOMAIN", "SHOW", "-n", "example.org"),
                         (0, BANNER + "Domain, Description\nexample.org, Added by tvrinit\n\n"))
        self.assertEqual(server.tvruser("USER", "ADD", "-a", "bob", "-d", "example.org", "-p", "pw"),
                         (0, BANNER + "Write user bob OK\n"))
        self.assertEqual(server.tvruser("USER", "ADD", "-a", "alice", "-d", "example.org", "-p", "pw"),
                         (1, BANNER + "User alice does already exist\n"))

if __name__ == "__main__":
    unittest.main()
