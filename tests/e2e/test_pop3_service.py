"""The tvrpop3 process: its start and stop, the run-now request, the SMTP
service's marker it leaves alone while no account follows it, the firewall
on accept, and a start that cannot serve."""

import os
import socket
import struct
import subprocess
import unittest

from installation import BIN, START_LIMIT, Pop3Server, _has_value, get_dword, set_values

FW_POP3 = 0x2
FW_DENY = 0x10


def firewall_record(flags, ip, mask, address=""):
    def text(value, width):
        return value.encode().ljust(width, b"\0")[:width]
    return struct.pack("<ii", 0, flags) + text(ip, 16) + text(mask, 16) + text(address, 128)


class Pop3ServiceTest(unittest.TestCase):
    def setUp(self):
        self.server = Pop3Server()
        self.addCleanup(self.server.cleanup)

    def test_start_reload_and_stop(self):
        set_values(self.server, "smtp", {"Updating": 1})
        set_values(self.server, "pop3", {"Update": "stale request"})
        self.server.start()
        self.assertFalse(_has_value(self.server, "pop3", "Update"))
        # A run-now request for an account that is not collected here is
        # taken (deleted) and starts nothing; the service runs on, and with
        # no account following SMTP exchanges the SMTP marker stays.
        self.server.reload(update="some account")
        self.assertEqual(get_dword(self.server, "smtp", "Updating", None), 1)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"+OK TAVRIN POP3-Server (v3.10.08 "))
        self.assertEqual(self.server.stop(), 0)
        log = self.server.log("p")
        for line in ("TAVRIN POP3-Service started", "Updating list of remote mail accounts",
                     "Updating list of static routes", "TAVRIN POP3-Service stopped"):
            self.assertIn(line, log)

    def test_client_refused_by_the_firewall(self):
        self.server.start()
        path = self.server.path("config", "firewall.dat")
        with open(path, "wb") as f:
            f.write(firewall_record(FW_POP3 | FW_DENY, "127.0.0.1", "255.255.255.255"))
        self.addCleanup(os.unlink, path)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            f = s.makefile("rb")
            self.assertEqual(f.readline(), b"-ERR Permission denied\r\n")
            self.assertEqual(f.read(), b"")  # closed by the server

    def test_port_taken_stops_with_an_error(self):
        self.server.start()
        other = Pop3Server()
        self.addCleanup(other.cleanup)
        set_values(other, "pop3", {"Port": self.server.port})
        r = subprocess.run([os.path.join(BIN, "tvrpop3"), "-noservice"], env=other.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_LIMIT)
        self.assertNotEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        with open(other.path("run", "TavrinPop3.state")) as f:
            self.assertIn("State=1", f.read())
        # The first service still serves.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"+OK"))


if __name__ == "__main__":
    unittest.main()
