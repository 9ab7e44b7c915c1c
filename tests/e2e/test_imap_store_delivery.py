"""A message handed to the real tvrsmtp for an IMAP4 user lands in the
folder store and is found there: the IMAP4 store test program scans the
user's inbox, searches and fetches it (its test DeliveredBySmtpService)."""

import glob
import os
import smtplib
import subprocess
import unittest

from smtp_server import BIN, HOST, SmtpServer, message, wait_until

SUBJECT = "Found by the store"
BODY = "Dear Ima,\r\nlunch at noon?\r\nbye\r\n"


class StoreDeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(("-imapuser", "ima")).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def test_delivered_message_is_found_by_the_store(self):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail("someone@else.test", ["ima@%s" % HOST],
                       message("someone@else.test", "ima@%s" % HOST, SUBJECT, BODY))
        inbox = self.server.path("mail", HOST, "ima", "inbox")
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(inbox, "*.in"))),
                        self.server.log()[-3000:])
        env = dict(self.server.env, TAVRIN_STORE_CHECK="%s/ima|%s|%s" % (HOST, SUBJECT, BODY))
        r = subprocess.run([os.path.join(BIN, "tavrin_imapstore_tests"),
                            "--gtest_filter=DeliveredBySmtpService.FoundByTheStore"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out)
        self.assertIn("[  PASSED  ] 1 test.", out)
        self.assertNotIn("SKIPPED", out)


if __name__ == "__main__":
    unittest.main()
