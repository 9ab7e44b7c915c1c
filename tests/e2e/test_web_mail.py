"""Web mail of the real tvrctrl in a headless Chromium: a message that
arrived through tvrsmtp is listed and read (also from an IMAP4 user's
inbox in the folder store), a message written in the browser leaves the
queue for an aiosmtpd peer whole (lines of a lone dot included) and with
its address list as mail clients write it, at once when the schedule sends
mail as it arrives; one with a control character or a line break in a
header field is refused and never reaches the peer, and the delete button
removes the message. An unknown user of a local domain is refused in the
words the SMTP service answers him with."""

import glob
import os
import smtplib
import unittest

from smtp_server import HOST, Dnsmasq, SmtpServer, SmtpSink, set_values, wait_until
from installation import ControlServer
from browser import Browser
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
SMTP_FLAG_DNS_LOOKUP = 0x1


class WebMailTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer(("-user", "joe=joepw"))
        self.addCleanup(self.smtp.cleanup)
        self.control = ControlServer(home=self.smtp.home)
        self.peer = SmtpSink()
        self.addCleanup(self.peer.stop)
        self.dns = Dnsmasq(self.smtp.home, ["--mx-host=remote.test,mx.remote.test,10",
                                            "--host-record=mx.remote.test,127.0.0.1"])
        self.addCleanup(self.dns.stop)
        set_values(self.smtp, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5, "DnsTimeout": 5})
        set_values(self.smtp, "smtp", {"PortEx": self.peer.port, "DnsPort": self.dns.port,
                                       "Flags": SMTP_FLAG_DNS_LOOKUP})
        self.smtp.start()
        self.addCleanup(self.smtp.stop)
        self.control.start()
        self.addCleanup(self.control.stop)
        self.base = "http://127.0.0.1:%d" % self.control.web_port
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def admin_inbox(self):
        """The message files of the admin's inbox (tvrinit makes the admin a
        user of the IMAP4 folder store)."""
        return glob.glob(self.smtp.path("mail", HOST, "admin", "inbox", "*.i*"))

    def deliver(self, to, subject, body, sender="Alice <alice@x.test>"):
        text = "From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: Tue, 15 Dec 1998 10:20:30 +0100\r\n\r\n%s" % (
            sender, to, subject, body)
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            c.sendmail("alice@x.test", [to], text.encode("latin-1"))

    def test_read_reply_and_delete_a_delivered_message(self):
        b = self.browser
        self.deliver(ADMIN, "Plans <for> Monday", "<b>not bold</b>\r\nsecond line\r\n")
        self.assertTrue(wait_until(lambda: self.admin_inbox()))
        b.goto(self.base + "/mailbox.html", credentials={"username": ADMIN, "password": PASSWORD})
        listing = b.content()
        self.assertIn("Alice (alice@x.test)", listing)
        self.assertIn("Plans (for) Monday", listing)
        self.assertIn("Tue, 15 Dec 1998", listing)
        b.screenshot("web-mailbox.png")

        self.assertEqual(b.submit("a:has-text('Alice')"), 200)
        page = b.content()
        self.assertIn("&lt;b&gt;not bold&lt;/b&gt;<br>", page)
        self.assertEqual(b.evaluate("document.querySelectorAll('b b, script').length"), 0)
        reply = b.evaluate("document.querySelector('a[href^=\"/sendmail.html&mail_to\"]').getAttribute('href')")
        self.assertEqual(reply, "/sendmail.html&mail_to=alice@x.test+mail_subject=Re:%20Plans%20%3Cfor%3E%20Monday")
        b.screenshot("web-message.png")

        # The buttons speak the language of every other page; the reply
        # button fills the send form.
        self.assertEqual(b.evaluate("document.querySelector('a[href^=\"/default.html\"]').textContent"),
                         "Back to the start page")
        self.assertEqual(b.submit("a:has-text('Reply')"), 200)
        self.assertEqual(b.value("input[name=mail_to]"), "alice@x.test")
        self.assertEqual(b.value("input[name=mail_subject]"), "Re: Plans <for> Monday")
        b.goto(self.base + "/mailbox.html")
        b.submit("a:has-text('Alice')")
        b.submit("input[name=mail_delete] + input[value=Delete]")
        self.assertIn("No messages available !", b.content())
        self.assertEqual(self.admin_inbox(), [])

    def test_send_a_message_that_arrives_whole_at_the_peer(self):
        b = self.browser
        b.goto(self.base + "/sendmail.html", credentials={"username": ADMIN, "password": PASSWORD})
        # An address list as mail clients write it, one address twice.
        b.fill("input[name=mail_to]", "Friend <friend@remote.test>, other@remote.test, FRIEND@remote.test")
        b.fill("input[name=mail_subject]", "From the web")
        b.fill("textarea[name=mail_body]", "first\n.\n.hidden\n..two\nlast")
        b.screenshot("web-sendmail.png")
        self.assertEqual(b.submit("input[value=Send]"), 200)
        # The queue file holds the text as written (unless a pass took it
        # already): the dots are stuffed on the wire.
        for queued in self.smtp.queue_files():
            self.assertIn(b"\r\n\r\nfirst\r\n.\r\n.hidden\r\n..two\r\nlast\r\n", queued)
        self.assertTrue(self.smtp.run_queue_until(lambda: len(self.peer.messages) == 2),
                        self.smtp.log()[-3000:])
        self.assertEqual(sorted(self.peer.rcpts()), ["friend@remote.test", "other@remote.test"])
        for _, content in self.peer.messages:
            text = content.decode("latin-1") if isinstance(content, bytes) else content
            self.assertIn("Subject: From the web\r\n\r\nfirst\r\n.\r\n.hidden\r\n..two\r\nlast\r\n", text)
            self.assertIn("From: admin@mail.test\r\nTo: Friend <friend@remote.test>, other@remote.test\r\n", text)
        self.assertTrue(wait_until(lambda: not self.smtp.queue_files()))

    def test_a_control_character_in_a_header_field_never_reaches_the_wire(self):
        refused = [{"mail_subject": "before\x00after"}, {"mail_subject": "ring\x07"},
                   {"mail_cc": "other@remote.test\x00"},
                   # A line break would end the value early: the mail would go
                   # out cut short, or with a field the user never wrote.
                   {"mail_subject": "hi\r\nBcc: other@remote.test"}, {"mail_to": "friend@remote.test\rX: y"},
                   {"mail_cc": "other@remote.test\nBcc: third@remote.test"}]
        for fields in refused:
            form = {"action": "mail_send", "mail_to": "friend@remote.test", "mail_subject": "x"}
            form.update(fields)
            form["mail_body"] = "text"  # the text is the form's last entry
            status, _, body = post(self.control.port, "/sendmail.html", form, ADMIN, PASSWORD)
            self.assertEqual(status, 400, fields)
            self.assertIn(b"Message not sent", body)
            self.assertTrue(b"control character" in body or b"line break" in body, body)
        self.assertEqual(self.smtp.queue_files(), [])
        # A tab is a blank: that message goes out, and is the only one.
        status, _, _ = post(self.control.port, "/sendmail.html",
                            {"action": "mail_send", "mail_to": "friend@remote.test", "mail_subject": "tab\there",
                             "mail_body": "text"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertTrue(self.smtp.run_queue_until(lambda: len(self.peer.messages) == 1), self.smtp.log()[-3000:])
        _, content = self.peer.messages[0]
        text = content.decode("latin-1") if isinstance(content, bytes) else content
        self.assertIn("Subject: tab\there\r\n", text)
        self.assertTrue(wait_until(lambda: not self.smtp.queue_files()))
        self.assertEqual(len(self.peer.messages), 1)

    def test_a_message_to_an_outside_address_leaves_when_it_arrives(self):
        # The schedule of a new installation sends normal mail when it
        # arrives; no periodic pass is left to send it otherwise.
        self.smtp.run_tool("tvrinit", "-queueinterval", "5")
        set_values(self.smtp, "smtp", {"SMTPScheduleLow": ""})
        self.smtp.reload()
        # Both services read the schedule again (the control panel sends
        # them the reload signal).
        self.control.stop()
        self.control.start()
        status, _, _ = post(self.control.port, "/sendmail.html",
                            {"action": "mail_send", "mail_to": "friend@remote.test", "mail_subject": "at once",
                             "mail_body": "text"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        # No run-now request from the test: the web mail asked for the pass.
        self.assertTrue(wait_until(lambda: self.peer.rcpts() == ["friend@remote.test"], 120),
                        self.smtp.log()[-3000:] + self.control.log("c")[-2000:])
        self.assertTrue(wait_until(lambda: not self.smtp.queue_files()))

    def test_an_imap4_users_inbox_is_read_from_the_folder_store(self):
        post(self.control.port, "/user.html", {"action": "user_save", "usr_alias": "ivy", "usr_domain": HOST,
                                               "usr_password1": "ivypw", "usr_type": "usr_imap4",
                                               "usr_admindom": "on"}, ADMIN, PASSWORD)
        self.smtp.reload()
        self.deliver("ivy@" + HOST, "For the inbox", "stored in the folder store\r\n")
        inbox = self.smtp.path("mail", HOST, "ivy", "inbox")
        self.assertTrue(wait_until(lambda: os.path.isdir(inbox) and any(
            ".i" in n and not n.startswith(".") for n in os.listdir(inbox))), self.smtp.log()[-3000:])
        b = self.browser
        b.goto(self.base + "/mailbox.html", credentials={"username": "ivy@" + HOST, "password": "ivypw"})
        self.assertIn("For the inbox", b.content())
        b.submit("a:has-text('Alice')")
        self.assertIn("stored in the folder store<br>", b.content())
        self.assertIn("/~mail/%s/ivy/inbox/" % HOST, b.evaluate("location.href"))


    def test_an_unknown_local_user_is_refused_in_the_words_of_the_smtp_service(self):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            c.ehlo("x.test")
            c.mail("alice@x.test")
            self.assertEqual(c.rcpt("nobody@" + HOST), (550, b"Recipient not here"))
        status, _, body = post(self.control.web_port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "nobody@%s, joe@%s" % (HOST, HOST),
                                "mail_subject": "Hello", "mail_body": "hi"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, body)
        self.assertIn(b"nobody@%s: not sent, Recipient not here" % HOST.encode(), body)
        self.assertIn(b"joe@%s: delivered" % HOST.encode(), body)
        self.assertIn("Web mail from %s not sent to nobody@%s; Recipient not here" % (ADMIN, HOST),
                      self.control.log("c"))


class WebMailToLocalUsersTest(unittest.TestCase):
    """A home named after its host ("vm", a domain without a dot) with no
    name server and no SMTP service running: mail to its own users is
    delivered at once, and the page says what became of each recipient."""

    def setUp(self):
        self.control = ControlServer(("-user", "alice", "-user", "bob"), hostname="vm")
        self.addCleanup(self.control.cleanup)
        self.control.start()
        self.addCleanup(self.control.stop)
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def test_to_and_cc_local_users_are_delivered_and_the_rest_is_named(self):
        b = self.browser
        b.goto("http://127.0.0.1:%d/sendmail.html" % self.control.web_port,
               credentials={"username": "admin@vm", "password": PASSWORD})
        b.fill("input[name=mail_to]", "alice@vm, nobody")
        b.fill("input[name=mail_cc]", "bob@vm far@remote.test")
        b.fill("input[name=mail_subject]", "Local news")
        b.fill("textarea[name=mail_body]", "Hello both")
        self.assertEqual(b.submit("input[value=Send]"), 200)
        page = b.content()
        for said in ("alice@vm: delivered", "bob@vm: delivered", "nobody: not sent, not a mail address",
                     "far@remote.test: queued for sending"):
            self.assertIn(said, page)
        for alias in ("alice", "bob"):
            got = self.control.mailbox(alias, "vm")
            self.assertEqual(len(got), 1, alias)
            self.assertIn(b"Subject: Local news\r\n", got[0])
            self.assertIn(b"\r\n\r\nHello both\r\n", got[0])
        self.assertEqual(len(self.control.queue_files()), 1)
        self.assertIn("Web mail from admin@vm delivered to alice@vm", self.control.log("c"))


if __name__ == "__main__":
    unittest.main()
