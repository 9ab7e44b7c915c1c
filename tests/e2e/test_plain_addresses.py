"""Address text never becomes a delivery kind: one table of hostile address
forms - the kinds the routers once read in a leading "[N]", "[P]", "[S]",
"[U]", a written address after "|", a mail host after "@#" - sent through
every door by which the real services hand an address to the router: the
SMTP envelope (MAIL FROM, RCPT TO), a Return-Receipt-To header with the
"Send receipt" option, a list's member rows written into its file by hand,
web mail of tvrctrl, and what tvrpop3 and tvrimap4 collect from a shared
account of a private Dovecot (the sender a message over a user's limit
goes back to, the recipients its header names, its Return-Receipt-To, the
sender a responder answers). Through every door nothing is written outside
its recipient's folder (no folder mail/ghostc, nothing in eve's folder past
her limit, nothing in the administrator's inbox, no queue file for a mail
host), and no message is lost: it is stored for its plain recipient,
refused with a reason, or left on the remote server."""

import glob
import os
import smtplib
import unittest

from collection import collect_now
from dovecot import Dovecot
from installation import HOST, ControlServer, ImapServer, Pop3Server, SmtpServer, get_dword, set_values
from waiting import wait_until
from web_client import post

ADMIN, ADMIN_PASSWORD = "admin@" + HOST, "e2e-admin-pw"
SMTP_FLAG_RECEIPTS = 0x8

# Each form and what the routers once made of it.
FORMS = [
    "[N]ghostc@" + HOST,           # a system account's folder: made mail/ghostc
    "[N]%s/eve@%s" % (HOST, HOST),  # wrote into eve's folder past her limit
    "[P]x@" + HOST,                # the administrator's inbox
    "[S]listserv@" + HOST,         # the list server, acting on the message
    "[U]eve@" + HOST,              # eve's mailbox by a kind nobody named
    "x|eve@" + HOST,               # a written address of its own
    "a@#127.0.0.1",                # a mail host to connect to
]


def text(sender, to, subject, extra=""):
    return ("From: %s\r\nTo: %s\r\n%sSubject: %s\r\n\r\nHello.\r\n" % (sender, to, extra, subject)).encode("latin-1")


