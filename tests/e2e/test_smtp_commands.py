"""The SMTP dialogue of the real tvrsmtp with Python's smtplib, swaks and a
raw socket: extensions, size limit, EXPN, VRFY, HELP, RSET, relay refusal,
firewall refusal and a client typing one character at a time."""

import smtplib
import socket
import subprocess
import time
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until

MAX_SIZE = 4000
RECORDS = ("-user", "joe", "-user", "ann", "-maxsize", str(MAX_SIZE),
           "-list", "team=joe@%s,ann@%s" % (HOST, HOST))


class CommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(RECORDS).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def client(self):
        c = smtplib.SMTP("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(c.close)
        return c

    def test_greeting_and_ehlo_extensions(self):
        c = self.client()
        code, text = c.ehlo("client.test")
        self.assertEqual(code, 250)
        self.assertTrue(text.startswith(b"%s Hello 127.0.0.1" % HOST.encode()), text)
        self.assertEqual(c.esmtp_features.get("size"), str(MAX_SIZE))
        for ext in ("expn", "etrn", "help"):
            self.assertIn(ext, c.esmtp_features)
        code, text = c.helo("client.test")
        self.assertEqual((code, text), (250, b"%s Hello 127.0.0.1" % HOST.encode()))

    def test_message_over_the_size_limit_is_refused_and_not_delivered(self):
        before = len(self.server.mailbox("joe"))
        big = message("someone@else.test", "joe@%s" % HOST, "big", "x" * 70 + "\r\n") * 80
        with self.assertRaises((smtplib.SMTPDataError, smtplib.SMTPSenderRefused)) as cm:
            self.client().sendmail("someone@else.test", ["joe@%s" % HOST], big)
        self.assertEqual(cm.exception.smtp_code, 552)
        # The session goes on: a small message is still taken.
        c = self.client()
        c.sendmail("someone@else.test", ["joe@%s" % HOST],
                   message("someone@else.test", "joe@%s" % HOST, "small", "fits\r\n"))
        c.quit()
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) == before + 1))
        boxes = self.server.mailbox("joe")
        self.assertIn(b"Subject: small", boxes[-1])

    def test_expn_vrfy_help_rset_noop(self):
        c = self.client()
        c.ehlo("client.test")
        code, text = c.expn("team")
        self.assertEqual(code, 250, text)
        self.assertIn(b"joe@%s" % HOST.encode(), text)
        self.assertIn(b"ann@%s" % HOST.encode(), text)
        code, text = c.verify("joe")
        self.assertEqual(code, 250, text)
        self.assertIn(b"<joe@%s>" % HOST.encode(), text)
        self.assertEqual(c.verify("team")[0], 550)
        self.assertEqual(c.verify("nobody-here")[0] // 100, 5)
        # HELP is one reply of continuation lines that a standard client reads
        # whole.
        code, text = c.docmd("HELP")
        self.assertEqual(code, 214, text)
        self.assertTrue(text.startswith(b"Commands:\n"), text)
        self.assertTrue(text.endswith(b"\nEnd of Help"), text)
        self.assertIn(b"HELO", text)
        code, text = c.docmd("HELP", "MAIL")
        self.assertEqual((code, text), (214, b"MAIL FROM: <sender>\nSpecifies the sender.\nEnd of Help"))
        c.mail("someone@else.test")
        c.rcpt("joe@%s" % HOST)
        self.assertEqual(c.rset(), (250, b"Reset State"))
        # After RSET the recipients are gone: DATA is out of order.
        code, _ = c.docmd("DATA")
        self.assertEqual(code // 100, 5)
        self.assertEqual(c.noop()[0], 250)
        self.assertEqual(c.quit()[0], 221)

    def test_mail_from_parameters_are_read_after_the_address(self):
        # SIZE and 8BITMIME are parameters after the address: inside it they
        # are part of a name, and the sender is kept whole (a cut there made
        # another sender, a local user among them, or a size to refuse).
        c = self.client()
        c.ehlo("client.test")
        cases = [
            ("<joe@partner.example.size.test>", 250, "joe@partner.example.size.test"),
            ("<ann@downsize.example>", 250, "ann@downsize.example"),
            ("<joe@%s.size.example>" % HOST, 250, "joe@%s.size.example" % HOST),
            ("<kim@mail.8bitmime.example>", 250, "kim@mail.8bitmime.example"),
            ("<kim@size99999999.example>", 250, "kim@size99999999.example"),
            ("<kim@far.example> SIZE=%d BODY=8BITMIME" % MAX_SIZE, 250, "kim@far.example"),
            ("<kim@far.example>SIZE=10", 250, "kim@far.example"),
            ("kim@far.example SIZE=10", 250, "kim@far.example"),
            ("<> SIZE=10", 250, ""),
            ("<kim@far.example> SIZE=%d" % (MAX_SIZE + 1), 552, None),
            ("<kim@far.example> 8BITMIME SIZE %d" % (MAX_SIZE + 1), 552, None),
        ]
        for value, want, sender in cases:
            with self.subTest(value=value):
                code, text = c.docmd("MAIL", "FROM:" + value)
                c.rset()
                self.assertEqual(code, want, text)
                if sender is not None:
                    self.assertEqual(text, b"<%s>, sender ok" % sender.encode())

    def test_stranger_cannot_relay(self):
        c = self.client()
        c.ehlo("client.test")
        c.mail("stranger@elsewhere.test")
        code, text = c.rcpt("victim@remote.test")
        self.assertEqual((code, text), (550, b"This address is not allowed"))
        # A local recipient in the same session is still accepted.
        self.assertEqual(c.rcpt("joe@%s" % HOST)[0], 250)

    def test_swaks_relay_attempt_is_refused(self):
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.server.port,
                            "--to", "victim@remote.test", "--from", "stranger@elsewhere.test"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        out = r.stdout.decode(errors="replace")
        self.assertNotEqual(r.returncode, 0, out)
        self.assertIn("550 This address is not allowed", out)
        self.assertEqual([q for q in self.server.queue_files() if b"victim@remote.test" in q], [])

    def test_client_typing_one_character_at_a_time(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        self.assertRegex(f.readline(), rb"^220 TAVRIN SMTP-Server \(v[0-9]+\.[0-9]+\.[0-9]+ ")
        replies = []
        for line in (b"HELO typist.test\r\n", b"MAIL FROM:<typist@else.test>\r\n",
                     b"RCPT TO:<ann@%s>\r\n" % HOST.encode(), b"DATA\r\n"):
            for ch in line:
                s.sendall(bytes([ch]))
                time.sleep(0.002)
            replies.append(f.readline())
        self.assertEqual(replies[0], b"250 %s Hello 127.0.0.1\r\n" % HOST.encode())
        self.assertEqual(replies[1][:4], b"250 ")
        self.assertEqual(replies[2][:4], b"250 ")
        self.assertEqual(replies[3][:4], b"354 ")
        for ch in b"Subject: typed\r\n\r\nslowly\r\n.\r\n":
            s.sendall(bytes([ch]))
        self.assertEqual(f.readline()[:4], b"250 ")
        s.sendall(b"QUIT\r\n")
        self.assertEqual(f.readline()[:4], b"221 ")
        self.assertEqual(f.readline(), b"")  # closed by the server


class FirewallTest(unittest.TestCase):
    def test_refused_client_gets_permission_denied_and_is_closed(self):
        server = SmtpServer(("-deny", "127.0.0.1"))
        self.addCleanup(server.cleanup)
        server.start()
        s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        self.assertEqual(f.readline(), b"550 Permission denied\r\n")
        self.assertEqual(f.readline(), b"")
        with self.assertRaises(smtplib.SMTPConnectError):
            smtplib.SMTP("127.0.0.1", server.port, timeout=60)


if __name__ == "__main__":
    unittest.main()
