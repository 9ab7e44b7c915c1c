"""The POP3 and IMAP4 services as the control service starts, stops and
signals them - by the same table as the SMTP service: their ports set
through the SERVICE stream, START and STOP through the home's service
manager, the run-now request of EXEC and the reload of SAVE taken by the
running service; then a password changed on the password port and used
by poplib. An SMTP service run in a console (-noservice) is stopped by the
start page's Stop button and by STOP, and each says it stopped."""

import os
import poplib
import socket
import unittest

from smtp_server import BIN, HOST, SmtpServer, wait_until
from installation import STOP_LIMIT, ControlServer, get_string, set_values
from control_client import ControlClient
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST

# Command word, service name, program, the service's port in the SERVICE
# stream, and how its greeting begins.
SERVICES = {
    "pop3": ("TavrinPop3", "tvrpop3", 11, b"+OK"),
    "imap4": ("TavrinImap4", "tvrimap4", 15, b"* OK"),
}


def built(word):
    return os.path.exists(os.path.join(BIN, SERVICES[word][1]))


class ControlledServicesTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer()
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.control = ControlClient(self.server.port)
        self.addCleanup(self.control.close)
        self.control.banner()
        self.assertEqual(self.control.login(ADMIN, PASSWORD), "Login OK\r\n>")

    def start(self, word):
        """Starts a service through the control protocol on a port the system
        chooses; returns that port."""
        name, program, port_field, _ = SERVICES[word]
        c = self.control
        fields = c.line("GETSTREAM SERVICE").rstrip("\r\n").split("|")
        fields[port_field] = "0"
        self.assertEqual(c.command("PUTSTREAM SERVICE " + "|".join(fields)), ">")
        self.server.register(program)
        self.addCleanup(self.server.stop_service, name)
        self.assertEqual(c.command("START " + word), name + " service started.\r\n>")
        port_file = self.server.path("run", name + ".port")
        self.assertTrue(wait_until(lambda: os.path.exists(port_file)))
        with open(port_file) as f:
            return int(f.read())

    def test_start_exec_save_and_stop(self):
        c = self.control
        words = [w for w in SERVICES if built(w)]
        if not words:
            self.skipTest("no POP3 or IMAP4 program is built")
        for word in words:
            name, _, _, greeting = SERVICES[word]
            with self.subTest(service=word):
                port = self.start(word)
                self.assertIn("  %s:  Running\r\n" % name, c.command("STATE"))
                with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                    self.assertTrue(s.recv(512).startswith(greeting))

                # EXEC leaves the run-now request, the running service takes it.
                self.assertEqual(c.command("EXEC %s some account" % word),
                                 "Starting execution of remote mail account some account\r\n>")
                self.assertTrue(wait_until(lambda: get_string(self.server, word, "Update") is None))
                # SAVE signals it too: a request left by hand is taken.
                set_values(self.server, word, {"Update": "by hand"})
                self.assertEqual(c.command("SAVE"), "New values saved to service.\r\n>")
                self.assertTrue(wait_until(lambda: get_string(self.server, word, "Update") is None))

                self.assertEqual(c.command("STOP " + word), name + " service stopped.\r\n>")
                # The service reports its stop before its process ends.
                self.assertTrue(wait_until(lambda: self.server.service_pid(name) is None))
                self.assertIn("  %s:  Stopped\r\n" % name, c.command("STATE"))
                self.assertEqual(c.command("START " + word), name + " service started.\r\n>")
                self.assertEqual(c.command("STOP " + word), name + " service stopped.\r\n>")

    def test_a_console_run_says_it_stopped(self):
        smtp = SmtpServer(home=self.server.home)
        self.addCleanup(smtp.stop)
        for door in ("start page", "protocol"):
            with self.subTest(door=door):
                smtp.start()
                if door == "start page":
                    status, _, body = post(self.server.web_port, "/default.html", {"sys_smtpstate": "stop"},
                                           ADMIN, PASSWORD)
                    self.assertEqual(status, 200, body[:300])
                else:
                    self.assertEqual(self.control.command("STOP smtp"), "TavrinSmtp service stopped.\r\n>")
                # It did stop: the console run has ended.
                self.assertIsNotNone(smtp.proc.wait(STOP_LIMIT))
                smtp.stop()

    @unittest.skipUnless(built("pop3"), "tvrpop3 is not built")
    def test_password_port_then_a_pop3_login_with_the_new_password(self):
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "pat", "-d", HOST, "-p", "first")
        port = self.start("pop3")

        p = ControlClient(self.server.password_port)
        self.addCleanup(p.close)
        self.assertEqual(p.read_until("\r\n"), "200 TAVRIN Password service for Windows NT ready\r\n")
        for request in ("USER pat@" + HOST, "PASS first", "NEWPASS second one"):
            p.send(request + "\r\n")
            self.assertEqual(p.read_until("\r\n"), "200 OK\r\n", request)
        self.assertTrue(p.closed_by_server())

        pop = poplib.POP3("127.0.0.1", port, timeout=60)
        self.addCleanup(pop.close)
        pop.user("pat")
        self.assertTrue(pop.pass_("second one").startswith(b"+OK"))
        pop.quit()
        old = poplib.POP3("127.0.0.1", port, timeout=60)
        self.addCleanup(old.close)
        old.user("pat")
        with self.assertRaises(poplib.error_proto):
            old.pass_("first")
        # The password log nowhere holds the password.
        for prefix in ("c", "p"):
            self.assertNotIn("second one", self.server.log(prefix))


if __name__ == "__main__":
    unittest.main()
