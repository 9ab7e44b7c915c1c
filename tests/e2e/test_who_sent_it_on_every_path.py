"""Who sent a message is kept on every path it takes in the real tvrsmtp:
an outsider's LISTS command reaching the list server is his request (he
gets the list of lists back) also when it reaches the list server through
the queue - a message the queue hands to this server itself -, a list's
copy that reaches another list so is judged as the post of its sender, not
of the list's owner whose name it carries, and an outsider's command is his
request when it
waits in a file an older version wrote: a queue file without the line that
names its origin, or a routing kept for later without its origin field, in
the envelope of an SMTP client's message or of a user's web mail. Files
of that version are written here as it wrote them."""

import os
import smtplib
import time
import unittest

from smtp_server import HOST, Dnsmasq, SmtpServer, get_dword, set_values, wait_until

SMTP_FLAG_DNS_LOOKUP = 0x1
SMTP_FLAG_NO_RELAY_ADDRESS = 0x200000
SMTP_FLAG_NO_RELAY_DOMAIN = 0x400000
OUTSIDER = "mallory@outside.test"
REPLY = b"Public mailing lists on server "
LISTS = "From: %s\r\nTo: %s\r\nSubject: lists\r\n\r\nLISTS\r\n"


def older_envelope(originator, peer, client, routing):
    """A recovery envelope as the older version wrote it (no size line, its
    kept routing without an origin field)."""
    return ("TAVRIN-SMTP-ENVELOPE 1\noriginator %s\npeer %s\nrecipient \nclient %s\nstate\nlocal \nremote \n"
            "deferred %s\nstate-end\n" % (originator, peer, client, routing))


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class WhoSentItTest(unittest.TestCase):
    """lists.test has its mail host on this server (127.0.0.7, the port it
    sends to being its own)."""

    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        self.dns = Dnsmasq(self.server.home, ["--mx-host=lists.test,mx.lists.test,10",
                                              "--host-record=mx.lists.test,127.0.0.7"])
        self.addCleanup(self.dns.stop)
        set_values(self.server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5, "DnsTimeout": 5})
        # It relays for its local clients whoever they send as.
        flags = get_dword(self.server, "smtp", "Flags") & ~(SMTP_FLAG_NO_RELAY_ADDRESS | SMTP_FLAG_NO_RELAY_DOMAIN)
        set_values(self.server, "smtp", {"DnsPort": self.dns.port, "Flags": flags | SMTP_FLAG_DNS_LOOKUP})

    def serve_lists_test(self):
        code, out = self.server.tvruser("DOMAIN", "ADD", "-n", "lists.test", "-a", "postmaster",
                                        "-m", "lists.test/postmaster", "-s", "listserv")
        self.assertEqual(code, 0, out)

    def send_to_itself(self):
        """From now on the queue sends to this server's own port."""
        set_values(self.server, "smtp", {"PortEx": self.server.port})
        self.server.reload()

    def replied_to_the_outsider(self):
        return any(q.startswith(b"To: " + OUTSIDER.encode()) and REPLY in q for q in self.server.queue_files())

    def assert_replied(self, replied):
        self.assertTrue(self.server.run_queue_until(replied), self.server.log()[-4000:])
        self.assertNotIn("not taken as commands", self.server.log())

    def test_an_outsiders_command_through_the_queue_is_his_request(self):
        self.server.start()
        # Not served yet when it comes: relayed for the local client, queued.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail(OUTSIDER, ["listserv@lists.test"], LISTS % (OUTSIDER, "listserv@lists.test"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1), self.server.log()[-3000:])
        self.serve_lists_test()
        self.send_to_itself()
        self.assert_replied(self.replied_to_the_outsider)

    def add_list(self, alias, domain, members, everyone):
        """A list alice@mail.test owns (she may do all), which sends its
        copies under her name; `everyone` is what anyone else may do."""
        code, out = self.server.tvruser("LIST", "ADD", "-a", alias, "-d", domain, "-n", alias,
                                        "-b", self.server.path("config", alias + ".mls"), "-e", "alice", "-o", HOST,
                                        "-p", "ADSRLIG", "-m", "R", "-w", everyone, "-f", "T")
        self.assertEqual(code, 0, out)
        for member in members:
            code, out = self.server.tvruser("LISTMEM", "ADD", "-a", alias, "-d", domain, "-p", member)
            self.assertEqual(code, 0, out)

    def test_a_lists_copy_through_the_queue_carries_whose_post_it_is(self):
        # open@ takes anyone's post, and its member closed@lists.test only
        # its owner's; both send their copies under the owner's name.
        self.add_list("open", HOST, ["closed@lists.test"], "S")
        self.server.start()
        post = "From: %s\r\nTo: open@%s\r\nSubject: spam\r\n\r\nBuy.\r\n" % (OUTSIDER, HOST)
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail(OUTSIDER, ["open@" + HOST], post)
        self.assertTrue(wait_until(lambda: any(q.startswith(b"To: closed@lists.test")
                                               for q in self.server.queue_files())), self.server.log()[-3000:])
        self.serve_lists_test()
        self.add_list("closed", "lists.test", ["joe@" + HOST], "")
        self.send_to_itself()
        refused = "Mailing list <closed@lists.test> takes no messages from <%s>; Permission denied" % OUTSIDER
        self.assertTrue(self.server.run_queue_until(lambda: refused in self.server.log()), self.server.log()[-4000:])
        self.assertEqual(self.server.mailbox("joe"), [])

    def test_a_queue_file_an_older_version_wrote(self):
        self.serve_lists_test()
        self.server.put_queue_file("To: listserv@lists.test|listserv@lists.test\r\nFrom: %s\r\n"
                                   "Received: from client (127.0.0.1)\r\n          by %s with "
                                   "TAVRIN-SMTP/POP3/IMAP4-Server (v3.10.18 linux)\r\n          for "
                                   "<listserv@lists.test>; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                                   % (OUTSIDER, HOST) + LISTS % (OUTSIDER, "listserv@lists.test"))
        self.server.start()
        self.send_to_itself()
        self.assert_replied(self.replied_to_the_outsider)

    def test_routings_an_older_version_kept(self):
        kept = int(time.time())
        doors = [
            # An SMTP client's message to the list server, whose kind the
            # user database could not tell at the time.
            ("tvr0a1b2c3d.spl", OUTSIDER,
             older_envelope(OUTSIDER, "client (127.0.0.1)", "127.0.0.1",
                            "routeLRF/%d\t\t\t\t%s\tclient (127.0.0.1)\t\tlistserv@%s\t\t0\t0"
                            % (kept, OUTSIDER, HOST))),
            # joe's web mail to the list server, handed over by the control
            # service.
            ("tvr0a1b2c3e.spl", "joe@" + HOST,
             older_envelope("joe@" + HOST, "", "SYSTEM",
                            "routeLF/%d\t\t\t\tjoe@%s\t\t\tlistserv@%s\t\t0\t0" % (kept, HOST, HOST))),
        ]
        for spool, sender, envelope in doors:
            with open(self.server.path("temp", spool), "wb") as f:
                f.write((LISTS % (sender, "listserv@" + HOST)).encode())
            with open(self.server.path("temp", spool + ".env"), "wb") as f:
                f.write(envelope.encode())
        self.server.start()
        self.assertTrue(wait_until(lambda: self.replied_to_the_outsider()
                                   and any(REPLY in m for m in self.server.mailbox("joe")), 120),
                        self.server.log()[-4000:])
        self.assertNotIn("not taken as commands", self.server.log())


if __name__ == "__main__":
    unittest.main()
