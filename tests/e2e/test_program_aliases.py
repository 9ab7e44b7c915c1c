"""Program aliases on the real tvrsmtp: a program that hangs holds neither
the service nor other mail, a program past its time limit is ended and its
message goes back to the sender, and a service run as root runs programs
as "nobody", never as root."""

import os
import pwd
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


if __name__ == "__main__":
    unittest.main()
