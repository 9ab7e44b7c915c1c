"""Mail that would go round forever, with real tvrsmtp servers and a real
name server (dnsmasq on loopback): every loop ends with the message back at
its sender, and nothing stays queued to go round again.

Cases: the exchanger record of a domain points back at the server that
sends for it (RFC 5321 5.1: an error, returned at once, never sent to
itself); two servers that each relay a domain to the other (RFC 5321 6.3:
the message is refused once it has passed too many servers, and the
refusal goes back to the sender)."""

import os
import smtplib
import unittest

from smtp_server import Dnsmasq, SmtpServer, get_dword, set_values, wait_until

SMTP_FLAG_DNS_LOOKUP = 0x1
SMTP_FLAG_NO_RELAY = 0x200000 | 0x400000


def message_with_hops(sender, to, subject, hops):
    """A message that has already passed `hops` servers."""
    trace = "".join("Received: from relay%d.test\r\n\tby relay%d.test; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                    % (i, i + 1) for i in range(hops))
    return (trace + "From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nround and round\r\n" % (sender, to, subject)).encode()


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class MailLoopTest(unittest.TestCase):
    def server(self, hostname, *init_args):
        # "-queueinterval" gives the schedules a new installation has: mail
        # leaves when it arrives.
        s = SmtpServer(("-queueinterval", "5") + init_args, hostname=hostname)
        self.addCleanup(s.cleanup)
        return s

    def use_dns(self, server, records):
        if not hasattr(self, "dns"):
            self.dns = Dnsmasq(server.home, records)
            self.addCleanup(self.dns.stop)
        set_values(server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5,
                                       "CommandTimeout": 30, "DnsTimeout": 5})
        set_values(server, "smtp", {"DnsPort": self.dns.port,
                                    "Flags": get_dword(server, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP})

    def send(self, server, sender, rcpt, msg):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as c:
            c.sendmail(sender, [rcpt], msg)

    def test_an_exchanger_that_points_back_is_an_error_returned_to_the_sender(self):
        a = self.server("mail.test", "-user", "joe")
        self.use_dns(a, ["--mx-host=loop.test,mx.loop.test,10", "--host-record=mx.loop.test,127.0.0.6"])
        a.start()
        # The exchanger's address is one of this server's (it listens on
        # every address) at the port it sends to.
        set_values(a, "smtp", {"PortEx": a.port})
        a.reload()
        self.send(a, "joe@mail.test", "bob@loop.test", message_with_hops("joe@mail.test", "bob@loop.test",
                                                                         "points back", 0))
        self.assertTrue(a.run_queue_until(lambda: a.mailbox("joe")), a.log()[-4000:])
        back = a.mailbox("joe")[0].decode("latin-1")
        self.assertIn("Subject: Delivery unsuccesful: Delivery problems", back)
        self.assertIn("The name servers give this server (mail.test) as the best mail host of loop.test, a "
                      "domain it does not serve", back)
        self.assertIn("Subject: points back", back)
        self.assertTrue(wait_until(lambda: not a.queue_files()), a.log()[-3000:])
        log = a.log()
        self.assertIn("This server is the best MX host of 'loop.test', a domain it does not serve", log)
        # It never sent the message to itself.
        self.assertNotIn("Connecting to mx.loop.test", log)
        self.assertEqual(len(a.mailbox("joe")), 1)

    def test_two_servers_relaying_a_domain_to_each_other_return_it_at_the_hop_limit(self):
        a = self.server("mail.test", "-user", "joe")
        b = self.server("far.test")
        records = ["--mx-host=loop.test,mx.loop.test,10", "--host-record=mx.loop.test,127.0.0.7",
                   "--mx-host=mail.test,mx.mail.test,10", "--host-record=mx.mail.test,127.0.0.8"]
        self.use_dns(a, records)
        self.use_dns(b, records)
        # b relays for anybody; a relays for its own users.
        set_values(b, "smtp", {"Flags": get_dword(b, "smtp", "Flags") & ~SMTP_FLAG_NO_RELAY})
        a.start()
        b.start()
        # Each sends to the other's port: loop.test goes from a to b and
        # from b back to a.
        set_values(a, "smtp", {"PortEx": b.port})
        set_values(b, "smtp", {"PortEx": a.port})
        a.reload()
        b.reload()
        # Ninety-five servers passed already: a few rounds reach the limit.
        self.send(a, "joe@mail.test", "bob@loop.test", message_with_hops("joe@mail.test", "bob@loop.test",
                                                                         "round trip", 95))

        def returned():
            return any(b"Subject: round trip" in m for m in a.mailbox("joe"))
        self.assertTrue(wait_until(returned, 180),
                        "a:\n" + a.log()[-3000:] + "\nb:\n" + b.log()[-3000:])
        back = next(m for m in a.mailbox("joe") if b"Subject: round trip" in m).decode("latin-1")
        self.assertIn("Subject: Delivery unsuccesful: Delivery problems", back)
        self.assertIn("<-- 554 Transaction failed; Too many hops, the message is looping", back)
        # Nothing is left to go round.
        self.assertTrue(wait_until(lambda: not a.queue_files() and not b.queue_files()),
                        "a:\n" + a.log()[-3000:] + "\nb:\n" + b.log()[-3000:])
        self.assertIn("Message refused; Too many hops (100 Received lines)", a.log() + b.log())
        self.assertEqual(len(a.mailbox("joe")), 1)


if __name__ == "__main__":
    unittest.main()
