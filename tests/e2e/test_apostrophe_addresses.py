"""An address with an apostrophe in its local part (o'brien@mail.test) is
that address on the real tvrsmtp and tvrctrl of one home: mail to it over
SMTP, through a list whose member it is, through a user that forwards to
it and from web mail reaches the user o'brien, and never a user named
brien (or o); a SUBSCRIBE from it to the list server adds o'brien, and a
list member, a forward and a user of that name are taken at every door."""

import smtplib
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, SmtpServer, message
from waiting import wait_until
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
OBRIEN = "o'brien@" + HOST


class ApostropheAddressesTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer(("-user", "o'brien=obpw", "-user", "brien=bpw", "-user", "o=opw",
                                "-list", "crew=%s" % OBRIEN))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.smtp.start()
        self.control.start()

    def send(self, sender, recipients, subject, body="Hello there.\r\n"):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail(sender, recipients, message(sender, ", ".join(recipients), subject, body)),
                             {})

    def delivered(self, subject, count=1):
        """Waits for `count` copies with `subject` in o'brien's mailbox;
        then neither brien nor o holds any."""
        self.assertTrue(wait_until(lambda: sum(subject.encode() in m for m in self.smtp.mailbox("o'brien")) >= count,
                                   120), self.smtp.log()[-3000:])
        for other in ("brien", "o"):
            self.assertEqual([m for m in self.smtp.mailbox(other) if subject.encode() in m], [], other)

    def test_mail_to_o_brien_reaches_him_on_every_path(self):
        # Straight over SMTP.
        self.send("pat@far.test", [OBRIEN], "straight")
        self.delivered("straight")
        # Through a list whose member he is.
        self.send("pat@far.test", ["crew@" + HOST], "through the list")
        self.delivered("through the list")
        # Through a user who forwards to him, stored on the web page.
        status, _, body = post(self.control.port, "/user.html",
                               {"action": "user_save", "usr_alias": "fwd", "usr_domain": HOST,
                                "usr_location": "usr_remote", "usr_remoteaddress": OBRIEN}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, body[:300])
        self.send("pat@far.test", ["fwd@" + HOST], "forwarded")
        self.delivered("forwarded")
        # From web mail.
        status, _, body = post(self.control.port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "Pat O'Brien <%s>" % OBRIEN,
                                "mail_subject": "web mail", "mail_body": "Hi"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, body[:300])
        self.assertIn(b"delivered", body)
        self.delivered("web mail")

    def test_a_subscribe_from_o_brien_adds_o_brien(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        fields = {0: "team", 1: HOST, 2: "team", 3: "lists/team.mls", 4: "boss", 5: HOST, 10: "127", 11: "127",
                  12: "127"}
        line = "PUTSTREAM LIST ADD|" + "|".join(fields.get(i, "") for i in range(18))
        self.assertRegex(admin.command(line), r"^[1-9][0-9]*\r?\n?>$")
        member_file = admin.line("GETSTREAM LIST team|%s" % HOST).split("|")[3]
        self.send(OBRIEN, ["listserv@" + HOST], "commands", "SUBSCRIBE team@%s\r\n" % HOST)

        def first_member():
            return admin.line("GETSTREAM MEMBER %s|#0" % member_file).split("|")[0]
        self.assertTrue(wait_until(lambda: first_member() != "", 120), self.smtp.log()[-3000:])
        self.assertEqual(first_member(), OBRIEN)
        # The list's mail then reaches him.
        self.send("pat@far.test", ["team@" + HOST], "team post")
        self.delivered("team post")


class NoOBrienHereTest(unittest.TestCase):
    """Without a user o'brien, mail to o'brien@mail.test is nobody's here:
    brien and o, whose names are parts of it, never get it."""

    def setUp(self):
        self.smtp = SmtpServer(("-user", "brien=bpw", "-user", "o=opw"))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        self.addCleanup(self.smtp.stop)
        self.smtp.start()

    def test_mail_to_an_o_brien_who_is_not_here_reaches_no_brien(self):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            try:
                c.sendmail("pat@far.test", [OBRIEN], message("pat@far.test", OBRIEN, "for o'brien"))
            except smtplib.SMTPRecipientsRefused:
                pass
            # A later message to each of them marks the end of what the
            # first one could have left in their mailboxes.
            for alias in ("brien", "o"):
                c.sendmail("pat@far.test", [alias + "@" + HOST], message("pat@far.test", alias, "marker"))
        for alias in ("brien", "o"):
            self.assertTrue(wait_until(lambda: any(b"marker" in m for m in self.smtp.mailbox(alias)), 120),
                            self.smtp.log()[-3000:])
            self.assertEqual([m for m in self.smtp.mailbox(alias) if b"for o'brien" in m], [], alias)


if __name__ == "__main__":
    unittest.main()
