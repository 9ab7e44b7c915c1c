"""The support report end to end: a control-protocol client asks the real
tvrctrl for it (PUTSTREAM SUPPORT), the queue file it writes is sent by the
real tvrsmtp of the same home to a recording aiosmtpd peer (the exchange
host), and the attachment decodes to the day's SMTP log file."""

import email
import email.policy
import os
import time
import unittest

from smtp_server import HOST, SmtpServer, SmtpSink, get_dword, set_values, wait_until
from installation import ControlServer
from control_client import ControlClient

SMTP_FLAG_DNS_LOOKUP = 0x1
SMTP_FLAG_EXCHANGE_HOST = 0x2
SECTIONS = 0x01 | 0x02 | 0x04 | 0x08  # machine, configuration, users, SMTP logs


class SupportReportTest(unittest.TestCase):
    def setUp(self):
        self.control = ControlServer(("-user", "joe"))
        self.addCleanup(self.control.cleanup)
        self.smtp = SmtpServer(home=self.control.home)
        self.addCleanup(self.smtp.cleanup)
        self.sink = SmtpSink()
        self.addCleanup(self.sink.stop)
        flags = get_dword(self.smtp, "smtp", "Flags")
        set_values(self.smtp, "smtp", {"ExchangeHost": "127.0.0.1", "PortEx": self.sink.port,
                                      "Flags": (flags | SMTP_FLAG_EXCHANGE_HOST) & ~SMTP_FLAG_DNS_LOOKUP})

    def test_report_goes_out_through_the_queue_with_the_log_attached(self):
        self.smtp.start()
        self.control.start()
        today = time.strftime("s%y%m%d.txt")
        log_path = self.control.path("log", today)
        # The SMTP service has written today's log by now (its start).
        self.assertTrue(wait_until(lambda: os.path.exists(log_path)))

        c = ControlClient(self.control.port)
        self.addCleanup(c.close)
        c.banner()
        self.assertEqual(c.login("admin@" + HOST, "e2e-admin-pw"), "Login OK\r\n>")
        with open(log_path, "rb") as f:
            log_at_request = f.read()
        request = "PUTSTREAM SUPPORT admin@%s|help@vendor.test|Mail is slow.|%d|1|0|0" % (HOST, SECTIONS)
        self.assertEqual(c.command(request), ">")
        self.assertEqual(len(self.control.queue_files()), 1, self.control.log("c")[-2000:])

        self.assertTrue(self.smtp.run_queue_until(lambda: self.sink.rcpts() == ["help@vendor.test"]),
                        self.smtp.log()[-4000:])
        rcpts, data = self.sink.messages[0]
        msg = email.message_from_bytes(data, policy=email.policy.compat32)
        self.assertEqual(msg["Subject"], "TAVRIN Support Message")
        self.assertTrue(msg.is_multipart())
        parts = msg.get_payload()
        text = parts[0].get_payload()
        self.assertIn("----- Problem description -----", text)
        self.assertIn("Mail is slow.", text)
        self.assertIn("Host name:            %s" % HOST, text)
        self.assertIn("admin@%s" % HOST, text)
        attachments = [p for p in parts[1:] if p.get_content_type() == "application/octet-stream"]
        self.assertEqual([p.get_filename() for p in attachments], [today])
        decoded = attachments[0].get_payload(decode=True)
        # The log as it was when the report was made: what it held when the
        # request was sent, and a beginning of what it holds now (the
        # service writes on).
        with open(log_path, "rb") as f:
            log_now = f.read()
        self.assertTrue(decoded.startswith(log_at_request))
        self.assertTrue(log_now.startswith(decoded))
        self.assertTrue(wait_until(lambda: not self.control.queue_files()))


if __name__ == "__main__":
    unittest.main()
