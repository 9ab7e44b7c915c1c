"""The tvrimap4 process: its start and stop, the run-now request, the SMTP
service's marker it must leave alone, the firewall on accept, and a start
that cannot serve."""

import os
import socket
import struct
import subprocess
import unittest

from smtp_server import BIN, ImapServer, Installation, get_dword, set_values
from installation import START_LIMIT, _has_value

FW_IMAP4 = 0x4
FW_DENY = 0x10


def firewall_record(flags, ip, mask, address=""):
    def text(value, width):
        return value.encode().ljust(width, b"\0")[:width]
    return struct.pack("<ii", 0, flags) + text(ip, 16) + text(mask, 16) + text(address, 128)


class ImapServiceTest(unittest.TestCase):
    def setUp(self):
        self.server = ImapServer()
        self.addCleanup(self.server.cleanup)

    def test_start_leaves_the_smtp_marker_and_takes_its_own_request(self):
        set_values(self.server, "smtp", {"Updating": 1})
        set_values(self.server, "imap4", {"Update": "stale request"})
        self.server.start()
        # Only the SMTP service deletes its queue pass marker.
        self.assertEqual(get_dword(self.server, "smtp", "Updating", None), 1)
        self.assertFalse(_has_value(self.server, "imap4", "Update"))
        # A run-now request for a remote account that is not collected here
        # is taken (deleted) and starts nothing; the service runs on.
        self.server.reload(update="some account")
        self.assertEqual(get_dword(self.server, "smtp", "Updating", None), 1)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"* OK TAVRIN IMAP4-Server"))
        self.assertEqual(self.server.stop(), 0)
        log = self.server.log("i")
        self.assertIn("TAVRIN IMAP4-Service started", log)
        self.assertIn("TAVRIN IMAP4-Service stopped", log)

    def test_client_refused_by_the_firewall(self):
        self.server.start()
        path = self.server.path("config", "firewall.dat")
        with open(path, "wb") as f:
            f.write(firewall_record(FW_IMAP4 | FW_DENY, "127.0.0.1", "255.255.255.255"))
        self.addCleanup(os.unlink, path)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            f = s.makefile("rb")
            self.assertEqual(f.readline(), b"BAD Permission denied\r\n")
            self.assertEqual(f.read(), b"")  # closed by the server

    def test_port_taken_stops_with_an_error(self):
        self.server.start()
        other = Installation()
        self.addCleanup(other.cleanup)
        set_values(other, "imap4", {"Port": self.server.port})
        r = subprocess.run([os.path.join(BIN, "tvrimap4"), "-noservice"], env=other.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_LIMIT)
        self.assertNotEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        with open(other.path("run", "TavrinImap4.state")) as f:
            self.assertIn("State=1", f.read())
        # The first service still serves.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"* OK"))


if __name__ == "__main__":
    unittest.main()
