"""A program launcher of the real tvrsmtp that stands still (SIGSTOP): the
processes that start the keepers of program aliases' runs. The one that
serves is frozen: the next run waits for it no longer than its limit, it
is taken for gone (logged), and the reserve runs the program, once, while
the same message's copy to a plain user arrives as well. Both are frozen
while a run waits for them: the stop (SIGTERM) still ends the service, the
next start runs the program once, and the frozen launchers, let go on,
start nothing of it."""

import os
import signal
import smtplib
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from blocking_program import BlockingProgram
from installation import _alive, parent_of

RUNNING = "Performing execution of 'Runs'"
DONE = "Execution of 'Runs' succesful"
GIVEN_UP = "started no keeper within 10 seconds: it is taken for gone"


class FrozenProgramLauncherTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "kat"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it.
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        code, out = self.server.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Runs", "-i", self.program.path)
        self.assertEqual(code, 0, out)
        self.frozen = []
        self.addCleanup(self.end_frozen)

    def end_frozen(self):
        for pid in self.frozen:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def freeze(self, pid):
        self.frozen.append(pid)
        os.kill(pid, signal.SIGSTOP)

    def runs(self):
        return len(self.program.pids())

    def send(self, subject, rcpts):
        sender = "ann@far.test"
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail(sender, rcpts, message(sender, ", ".join(rcpts), subject))

    def pending(self):
        return [f for f in os.listdir(self.server.path("temp")) if f.endswith(".spl.env")]

    def test_the_reserve_runs_the_program_once_beside_a_frozen_launcher(self):
        self.server.start()
        # The first run waits for the test: its keeper's parent is the
        # launcher that serves.
        self.send("first", ["pa@" + HOST])
        self.assertTrue(wait_until(lambda: self.runs() == 1, 120), self.server.log()[-3000:])
        serving = parent_of(parent_of(self.program.pids()[0]))
        self.assertEqual(parent_of(serving), self.server.proc.pid)
        # It ends (killed: it has taken the message), and so do the next ones.
        self.program.release()
        self.program.end()
        self.assertTrue(wait_until(lambda: DONE in self.server.log(), 120), self.server.log()[-3000:])
        self.freeze(serving)

        self.send("second", ["pa@" + HOST, "kat@" + HOST])
        self.assertTrue(wait_until(lambda: self.runs() == 2 and self.server.mailbox("kat"), 120),
                        self.server.log()[-3000:])
        self.assertIn("The program launcher (process %d) %s" % (serving, GIVEN_UP), self.server.log())
        self.assertIn(b"Subject: second", self.server.mailbox("kat")[0])
        self.assertTrue(wait_until(lambda: not _alive(serving)), "the frozen launcher was not ended")
        self.assertEqual(self.server.stop(), 0)

        # The next start owes nothing: the third message is the next run.
        self.server.start()
        self.send("third", ["pa@" + HOST])
        # A run is done once its end is logged, after the program said it
        # began.
        self.assertTrue(wait_until(lambda: self.server.log().count(DONE) == 3 and not self.pending(), 120),
                        self.server.log()[-3000:])
        self.assertEqual(self.runs(), 3)

    def test_the_stop_ends_a_run_that_waits_for_frozen_launchers(self):
        self.program.release()
        self.server.start()
        service = self.server.proc.pid
        launchers = [pid for pid in map(int, filter(str.isdigit, os.listdir("/proc"))) if parent_of(pid) == service]
        self.assertEqual(len(launchers), 2, "the service's children: %s" % launchers)
        for pid in launchers:
            self.freeze(pid)
        self.send("kept", ["pa@" + HOST])
        self.assertTrue(wait_until(lambda: RUNNING in self.server.log(), 120), self.server.log()[-3000:])
        # Ended by its own stop, not by the kill that follows a stop that
        # did not end.
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.runs(), 0)

        # Let go on, the launchers take the request they held and start
        # nothing of it: it was given up.
        for pid in launchers:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass  # given up and ended by the service, when the stop came late
        self.assertTrue(wait_until(lambda: not any(_alive(pid) for pid in launchers)), "the launchers did not end")
        self.server.start()
        self.assertTrue(wait_until(lambda: self.runs() and not self.pending(), 120), self.server.log()[-3000:])
        self.send("after", ["pa@" + HOST])
        self.assertTrue(wait_until(lambda: self.server.log().count(DONE) == 2, 120), self.server.log()[-3000:])
        self.assertEqual(self.runs(), 2)


if __name__ == "__main__":
    unittest.main()
