"""The real tvrsmtp relaying through a real name server: dnsmasq on loopback
answers the MX and A questions, recording aiosmtpd servers (or a second
tvrsmtp) receive. The queue is sent by the run-now request (`Update` = 1 and
the reload signal), as the control panel asks for it.

Cases: the MX of lowest preference is down and the next one takes the mail;
a 4xx recipient stays queued and goes out on the next pass; a 5xx recipient
comes back to its local sender at once with the transcript; two TAVRIN
servers exchange mail through the MX record of the second one's domain."""

import glob
import os
import shutil
import signal
import smtplib
import socket
import subprocess
import time
import unittest

from aiosmtpd.controller import Controller

from smtp_server import HOST, SmtpServer, free_port, get_dword, message, set_values, wait_until

DNSMASQ = "/usr/sbin/dnsmasq"
SMTP_FLAG_DNS_LOOKUP = 0x1

def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tvrsmtp_sends_mail():
    """True when the tvrsmtp program carries the outgoing queue."""
    binary = os.path.join(os.environ.get("TAVRIN_BIN") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "bin"), "tvrsmtp")
    try:
        with open(binary, "rb") as f:
            return b"Sending SMTP-Mail forward to <" in f.read()
    except OSError:
        return False


class Dnsmasq:
    """dnsmasq in the foreground on a free loopback port, stopped by its pid."""

    def __init__(self, directory, records):
        self.port = free_udp_port()
        args = [DNSMASQ, "-k", "-C", "/dev/null", "--port=%d" % self.port,
                "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                "--local=/test/", "--log-facility=-",
                "--pid-file=" + os.path.join(directory, "dnsmasq.pid")] + records
        self.log = open(os.path.join(directory, "dnsmasq.txt"), "wb")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        if not wait_until(self._answers, 5):
            self.stop()
            raise RuntimeError("dnsmasq did not answer")

    def _answers(self):
        if self.proc.poll() is not None:
            raise RuntimeError("dnsmasq ended with %s" % self.proc.returncode)
        query = (b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                 b"\x04nomx\x04test\x00\x00\x01\x00\x01")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.2)
            s.sendto(query, ("127.0.0.1", self.port))
            try:
                return s.recv(512)[:2] == b"\x12\x34"
            except OSError:
                return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.log.close()


class Sink:
    """A recording aiosmtpd server; RCPT to "tempfail-N@..." is refused with
    452 for its first N attempts, to "perm@..." with 550 always."""

    def __init__(self, address, port):
        self.messages = []
        self.tries = {}
        self.controller = Controller(self, hostname=address, port=port)
        self.controller.start()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0]
        if local.startswith("tempfail-"):
            n = self.tries.get(address, 0)
            self.tries[address] = n + 1
            if n < int(local.split("-")[1]):
                return "452 4.2.2 Mailbox full, try later"
        if local == "perm":
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.rcpt_tos, envelope.content))
        return "250 OK"

    def stop(self):
        self.controller.stop()

    def rcpts(self):
        return [r for tos, _ in self.messages for r in tos]


@unittest.skipUnless(os.access(DNSMASQ, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
@unittest.skipUnless(tvrsmtp_sends_mail(), "this tvrsmtp does not link the outgoing queue yet")
class RelayThroughMxTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.peer_port = free_port()
        self.dns = Dnsmasq(self.server.home, [
            "--mx-host=remote.test,mx2.remote.test,20", "--mx-host=remote.test,mx1.remote.test,10",
            "--host-record=mx1.remote.test,127.0.0.2", "--host-record=mx2.remote.test,127.0.0.3",
        ])
        self.addCleanup(self.dns.stop)
        # Nothing listens on 127.0.0.2: the preferred exchanger is down.
        self.sink = Sink("127.0.0.3", self.peer_port)
        self.addCleanup(self.sink.stop)
        self.configure(self.server, self.peer_port)

    def configure(self, server, port_ex):
        set_values(server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 2,
                                       "CommandTimeout": 10, "DnsTimeout": 5})
        set_values(server, "smtp", {"PortEx": port_ex, "DnsPort": self.dns.port,
                                    "Flags": get_dword(server, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP})

    def send(self, server, sender, rcpts, msg):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=10) as c:
            c.sendmail(sender, rcpts, msg)

    def run_queue(self, server):
        """The run-now request of the control panel."""
        set_values(server, "smtp", {"Update": 1})
        server.proc.send_signal(signal.SIGHUP)

    def test_lowest_preference_down_the_next_exchanger_takes_the_mail(self):
        self.server.start()
        joe = "joe@%s" % HOST
        self.send(self.server, joe, ["bob@remote.test"], message(joe, "bob@remote.test", "via mx"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1), self.server.log()[-3000:])
        self.run_queue(self.server)
        self.assertTrue(wait_until(lambda: self.sink.rcpts() == ["bob@remote.test"], 30),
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
        self.run_queue(self.server)
        # One attempt counted, the message still queued, nothing bounced.
        self.assertTrue(wait_until(
            lambda: glob.glob(self.server.path("mail", "forward", "*01.out")), 30), self.server.log()[-4000:])
        self.assertEqual(self.sink.rcpts(), [])
        self.assertEqual(self.server.mailbox("joe"), [])
        # The pass is over once `Updating` is gone; then ask for the next one.
        self.assertTrue(wait_until(lambda: get_dword(self.server, "smtp", "Updating") == 0, 30))
        time.sleep(0.5)
        self.run_queue(self.server)
        self.assertTrue(wait_until(lambda: self.sink.rcpts() == [rcpt], 30), self.server.log()[-4000:])
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))

    def test_permanent_refusal_comes_back_with_the_transcript(self):
        self.server.start()
        joe = "joe@%s" % HOST
        self.send(self.server, joe, ["perm@remote.test"], message(joe, "perm@remote.test", "never"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1))
        self.run_queue(self.server)
        self.assertTrue(wait_until(lambda: self.server.mailbox("joe"), 30), self.server.log()[-4000:])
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
        self.configure(self.server, far.port)
        far.start()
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
        self.run_queue(self.server)
        self.assertTrue(wait_until(lambda: far.mailbox("bob", "far.test"), 30),
                        self.server.log()[-4000:] + "\nfar:\n" + far.log()[-2000:])
        got = far.mailbox("bob", "far.test")[0]
        self.assertIn(b"Subject: two servers", got)
        self.assertIn(b"Across two servers.", got)
        self.assertTrue(wait_until(lambda: not self.server.queue_files()))


if __name__ == "__main__":
    unittest.main()