class PlainAddressesTest(unittest.TestCase):
    def setUp(self):
        self.dovecot = Dovecot({"shared": "shared-pw", "shared2": "shared2-pw", "shared3": "shared3-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        self.pop3 = Pop3Server(home=self.smtp.home)
        self.addCleanup(self.pop3.stop)
        self.imap = ImapServer(home=self.smtp.home)
        self.addCleanup(self.imap.stop)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        for args in (("USER", "ADD", "-a", "joe", "-d", HOST, "-p", "pw"),
                     # eve's mailbox is over its limit of 1 KB.
                     ("USER", "ADD", "-a", "eve", "-d", HOST, "-p", "pw", "-f", "S", "-s", "1"),
                     ("AUTO", "ADD", "-n", "away", "-d", HOST, "-m", "Rita is away", "-f", "N"),
                     ("USER", "ADD", "-a", "rita", "-d", HOST, "-p", "pw", "-f", "R", "-r", "away"),
                     ("LIST", "ADD", "-a", "team", "-d", HOST, "-n", "team", "-w", "S",
                      "-b", self.smtp.path("config", "team.mls")),
                     ("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", "joe@" + HOST),
                     ("ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared", "-p", "shared-pw",
                      "-f", "S G D"),
                     ("ACCOUNT", "ADD", "-n", "shri", "-h", "127.0.0.1", "-l", "shared2", "-p", "shared2-pw",
                      "-f", "S G I D"),
                     ("ACCOUNT", "ADD", "-n", "hdr", "-h", "127.0.0.1", "-l", "shared3", "-p", "shared3-pw",
                      "-f", "S G D")):
            code, out = self.smtp.tvruser(*args)
            self.assertEqual(code, 0, (args, out))
        self.smtp.put_mailbox("eve", [b"x" * 4096])
        # The member file holds rows no door stores, written into it by hand
        # (a row is the member's address and name, each in a field of 128
        # bytes).
        with open(self.smtp.path("config", "team.mls"), "rb") as f:
            row = f.read()
        self.assertEqual(len(row), 256)
        with open(self.smtp.path("config", "team.mls"), "ab") as f:
            for form in FORMS:
                f.write(form.encode("latin-1").ljust(128, b"\0") + row[128:])
        set_values(self.smtp, "smtp", {"Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_RECEIPTS})
        set_values(self.pop3, "pop3", {"PortEx": self.dovecot.pop3_port})
        set_values(self.imap, "imap4", {"PortEx": self.dovecot.imap_port})
        for service in (self.smtp, self.pop3, self.imap, self.control):
            service.start()

    # ---- what the store holds ----

    def snapshot(self):
        """Every file and folder below the mail store: its size and time."""
        seen = {}
        for folder, dirs, files in os.walk(self.smtp.path("mail")):
            seen[folder] = None
            for name in files:
                path = os.path.join(folder, name)
                try:
                    st = os.stat(path)
                except FileNotFoundError:
                    continue
                seen[path] = (st.st_size, st.st_mtime_ns)
        return seen

    def assert_written_only_in(self, before, allowed):
        """What changed below the mail store since `before` lies in one of
        the `allowed` folders (relative to the store)."""
        allowed = [self.smtp.path("mail", a) for a in allowed]
        after = self.snapshot()
        changed = sorted(p for p, v in after.items() if before.get(p, "new") != v)
        outside = [p for p in changed if not any(p == a or p.startswith(a + os.sep) for a in allowed)]
        self.assertEqual(outside, [], self.smtp.log()[-4000:])
        self.assertFalse(os.path.exists(self.smtp.path("mail", "ghostc")))

    def delivered(self):
        """Every message the SMTP service holds was delivered: no spool left."""
        return not glob.glob(self.smtp.path("temp", "*.spl"))

    def log(self):
        return self.smtp.log() + self.pop3.log("p") + self.imap.log("i") + self.control.log("c")

    def refusals(self, form, what):
        """How often the log said that `what` was not sent to `form`."""
        return self.smtp.log().count("No %s sent to <%s>; it is no plain mail address" % (what, form))

    # ---- the doors ----

    def smtp_envelope(self):
        """MAIL FROM and RCPT TO: each form refused with a reason."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            for form in FORMS:
                code, _ = c.mail("<%s>" % form)
                self.assertGreaterEqual(code, 500, form)
                c.rset()
                self.assertEqual(c.mail("<outside@far.test>")[0], 250)
                code, _ = c.rcpt("<%s>" % form)
                self.assertGreaterEqual(code, 500, form)
                c.rset()
        return []

    def smtp_receipt(self):
        """A Return-Receipt-To header with the "Send receipt" option: joe
        gets each message; no receipt goes where the form would route it."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            for form in FORMS:
                c.sendmail("outside@far.test", ["joe@" + HOST],
                           text("outside@far.test", "joe@" + HOST, "receipt " + form,
                                "Return-Receipt-To: %s\r\n" % form))
        self.assertTrue(wait_until(lambda: self.delivered() and len(self.smtp.mailbox("joe")) == len(FORMS)),
                        self.smtp.log()[-3000:])
        for form in FORMS[:3]:
            self.assertTrue(self.refusals(form, "receipt"), form)
        return [HOST + "/joe"]

    def list_rows(self):
        """A list whose member file holds the forms beside joe: joe gets
        the copy, the rows are passed over and said so."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            c.sendmail("outside@far.test", ["team@" + HOST], text("outside@far.test", "team@" + HOST, "to the list"))
        self.assertTrue(wait_until(lambda: self.delivered() and len(self.smtp.mailbox("joe")) == 1),
                        self.smtp.log()[-3000:])
        for form in FORMS:
            self.assertTrue("Row <%s> of member file" % form in self.smtp.log(), form)
        return [HOST + "/joe"]

    def web_mail(self):
        """Web mail to each form: refused on the page, nothing sent."""
        for form in FORMS:
            status, _, body = post(self.control.port, "/sendmail.html",
                                   {"action": "mail_send", "mail_to": form, "mail_subject": "web",
                                    "mail_body": "text"}, ADMIN, ADMIN_PASSWORD)
            self.assertIn(b"not a mail address", body, (form, status))
        return []

    def collect(self, server, log, account, user, messages, done):
        self.dovecot.seed(user, messages)
        collect_now(self, server, log, account, done)
        self.assertTrue(wait_until(self.delivered), self.smtp.log()[-3000:])

    def collected_returns(self, server, log, account, user):
        """A shared account's messages to eve, over her limit, from each
        form: no return goes where the form would route it; the messages
        stay on the remote server."""
        messages = [text(form, "eve@" + HOST, "over the limit %d" % i) for i, form in enumerate(FORMS)]
        said = {form: self.refusals(form, "return") for form in FORMS[:3]}
        self.collect(server, log, account, user, messages,
                     lambda: all(self.refusals(form, "return") > n for form, n in said.items()))
        self.assertEqual(len(self.dovecot.inbox(user)), len(FORMS), log()[-3000:])
        return []

    def collected_header(self, server, log, account, user):
        """A shared account's messages naming each form as a recipient, and
        joe: joe gets each; a Return-Receipt-To of each form sends no
        receipt; a sender of each form draws no reply from rita."""
        messages = [text("outside@far.test", "%s, joe@%s" % (form, HOST), "named %d" % i,
                         "Return-Receipt-To: %s\r\n" % form) for i, form in enumerate(FORMS)]
        messages += [text(form, "rita@" + HOST, "answered %d" % i) for i, form in enumerate(FORMS)]
        self.collect(server, log, account, user, messages, lambda: self.dovecot.inbox(user) == [])
        self.assertEqual(len(self.smtp.mailbox("joe")), len(FORMS))
        self.assertEqual(len(self.smtp.mailbox("rita")), len(FORMS))
        for form in FORMS[:3]:
            self.assertTrue(self.refusals(form, "receipt"), form)
        for form in FORMS:
            self.assertTrue("not delivered to <%s>" % form in log(), form)
            self.assertTrue("No reply sent to <%s>; it is no plain mail address" % form in self.smtp.log(), form)
        return [HOST + "/joe", HOST + "/rita"]

    def test_no_address_text_becomes_a_delivery_kind(self):
        doors = [
            ("SMTP envelope", self.smtp_envelope),
            ("Return-Receipt-To", self.smtp_receipt),
            ("member rows", self.list_rows),
            ("web mail", self.web_mail),
            ("tvrpop3: returns", lambda: self.collected_returns(self.pop3, lambda: self.pop3.log("p"), "shr",
                                                                "shared")),
            ("tvrimap4: returns", lambda: self.collected_returns(self.imap, lambda: self.imap.log("i"), "shri",
                                                                 "shared2")),
            ("tvrpop3: header", lambda: self.collected_header(self.pop3, lambda: self.pop3.log("p"), "hdr",
                                                              "shared3")),
        ]
        for name, door in doors:
            with self.subTest(door=name):
                for alias in ("joe", "rita"):
                    self.smtp.put_mailbox(alias, [])
                before = self.snapshot()
                allowed = door()
                self.assert_written_only_in(before, allowed)


if __name__ == "__main__":
    unittest.main()
