"""tvrimap4 collects remote IMAP4 accounts of a private Dovecot: a per-user
account with its UIDs remembered across runs, a shared account distributed
by its header and deleted, and a connection cut inside a message's literal
(a proxy in the test drops it), which loses nothing and deletes nothing;
and what both collectors promise (collection.CollectionPromises)."""

import unittest

from collection import CollectionPromises, CollectionSetup, ImapCuttingProxy, msg
from installation import ImapServer
from waiting import wait_until


class ImapCollectionTest(CollectionSetup, CollectionPromises, unittest.TestCase):
    server_class = ImapServer
    service = "imap4"
    log_name = "i"
    dovecot_port = "imap_port"
    account_flags = {"far": "G I U", "shr": "S G I D", "cut": "G I D"}

    def test_per_user_account_remembers_uids(self):
        dots = msg("alice@far.test", "dots", "before\r\n.\r\n.hidden\r\nafter\r\n")
        self.dovecot.seed("alice", [dots, msg("alice@far.test", "second")])
        self.collect("far", lambda: len(self.server.mailbox("joe")) == 2)
        got = self.server.mailbox("joe")
        self.assertTrue(any(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n" in m for m in got), got)
        self.assertEqual(len(self.dovecot.inbox("alice")), 2)

        self.dovecot.seed("alice", [msg("alice@far.test", "third")])
        closed = self.count("Connection closed")
        self.collect("far", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 3, got)
        self.assertNotIn("alice-pw", self.log())

    def test_shared_account_distributes_and_deletes(self):
        # The second message names no recipient at all: it reaches nobody.
        self.dovecot.seed("shared", [msg("joe@mail.test", "to joe", cc="Ann <ann@mail.test>"),
                                     msg("undisclosed-recipients:;", "to nobody here")])
        self.collect("shr", lambda: self.server.mailbox("joe") and self.server.mailbox("ann")
                     and "Connection closed" in self.log())
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 1)
        self.assertIn(b"to nobody here", left[0])

    def test_cut_inside_a_literal_loses_nothing_and_deletes_nothing(self):
        big = msg("carl@far.test", "big", "line of text\r\n" * 2000)
        self.dovecot.seed("carl", [big])
        proxy = self.collect_through(ImapCuttingProxy, 5000)
        self.collect("cut", lambda: "did not arrive whole" in self.log())
        self.assertEqual(self.server.mailbox("kim"), [])
        self.assertEqual(len(self.dovecot.inbox("carl")), 1)

        proxy.cut = 0
        closed = self.count("Connection closed")
        self.collect("cut", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("kim")
        self.assertEqual(len(got), 1)
        self.assertTrue(got[0].endswith(b"line of text\r\n"))
        self.assertTrue(wait_until(lambda: self.dovecot.inbox("carl") == []))


if __name__ == "__main__":
    unittest.main()
