"""A list only its members may send to takes a post from nobody else,
whichever way it comes: with the real tvrsmtp (smtplib as the client),
tvrctrl's web mail over HTTP and tvrpop3 collecting from a private
Dovecot. private@ holds bob; alice owns it. A stranger's post that reaches
it - through a user of another domain whose CopyIn is the list, a user who
forwards to it, an open list that holds it, web mail, a shared collection
account - reaches no member and goes back to its sender with the reason;
SMTP refuses it at RCPT. A member's post still goes through by those ways."""

import glob
import os
import smtplib
import unittest

from collection import collecting_pop3, msg
from installation import HOST, ControlServer, SmtpServer
from waiting import wait_until
from web_client import post

OTHER = "other.test"
ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
REFUSED = b"Permission denied; the mailing list takes no messages from this sender"


def add_records(inst, test):
    """private@ (members only) and open@ (anyone, holding private@); joe
    forwards to private@, copier@other.test copies what he gets to it."""
    for args in (("DOMAIN", "ADD", "-n", OTHER, "-a", "postmaster", "-m", OTHER + "/postmaster"),
                 ("USER", "ADD", "-a", "alice", "-d", HOST, "-p", "alice-pw"),
                 ("USER", "ADD", "-a", "bob", "-d", HOST, "-p", "bob-pw"),
                 ("USER", "ADD", "-a", "joe", "-d", HOST, "-f", "E", "-m", "private@" + HOST),
                 ("USER", "ADD", "-a", "copier", "-d", OTHER, "-p", "copier-pw", "-i", "private@" + HOST),
                 ("LIST", "ADD", "-a", "private", "-d", HOST, "-n", "private", "-e", "alice", "-o", HOST,
                  "-b", inst.path("config", "private.mls"), "-p", "ADSRLIG", "-m", "S", "-w", ""),
                 ("LISTMEM", "ADD", "-a", "private", "-d", HOST, "-p", "bob@" + HOST),
                 ("LIST", "ADD", "-a", "open", "-d", HOST, "-n", "open", "-e", "alice", "-o", HOST,
                  "-b", inst.path("config", "open.mls"), "-w", "S"),
                 ("LISTMEM", "ADD", "-a", "open", "-d", HOST, "-p", "private@" + HOST)):
        code, out = inst.tvruser(*args)
        test.assertEqual(code, 0, "tvruser %s: %s" % (" ".join(args), out))


def holding(messages, subject):
    return [m for m in messages if b"Subject: " + subject.encode() in m]


class SmtpDoorsTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer()
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        add_records(self.server, self)
        self.server.start()

    def send(self, sender, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail(sender, [rcpt], msg(rcpt, subject).replace(b"sender@far.test", sender.encode())),
                             {})
        self.assertTrue(wait_until(lambda: not glob.glob(self.server.path("temp", "*.spl*"))),
                        self.server.log()[-3000:])

    def test_a_strangers_post_reaches_no_member_by_any_way(self):
        for rcpt in ("copier@" + OTHER, "joe@" + HOST, "open@" + HOST):
            with self.subTest(rcpt):
                subject = "stranger to " + rcpt
                self.send("mallory@outside.test", rcpt, subject)
                self.assertEqual(holding(self.server.mailbox("bob"), subject), [])
                back = holding([q for q in self.server.queue_files() if q.startswith(b"To: mallory@outside.test")],
                               subject)
                self.assertEqual(len(back), 1, self.server.log()[-3000:])
                self.assertIn(REFUSED, back[0])
                self.assertIn(b"\r\n  private@%s\r\n" % HOST.encode(), back[0])
        self.assertIn("Mailing list <private@%s> takes no messages from <mallory@outside.test>; Permission denied"
                      % HOST, self.server.log())
        # The copier's own copy and the open list's other doings are untouched.
        self.assertEqual(len(holding(self.server.mailbox("copier", OTHER), "stranger to copier@" + OTHER)), 1)
        # At SMTP's own door the list is refused at RCPT, as before.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.ehlo()
            c.mail("mallory@outside.test")
            self.assertEqual(c.rcpt("private@" + HOST), (550, b"Permission denied"))

    def test_a_members_post_goes_through_the_same_ways(self):
        for rcpt in ("copier@" + OTHER, "joe@" + HOST, "open@" + HOST):
            with self.subTest(rcpt):
                subject = "member to " + rcpt
                self.send("bob@" + HOST, rcpt, subject)
                self.assertEqual(len(holding(self.server.mailbox("bob"), subject)), 1, self.server.log()[-3000:])
        self.assertEqual(self.server.queue_files(), [])
        self.assertNotIn("Permission denied", self.server.log())


class WebMailDoorTest(unittest.TestCase):
    def test_web_mail_says_the_list_refused_the_post(self):
        control = ControlServer()
        self.addCleanup(control.cleanup)
        control.report_on_failure(self)
        add_records(control, self)
        control.start()
        status, _, page = post(control.port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "private@" + HOST, "mail_subject": "by web mail",
                                "mail_body": "hello"}, ADMIN, PASSWORD)
        page = page.decode("latin-1")
        self.assertEqual(status, 200, page[:500])
        self.assertIn("private@%s: not delivered, it went back to you with the reason<" % HOST, page)
        self.assertEqual(holding(control.mailbox("bob"), "by web mail"), [])
        inbox = glob.glob(control.path("mail", HOST, "admin", "inbox", "*"))
        backs = []
        for name in inbox:
            with open(name, "rb") as f:
                backs.append(f.read())
        back = holding(backs, "by web mail")
        self.assertEqual(len(back), 1, control.log("c")[-3000:])
        self.assertIn(REFUSED, back[0])


class CollectedDoorTest(unittest.TestCase):
    def test_a_collected_strangers_post_reaches_no_member(self):
        dovecot, pop3 = collecting_pop3(self)
        add_records(pop3, self)
        pop3.start()
        dovecot.seed("shared", [msg("private@" + HOST, "collected"), msg("alice@" + HOST, "beside")])
        pop3.reload("shr")
        self.assertTrue(wait_until(lambda: dovecot.inbox("shared") == [] and pop3.mailbox("alice")),
                        pop3.log("p")[-3000:])
        self.assertEqual(pop3.mailbox("bob"), [])
        back = holding([q for q in pop3.queue_files() if q.startswith(b"To: sender@far.test")], "collected")
        self.assertEqual(len(back), 1, pop3.log("p")[-3000:] + pop3.log("s")[-2000:])
        self.assertIn(REFUSED, back[0])


if __name__ == "__main__":
    unittest.main()
