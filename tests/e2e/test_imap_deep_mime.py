"""Messages nested far deeper than any mail is, one delivered through tvrsmtp
and one stored with APPEND: imaplib fetches their structure and sections,
and tvrimap4 goes on serving everyone."""

import smtplib
import unittest

from smtp_server import HOST, wait_until
from imap_case import ImapTestCase

USER = "deep@" + HOST
PASSWORD = "deep-pw"


def nested_multiparts(levels):
    parts = ["From: a@else.test\r\nTo: %s\r\nSubject: multipart nest\r\n" % USER]
    for i in range(levels):
        parts.append("Content-Type: multipart/mixed; boundary=b%d\r\n\r\n--b%d\r\n" % (i, i))
    parts.append("Content-Type: text/plain\r\n\r\ninnermost\r\n")
    return "".join(parts).encode()


def nested_messages(levels):
    return ("From: a@else.test\r\nTo: %s\r\nSubject: message nest\r\n" % USER
            + "Content-Type: message/rfc822\r\n\r\n" * levels
            + "Subject: last\r\n\r\ninnermost\r\n").encode()


class DeepMimeTest(ImapTestCase):
    init_args = ("-imapuser", "deep=" + PASSWORD, "-maxsize", str(16 * 1024 * 1024))
    with_smtp = True
    user = USER
    password = PASSWORD
    timeout = 120

    def test_deep_messages_are_fetched_and_the_service_stays_up(self):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as s:
            s.sendmail("a@else.test", [USER], nested_multiparts(100000))
        c = self.login()
        self.assertTrue(wait_until(lambda: c.select("INBOX")[1] == [b"1"]), self.smtp.log()[-3000:])
        self.assertEqual(c.append("INBOX", None, None, nested_messages(80000))[0], "OK")
        self.assertEqual(c.select("INBOX"), ("OK", [b"2"]))

        typ, data = c.fetch("1:*", "(BODYSTRUCTURE)")
        self.assertEqual(typ, "OK", data)
        structures = [d for d in data if isinstance(d, bytes)]
        self.assertEqual(len(structures), 2, data)
        for s in structures:
            # The nest is cut short: the deepest part shown holds the rest.
            self.assertIn(b'"application" "octet-stream"', s)
            self.assertEqual(s.count(b"("), s.count(b")"))

        # The deepest part shown is readable, with everything below it.
        typ, data = c.fetch("1", "(BODY.PEEK[%s])" % ".".join(["1"] * 100))
        self.assertEqual(typ, "OK")
        self.assertTrue(data[0][1].startswith(b"--b100\r\nContent-Type: multipart/mixed; boundary=b101\r\n"))
        self.assertTrue(data[0][1].endswith(b"innermost\r\n"))
        self.assertEqual(c.search(None, "TEXT", "innermost"), ("OK", [b"1 2"]))

        # The service is still there for a new session.
        self.assertIsNone(self.imap.proc.poll())
        other = self.login()
        self.assertEqual(other.select("INBOX"), ("OK", [b"2"]))
        self.assertEqual(other.noop()[0], "OK")


if __name__ == "__main__":
    unittest.main()
