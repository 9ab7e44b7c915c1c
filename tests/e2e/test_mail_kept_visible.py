"""Mail the user can always see, with the real tvrsmtp, tvrpop3 and
tvrimap4 on one home, tvruser to change the user, and Python's poplib and
imaplib as the mail clients.

Cases: a POP3 user given IMAP4 finds the mail he had in his IMAP4 inbox,
and taken back to POP3 finds all of it over POP3; a message that an IMAP4
client flags while a POP3 session has it listed is still read and removed
by that session; what a killed tvrsmtp left of a message it never accepted
is gone after its next start."""

import glob
import imaplib
import os
import poplib
import shutil
import smtplib
import socket
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from installation import ImapServer, Pop3Server, Services


def subjects_over_pop3(port, user, password):
    """The subjects of every message a POP3 client gets, in its order."""
    pop = poplib.POP3("127.0.0.1", port, timeout=60)
    try:
        pop.user(user)
        pop.pass_(password)
        out = []
        for i in range(1, len(pop.list()[1]) + 1):
            lines = pop.retr(i)[1]
            out += [l.decode("latin-1")[9:] for l in lines if l.startswith(b"Subject: ")]
        return out
    finally:
        pop.quit()


def subjects_over_imap4(port, user, password):
    """The subjects of the messages of an IMAP4 client's INBOX, by UID."""
    imap = imaplib.IMAP4("127.0.0.1", port, timeout=60)
    try:
        imap.login(user, password)
        imap.select("INBOX")
        typ, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        assert typ == "OK", data
        return [part[1].decode("latin-1").strip()[9:] for part in data if isinstance(part, tuple)]
    finally:
        imap.logout()


