"""A message to a big list that tvrctrl's web mail sends, or that tvrpop3
collects from a remote account, does not hold the web request or the
collection for the whole distribution: past its turn (a thousand members)
the distribution says it paused, the rest goes to tvrsmtp (on disk
first), the page is answered and the collected message is let go from the
remote server - and tvrsmtp serves the members left, so that each of the
list's 3,000 members has one copy.

The members are local users, each with a mailbox of its own, in a home in
memory where the machine has a file system there (every copy is synced as
it is written)."""

import collections
import glob
import os
import unittest

from collection import collecting_pop3, msg
from installation import HOST, ControlServer, SmtpServer, home_in_memory
from list_records import add_open_list, add_users
from waiting import wait_until
from web_client import post

MEMBERS = ["u%05d" % i for i in range(3000)]
PAUSED = "Distribution to mailing list <big@%s> paused for other mail after 1000 of 3000 members" % HOST
ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"


class BigList:
    """Mixed into a unittest.TestCase ahead of it: tvrsmtp in a home with
    the members and the list big of them all."""

    def setUp(self):
        self.smtp = SmtpServer(home=home_in_memory(self))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        add_users(self.smtp, MEMBERS)
        add_open_list(self.smtp, "big", ["%s@%s" % (u, HOST) for u in MEMBERS])
        self.smtp.start()

    def copies(self):
        return collections.Counter(os.path.basename(os.path.dirname(f))
                                   for f in glob.glob(self.smtp.path("mail", HOST, "u*", "*.in")))

    def assert_each_member_has_one(self):
        # Said briefly: each of 3,000 names would bury the fault.
        done = lambda: sum(self.copies().values()) >= len(MEMBERS) and not self.pending()  # noqa: E731
        self.assertTrue(wait_until(done, 900), self.smtp.log()[-3000:])
        copies = self.copies()
        missing = sorted(set(MEMBERS) - set(copies))
        twice = sorted(u for u, n in copies.items() if n != 1)
        self.assertEqual((len(missing), missing[:5], twice[:5]), (0, [], []), self.smtp.log()[-3000:])

    def pending(self):
        return glob.glob(self.smtp.path("temp", "*.spl*"))


class WebMailToABigListTest(BigList, unittest.TestCase):
    def setUp(self):
        BigList.setUp(self)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.control.report_on_failure(self)
        self.control.start()

    def test_the_page_is_answered_and_tvrsmtp_serves_the_rest(self):
        status, _, page = post(self.control.web_port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "big@" + HOST, "mail_subject": "to all",
                                "mail_body": "text"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, page[-2000:])
        # Answered once the distribution's turn was over: what it did not
        # serve is kept for later, with tvrsmtp.
        self.assertIn(PAUSED, self.smtp.log())
        self.assertIn(b"kept for a later delivery attempt", page)
        self.assert_each_member_has_one()


class CollectedForABigListTest(BigList, unittest.TestCase):
    def setUp(self):
        BigList.setUp(self)
        self.dovecot, self.pop3 = collecting_pop3(self, self.smtp.home)
        self.pop3.start()

    def test_the_message_is_let_go_and_tvrsmtp_serves_the_rest(self):
        self.dovecot.seed("shared", [msg("big@" + HOST, "to all")])
        self.pop3.reload("shr")
        # The collection went on past the distribution's turn: the message
        # is delivered (its rest kept with tvrsmtp) and let go.
        self.assertTrue(wait_until(lambda: self.dovecot.inbox("shared") == [], 900), self.pop3.log("p")[-3000:])
        self.assertIn(PAUSED, self.smtp.log())
        self.assert_each_member_has_one()


if __name__ == "__main__":
    unittest.main()
