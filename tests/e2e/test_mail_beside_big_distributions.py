"""Posts to a list never keep tvrsmtp from anyone else: an outsider posts
more messages at once, one connection each, than there are delivery
threads, waiting deliveries and port workers together, to a list whose
distribution holds at a member (a program alias whose program runs until
the test lets it end) - distributions that cannot end while the test looks.
Meanwhile every post gets its 250, a new client is greeted, another user's
one-line message gets its 250 and reaches his mailbox. Then the programs
end, and every member has one copy of each post."""

import os
import smtplib
import threading
import unittest

from blocking_program import BlockingProgram
from list_records import add_list
from smtp_server import HOST, SmtpServer, message, wait_until

MEMBERS = ["u1", "u2", "u3"]
# More than the delivery threads (4), the deliveries that waited for them
# (16) and the port's workers (two per processor) of a service that
# delivered a message on its session's worker once those were taken.
POSTS = 4 + 16 + 2 * (os.cpu_count() or 1) + 4
FOOTER = b"-- big footer --\r\n"


class MailBesideBigDistributionsTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(tuple(a for u in MEMBERS + ["bob"] for a in ("-user", u)))
        self.addCleanup(self.server.cleanup)
        # A service run as root runs the program as another account: it
        # reaches the home as tvrinit leaves it.
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self, released_runs_end=True)
        code, said = self.server.tvruser("EXEC", "ADD", "-a", "pz", "-d", HOST, "-i", self.program.path)
        self.assertEqual(code, 0, said)
        add_list(self.server, "big", [m + "@" + HOST for m in MEMBERS] + ["pz@" + HOST], "W", FOOTER)
        self.server.report_on_failure(self)
        self.server.start()

    def post(self, i, answers):
        try:
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=600) as c:
                answers[i] = c.sendmail("out@far.test", ["big@" + HOST],
                                        message("out@far.test", "big@" + HOST, "post %d" % i))
        except Exception as e:  # noqa: BLE001 - the test reports what the client met
            answers[i] = e

    def test_another_users_mail_is_served_while_distributions_hold(self):
        answers = {}
        # Whatever the test meets, the programs end first, so that nothing
        # waits for them.
        self.addCleanup(self.program.release)
        for i in range(POSTS):
            threading.Thread(target=self.post, args=(i, answers), daemon=True).start()
        # Distributions under way: each holds at the program, and none can
        # end before the test releases it.
        self.assertTrue(wait_until(lambda: len(self.program.pids()) >= 1), self.server.log()[-3000:])

        # A new client is greeted, and bob's message is answered and stored.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail("ann@far.test", ["bob@" + HOST],
                                        message("ann@far.test", "bob@" + HOST, "one line")), {})
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("bob")) == 1), self.server.log()[-3000:])
        # Every post was answered 250 too, all of them while their
        # distributions could not end.
        self.assertTrue(wait_until(lambda: len(answers) == POSTS), self.server.log()[-3000:])
        self.assertEqual([i for i in range(POSTS) if answers[i] != {}], [], answers)

        self.program.release()
        done = lambda: len(self.program.pids()) == POSTS and all(  # noqa: E731
            len(self.server.mailbox(m)) == POSTS for m in MEMBERS)
        self.assertTrue(wait_until(done, 600), self.server.log()[-3000:])
        for m in MEMBERS:
            with self.subTest(member=m):
                subjects = sorted(b.split(b"Subject: ", 1)[1].split(b"\r\n", 1)[0]
                                  for b in self.server.mailbox(m))
                self.assertEqual(subjects, sorted(b"post %d" % i for i in range(POSTS)))
                self.assertTrue(all(b.count(FOOTER) == 1 for b in self.server.mailbox(m)))
        self.assertEqual(len(self.server.mailbox("bob")), 1)


if __name__ == "__main__":
    unittest.main()
