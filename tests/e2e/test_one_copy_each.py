"""One message from outside to the real tvrsmtp reaches each of its targets
once however often its envelope names them: a list named again and again
(its local and remote members), a list within a list that is named itself,
a list that holds itself, a member two lists hold, a user named beside his
forward, a program alias named three times. The flood one such envelope
used to make - every member a copy per naming - is gone."""

import glob
import os
import smtplib
import unittest

from blocking_program import BlockingProgram
from installation import HOST, SmtpServer, message
from waiting import wait_until

REMOTE_MEMBERS = ["m%02d@remote.test" % i for i in range(30)]


class OneCopyEachTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "u1", "-user", "u2", "-user", "u3"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it (0755).
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        self.program.release()
        lists = {"team": ["u1@" + HOST, "inner@" + HOST] + REMOTE_MEMBERS,
                 "inner": ["u2@" + HOST, "team@" + HOST],
                 "self": ["self@" + HOST, "u3@" + HOST, "u2@" + HOST]}
        commands = [("USER", "ADD", "-a", "fw", "-d", HOST, "-f", "E", "-m", "u1@" + HOST),
                    ("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Counter", "-i", self.program.path)]
        for alias, members in lists.items():
            commands.append(("LIST", "ADD", "-a", alias, "-d", HOST, "-n", alias, "-w", "S",
                             "-b", self.server.path("config", alias + ".mls")))
            commands += [("LISTMEM", "ADD", "-a", alias, "-d", HOST, "-p", m) for m in members]
        for args in commands:
            code, out = self.server.tvruser(*args)
            self.assertEqual(code, 0, out)
        self.server.start()

    def delivered(self):
        """The message's delivery has ended: its spool is gone."""
        return not glob.glob(self.server.path("temp", "*.spl*"))

    def test_an_envelope_that_names_targets_again_gives_each_one_copy(self):
        rcpts = (["team@" + HOST] * 5 + ["TEAM@" + HOST, "inner@" + HOST, "inner@" + HOST, "self@" + HOST,
                                         "fw@" + HOST, "u1@" + HOST] + ["pa@" + HOST] * 3)
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            refused = c.sendmail("someone@outside.test", rcpts, message("someone@outside.test", "team@" + HOST, "once"))
        self.assertEqual(refused, {})
        self.assertTrue(wait_until(self.delivered, 120), self.server.log()[-3000:])
        log = self.server.log()[-6000:]
        # u1: the message itself (named, and through fw's forward) and
        # team's copy; u2: one list copy, though inner and self both hold
        # him; u3: self's.
        self.assertEqual(len(self.server.mailbox("u1")), 2, log)
        self.assertEqual(len(self.server.mailbox("u2")), 1, log)
        self.assertEqual(len(self.server.mailbox("u3")), 1, log)
        queued = self.server.queue_files()
        self.assertEqual(len(queued), len(REMOTE_MEMBERS), log)
        self.assertEqual(sorted(q.split(b"\r\n", 1)[0] for q in queued),
                         sorted(b"To: " + m.encode() + b"|" + m.encode() for m in REMOTE_MEMBERS))
        self.assertEqual(len(self.program.pids()), 1)


if __name__ == "__main__":
    unittest.main()
