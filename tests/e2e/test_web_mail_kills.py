"""tvrctrl killed (-9) again and again in the middle of a web mail's local
delivery - while the program of a program alias among its recipients runs,
after the users before it got theirs. Nothing piles up in the temporary
folder: each start of tvrctrl removes the working copy the kill left, and
its log names each one; what the delivery still owed stays as a pending
message, which tvrsmtp delivers, so every recipient gets every message."""

import glob
import os
import signal
import unittest

from blocking_program import BlockingProgram
from installation import HOST, ControlServer, SmtpServer
from waiting import wait_until
from web_client import post_unanswered

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
USERS = ["u%d" % i for i in range(1, 6)]
ROUNDS = 5


def temp_files(inst):
    return sorted(os.path.basename(p) for p in glob.glob(inst.path("temp", "*")))


def owed(inst):
    """The pending messages (spool and envelope) in the temporary folder."""
    return [n for n in temp_files(inst) if n.endswith(".spl") and os.path.exists(inst.path("temp", n + ".env"))]


def left_over(inst):
    """What is in the temporary folder beside the pending messages."""
    keep = set(owed(inst))
    return [n for n in temp_files(inst) if n not in keep and n[:-4] not in keep]


class WebMailKillTest(unittest.TestCase):
    def setUp(self):
        users = [a for u in USERS for a in ("-user", u)]
        self.smtp = SmtpServer(users)
        self.addCleanup(self.smtp.cleanup)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it.
        os.chmod(self.smtp.home, 0o755)
        self.smtp.report_on_failure(self)
        self.program = BlockingProgram(self)
        code, out = self.smtp.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Blocker", "-i", self.program.path)
        self.assertEqual(code, 0, out)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.control.report_on_failure(self)

    def test_kills_in_the_middle_leave_nothing_behind_and_lose_nothing_owed(self):
        to = ", ".join("%s@%s" % (u, HOST) for u in USERS) + ", pa@" + HOST
        removed = []
        for n in range(ROUNDS):
            with self.subTest(round=n):
                self.control.start()
                # The start took up what the last kill left; the log names it.
                self.assertEqual(left_over(self.control), [], self.control.log("c")[-3000:])
                for name in removed:
                    self.assertIn("Removed '%s', a temporary file left by an earlier run" % name,
                                  self.control.log("c"))
                runs = len(self.program.pids())
                s = post_unanswered(self.control.web_port, "/sendmail.html",
                                    {"action": "mail_send", "mail_to": to, "mail_subject": "round %d" % n,
                                     "mail_body": "sent in round %d" % n}, ADMIN, PASSWORD)
                self.addCleanup(s.close)
                # The users before it have theirs; the program runs.
                self.assertTrue(wait_until(lambda: len(self.program.pids()) > runs), self.control.log("c")[-3000:])
                self.control.stop(signal.SIGKILL)
                removed = left_over(self.control)
                self.assertTrue(removed)  # the working copy the kill left
        self.assertEqual(len(owed(self.control)), ROUNDS)

        # What was owed is the SMTP service's: each program run that a kill
        # cut off is made again, and nothing is lost.
        self.program.release()
        self.smtp.start()
        self.addCleanup(self.smtp.stop)
        # (A pending message goes file by file: wait for the folder to be empty.)
        self.assertTrue(wait_until(lambda: not temp_files(self.smtp), 300),
                        "%s\n%s" % (temp_files(self.smtp), self.smtp.log()[-3000:]))
        for u in USERS:
            subjects = sorted(m.split(b"Subject: ", 1)[1].split(b"\r\n", 1)[0].decode()
                              for m in self.smtp.mailbox(u))
            self.assertEqual(subjects, ["round %d" % n for n in range(ROUNDS)], u)


if __name__ == "__main__":
    unittest.main()
