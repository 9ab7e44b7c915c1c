"""Program aliases on the real tvrsmtp: a program that hangs holds neither
the service nor other mail, a program past its time limit is ended and its
message goes back to the sender, and a service run as root runs programs
as "nobody", never as root."""

import os
import pwd
import re
import shutil
import signal
import smtplib
import tempfile
import unittest

from smtp_server import HOST, SmtpServer, message, set_values, wait_until
from installation import _alive


def _end_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class ProgramAliasTest(unittest.TestCase):
    def start(self, settings=None):
        server = SmtpServer(("-user", "ann", "-user", "joe"))
        self.addCleanup(server.cleanup)
        # As tvrinit leaves the default home (0755): the programs' account
        # reaches the mail below it.
        os.chmod(server.home, 0o755)
        if settings:
            set_values(server, "control", settings)
        server.start()
        server.report_on_failure(self)
        return server

    def drop(self):
        """A folder every account may write, for what the programs report."""
        folder = tempfile.mkdtemp(prefix="tavrin-programs-")
        os.chmod(folder, 0o777)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def add_program(self, server, alias, application, *more):
        code, out = server.tvruser("EXEC", "ADD", "-a", alias, "-d", HOST, "-i", application, *more)
        self.assertEqual(code, 0, out)

    def send(self, server, sender, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as c:
            c.sendmail(sender, [rcpt], message(sender, rcpt, subject))

    def test_a_hanging_program_holds_neither_the_service_nor_other_mail(self):
        drop = self.drop()
        script = os.path.join(drop, "hang.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nid -u > %s/uid\necho $$ > %s/pid\nexec sleep 300\n" % (drop, drop))
        os.chmod(script, 0o755)
        server = self.start()
        self.add_program(server, "hang", script, "-n", "Hanger")

        self.send(server, "someone@else.test", "hang@%s" % HOST, "for the program")
        pid_file = os.path.join(drop, "pid")
        self.assertTrue(wait_until(lambda: _read(pid_file).endswith("\n")), server.log()[-3000:])
        pid = int(_read(pid_file))
        self.addCleanup(_end_group, pid)

        # While it runs, the service greets and delivers other mail.
        self.send(server, "someone@else.test", "joe@%s" % HOST, "for joe")
        self.assertTrue(wait_until(lambda: len(server.mailbox("joe")) == 1))
        self.assertIn(b"Subject: for joe", server.mailbox("joe")[0])
        self.assertTrue(_alive(pid), "the program ended before its time limit")
        self.assertIn("Performing execution of 'Hanger'", server.log())

        # Never root: a service run as root runs it as "nobody".
        expected = pwd.getpwnam("nobody").pw_uid if os.geteuid() == 0 else os.geteuid()
        self.assertEqual(_read(os.path.join(drop, "uid")), "%d\n" % expected)

    def test_a_program_past_its_time_limit_is_ended_and_its_message_returned(self):
        server = self.start({"ProgramTimeLimit": 1})
        # No name: the log names the program.
        self.add_program(server, "slow", "/bin/sleep", "-g", "120")
        self.send(server, "ann@%s" % HOST, "slow@%s" % HOST, "too slow")

        line = ("Execution of '/bin/sleep' failed; its program /bin/sleep ran longer than 1 seconds "
                "(ProgramTimeLimit) and was ended")
        self.assertTrue(wait_until(lambda: line in server.log()), server.log()[-3000:])
        returned = lambda: [m for m in server.mailbox("ann") if b"Delivery unsuccesful: Delivery problems" in m]
        self.assertTrue(wait_until(returned))
        text = returned()[0]
        self.assertIn(b"slow@%s" % HOST.encode(), text)
        self.assertIn(b"ran longer than its time limit", text)
        self.assertIn(b"Subject: too slow", text)
        # The service goes on.
        self.send(server, "ann@%s" % HOST, "joe@%s" % HOST, "after the slow one")
        self.assertTrue(wait_until(lambda: len(server.mailbox("joe")) == 1))

    def test_what_a_program_starts_in_a_session_of_its_own_ends_with_it(self):
        """A child that leaves the program's session (setsid) is ended with
        the program: at the time limit, and when the program ends by itself
        leaving it running. The log says what was ended."""
        drop = self.drop()
        for name, rest in (("past", "exec sleep 300"), ("left", "exit 0")):
            with open(os.path.join(drop, name + ".sh"), "w") as f:
                f.write("#!/bin/sh\nsetsid sh -c 'echo $$ > %s/%s.pid; sleep 60; touch %s/%s.proof' &\n"
                        "while [ ! -s %s/%s.pid ]; do sleep 0.05; done\n%s\n" % (drop, name, drop, name, drop, name, rest))
            os.chmod(os.path.join(drop, name + ".sh"), 0o755)
        server = self.start({"ProgramTimeLimit": 10})
        for name in ("past", "left"):
            self.add_program(server, name, os.path.join(drop, name + ".sh"), "-n", name.capitalize())

        self.send(server, "ann@%s" % HOST, "past@%s" % HOST, "runs too long")
        self.assertTrue(wait_until(lambda: "Execution of 'Past' failed" in server.log()), server.log()[-3000:])
        self.send(server, "ann@%s" % HOST, "left@%s" % HOST, "leaves one behind")
        # What was left running is named in a line of its own, after the
        # program's.
        left_line = re.compile(r"Execution of 'Left': (1 process left running by its program was|\d+ processes left "
                               r"running by its program were) ended")
        self.assertTrue(wait_until(lambda: "Execution of 'Left' succesful; Return code 0" in server.log()
                                   and left_line.search(server.log())), server.log()[-3000:])
        # Each was ended before the log said so.
        for name in ("past", "left"):
            pid = int(_read(os.path.join(drop, name + ".pid")))
            self.addCleanup(_end_group, pid)
            self.assertFalse(_alive(pid), "%s: the process in its own session runs on" % name)
            self.assertFalse(os.path.exists(os.path.join(drop, name + ".proof")))
        log = server.log()
        self.assertRegex(log, r"Execution of 'Past' failed; its program \S+ ran longer than 10 seconds "
                              r"\(ProgramTimeLimit\) and was ended, with the (process|\d+ processes) it had started")
        self.assertRegex(log, left_line)


if __name__ == "__main__":
    unittest.main()
