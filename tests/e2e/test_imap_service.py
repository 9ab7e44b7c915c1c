"""The tvrimap4 process: its start and stop, the run-now request, the SMTP
service's marker it must leave alone, the firewall on accept, and a start
that cannot serve."""

import socket
import unittest

from installation import ImapServer, Installation, _has_value, get_dword, set_values
from service_checks import FW_IMAP4, AcceptChecks


class ImapServiceTest(AcceptChecks, unittest.TestCase):
    service = "imap4"
    program = "tvrimap4"
    state_file = "TavrinImap4.state"
    firewall_flag = FW_IMAP4
    refusal = b"BAD Permission denied\r\n"
    greeting = b"* OK"
    other_installation = Installation
    log_name = "i"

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


if __name__ == "__main__":
    unittest.main()
