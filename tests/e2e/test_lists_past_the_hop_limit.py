"""Lists nested deeper than the hop limit, on the real tvrsmtp with smtplib
as the client: l1 holds l2, l2 holds l3, ... l60 holds bob. Each list's
copy goes one hop deeper, so the copy l50 makes for l51 is past the limit
and nobody behind it gets the message. That is not done in silence: the
log names the recipient not reached, and the sender gets his message back
once, naming it."""

import glob
import smtplib
import unittest

from installation import HOST, SmtpServer, message
from list_records import add_open_list
from waiting import wait_until

DEPTH = 60


class ListsPastTheHopLimitTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe", "-user", "bob"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        for i in range(1, DEPTH + 1):
            add_open_list(self.server, "l%d" % i, ["l%d@%s" % (i + 1, HOST) if i < DEPTH else "bob@" + HOST])
        self.server.start()

    def test_the_sender_learns_which_recipient_the_limit_kept_from_his_message(self):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail("joe@" + HOST, ["l1@" + HOST],
                                        message("joe@" + HOST, "l1@" + HOST, "nested deep")), {})
        self.assertTrue(wait_until(lambda: not glob.glob(self.server.path("temp", "*.spl*"))
                                   and self.server.mailbox("joe")), self.server.log()[-3000:])
        log = self.server.log()
        self.assertIn("Message for <l51@%s> not delivered; Too many hops; Message returned to the sender" % HOST,
                      log)
        self.assertEqual(log.count("not delivered; Too many hops"), 1, log[-3000:])
        self.assertEqual(self.server.mailbox("bob"), [])
        back = self.server.mailbox("joe")
        self.assertEqual(len(back), 1, back)
        text = back[0].decode("latin-1")
        self.assertIn("Subject: Delivery unsuccesful: Delivery problems", text)
        self.assertIn("\r\n  l51@%s\r\n" % HOST, text)
        self.assertIn("Too many hops", text)
        self.assertIn("Subject: nested deep", text)


if __name__ == "__main__":
    unittest.main()
