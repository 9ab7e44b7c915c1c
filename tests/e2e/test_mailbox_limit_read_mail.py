"""An IMAP4 user's mailbox limit weighs everything his mailbox holds, read or
not: the real tvrsmtp delivers beside the real tvrimap4, imaplib reads the
mail (the store renames a message for its flags), and reading frees no
room. A message over the limit goes back to its sender with the reason, as
one over a POP3 user's limit does."""

import imaplib
import smtplib
import unittest

from smtp_server import HOST, ImapServer, SmtpServer, message, wait_until  # first: finds tests/support
from installation import Services

LIMITED, PASSWORD = "lim", "lim-pw"  # an IMAP4 user with a mailbox limit of 10 KB
RETURNED = b"Subject: Delivery unsuccesful: Delivery problems"


class ReadMailTakesRoomTest(unittest.TestCase):
    def setUp(self):
        services = Services()
        self.addCleanup(services.cleanup)
        self.smtp = services.add(SmtpServer(("-user", "joe",)))
        self.imap = services.add(ImapServer(home=self.smtp.home))
        code, out = self.smtp.tvruser("USER", "ADD", "-a", LIMITED, "-d", HOST, "-p", PASSWORD, "-f", "I S",
                                      "-s", "10")
        self.assertEqual(code, 0, out)
        services.start()
        self.smtp.report_on_failure(self)
        self.imap.report_on_failure(self)

    def send(self, subject):
        """A message of some 6 KB from joe to the limited user, answered 250."""
        to = "%s@%s" % (LIMITED, HOST)
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as c:
            refused = c.sendmail("joe@" + HOST, [to], message("joe@" + HOST, to, subject, "x" * 6000 + "\r\n"))
        self.assertEqual(refused, {})

    def inbox(self):
        """The subjects in the user's INBOX, as imaplib reads them (which
        marks them read)."""
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
        try:
            c.login(LIMITED, PASSWORD)
            typ, data = c.select("INBOX")
            self.assertEqual(typ, "OK", data)
            subjects = []
            for n in range(1, int(data[0]) + 1):
                typ, fetched = c.fetch(str(n), "(BODY[HEADER.FIELDS (SUBJECT)] BODY[TEXT])")
                self.assertEqual(typ, "OK", fetched)
                subjects.append(fetched[0][1].decode().strip())
            return subjects
        finally:
            c.logout()

    def returns(self):
        return [m for m in self.smtp.mailbox("joe") if RETURNED in m]

    def test_mail_read_in_an_imap_mailbox_still_counts_against_its_limit(self):
        self.send("first")
        self.assertTrue(wait_until(lambda: self.inbox() == ["Subject: first"]), self.smtp.log()[-3000:])
        # Read: no message of the mailbox is unread now.
        self.assertEqual(self.inbox(), ["Subject: first"])

        self.send("second")
        self.assertTrue(wait_until(self.returns, 120), self.smtp.log()[-3000:])
        back = self.returns()[0]
        self.assertIn(b"Subject: second", back)
        self.assertIn(b"The max. mailbox size is reached", back)
        self.assertIn("Cannot save message file for local user %s@%s; The max. mailbox size is reached"
                      % (LIMITED, HOST), self.smtp.log())
        self.assertEqual(self.inbox(), ["Subject: first"])


if __name__ == "__main__":
    unittest.main()
