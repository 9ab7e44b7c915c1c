"""Every service program of the suite and its desktop build, on a home whose
event log is in a PostgreSQL database (over ODBC): the last line of a run,
"TAVRIN <title>-Service stopped", is a row of the log table as the first
line of the run is, and no dated text log of the home gets it."""

import glob
import unittest

from desktop_shells import ControlShell, ImapShell, Pop3Shell, SmtpShell
from installation import ControlServer, ImapServer, Installation, Pop3Server, SmtpServer, home_env, set_values
from pgcluster import PgCluster

DSN = "tavrin_stop_log"
DATABASE = "stop_log"
DOMAIN = "stoplog.test"


class _OnHome:
    """A service on the class's home, which is prepared once."""

    def __init__(self, home):
        self.home = home
        self.own_home = False
        self.env = home_env(home)


# The program, the service column of its rows and its log title.
PROGRAMS = [
    (SmtpServer, "TavrinSmtp", "SMTP"),
    (Pop3Server, "TavrinPop3", "POP3"),
    (ImapServer, "TavrinImap4", "IMAP4"),
    (ControlServer, "c", "Control"),
    (SmtpShell, "TavrinSmtp", "SMTP"),
    (Pop3Shell, "TavrinPop3", "POP3"),
    (ImapShell, "TavrinImap4", "IMAP4"),
    (ControlShell, "c", "Control"),
]


class PgServiceStopLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = PgCluster()
        cls.addClassCleanup(cls.cluster.cleanup)
        cls.cluster.add_source(DSN, DATABASE)
        cls.cluster.share()
        # Cleaned up before the cluster.
        cls.inst = Installation(("-domain", DOMAIN, "-odbc", DSN, "-odbclogin", "tavrin"))
        cls.addClassCleanup(cls.inst.cleanup)
        # Every service at a port the system chooses (the POP3 service's
        # key is made with it).
        set_values(cls.inst, "control", {"Port": 0, "PasswordPort": 0, "WebPort": 0})
        Pop3Server(home=cls.inst.home)

    def rows(self, line):
        return self.cluster.sql(DATABASE, "SELECT rtrim(service) FROM \"TavrinLog\" WHERE rtrim(command) = '%s'"
                                % line)

    def text_logs(self):
        text = ""
        for name in sorted(glob.glob(self.inst.path("log", "*.txt"))):
            with open(name, encoding="latin-1") as f:
                text += f.read()
        return text

    def test_the_stopped_line_is_a_row_of_the_database_log(self):
        for program, service, title in PROGRAMS:
            with self.subTest(program=program.program):
                started = "TAVRIN %s-Service started" % title
                stopped = "TAVRIN %s-Service stopped" % title
                before = (len(self.rows(started)), len(self.rows(stopped)))
                run = type("OnHome" + program.__name__, (_OnHome, program), {})(self.inst.home)
                self.addCleanup(run.stop)
                run.report_on_failure(self)
                run.start()
                self.assertEqual(run.stop(), 0)
                # The process has ended: what it logged is in the table.
                self.assertEqual(self.rows(started), [[service]] * (before[0] + 1))
                self.assertEqual(self.rows(stopped), [[service]] * (before[1] + 1))
                self.assertNotIn("-Service stopped", self.text_logs())


if __name__ == "__main__":
    unittest.main()
