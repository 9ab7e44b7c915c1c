"""Old mail the nightly expiry of the real tvrsmtp forwards is marked as mail
the server sent on its own account (Auto-Submitted: auto-generated), so that
no responder where it arrives answers the administrator for it: the copy a
remote server (a recording aiosmtpd peer, the exchange host) receives and
the copy stored for a local user both carry the mark in their header, and
the message's own text follows unchanged.

The service's clock is stepped to the next night (libfaketime); the files
keep the system's times (NO_FAKE_STAT)."""

import time
import unittest

from smtp_server import HOST, SmtpServer, SmtpSink, get_dword, message, set_values, wait_until
from stopped_clock import SteppedClock, library

SMTP_FLAG_EXCHANGE_HOST = 0x2
DAY = 86400
MARK = b"\r\nAuto-Submitted: auto-generated\r\n"


def night_of(t):
    """03:00 local time of the day of `t`."""
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 3, 0, 0, 0, 0, -1))


def header(text):
    return text.split(b"\r\n\r\n", 1)[0] + b"\r\n"


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class ExpiryForwardsTest(unittest.TestCase):
    def test_forwarded_old_mail_carries_the_mark(self):
        sink = SmtpSink("127.0.0.1")
        self.addCleanup(sink.stop)
        smtp = SmtpServer(("-user", "arch"))
        self.addCleanup(smtp.cleanup)
        smtp.report_on_failure(self)
        # Both forward what is a day old: fwl to arch here, fwr elsewhere.
        for alias, to in (("fwl", "arch@" + HOST), ("fwr", "carl@far.test")):
            code, said = smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", "pw", "-f", "F", "-w", "1",
                                      "-t", to)
            self.assertEqual(code, 0, said)
            smtp.put_mailbox(alias, [message("old@far.test", alias + "@" + HOST, "old of " + alias)])
        set_values(smtp, "smtp", {"ExchangeHost": "127.0.0.1", "PortEx": sink.port,
                                  "Flags": get_dword(smtp, "smtp", "Flags") | SMTP_FLAG_EXCHANGE_HOST})
        clock = SteppedClock(smtp.path("clock.rc"))
        smtp.env.update(clock.env())
        smtp.env["NO_FAKE_STAT"] = "1"
        smtp.start()
        clock.step(int(night_of(time.time() + DAY) - time.time()))
        self.assertTrue(wait_until(lambda: smtp.log().count("Forwarding message file") == 2, 300),
                        smtp.log()[-3000:])

        self.assertTrue(smtp.run_queue_until(lambda: sink.messages), smtp.log()[-3000:])
        copies = [("carl@far.test", sink.messages[0][1])]
        self.assertTrue(wait_until(lambda: smtp.mailbox("arch")), smtp.log()[-3000:])
        copies.append(("arch@" + HOST, smtp.mailbox("arch")[0]))
        for to, text in copies:
            with self.subTest(to):
                self.assertIn(MARK, header(text), text[:600])
                self.assertEqual(header(text).count(b"Auto-Submitted"), 1, text[:600])
                self.assertIn(b"\r\n\r\nHello there.\r\n", text)
        self.assertEqual(len(sink.messages), 1)
        self.assertIn(b"Subject: old of fwr", sink.messages[0][1])


if __name__ == "__main__":
    unittest.main()
