"""Collection when a copy cannot be made: tvrpop3 and tvrimap4 collect a
shared account of a private Dovecot, with the users in a PostgreSQL
database of the test's own. A copy that fails for one recipient keeps the
message on the remote server, and the next run serves only that recipient;
a database that stops answering in the middle of a run (stopped while the
collector waits for a message's text) makes nothing leave the server - no
queue file for an address the header names - and loses nothing: the
messages are collected, each once, when it answers again."""

import os
import re
import unittest

from collection import HoldingProxy, collect_now, msg
from dovecot import Dovecot
from installation import ImapServer, Pop3Server, set_values
from pgcluster import PgServicesTestCase
from waiting import wait_until

DOMAIN = "collect.test"


class CollectionFaultsTest(PgServicesTestCase):
    dsn = "tavrin_collect"
    database = "collect"

    @classmethod
    def make_services(cls, services):
        odbc = ("-domain", DOMAIN, "-odbc", cls.dsn, "-odbclogin", "tavrin", "-textlog")
        cls.pop = services.add(Pop3Server(odbc))
        cls.imap = services.add(ImapServer(home=cls.pop.home))

    def setUp(self):
        self.dovecot = Dovecot({"shared": "shared-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()

    # Both collectors, each with what names it: the service, its settings
    # key, its log, the Dovecot port it collects from, the account flags.
    KINDS = (("pop3", "p", "pop3_port", "S D"), ("imap4", "i", "imap_port", "S D I"))

    def service(self, key):
        return self.pop if key == "pop3" else self.imap

    def prepare(self, key, port_name, flags, name, users):
        """A shared account `name` in delete mode on Dovecot's "shared",
        behind a holding proxy, and local users."""
        proxy = HoldingProxy(getattr(self.dovecot, port_name))
        self.addCleanup(proxy.close)
        self.addCleanup(proxy.release)
        set_values(self.service(key), key, {"PortEx": proxy.port})
        for alias in users:
            self.pop.run_tool("tvruser", "USER", "ADD", "-a", alias, "-d", DOMAIN, "-p", "pw")
        self.pop.run_tool("tvruser", "ACCOUNT", "ADD", "-n", name, "-h", "127.0.0.1", "-l", "shared",
                          "-p", "shared-pw", "-f", flags)
        return proxy

    def collect(self, key, prefix, account, done=lambda: True):
        """The run-now request for `account`; waits until `done` holds and
        a connection of this run was closed."""
        server = self.service(key)
        collect_now(self, server, lambda: server.log(prefix), account, done)

    def subjects(self, alias):
        return sorted(re.search(rb"Subject: (\S+)", m).group(1).decode() for m in self.pop.mailbox(alias, DOMAIN))

    def test_a_copy_that_failed_is_made_once_the_next_time(self):
        for key, prefix, port_name, flags in self.KINDS:
            with self.subTest(key):
                joe, ann = "joe" + prefix, "ann" + prefix
                self.prepare(key, port_name, flags, "cp" + prefix, (joe, ann))
                self.dovecot.seed("shared", [msg("%s@%s" % (joe, DOMAIN), "both" + prefix,
                                                 cc="%s@%s" % (ann, DOMAIN))])
                # Where ann's mailbox folder belongs stands a file: her copy
                # cannot be made.
                blocker = self.pop.path("mail", DOMAIN, ann)
                os.makedirs(os.path.dirname(blocker), exist_ok=True)
                with open(blocker, "w") as f:
                    f.write("in the way")
                self.collect(key, prefix, "cp" + prefix)
                self.assertEqual(self.subjects(joe), ["both" + prefix])
                self.assertEqual(len(self.dovecot.inbox("shared")), 1)
                self.assertIn("could not be delivered; it stays on the server", self.service(key).log(prefix))

                os.unlink(blocker)
                self.collect(key, prefix, "cp" + prefix, lambda: self.dovecot.inbox("shared") == [])
                self.assertEqual(self.subjects(ann), ["both" + prefix])
                self.assertEqual(self.subjects(joe), ["both" + prefix])

    def test_a_database_that_stops_answering_mid_run_relays_nothing(self):
        for key, prefix, port_name, flags in self.KINDS:
            with self.subTest(key):
                joe, ann = "jo" + prefix, "an" + prefix
                proxy = self.prepare(key, port_name, flags, "db" + prefix, (joe, ann))
                self.dovecot.seed("shared", [
                    msg("victim@far.example", "relay" + prefix, cc="%s@%s" % (joe, DOMAIN)),
                    msg("%s@%s" % (ann, DOMAIN), "plain" + prefix)])
                # The account is read, the dialogue begun; then the database
                # stops answering before the first message is delivered.
                proxy.hold = True
                server = self.service(key)
                closed = server.log(prefix).count("Connection closed")
                server.reload("db" + prefix)
                self.assertTrue(proxy.held.wait(120), server.log(prefix)[-3000:])
                self.cluster.stop()
                try:
                    proxy.release()
                    self.assertTrue(wait_until(lambda: server.log(prefix).count("Connection closed") > closed, 120))
                finally:
                    self.cluster.start()
                self.assertEqual(self.pop.queue_files(), [])
                self.assertEqual(self.pop.mailbox(joe, DOMAIN), [])
                self.assertEqual(self.pop.mailbox(ann, DOMAIN), [])
                self.assertEqual(len(self.dovecot.inbox("shared")), 2)

                # The database answers again: each local recipient gets his
                # message once, the outside address nothing.
                self.collect(key, prefix, "db" + prefix, lambda: self.dovecot.inbox("shared") == [])
                self.assertEqual(self.subjects(joe), ["relay" + prefix])
                self.assertEqual(self.subjects(ann), ["plain" + prefix])
                self.assertEqual(self.pop.queue_files(), [])
                self.assertIn("not delivered to <victim@far.example>", server.log(prefix))


if __name__ == "__main__":
    unittest.main()
