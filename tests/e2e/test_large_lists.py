"""A list of any lawful size is served whole by the real tvrsmtp: a list of
15,000 members beside one of 10,000 in one envelope, and a list of 25,000
met within another list (its members routed two hops deep), ten of whose
members the outer list also names itself. Each member gets one copy
however many of the message's lists hold it, and nothing goes back to the
sender. A stop while such a list is distributed ends tvrsmtp between two
copies, and its next start serves the members left, each once.

The members are 25,000 local users, each with a mailbox of its own: a
queue file for a remote member takes one of a hundred names a second, and
25,000 of them would take minutes. The home lies in memory where the
machine has a file system there: every copy is synced when it is
written."""

import collections
import glob
import os
import smtplib
import unittest

from installation import HOST, SmtpServer, home_in_memory, message
from list_records import add_open_list, add_users
from waiting import wait_until

USERS = ["u%05d" % i for i in range(25000)]


class LargeListTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "ann=pw"), home=home_in_memory(self))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        add_users(self.server, USERS)

    def add_list(self, alias, addresses):
        add_open_list(self.server, alias, addresses)

    def send(self, rcpts, wait=True):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=600) as c:
            refused = c.sendmail("ann@" + HOST, rcpts, message("ann@" + HOST, rcpts[0], "to all"))
        self.assertEqual(refused, {})
        if wait:
            self.wait_for_the_delivery()

    def wait_for_the_delivery(self):
        # The delivery has ended once its spool is gone.
        self.assertTrue(wait_until(lambda: not self.pending(), 3600), self.server.log()[-3000:])

    def pending(self):
        return glob.glob(self.server.path("temp", "*.spl*"))

    def copies(self):
        return glob.glob(self.server.path("mail", HOST, "*", "*.in"))

    def assert_each_got_one(self, users):
        copies = collections.Counter(os.path.basename(os.path.dirname(f)) for f in self.copies())
        # Said briefly: each of 25,000 names would bury the fault.
        wanted = set(users)
        missing = sorted(wanted - set(copies))
        other = sorted(u for u, n in copies.items() if n != 1 or u not in wanted)
        self.assertEqual((len(missing), missing[:5], other[:5]), (0, [], []), self.server.log()[-3000:])
        log = self.server.log()
        self.assertNotIn("Message not distributed", log)
        self.assertNotIn("Too many hops", log)

    def test_two_lists_of_one_envelope_are_served_whole(self):
        self.add_list("half", ["%s@%s" % (u, HOST) for u in USERS[:15000]])
        self.add_list("rest", ["%s@%s" % (u, HOST) for u in USERS[15000:]])
        self.server.start()
        self.send(["half@" + HOST, "rest@" + HOST])
        self.assert_each_got_one(USERS)

    def test_a_list_within_a_list_is_served_whole_once_to_each_member(self):
        self.add_list("big", ["%s@%s" % (u, HOST) for u in USERS])
        # The outer list names big, ten of big's members itself, and ann.
        self.add_list("outer", ["big@" + HOST] + ["%s@%s" % (u, HOST) for u in USERS[:10]] + ["ann@" + HOST])
        self.server.start()
        self.send(["outer@" + HOST])
        self.assert_each_got_one(USERS + ["ann"])

    def test_a_stop_during_the_distribution_leaves_the_rest_to_the_next_start(self):
        self.add_list("big", ["%s@%s" % (u, HOST) for u in USERS])
        self.server.start()
        self.send(["big@" + HOST], wait=False)
        # A few hundred copies in, of 25,000: the members are served in the
        # order of the member file, and one mailbox is quick to look at.
        self.assertTrue(wait_until(lambda: glob.glob(self.server.path("mail", HOST, USERS[300], "*.in")), 600,
                                   step=0.01), self.server.log()[-3000:])
        self.assertEqual(self.server.stop(), 0, self.server.log()[-3000:])
        log = self.server.log()
        for said in ("ended by the service's stop", "TAVRIN SMTP-Service stopped"):
            self.assertTrue(said in log, log[-3000:])
        # The rest is owed with the message, which waits for the next start.
        self.assertLess(len(self.copies()), len(USERS))
        self.assertTrue(glob.glob(self.server.path("temp", "*.spl.env")), log[-3000:])

        self.server.start()
        self.wait_for_the_delivery()
        self.assert_each_got_one(USERS)


if __name__ == "__main__":
    unittest.main()
