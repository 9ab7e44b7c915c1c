"""tvrpop3 collects remote POP3 accounts of a private Dovecot: a per-user
account in keep-unread mode (remembering UIDs across runs), a shared account
in delete mode that distributes by the header's recipients, and a
connection cut in the middle of a message (a proxy in the test drops it),
which loses nothing and deletes nothing; and what both collectors promise
(collection.CollectionPromises)."""

import unittest

from collection import CollectionPromises, CollectionSetup, Pop3CuttingProxy, msg
from installation import Pop3Server
from waiting import wait_until


class Pop3CollectionTest(CollectionSetup, CollectionPromises, unittest.TestCase):
    server_class = Pop3Server
    service = "pop3"
    log_name = "p"
    dovecot_port = "pop3_port"
    account_flags = {"far": "G U", "shr": "S G D", "cut": "G D"}

    def test_per_user_account_keeps_mail_and_remembers_uids(self):
        dots = msg("alice@far.test", "dots", "before\r\n.\r\n.hidden\r\nafter\r\n")
        self.dovecot.seed("alice", [dots, msg("alice@far.test", "second")])
        self.collect("far", lambda: len(self.server.mailbox("joe")) == 2)
        got = self.server.mailbox("joe")
        self.assertTrue(any(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n" in m for m in got), got)
        self.assertEqual(len(self.dovecot.inbox("alice")), 2)  # keep mode

        # The next run fetches only what is new.
        self.dovecot.seed("alice", [msg("alice@far.test", "third")])
        closed = self.count("Connection closed")
        self.collect("far", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 3, got)
        self.assertTrue(any(b"Subject: third" in m for m in got))
        self.assertNotIn("alice-pw", self.log())

    def test_shared_account_distributes_and_deletes(self):
        self.dovecot.seed("shared", [msg("joe@mail.test", "to joe", cc="Ann <ann@mail.test>"),
                                     msg("stranger@else.test", "to nobody here")])
        self.collect("shr", lambda: self.server.mailbox("joe") and self.server.mailbox("ann")
                     and "Connection closed" in self.log())
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        # The message that reached nobody stays on the server; the other is gone.
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 1)
        self.assertIn(b"to nobody here", left[0])

    def test_cut_connection_loses_nothing_and_deletes_nothing(self):
        big = msg("carl@far.test", "big", "line of text\r\n" * 2000)
        self.dovecot.seed("carl", [msg("carl@far.test", "small"), big])
        proxy = self.collect_through(Pop3CuttingProxy, 5000)
        self.collect("cut", lambda: "did not arrive whole" in self.log())
        # Delete mode, but the dialogue was broken off before QUIT: the
        # message that did arrive is delivered, nothing is deleted remotely.
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("kim")) == 1))
        self.assertEqual(len(self.dovecot.inbox("carl")), 2)

        proxy.cut = 0
        closed = self.count("Connection closed")
        self.collect("cut", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("kim")
        # The small one was delivered once: its DELE of the broken run did
        # not count, and the next run did not deliver it again.
        self.assertEqual(len(got), 2)
        self.assertTrue(any(b"Subject: big" in m and m.endswith(b"line of text\r\n") for m in got), len(got))
        self.assertEqual(self.dovecot.inbox("carl"), [])


if __name__ == "__main__":
    unittest.main()
