"""What a restart of tvrsmtp takes up again - a message an earlier run
accepted and did not finish delivering - never holds the service down: the
service started with -start greets and reports running while the delivery
runs, new sessions deliver beside it, and -stop ends the service at once:
it ends the program too, and the next start runs it again."""

import os
import shutil
import signal
import smtplib
import socket
import tempfile
import unittest

from smtp_server import BIN, HOST, SmtpServer, message, wait_until

SWITCH_OK = 0


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] != "Z"
    except OSError:
        return False


class ServiceWithAProgram(unittest.TestCase):
    """tvrsmtp installed in a home of its own, with a program alias whose
    program does not end (it runs until the test ends it)."""

    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.addCleanup(self.end_programs)
        self.addCleanup(self.stop_service)
        self.server.report_on_failure(self)
        # A service run as root runs the program as another account: it
        # reaches the home as tvrinit leaves it (0755) and reports to a
        # folder every account may write.
        os.chmod(self.server.home, 0o755)
        drop = tempfile.mkdtemp(prefix="tavrin-restart-")
        os.chmod(drop, 0o777)
        self.addCleanup(shutil.rmtree, drop, True)
        self.pids = os.path.join(drop, "alias.pids")
        program = os.path.join(drop, "blocker.sh")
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

    def send(self, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", self.port(), timeout=60) as c:
            self.assertEqual(c.sendmail("ann@far.test", [rcpt], message("ann@far.test", rcpt, subject)), {})

    def stop(self):
        """-stop, which ends the running programs with the service."""
        service, running = self.service_pid(), self.program_pids()
        code, said = self.switch("-stop")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertIn("TAVRIN Smtp-Service stopped.", said)
        self.assertTrue(wait_until(lambda: not alive(service)))
        for pid in running:
            self.assertTrue(wait_until(lambda: not alive(pid)), "program %d runs on" % pid)



class RestartWithABlockedDeliveryTest(ServiceWithAProgram):
    """Such a program holds up the delivery of the message that names it, at
    the first run and again when the restart takes that message up."""

    def test_the_restarted_service_serves_beside_the_delivery_and_stops(self):
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        self.send("runner@" + HOST, "run it")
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
        self.send("joe@" + HOST, "meanwhile")
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) == 1), self.server.log()[-3000:])
        self.assertTrue(alive(program))

        # The stop ends the program and keeps its message: the next start
        # runs it once more.
        self.stop()
        blocker = os.path.join(os.path.dirname(self.pids), "blocker.sh")
        ended = "Execution of '%s' not completed; its program %s was ended by the service's stop" % (blocker, blocker)
        self.assertIn(ended, self.server.log())
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertTrue(wait_until(lambda: len(self.program_pids()) == 3), self.server.log()[-3000:])
        # A message a session delivers is kept alike: two are owed now.
        self.send("runner@" + HOST, "run it too")
        self.assertTrue(wait_until(lambda: len(self.program_pids()) == 4), self.server.log()[-3000:])
        self.stop()
        self.assertEqual(self.server.log().count(ended), 3)
        owed = [f for f in os.listdir(self.server.path("temp")) if f.endswith(".spl.env")]
        self.assertEqual(len(owed), 2, owed)


class RestartWithAProgramThatKeepsACopyTest(ServiceWithAProgram):
    """A program alias that also stores the message into a mailbox (-f M):
    the stop ends its program after the copy was stored; the next start
    runs the program once more, and stores no second copy."""

    def setUp(self):
        super().setUp()
        drop = os.path.dirname(self.pids)
        self.release = os.path.join(drop, "release")
        program = os.path.join(drop, "keeper.sh")
        with open(program, "w") as f:
            # Blocks until the test lets it end.
            f.write("#!/bin/sh\necho $$ >> '%s'\n[ -e '%s' ] && exit 0\nexec sleep 3600\n" % (self.pids, self.release))
        os.chmod(program, 0o755)
        code, said = self.server.tvruser("USER", "ADD", "-a", "kat", "-d", HOST, "-p", "kat-pw", "-b", "%s/kat" % HOST)
        self.assertEqual(code, 0, said)
        code, said = self.server.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", program,
                                         "-f", "M", "-m", "%s/kat" % HOST)
        self.assertEqual(code, 0, said)

    def test_the_restarted_service_runs_the_program_and_stores_no_second_copy(self):
        self.run_once_more_after(self.stop)
        self.assertIn("Execution of 'Keeper' not completed", self.server.log())

    def test_after_a_crash_too(self):
        def kill():
            service = self.service_pid()
            os.kill(service, signal.SIGKILL)
            self.assertTrue(wait_until(lambda: not alive(service)))
        self.run_once_more_after(kill)

    def run_once_more_after(self, end_service):
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        self.send("pa@" + HOST, "once")
        self.assertTrue(wait_until(lambda: len(self.program_pids()) == 1), self.server.log()[-3000:])
        self.assertEqual(len(self.server.mailbox("kat")), 1)
        end_service()

        with open(self.release, "w"):
            pass
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said)
        done = "Execution of 'Keeper' succesful; Return code 0"
        self.assertTrue(wait_until(lambda: done in self.server.log()), self.server.log()[-3000:])
        # Nothing is owed any more: the program ran once after the start,
        # and the mailbox holds the one copy.
        self.assertTrue(wait_until(lambda: not [f for f in os.listdir(self.server.path("temp"))
                                                if f.endswith(".spl.env")]))
        self.assertEqual(len(self.program_pids()), 2)
        self.assertEqual(self.server.log().count(done), 1)
        copies = self.server.mailbox("kat")
        self.assertEqual(len(copies), 1)
        self.assertIn(b"Subject: once", copies[0])


if __name__ == "__main__":
    unittest.main()
