"""The real tvrsmtp relaying through a real name server: dnsmasq on loopback
answers the MX and A questions, recording aiosmtpd servers (or a second
tvrsmtp) receive. The queue is sent by the run-now request (`Update` = 1 and
the reload signal), as the control panel asks for it; the tests ask again
until what they wait for has happened (a failed attempt waits for the next
pass).

Cases: the MX of lowest preference is down and the next one takes the mail;
a 4xx recipient stays queued and goes out on the next pass; a 5xx recipient
comes back to its local sender at once with the transcript; two TAVRIN
servers exchange mail through the MX record of the second one's domain."""

import errno
import glob
import os
import shutil
import smtplib
import socket
import subprocess
import unittest

from smtp_server import HOST, Dnsmasq, SmtpServer, SmtpSink, get_dword, message, set_values, wait_until

SMTP_FLAG_DNS_LOOKUP = 0x1


def tvrsmtp_sends_mail():
    """True when the tvrsmtp program carries the outgoing queue."""
    binary = os.path.join(os.environ.get("TAVRIN_BIN") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "bin"), "tvrsmtp")
    try:
        with open(binary, "rb") as f:
            return b"Sending SMTP-Mail forward to <" in f.read()
    except OSError:
        return False


def sink_beside_a_refusing_address(address, refusing):
    """A sink on `address` and a socket holding `refusing` at the sink's
    port without listening (the service sends to one port, PortEx, whatever
    the host)."""
    for _ in range(20):
        sink = SmtpSink(address)
        held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            held.bind((refusing, sink.port))
            return sink, held
        except OSError as e:
            held.close()
            sink.stop()
            if e.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError("no port free on both addresses")


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
@unittest.skipUnless(tvrsmtp_sends_mail(), "this tvrsmtp does not link the outgoing queue yet")
class RelayThroughMxTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.dns = Dnsmasq(self.server.home, [
            "--mx-host=remote.test,mx2.remote.test,20", "--mx-host=remote.test,mx1.remote.test,10",
            "--host-record=mx1.remote.test,127.0.0.2", "--host-record=mx2.remote.test,127.0.0.3",
        ])
        self.addCleanup(self.dns.stop)
        # The preferred exchanger is down: the test holds 127.0.0.2 at the
        # port the sink listens on, bound but not listening, so a connection
        # there is refused and no other test's server can be found there.
        self.sink, self.down = sink_beside_a_refusing_address("127.0.0.3", "127.0.0.2")
        self.addCleanup(self.sink.stop)
        self.addCleanup(self.down.close)
        self.configure(self.server, self.sink.port)

    def configure(self, server, port_ex):
        set_values(server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 2,
                                       "CommandTimeout": 10, "DnsTimeout": 5})
        set_values(server, "smtp", {"PortEx": port_ex, "DnsPort": self.dns.port,
                                    "Flags": get_dword(server, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP})

    def send(self, server, sender, rcpts, msg):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as c:
            c.sendmail(sender, rcpts, msg)

    def test_lowest_preference_down_the_next_exchanger_takes_the_mail(self):
        self.server.start()
        joe = "joe@%s" % HOST
        self.send(self.server, joe, ["bob@remote.test"], message(joe, "bob@remote.test", "via mx"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1), self.server.log()[-3000:])
        self.assertTrue(self.server.run_queue_until(lambda: self.sink.rcpts() == ["bob@remote.test"]),
                        self.server.log()[-4000:])
        self.assertIn(b"Subject: via mx", self.sink.messages[0][1])
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))
        log = self.server.log()
        self.assertIn("Check outgoing mail", log)
        self.assertIn("Sending SMTP-Mail forward to <bob@remote.test>", log)
        self.assertIn("Forwarding to MX host 'mx1.remote.test' failed", log)
        self.assertNotIn("Forwarding to MX host 'mx2.remote.test' failed", log)

    def test_temporary_refusal_is_retried_on_the_next_pass(self):
        self.server.start()
        joe = "joe@%s" % HOST
        rcpt = "tempfail-1@remote.test"
        self.send(self.server, joe, [rcpt], message(joe, rcpt, "later"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1))
        # One attempt counted, the message still queued, nothing bounced:
        # read once the pass has ended (its marker goes when its senders
        # have), as a return would be written by the sender before that.
        self.assertTrue(self.server.run_queue_until(
            lambda: glob.glob(self.server.path("mail", "forward", "*01.out"))), self.server.log()[-4000:])
        self.assertTrue(wait_until(lambda: get_dword(self.server, "smtp", "Updating") == 0), self.server.log()[-4000:])
        self.assertEqual(self.sink.rcpts(), [])
        self.assertEqual(self.server.mailbox("joe"), [])
        # The next pass delivers it (the first request may meet the end of
        # the pass before: it is asked again).
        self.assertTrue(self.server.run_queue_until(lambda: self.sink.rcpts() == [rcpt]),
                        self.server.log()[-4000:])
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))

    def test_permanent_refusal_comes_back_with_the_transcript(self):
        self.server.start()
        joe = "joe@%s" % HOST
        self.send(self.server, joe, ["perm@remote.test"], message(joe, "perm@remote.test", "never"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1))
        self.assertTrue(self.server.run_queue_until(lambda: self.server.mailbox("joe")),
                        self.server.log()[-4000:])
        bounce = self.server.mailbox("joe")[0].decode("latin-1")
        self.assertIn("Subject: Delivery unsuccesful: Delivery problems", bounce)
        self.assertIn("--> RCPT TO:<perm@remote.test>\r\n<-- 550 5.1.1 No such user\r\n", bounce)
        self.assertIn("Subject: never", bounce)
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))

    def test_two_servers_exchange_mail_through_the_mx_record(self):
        far = SmtpServer(("-domain", "far.test", "-user", "bob@far.test"))
        self.addCleanup(far.cleanup)
        self.dns.stop()
        self.dns = Dnsmasq(self.server.home, ["--mx-host=far.test,mx.far.test,10",
                                               "--host-record=mx.far.test,127.0.0.4"])
        self.addCleanup(self.dns.stop)
        far.start()
        self.configure(self.server, far.port)
        self.server.start()
        joe = "joe@%s" % HOST
        swaks = shutil.which("swaks")
        body = "Across two servers.\r\n"
        if swaks:
            subprocess.run([swaks, "--server", "127.0.0.1:%d" % self.server.port, "--from", joe,
                            "--to", "bob@far.test", "--header", "Subject: two servers", "--body", body],
                           check=True, stdout=subprocess.DEVNULL, timeout=30)
        else:
            self.send(self.server, joe, ["bob@far.test"], message(joe, "bob@far.test", "two servers", body))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1), self.server.log()[-3000:])
        self.assertTrue(self.server.run_queue_until(lambda: far.mailbox("bob", "far.test")),
                        self.server.log()[-4000:] + "\nfar:\n" + far.log()[-2000:])
        got = far.mailbox("bob", "far.test")[0]
        self.assertIn(b"Subject: two servers", got)
        self.assertIn(b"Across two servers.", got)
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))


if __name__ == "__main__":
    unittest.main()
