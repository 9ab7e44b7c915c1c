"""A display name that is the address itself, as desktop mail clients write
it ("'pat@mail.test'" <pat@mail.test>), names pat@mail.test on the real
tvrsmtp and tvrctrl: the receipt a message asks for in that form reaches
pat, and web mail's Reply to a message from him (in a headless Chromium)
fills in his address and reaches him."""

import smtplib
import unittest

from smtp_server import HOST, SmtpServer, get_dword, set_values, wait_until
from installation import ControlServer
from browser import Browser

PAT = "pat@" + HOST
ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
SMTP_FLAG_RECEIPTS = 0x8


class NameIsTheAddressTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer(("-user", "pat=patpw",))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        set_values(self.smtp, "smtp", {"Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_RECEIPTS})
        self.control = ControlServer(home=self.smtp.home)
        self.smtp.start()
        self.addCleanup(self.smtp.stop)
        self.control.start()
        self.addCleanup(self.control.stop)

    def pat_has(self, text):
        return wait_until(lambda: any(text in m for m in self.smtp.mailbox("pat")), 120)

    def test_receipt_and_reply_reach_the_address_the_name_repeats(self):
        written = "\"'%s'\" <%s>" % (PAT, PAT)
        text = ("From: %s\r\nTo: %s\r\nReturn-Receipt-To: %s\r\nSubject: Lunch\r\n"
                "Date: Tue, 15 Dec 1998 10:20:30 +0100\r\n\r\nNoon?\r\n" % (written, ADMIN, written))
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail(PAT, [ADMIN], text.encode("latin-1")), {})
        self.assertTrue(self.pat_has(b"*** Receipt ***"), self.smtp.log()[-3000:])

        with Browser() as b:
            base = "http://127.0.0.1:%d" % self.control.web_port
            b.goto(base + "/mailbox.html", credentials={"username": ADMIN, "password": PASSWORD})
            self.assertEqual(b.submit("a:has-text('%s')" % PAT), 200)
            self.assertEqual(b.submit("a:has-text('Reply')"), 200)
            self.assertEqual(b.value("input[name=mail_to]"), PAT)
            b.fill("textarea[name=mail_body]", "Yes.")
            b.screenshot("web-reply-to-a-name-that-is-the-address.png")
            self.assertEqual(b.submit("input[value=Send]"), 200)
            self.assertIn(PAT + ": delivered", b.content())
        self.assertTrue(self.pat_has(b"Subject: Re: Lunch"), self.smtp.log()[-3000:])


if __name__ == "__main__":
    unittest.main()
