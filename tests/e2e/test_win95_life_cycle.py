"""The desktop build of the SMTP service (tvsmtp95) goes through the life
cycle of the service program: its event log follows the settings into the
database from the start, and its deliveries wait for a flooded mailbox
within the service's bounds - on the one window thread that serves every
client, not at all - so nobody else's mail waits for it. Ctrl-C ends each
of the four desktop builds as a stop does.

The flood mirrors test_one_mailbox_flood.py (the service program's): the
wall clock stands still (libfaketime) until the test moves it, so the
flooded mailbox stays out of names for as long as the test looks. The
desktop program serves 25 clients at once, fewer than the transactions that
test holds open; here the flooded mailbox is the domain's administrator's,
and what uses up its last names is the notices of mail for users that do
not exist, which the administrator is sent at RCPT."""

import signal
import smtplib
import threading
import unittest

from smtp_server import HOST, message, wait_until
from desktop_shells import ControlShell, ImapShell, Pop3Shell, SmtpShell
from pgcluster import PgServicesTestCase
from stopped_clock import StoppedClock, library
from folder_names import holds_named, leave_names
from test_one_mailbox_flood import CALM, FLOOD, LEFT, SENDER, flood, kept, pending

DOMAIN = "desklog.test"


class DesktopOdbcEventLogTest(PgServicesTestCase):
    dsn = "tavrin_desktop_log"
    database = "desktop_log"

    @classmethod
    def make_services(cls, services):
        cls.smtp = services.add(SmtpShell(("-domain", DOMAIN, "-odbc", cls.dsn, "-odbclogin", "tavrin",
                                           "-user", "joe")))

    def rows(self):
        return self.cluster.sql(self.database, 'SELECT rtrim(service), rtrim(command) FROM "TavrinLog"')

    def test_the_log_is_in_the_database_from_the_start(self):
        started = ["TavrinSmtp", "TAVRIN SMTP-Service started"]
        self.assertTrue(wait_until(lambda: started in self.rows()), self.rows())
        self.assertNotIn("TAVRIN SMTP-Service started", self.smtp.log("s"))
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as c:
            c.ehlo("client.test")
            self.assertEqual(c.sendmail(SENDER, ["joe@" + DOMAIN], message(SENDER, "joe@" + DOMAIN, "logged")), {})
        self.assertTrue(wait_until(lambda: ["TavrinSmtp", "ehlo client.test"] in self.rows()), self.rows())
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe", DOMAIN)) == 1))


class DesktopOneMailboxFloodTest(unittest.TestCase):
    def setUp(self):
        if library() is None:
            self.skipTest("libfaketime is not installed (scripts/deps.sh test)")
        self.shell = SmtpShell(("-user", "flood", "-user", "calm"))
        self.addCleanup(self.shell.cleanup)
        self.shell.report_on_failure(self)
        # The administrator of the domain is the flooded user, and is told
        # of every recipient that does not exist.
        code, out = self.shell.tvruser("DOMAIN", "EDIT", "-n", HOST, "-a", "flood", "-m", HOST + "/flood", "-f", "U")
        self.assertEqual(code, 0, out)
        self.clock = StoppedClock(self.shell.path("clock.rc"))
        self.shell.env.update(self.clock.env())
        self.shell.start()

    def log(self):
        return self.shell.log()[-4000:]

    def subjects(self, alias):
        """The subjects of the test's own messages in the mailbox (the
        notices the administrator gets are not counted)."""
        found = [line[9:].decode() for text in self.shell.mailbox(alias)
                 for line in text.split(b"\r\n\r\n", 1)[0].split(b"\r\n") if line.startswith(b"Subject: ")]
        return [s for s in found if s == "both" or s.startswith("flood ")]

    def test_a_flooded_mailbox_holds_up_only_its_own_senders(self):
        # A day of names is more than a test sends: the flooded folder is
        # brought near the end of its lead first (its first message makes
        # its record).
        with smtplib.SMTP("127.0.0.1", self.shell.port, timeout=120) as c:
            self.assertEqual(c.sendmail(SENDER, [FLOOD], message(SENDER, FLOOD, "flood first")), {})
        folder = self.shell.path("mail", HOST, "flood")
        self.assertTrue(wait_until(lambda: holds_named(folder)), self.log())
        leave_names(folder, self.clock.now, LEFT)
        accepted, refusals = flood(self.shell.port, FLOOD)
        accepted = ["flood first"] + accepted
        self.assertEqual(refusals, [450] * 8, self.log())

        # Mail from the domain for users that do not exist, each a notice
        # to the domain's flooded administrator: more than the names the
        # mailbox has left, and more than a hundred notices kept for later
        # while the clock stands (each kept one holds temporary files named
        # from the clock). Each sender is answered at once.
        answers, lock = [], threading.Lock()

        def strangers(n):
            with smtplib.SMTP("127.0.0.1", self.shell.port, timeout=120) as c:
                c.ehlo("client.test")
                c.mail("someone@" + HOST)
                for i in range(35):
                    code, _ = c.rcpt("nobody%d.%d@%s" % (n, i, HOST))
                    with lock:
                        answers.append(code)
        threads = [threading.Thread(target=strangers, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()

        # Out of names: its sender is told to come back for that recipient
        # only; the other recipient of the transaction is taken, and the
        # other user's message arrives.
        with smtplib.SMTP("127.0.0.1", self.shell.port, timeout=120) as c:
            refused = c.sendmail(SENDER, [FLOOD, CALM], message(SENDER, CALM, "both"))
        self.assertEqual({r: code for r, (code, _) in refused.items()}, {FLOOD: 450})
        self.assertTrue(wait_until(lambda: "both" in self.subjects("calm")), self.log())
        for t in threads:
            t.join()
        self.assertEqual(answers, [550] * 140, self.log())

        # Every message answered 250 for the flooded mailbox was delivered
        # or kept for later; once the clock moves on each is delivered, once.
        settled = lambda: len(self.subjects("flood")) + kept(self.shell, FLOOD) == len(accepted)  # noqa: E731
        self.assertTrue(wait_until(settled), self.log())
        self.clock.advance(180)
        self.assertTrue(wait_until(lambda: len(self.subjects("flood")) >= len(accepted)
                                   and not pending(self.shell), 180),
                        "%d of %d, %d pending\n%s" % (len(self.subjects("flood")), len(accepted),
                                                      len(pending(self.shell)), self.log()))
        self.assertEqual(sorted(self.subjects("flood")), sorted(accepted))


class DesktopCtrlCTest(unittest.TestCase):
    def test_ctrl_c_stops_each_desktop_build_as_a_stop_does(self):
        # Ctrl-C on the terminal it was started from: the program ends as
        # when its window is destroyed, its log and state file say stopped.
        for shell, title, log in ((SmtpShell, "SMTP", "s"), (Pop3Shell, "POP3", "p"), (ImapShell, "IMAP4", "i"),
                                  (ControlShell, "Control", "c")):
            with self.subTest(program=shell.program):
                program = shell()
                self.addCleanup(program.cleanup)
                program.report_on_failure(self)
                program.start()
                self.assertEqual(self.state(program), "4")
                self.assertEqual(program.stop(signal.SIGINT), 0)
                self.assertIn("TAVRIN %s-Service stopped" % title, program.log(log))
                self.assertEqual(self.state(program), "1")
                self.assertIsNone(program.window_pid())

    @staticmethod
    def state(program):
        with open(program.path("run", program.window_class + ".state")) as f:
            return dict(line.split("=", 1) for line in f.read().split())["State"]


if __name__ == "__main__":
    unittest.main()
