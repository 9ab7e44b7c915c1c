"""tvrimap4 collects remote IMAP4 accounts of a private Dovecot: a
connection cut inside a message's literal (a proxy in the test drops it)
loses nothing and deletes nothing; and what both collectors promise
(collection.CollectionPromises: a per-user account with its UIDs
remembered across runs, a shared account distributed by its header and
deleted, and more)."""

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
