"""tvrpop3 collects remote POP3 accounts of a private Dovecot: a
connection cut in the middle of a message (a proxy in the test drops it)
loses nothing and deletes nothing; and what both collectors promise
(collection.CollectionPromises: a per-user account in keep-unread mode
remembering UIDs across runs, a shared account in delete mode that
distributes by the header's recipients, and more)."""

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

    def test_a_received_address_with_a_nul_names_nobody(self):
        # Dovecot's POP3 passes a NUL through as it is. Cut there, the
        # address would be joe's; it is no address at all.
        def received(to, subject):
            return (b"Received: from relay.far.test by mx.far.test for <%s>; Thu, 1 Jan 2026 10:00:00 +0000\r\n"
                    % to + msg("undisclosed-recipients:;", subject))
        self.dovecot.seed("shared", [received(b"joe@mail.test\0.evil.example", "nul"),
                                     received(b"ann@mail.test", "clean")])
        self.collect("shr", lambda: self.server.mailbox("ann"))
        got = self.server.mailbox("ann")
        self.assertEqual(len(got), 1)
        self.assertIn(b"Subject: clean", got[0])
        self.assertEqual(self.server.mailbox("joe"), [])
        self.assertEqual(self.server.queue_files(), [])
        # It reached nobody: it stays on the server.
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 1)
        self.assertIn(b"Subject: nul", left[0])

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
