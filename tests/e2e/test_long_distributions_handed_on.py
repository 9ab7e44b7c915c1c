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
import shutil
import tempfile
import unittest

from collection import msg
from dovecot import Dovecot
from installation import HOST, ControlServer, Pop3Server, SmtpServer, set_values
from waiting import wait_until
from web_client import post

MEMBERS = ["u%05d" % i for i in range(3000)]
ROW_FIELD = 128  # a member row: the address and the name, each in 128 bytes
PAUSED = "Distribution to mailing list <big@%s> paused for other mail after 1000 of 3000 members" % HOST
ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"


class BigList:
    """Mixed into a unittest.TestCase ahead of it: tvrsmtp in a home with
    the members and the list big of them all."""

    def setUp(self):
        memory = "/dev/shm"
        home = tempfile.mkdtemp(prefix="tavrin-e2e-", dir=memory) if os.path.isdir(memory) else None
        if home:
            self.addCleanup(shutil.rmtree, home, True)
        self.smtp = SmtpServer(home=home)
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        commands = self.smtp.path("users.txt")
        with open(commands, "w") as f:
            f.writelines("USER ADD -a %s -d %s -p pw\n" % (u, HOST) for u in MEMBERS)
        code, out = self.smtp.call_tool("tvruser", commands, timeout=1800)
        self.assertEqual(code, 0, out[-2000:])
        path = self.smtp.path("config", "big.mls")
        code, out = self.smtp.tvruser("LIST", "ADD", "-a", "big", "-d", HOST, "-n", "big", "-w", "S", "-b", path)
        self.assertEqual(code, 0, out)
        # Written as the store writes its rows: a tool's run per member
        # would take an hour.
        with open(path, "wb") as f:
            f.write(b"".join(("%s@%s" % (u, HOST)).encode().ljust(ROW_FIELD, b"\0") + b"\0" * ROW_FIELD
                             for u in MEMBERS))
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
        self.dovecot = Dovecot({"shared": "shared-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.pop3 = Pop3Server(home=self.smtp.home)
        self.addCleanup(self.pop3.stop)
        self.pop3.report_on_failure(self)
        set_values(self.pop3, "pop3", {"PortEx": self.dovecot.pop3_port})
        code, out = self.pop3.tvruser("ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                                      "-p", "shared-pw", "-f", "S G D")
        self.assertEqual(code, 0, out)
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
