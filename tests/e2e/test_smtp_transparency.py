"""Message transparency through the real tvrsmtp: the store holds every
message as its sender wrote it, and every message that leaves on a wire is
dot-stuffed, also text this server composed itself.

The hostile case: a peer refuses a relayed message with a multi-line reply
whose lines include a lone "." and SMTP commands. The refusal comes back
as a bounce quoting that reply, addressed to a sender at a second peer. Sent
unstuffed, the second peer would end the bounce's data at the lone dot and
run the rest as commands from this server's address. It must see exactly
one message, holding the quoted reply whole, and none of the attacker's
commands."""

import errno
import os
import re
import smtplib
import socket
import unittest

from smtp_server import Dnsmasq, SmtpServer, SmtpSink, get_dword, set_values, wait_until

SMTP_FLAG_DNS_LOOKUP = 0x1
# Relay refusals by sender: carol is no local user, but the client (on
# loopback) may relay for her.
SMTP_FLAG_NO_RELAY_ADDRESS = 0x200000
SMTP_FLAG_NO_RELAY_DOMAIN = 0x400000

# What the attacker's server answers to RCPT: one reply of many lines, one
# of them a lone dot, the rest what would run as commands behind it.
INJECTED = ("550-5.1.1 No such user\r\n"
            ".\r\n"
            "NOOP attacker-was-here\r\n"
            "MAIL FROM:<attacker@hostile.test>\r\n"
            "RCPT TO:<carol@second.test>\r\n"
            "DATA\r\n"
            "Subject: forged\r\n"
            "\r\n"
            "forged text\r\n"
            ".\r\n"
            "550 5.1.1 end of reply")


class HostilePeer(SmtpSink):
    """Refuses every recipient with the injected reply."""

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        return INJECTED


class WatchfulPeer(SmtpSink):
    """Accepts mail and records every NOOP and MAIL it is sent."""

    def __init__(self, *args, **kwargs):
        self.noops = []
        self.mails = []
        super().__init__(*args, **kwargs)

    async def handle_NOOP(self, server, session, envelope, arg):
        self.noops.append(arg)
        return "250 OK"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.mails.append(address)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"


def peers_on_one_port():
    """The two peers on 127.0.0.2 and 127.0.0.3 with the same port (the
    service sends to one port, PortEx, whatever the host)."""
    for _ in range(20):
        hostile = HostilePeer("127.0.0.2")
        sock = None
        try:
            sock = listening_socket_at("127.0.0.3", hostile.port)
            return hostile, WatchfulPeer(sock=sock)
        except OSError as e:
            if sock is not None:
                sock.close()
            hostile.stop()
            if e.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError("no port free on both addresses")


def listening_socket_at(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((address, port))
        s.listen(64)
    except BaseException:
        s.close()
        raise
    return s


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class TransparencyTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.dns = Dnsmasq(self.server.home, [
            "--mx-host=hostile.test,mx.hostile.test,10", "--host-record=mx.hostile.test,127.0.0.2",
            "--mx-host=second.test,mx.second.test,10", "--host-record=mx.second.test,127.0.0.3",
        ])
        self.addCleanup(self.dns.stop)
        self.hostile, self.second = peers_on_one_port()
        self.addCleanup(self.hostile.stop)
        self.addCleanup(self.second.stop)
        set_values(self.server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5,
                                            "CommandTimeout": 30, "DnsTimeout": 5})
        flags = get_dword(self.server, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP
        flags &= ~(SMTP_FLAG_NO_RELAY_ADDRESS | SMTP_FLAG_NO_RELAY_DOMAIN)
        set_values(self.server, "smtp", {"PortEx": self.hostile.port, "DnsPort": self.dns.port,
                                         "Flags": flags})
        self.server.start()

    def test_a_relayed_bounce_quoting_a_hostile_reply_is_one_message(self):
        text = ("From: carol@second.test\r\nTo: victim@hostile.test\r\nSubject: probe\r\n\r\n"
                "Lines of a lone dot travel and come back whole:\r\n.\r\n..\r\n.end\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as c:
            c.sendmail("carol@second.test", ["victim@hostile.test"], text.encode())
        # The refusal is final: the message comes back to carol at once, as a
        # bounce relayed to the second peer.
        log = lambda: self.server.log()[-6000:]  # noqa: E731
        self.assertTrue(self.server.run_queue_until(lambda: self.second.messages), log())
        # Nothing further arrives: the queue is empty once the bounce is out.
        self.assertTrue(wait_until(lambda: not self.server.queue_files()), log())
        self.assertEqual(len(self.second.messages), 1, self.second.messages)
        self.assertEqual(self.second.rcpts(), ["carol@second.test"])
        # One transaction, from the null sender (a return is never returned
        # again), no command of the attacker's.
        self.assertEqual(self.second.mails, ["<>"], self.second.mails)
        self.assertEqual(self.second.noops, [])
        bounce = self.second.messages[0][1]
        if isinstance(bounce, bytes):
            bounce = bounce.decode("latin-1")
        # The quoted reply is whole, lone dots included, and so is the
        # original message below it.
        self.assertIn("\r\n.\r\nNOOP attacker-was-here\r\nMAIL FROM:<attacker@hostile.test>\r\n", bounce)
        self.assertIn("forged text\r\n.\r\n550 5.1.1 end of reply", bounce)
        self.assertIn("Lines of a lone dot travel and come back whole:\r\n.\r\n..\r\n.end\r\n", bounce)

    def test_a_relayed_message_leaves_with_crlf_line_ends_only(self):
        # Stored as its sender wrote it, bare CR and bare LF included; the
        # next hop gets CRLF for each (RFC 5321), and the sender as given.
        text = (b"From: carol@second.test\r\nTo: bob@second.test\r\nSubject: line ends\r\n\r\n"
                b"one\rtwo\nthree\r\rfour\n\nfive\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as c:
            c.sendmail("carol@second.test", ["bob@second.test"], text)
        log = lambda: self.server.log()[-6000:]  # noqa: E731
        self.assertTrue(self.server.run_queue_until(lambda: self.second.messages), log())
        self.assertEqual(self.second.mails, ["carol@second.test"])
        content = self.second.messages[0][1]
        self.assertIsNone(re.search(rb"\r(?!\n)|(?<!\r)\n", content), content)
        self.assertIn(b"\r\n\r\none\r\ntwo\r\nthree\r\n\r\nfour\r\n\r\nfive\r\n", content)


if __name__ == "__main__":
    unittest.main()
