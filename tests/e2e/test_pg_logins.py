"""POP3 and IMAP4 logins while the PostgreSQL server holding the user
database is stopped: a login the server cannot check is a temporary
failure that says why (clients keep the stored password), each service logs
the reason, and the same logins work again once the server is back."""

import imaplib
import poplib
import unittest

from installation import ImapServer, Pop3Server
from pgcluster import PgServicesTestCase

DOMAIN = "pglogin.test"


def shut(imap):
    """Closes an IMAP4 client whether or not it logged in."""
    try:
        imap.shutdown()
    except OSError:
        pass


class PgLoginsTest(PgServicesTestCase):
    dsn = "tavrin_logins"
    database = "logins"

    @classmethod
    def make_services(cls, services):
        odbc = ("-domain", DOMAIN, "-odbc", cls.dsn, "-odbclogin", "tavrin", "-textlog")
        cls.pop = services.add(Pop3Server(odbc + ("-user", "pat=pat-pw", "-imapuser", "kim=kim-pw")))
        cls.imap = services.add(ImapServer(home=cls.pop.home))

    def pop3(self, user, password):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        self.addCleanup(c.close)
        c.user(user)
        return c.pass_(password)

    def imap4(self, user, password):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
        self.addCleanup(shut, c)
        return c.login(user, password)

    def test_logins_while_the_database_is_away_are_temporary_failures(self):
        self.assertTrue(self.pop3("pat@" + DOMAIN, "pat-pw").startswith(b"+OK"))
        self.assertEqual(self.imap4("kim", "kim-pw")[0], "OK")
        self.cluster.stop()
        try:
            with self.assertRaises(poplib.error_proto) as said:
                self.pop3("pat@" + DOMAIN, "pat-pw")
            self.assertTrue(str(said.exception).startswith("b'-ERR [SYS/TEMP]"), said.exception)
            with self.assertRaises(imaplib.IMAP4.error) as said:
                self.imap4("kim@" + DOMAIN, "kim-pw")
            self.assertIn("[UNAVAILABLE]", str(said.exception))
        finally:
            self.cluster.start()
        for prefix, name in (("p", "pat@" + DOMAIN), ("i", "kim@" + DOMAIN)):
            self.assertIn("login of <%s> failed; the user database does not answer" % name,
                          self.pop.log(prefix))
        self.assertTrue(self.pop3("pat", "pat-pw").startswith(b"+OK"))
        self.assertEqual(self.imap4("kim@" + DOMAIN, "kim-pw")[0], "OK")


if __name__ == "__main__":
    unittest.main()
