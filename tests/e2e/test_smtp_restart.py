"""What a restart of tvrsmtp takes up again - a message an earlier run
accepted and did not finish delivering - never holds the service down: the
service started with -start greets and reports running while the delivery
runs, new sessions deliver beside it, and -stop ends the service while it
still runs."""

import os
import signal
import smtplib
import socket
import subprocess
import unittest

from smtp_server import BIN, HOST, SmtpServer, message, wait_until

SWITCH_OK = 0


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] != "Z"
    except OSError:
        return False


class RestartWithABlockedDeliveryTest(unittest.TestCase):
    """A program alias that does not end (it runs until the test ends it)
    holds up the delivery of the message that names it, at the first run and
    again when the restart takes that message up."""

    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.addCleanup(self.end_programs)
        self.addCleanup(self.stop_service)
        self.server.report_on_failure(self)
        self.pids = self.server.path("alias.pids")
        program = self.server.path("blocker.sh")
        with open(program, "w") as f:
            f.write("#!/bin/sh\necho $$ >> '%s'\nexec sleep 3600\n" % self.pids)
        os.chmod(program, 0o755)
        code, said = self.server.tvruser("EXEC", "ADD", "-a", "runner", "-d", HOST, "-i", program)
        self.assertEqual(code, 0, said)
        code, said = self.server.call_tool("tvrsmtp", "-install")
        self.assertEqual(code, SWITCH_OK, said)

    def switch(self, word):
        code, said = self.server.call_tool("tvrsmtp", word)
        return code, said + self.server.log()[-3000:]

    def service_pid(self):
        with open(self.server.path("run", "TavrinSmtp.state")) as f:
            return int(dict(line.split("=", 1) for line in f.read().split()).get("Pid", "0"))

    def port(self):
        with open(self.server.path("run", "TavrinSmtp.port")) as f:
            return int(f.read())

    def program_pids(self):
        try:
            with open(self.pids) as f:
                return [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return []

    def stop_service(self):
        try:
            pid = self.service_pid()
        except (OSError, ValueError):
            return
        if pid > 0 and alive(pid):
            os.kill(pid, signal.SIGKILL)
            wait_until(lambda: not alive(pid))

    def end_programs(self):
        for pid in self.program_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def test_the_restarted_service_serves_beside_the_delivery_and_stops(self):
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        with smtplib.SMTP("127.0.0.1", self.port(), timeout=60) as c:
            self.assertEqual(c.sendmail("ann@far.test", ["runner@" + HOST],
                                        message("ann@far.test", "runner@" + HOST, "run it")), {})
        self.assertTrue(wait_until(lambda: len(self.program_pids()) == 1), self.server.log()[-3000:])
        # Killed while the program runs: the message is still owed.
        first = self.service_pid()
        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not alive(first)))
        self.end_programs()

        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertIn("TAVRIN Smtp-Service started.", said)
        # The restart runs the program again, and keeps it running.
        self.assertTrue(wait_until(lambda: len(self.program_pids()) == 2), self.server.log()[-3000:])
        program = self.program_pids()[1]
        with socket.create_connection(("127.0.0.1", self.port()), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"220 "))
        with smtplib.SMTP("127.0.0.1", self.port(), timeout=60) as c:
            self.assertEqual(c.sendmail("ann@far.test", ["joe@" + HOST],
                                        message("ann@far.test", "joe@" + HOST, "meanwhile")), {})
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) == 1), self.server.log()[-3000:])
        self.assertTrue(alive(program))

        service = self.service_pid()
        code, said = self.switch("-stop")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertIn("TAVRIN Smtp-Service stopped.", said)
        self.assertTrue(wait_until(lambda: not alive(service)))
        self.assertIn("it is delivered again at the next start", self.server.log())


if __name__ == "__main__":
    unittest.main()
