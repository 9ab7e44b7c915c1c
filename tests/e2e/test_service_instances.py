"""Every service program (tvrsmtp, tvrpop3, tvrimap4, tvrctrl) started a
second time beside the one that runs: the second says why it stops, on the
terminal and in the log, and leaves the state of the first alone (the tools
and the web pages read it), which serves on. A start that finds its port
taken by another program says so too."""

import os
import socket
import subprocess
import unittest

from installation import BIN, START_LIMIT, ControlServer, ImapServer, Pop3Server, SmtpServer, set_values

SERVICES = (
    # class, service name, display name, settings key of its port, what its greeting holds
    (SmtpServer, "TavrinSmtp", "TAVRIN Smtp-Service", "smtp", b"220"),
    (Pop3Server, "TavrinPop3", "TAVRIN POP3-Service", "pop3", b"+OK"),
    (ImapServer, "TavrinImap4", "TAVRIN IMAP4-Service", "imap4", b"* OK"),
    (ControlServer, "TavrinControl", "TAVRIN Control-Service", "control", b"Username: "),
)


def state(server, name):
    with open(server.path("run", name + ".state")) as f:
        return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


def console_run(server):
    """The service program run in the console as an administrator would;
    its exit code and what it printed."""
    r = subprocess.run([os.path.join(BIN, server.program), "-noservice"], env=server.env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_LIMIT)
    return r.returncode, r.stdout.decode(errors="replace")


def greets(port, hello):
    """True when a client of `port` is greeted with a text holding `hello`."""
    said = b""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        while hello not in said:
            chunk = s.recv(512)
            if not chunk:
                return False
            said += chunk
    return True


class SecondInstanceTest(unittest.TestCase):
    def test_a_second_instance_stops_and_leaves_the_first_alone(self):
        for cls, name, display, _, hello in SERVICES:
            with self.subTest(program=cls.program):
                server = cls()
                self.addCleanup(server.cleanup)
                server.start()
                first = state(server, name)
                self.assertEqual((first["State"], int(first["Pid"])), ("4", server.proc.pid))
                why = "%s is already running (process %d); this one stops and leaves it alone" \
                      % (display, server.proc.pid)

                code, said = console_run(server)
                self.assertEqual(code, 1, said)
                self.assertIn("Cannot start: " + why + "\n", said)
                self.assertNotIn("running as console application", said)
                self.assertIn("Cannot start; " + why, server.log(server.log_prefix))
                self.assertEqual(state(server, name), first)
                self.assertTrue(greets(server.port, hello))
                # The first one still answers its controls: it stops cleanly.
                self.assertEqual(server.stop(), 0)
                self.assertEqual(state(server, name)["State"], "1")


class PortTakenTest(unittest.TestCase):
    def test_a_port_taken_by_another_program_is_named(self):
        for cls, name, _, key, _ in SERVICES:
            with self.subTest(program=cls.program):
                server = cls()
                self.addCleanup(server.cleanup)
                with socket.socket() as taken:
                    taken.bind(("0.0.0.0", 0))
                    taken.listen(1)
                    port = taken.getsockname()[1]
                    set_values(server, key, {"Port": port})
                    code, said = console_run(server)
                self.assertEqual(code, 1, said)
                self.assertIn("Cannot start: ", said)
                self.assertIn(str(port), said)
                self.assertIn("in use", said)
                self.assertIn("Cannot start; ", server.log(server.log_prefix))
                self.assertEqual(state(server, name)["State"], "1")


if __name__ == "__main__":
    unittest.main()
