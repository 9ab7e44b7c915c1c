"""A list's distribution cut off by a kill of the service that owns the
delivery, whoever that is: tvrpop3 and tvrimap4 collecting a message for
the list from a private Dovecot (their removal ledger records each step),
tvrctrl delivering web mail to it, and tvrsmtp distributing an auto-reply
it made to it (a pending message guards what tvrctrl and the auto-reply
deliver, and tvrsmtp's start takes it up).

team's members: joe, the list club (cat), a remote member, pa (a program
alias that ends at once and keeps a copy in kat's mailbox), pz (a program
alias whose program runs until the test lets it end) and ann. The owner is
killed while pz runs; after the next start pz has run once more, ann is
served, and nobody else got the message again - every copy with its lists'
texts once, the remote member queued once, nothing left pending."""

import glob
import os
import smtplib
import unittest

from blocking_program import BlockingProgram
from collection import msg
from dovecot import Dovecot
from installation import HOST, ControlServer, ImapServer, Pop3Server, SmtpServer, set_values
from list_records import add_list
from waiting import wait_until
from web_client import post_unanswered

TEAM_FOOT = b"-- team footer --\r\n"
CLUB_FOOT = b"-- club footer --\r\n"
PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST


class KilledDistribution:
    """Mixed into a unittest.TestCase ahead of it. `make_owner` returns the
    installation whose home holds the records, `deliver` starts the
    delivery to team, `finish` starts what takes it up again after the
    kill, `owner` is the service killed."""

    def setUp(self):
        self.home = self.make_owner()
        os.chmod(self.home.home, 0o755)  # programs run as another account
        self.pa = BlockingProgram(self)
        self.pa.release()  # its runs end at once
        self.pz = BlockingProgram(self)
        for args in [("USER", "ADD", "-a", u, "-d", HOST, "-p", u + "-pw") for u in ("joe", "ann", "cat", "kat")] + [
                ("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.pa.path,
                 "-f", "M", "-m", "%s/kat" % HOST),
                ("EXEC", "ADD", "-a", "pz", "-d", HOST, "-n", "Sleeper", "-i", self.pz.path)]:
            code, out = self.home.tvruser(*args)
            self.assertEqual(code, 0, out)
        add_list(self.home, "club", ["cat@" + HOST], "W", CLUB_FOOT)
        add_list(self.home, "team", ["joe@" + HOST, "club@" + HOST, "far@remote.test"]
                 + [m + "@" + HOST for m in ("pa", "pz", "ann")], "W", TEAM_FOOT)
        self.prepare()

    def prepare(self):
        pass

    def pending(self):
        return glob.glob(self.home.path("temp", "*.spl.env"))

    def log(self):
        return "".join(self.home.log(p)[-2000:] for p in "spic")

    def test_only_the_member_under_way_is_served_again(self):
        self.deliver()
        self.assertTrue(wait_until(lambda: len(self.pz.pids()) == 1), self.log())
        self.assertEqual(len(self.home.mailbox("kat")), 1)
        self.assertEqual(self.home.mailbox("ann"), [])
        self.owner.kill()

        self.pz.release()
        self.finish()
        self.assertTrue(wait_until(lambda: self.home.mailbox("ann") and not self.pending() and self.done()),
                        self.log())
        for member, texts in (("joe", (TEAM_FOOT,)), ("ann", (TEAM_FOOT,)), ("kat", (TEAM_FOOT,)),
                              ("cat", (TEAM_FOOT, CLUB_FOOT))):
            with self.subTest(member=member):
                copies = self.home.mailbox(member)
                self.assertEqual(len(copies), 1, [c[:300] for c in copies])
                for text in texts:
                    self.assertEqual(copies[0].count(text), 1, copies[0])
        queued = [q for q in self.home.queue_files() if q.startswith(b"To: far@remote.test")]
        self.assertEqual(len(queued), 1, self.home.queue_files())
        self.assertEqual(len(self.pa.pids()), 1)
        # pz was under way: it ran once more.
        self.assertEqual(len(self.pz.pids()), 2)
        self.assertEqual(glob.glob(self.home.path("temp", "*.copy")), [])

    def done(self):
        return True


class CollectedDistribution(KilledDistribution):
    """A shared account of a private Dovecot whose message names team."""

    dovecot_port = None
    protocol_flag = ""

    def prepare(self):
        self.dovecot = Dovecot({"shared": "shared-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        set_values(self.home, self.service, {"PortEx": getattr(self.dovecot, self.dovecot_port)})
        code, out = self.home.tvruser("ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                                      "-p", "shared-pw", "-f", ("S G D " + self.protocol_flag).strip())
        self.assertEqual(code, 0, out)
        self.owner = self.home
        self.home.start()

    def make_owner(self):
        server = self.server_class()
        self.addCleanup(server.cleanup)
        server.report_on_failure(self)
        return server

    def deliver(self):
        self.dovecot.seed("shared", [msg("team@" + HOST, "once")])
        self.home.reload("shr")

    def finish(self):
        # Not let go: the message is still on the remote server.
        self.assertEqual(len(self.dovecot.inbox("shared")), 1)
        self.home.start()
        self.home.reload("shr")

    def done(self):
        return self.dovecot.inbox("shared") == []


class Pop3CollectedDistributionTest(CollectedDistribution, unittest.TestCase):
    server_class = Pop3Server
    service = "pop3"
    dovecot_port = "pop3_port"


class ImapCollectedDistributionTest(CollectedDistribution, unittest.TestCase):
    server_class = ImapServer
    service = "imap4"
    dovecot_port = "imap_port"
    protocol_flag = "I"


class SmtpHome(KilledDistribution):
    def make_owner(self):
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        return self.smtp


class WebMailDistributionTest(SmtpHome, unittest.TestCase):
    """Web mail to team; tvrsmtp runs only after the kill."""

    def prepare(self):
        self.control = ControlServer(home=self.smtp.home)
        self.control.report_on_failure(self)
        self.addCleanup(self.control.stop)
        self.control.start()
        self.owner = self.control

    def deliver(self):
        # The page is not waited for (the service is killed while it
        # delivers).
        s = post_unanswered(self.control.web_port, "/sendmail.html",
                            {"action": "mail_send", "mail_to": "team@" + HOST, "mail_subject": "once",
                             "mail_body": "text"}, ADMIN, PASSWORD)
        self.addCleanup(s.close)

    def finish(self):
        self.smtp.start()


class AutoReplyDistributionTest(SmtpHome, unittest.TestCase):
    """amy is away; her auto-reply goes to the sender of a message to her,
    rex, who forwards his mail to team (mail from a list itself is never
    answered)."""

    def prepare(self):
        for args in (("-a", "amy", "-p", "amy-pw"), ("-a", "rex", "-f", "E", "-m", "team@" + HOST)):
            code, out = self.smtp.tvruser("USER", "ADD", "-d", HOST, *args)
            self.assertEqual(code, 0, out)
        away = self.smtp.path("away.txt")
        with open(away, "wb") as f:
            f.write(b"I am away.\r\n")
        code, said = self.smtp.call_tool("holiday", "amy@" + HOST, away)
        self.assertEqual(code, 0, said)
        self.owner = self.smtp
        self.smtp.start()

    def deliver(self):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail("rex@" + HOST, ["amy@" + HOST],
                                        b"From: rex@" + HOST.encode() + b"\r\nSubject: once\r\n\r\ntext\r\n"), {})

    def finish(self):
        self.smtp.start()

    def done(self):
        return len(self.smtp.mailbox("amy")) == 1


if __name__ == "__main__":
    unittest.main()