class MailKeptVisibleTest(unittest.TestCase):
    def setUp(self):
        services = Services()
        self.addCleanup(services.cleanup)
        self.smtp = services.add(SmtpServer(("-user", "joe=joe-pw")))
        self.pop = services.add(Pop3Server(home=self.smtp.home))
        self.imap = services.add(ImapServer(home=self.smtp.home))
        services.start()

    def deliver(self, to, subject):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            c.sendmail("ann@far.test", [to], message("ann@far.test", to, subject))

    def flags(self, letters, alias="joe"):
        code, out = self.smtp.tvruser("USER", "EDIT", "-a", alias, "-d", HOST, "-f", letters)
        self.assertEqual(code, 0, out)

    def test_giving_and_taking_imap4_keeps_every_message_readable(self):
        # A message is delivered as its session ends, so each is waited for
        # before the next is sent: two sessions' ends may come in any order.
        for count, subject in enumerate(("one", "two"), 1):
            self.deliver("joe@" + HOST, subject)
            self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe")) == count),
                            self.smtp.log()[-3000:])
        self.assertEqual(subjects_over_pop3(self.pop.port, "joe", "joe-pw"), ["one", "two"])

        self.flags("I")
        # The next delivery brings the mail he had into his inbox, where the
        # new message joins it, last.
        self.deliver("joe@" + HOST, "three")
        self.assertTrue(wait_until(lambda: len(self.imap.inbox_names("joe")) == 3), self.smtp.log()[-3000:])
        self.assertEqual(self.smtp.mailbox("joe"), [])
        self.assertEqual(subjects_over_imap4(self.imap.port, "joe", "joe-pw"), ["one", "two", "three"])
        imap = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
        imap.login("joe", "joe-pw")
        imap.select("INBOX")
        self.assertEqual(imap.store("1", "+FLAGS", "(\\Seen \\Flagged)")[0], "OK")
        imap.logout()

        # IMAP4 taken away: POP3 lists all of it, the flagged one too.
        self.flags("")
        self.assertEqual(subjects_over_pop3(self.pop.port, "joe", "joe-pw"), ["one", "two", "three"])
        self.assertEqual(self.imap.inbox_names("joe"), [])

    def test_an_imap4_login_finds_the_mail_of_the_pop3_user_he_was(self):
        code, out = self.smtp.tvruser("USER", "ADD", "-a", "kim", "-d", HOST, "-p", "kim-pw")
        self.assertEqual(code, 0, out)
        self.deliver("kim@" + HOST, "while POP3")
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("kim")) == 1), self.smtp.log()[-3000:])
        self.flags("I", "kim")
        self.assertEqual(subjects_over_imap4(self.imap.port, "kim", "kim-pw"), ["while POP3"])

    def test_a_message_flagged_over_imap4_during_a_pop3_session_is_read_and_removed(self):
        self.flags("I")
        for subject in ("keep", "drop"):
            self.deliver("joe@" + HOST, subject)
        self.assertTrue(wait_until(lambda: len(self.imap.inbox_names("joe")) == 2), self.smtp.log()[-3000:])
        pop = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        pop.user("joe")
        pop.pass_("joe-pw")
        self.assertEqual(len(pop.list()[1]), 2)
        drop = next(i for i in (1, 2) if b"Subject: drop" in pop.top(i, 0)[1])

        imap = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
        imap.login("joe", "joe-pw")
        imap.select("INBOX")
        typ, found = imap.search(None, "SUBJECT", "drop")
        self.assertEqual(imap.store(found[0].decode(), "+FLAGS", "(\\Seen)")[0], "OK")
        # The flag is in the file's name: the message POP3 listed is renamed.
        self.assertTrue(any(not n.endswith(".in") for n in self.imap.inbox_names("joe")))

        self.assertIn(b"Subject: drop", pop.retr(drop)[1])
        pop.dele(drop)
        self.assertTrue(pop.quit().startswith(b"+OK"))
        # The IMAP4 client sees it go.
        imap.noop()
        typ, data = imap.search(None, "ALL")
        self.assertEqual((typ, data[0].split()), ("OK", [b"1"]))
        imap.logout()
        self.assertEqual(subjects_over_imap4(self.imap.port, "joe", "joe-pw"), ["keep"])

    def test_a_killed_smtp_service_leaves_no_spool_of_an_unaccepted_message(self):
        temp = self.smtp.path("temp")
        # Killed in the middle of a message's data.
        c = smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60)
        c.ehlo()
        c.mail("ann@far.test")
        c.rcpt("joe@" + HOST)
        c.putcmd("DATA")
        self.assertEqual(c.getreply()[0], 354)
        c.send(b"Subject: cut off\r\n\r\nhalf a message\r\n")
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(temp, "*.spl"))))
        self.smtp.kill()
        c.close()
        # What a kill leaves a moment later: the spool whole, its envelope
        # still under the temporary name it is written under until the
        # message is safe.
        spool = glob.glob(os.path.join(temp, "*.spl"))[0]
        shutil.copy(spool, spool[:-4] + "x.spl")
        with open(os.path.join(temp, ".tmp.env.a1b2c3"), "w") as f:
            f.write("TAVRIN-SMTP-ENVELOPE 1\n")

        self.smtp.start()
        # The start's sweep is done before it greets.
        left = [n for n in os.listdir(temp) if ".spl" in n or n.startswith(".tmp.env.")]
        self.assertEqual(left, [])
        # Each file it removed is named, with why.
        log = self.smtp.log()
        self.assertIn("Removed '.tmp.env.a1b2c3', the envelope of a message that was never accepted", log)
        for name in (os.path.basename(spool), os.path.basename(spool)[:-4] + "x.spl"):
            self.assertIn("Removed '%s', a spool without an envelope: its message was never accepted nor handed "
                          "over" % name, log)
        # And it takes mail as before.
        self.deliver("joe@" + HOST, "after the start")
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe")) == 1), self.smtp.log()[-3000:])
        # An envelope it could not read would be reported by the delivery of
        # what the start took up, which runs beside the sessions: its stop
        # waits for that delivery.
        self.assertEqual(self.smtp.stop(), 0)
        self.assertNotIn("Cannot deliver pending message", self.smtp.log())


if __name__ == "__main__":
    unittest.main()
