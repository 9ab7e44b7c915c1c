"""Route queues of the real tvrsmtp: mail for a static route waits in the
route's folder until a client names the route's node with ETRN or the
route's host connects; then it goes to the route's destination host, here a
recording aiosmtpd server."""

import glob
import os
import smtplib
import socket
import struct
import unittest

from smtp_server import HOST, SmtpServer, SmtpSink, get_dword, message, set_values, wait_until

ROUTE_FLAG_WAIT_CONNECT = 0x40
ROUTE_FLAG_WAIT_ETRN = 0x80
SMTP_FLAG_EXCHANGE_HOST = 0x2

def _text(value, width):
    raw = value.encode("latin-1")
    assert len(raw) < width, value
    return raw + b"\0" * (width - len(raw))


def route_image(number, name, destination, flags, rule="", etrn_node="", schedule=""):
    """The stored image of a type 1 (host) route record: fixed-width fields,
    little-endian numbers, no padding."""
    return (struct.pack("<ii", 1000 + number, 1) + _text(rule, 512) + _text(name, 128) +
            _text(destination, 260) + _text("", 260) + _text(schedule, 512) +
            _text("", 128) + _text("", 128) + _text("", 80) + _text(etrn_node, 48) +
            struct.pack("<i", flags))


def write_routes(server, routes):
    """Writes the route table of a server that is not running yet: the data
    file and its index (entries sorted by name without regard to case)."""
    images = [route_image(i, **r) for i, r in enumerate(routes)]
    size = len(images[0])
    config = server.path("config")
    with open(os.path.join(config, "tvrroute.dat"), "wb") as f:
        f.write(b"".join(images))
    entries = sorted((r["name"].upper().encode("latin-1")[:50], i * size)
                     for i, r in enumerate(routes))
    with open(os.path.join(config, "tvrroute.idx"), "wb") as f:
        for key, offset in entries:
            f.write(key + b"\0" * (51 - len(key)) + struct.pack("<i", offset))


def set_smtp_values(server, values):
    """Sets values of the SMTP service's Parameters key (text and numbers)."""
    set_values(server, "smtp", values)


def smtp_value(server, name):
    return get_dword(server, "smtp", name, None)


def route_files(server, route):
    return sorted(glob.glob(server.path("mail", "forward", route, "*.ou*")))


def send(server, sender, rcpts, msg):
    with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as c:
        c.sendmail(sender, rcpts, msg)


class EtrnCommandTest(unittest.TestCase):
    """A client's ETRN for the route's node releases the route's queue."""

    def setUp(self):
        self.sink = SmtpSink("127.0.0.1")
        self.addCleanup(self.sink.stop)
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        set_smtp_values(self.server, {"PortEx": self.sink.port})
        write_routes(self.server, [
            dict(name="far", destination="127.0.0.1", flags=ROUTE_FLAG_WAIT_ETRN,
                 rule="Recip:=*@far.test", etrn_node="far.test"),
        ])
        self.server.start()

    def etrn(self, node):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.ehlo("client.test")
            return c.docmd("ETRN", node)

    def test_queued_mail_waits_for_etrn_and_then_reaches_the_destination(self):
        joe = "joe@%s" % HOST
        for rcpt in ("bob@far.test", "amy@far.test"):
            send(self.server, joe, [rcpt], message(joe, rcpt, "for " + rcpt, "Body for %s\r\n" % rcpt))
        self.assertTrue(wait_until(lambda: len(route_files(self.server, "far")) == 2),
                        self.server.log()[-3000:])
        # Nothing goes before the release: the ETRN finds both still waiting,
        # and once the route's folder is gone the sink has each exactly once.
        self.assertEqual(self.sink.messages, [])
        self.assertEqual(self.etrn("far.test"), (250, b"Queuing for node far.test started"))
        self.assertTrue(wait_until(lambda: not os.path.exists(self.server.path("mail", "forward", "far"))),
                        self.server.log()[-3000:])
        self.assertEqual(sorted(self.sink.rcpts()), ["amy@far.test", "bob@far.test"])
        self.assertTrue(any(b"Body for bob@far.test" in content for _, content in self.sink.messages))
        self.assertIn("Updating virtual route queue 'far'", self.server.log())

        self.assertEqual(self.etrn("far.test"), (251, b"No messages waiting for node far.test"))
        self.assertEqual(self.etrn("other.test"), (459, b"Invalid node name other.test"))


class HostConnectTest(unittest.TestCase):
    """A route's queue is released when its host connects to the SMTP port."""

    def setUp(self):
        self.sink = SmtpSink("127.0.0.3")
        self.addCleanup(self.sink.stop)
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        set_smtp_values(self.server, {"PortEx": self.sink.port})
        write_routes(self.server, [
            dict(name="near", destination="127.0.0.3", flags=ROUTE_FLAG_WAIT_CONNECT,
                 rule="Recip:=*@near.test"),
        ])
        self.server.start()

    def test_connection_from_the_route_host_releases_its_mail(self):
        joe = "joe@%s" % HOST
        send(self.server, joe, ["amy@near.test"], message(joe, "amy@near.test", "hello near"))
        self.assertTrue(wait_until(lambda: len(route_files(self.server, "near")) == 1),
                        self.server.log()[-3000:])
        # Our own connections (from 127.0.0.1) are not the route's host: the
        # only release is the one the host's connection starts.
        self.assertEqual(self.sink.messages, [])

        with socket.socket() as s:
            s.bind(("127.0.0.3", 0))
            s.settimeout(60)
            s.connect(("127.0.0.1", self.server.port))
            self.assertTrue(s.recv(512).startswith(b"220 "))
            s.sendall(b"QUIT\r\n")
            s.recv(512)
        self.assertTrue(wait_until(lambda: not os.path.exists(self.server.path("mail", "forward", "near"))),
                        self.server.log()[-3000:])
        self.assertEqual(self.sink.rcpts(), ["amy@near.test"])
        self.assertEqual(self.server.log().count("Updating virtual route queue 'near'"), 1)


if __name__ == "__main__":
    unittest.main()
