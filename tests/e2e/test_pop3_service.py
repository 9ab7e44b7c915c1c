"""The tvrpop3 process: its start and stop, the run-now request, the SMTP
service's marker it leaves alone while no account follows it, the firewall
on accept, and a start that cannot serve."""

import socket
import unittest

from installation import Pop3Server, _has_value, get_dword, set_values
from service_checks import FW_POP3, AcceptChecks


class Pop3ServiceTest(AcceptChecks, unittest.TestCase):
    service = "pop3"
    program = "tvrpop3"
    state_file = "TavrinPop3.state"
    firewall_flag = FW_POP3
    refusal = b"-ERR Permission denied\r\n"
    greeting = b"+OK"
    other_installation = Pop3Server
    log_name = "p"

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


if __name__ == "__main__":
    unittest.main()
