"""Two tvrsmtp homes sharing one user database and one event log on a real
PostgreSQL server (over ODBC): what one home creates the other accepts at
once, records made by two programs at the same moment never share an Id,
keys compare without regard to case, and a database stopped in the middle
of a load costs no accepted message: clients get 2xx or 4xx only, every
message answered 250 is delivered once the database is back, and the
outage's log lines are in the text log."""

import glob
import os
import smtplib
import subprocess
import threading
import unittest

from installation import BIN, SmtpServer
from pgcluster import PgServicesTestCase
from waiting import wait_until

DOMAIN = "scale.test"
USERS = ["user%03d" % i for i in range(1, 41)]
BODY = ("x" * 78 + "\r\n") * 64  # 5 KB


class PgScaleOutTest(PgServicesTestCase):
    dsn = "tavrin_scale"
    database = "scale"

    @classmethod
    def make_services(cls, services):
        # Both homes keep their users in the one database.
        odbc = ("-domain", DOMAIN, "-odbc", cls.dsn, "-odbclogin", "tavrin")
        users = [a for u in USERS for a in ("-user", u)]
        cls.a = services.add(SmtpServer(odbc + tuple(users), hostname="a.mail.test"))
        cls.b = services.add(SmtpServer(odbc, hostname="b.mail.test"))

    def tvruser(self, home, *args):
        return home.call_tool("tvruser", *args, timeout=300)[1]

    def rcpt(self, server, address, sender="someone@far.example"):
        with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as c:
            c.ehlo()
            code, _ = c.mail(sender)
            self.assertEqual(code, 250)
            return c.rcpt(address)[0]

    def test_a_user_created_through_one_home_is_accepted_by_the_other(self):
        self.assertEqual(self.rcpt(self.b, "newcomer@" + DOMAIN), 550)
        out = self.tvruser(self.a, "USER", "ADD", "-a", "newcomer", "-d", DOMAIN)
        self.assertIn("OK", out)
        self.assertEqual(self.rcpt(self.b, "newcomer@" + DOMAIN), 250)
        out = self.tvruser(self.a, "USER", "ADD", "-a", "NewComer", "-d", DOMAIN.upper())
        self.assertNotIn("OK", out, "a second user with the same address is refused")

    def test_tvrinit_leaves_the_tables_analysed(self):
        # Until the server has statistics, a key look-up plans a scan (the
        # autovacuum analyses count apart: last_autoanalyze). The
        # statistics view may show an analysis a moment after it ran.
        def analysed():
            rows = self.cluster.sql("scale", "SELECT lower(relname) FROM pg_stat_user_tables "
                                             "WHERE last_analyze IS NOT NULL")
            return {r[0] for r in rows}
        self.assertTrue(wait_until(lambda: {"users", "domains"} <= analysed()), analysed())

    def test_mixed_case_addresses_are_accepted(self):
        for server in (self.a, self.b):
            self.assertEqual(self.rcpt(server, "USER005@SCALE.TEST", sender="User007@Scale.Test"), 250)
            self.assertEqual(self.rcpt(server, "User005@" + DOMAIN), 250)

    def test_two_programs_creating_records_at_once_never_share_an_id(self):
        procs = []
        for p, home in enumerate((self.a, self.b)):
            batch = home.path("batch-%d.txt" % p)
            with open(batch, "w") as f:
                for n in range(30):
                    f.write("USER ADD -a p%du%d -d %s\r\n" % (p, n, DOMAIN))
            procs.append(subprocess.Popen([os.path.join(BIN, "tvruser"), batch], env=home.env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for proc in procs:
            self.assertEqual(proc.wait(timeout=300), 0)
        rows = self.cluster.sql("scale", "SELECT COUNT(*), COUNT(DISTINCT Id) FROM Users "
                                         "WHERE Alias LIKE 'p_u%'")
        self.assertEqual(rows, [["60", "60"]])

        out = self.tvruser(self.b, "USER", "DELETE", "-a", "p0u0", "-d", DOMAIN)
        self.assertIn("OK", out)
        rows = self.cluster.sql("scale", "SELECT COUNT(*) FROM Users WHERE Alias LIKE 'p_u%'")
        self.assertEqual(rows, [["59"]], "one user deleted, no other with it")
        self.assertEqual(self.rcpt(self.a, "p0u0@" + DOMAIN), 550)
        self.assertEqual(self.rcpt(self.a, "p1u0@" + DOMAIN), 250)
        self.assertEqual(self.rcpt(self.b, "p0u1@" + DOMAIN), 250)

    def test_database_outage_in_the_middle_of_a_load_loses_nothing(self):
        load = Load((self.a, self.b), threads=4)
        load.start()
        try:
            self.assertTrue(wait_until(lambda: load.accepted_count() >= 40, 300))
            self.cluster.stop()
            # Every session meets the outage before the database comes back.
            self.assertTrue(wait_until(lambda: load.transient_count() >= 8, 300))
            self.cluster.start()
            again = load.accepted_count()
            self.assertTrue(wait_until(lambda: load.accepted_count() >= again + 40, 300))
        finally:
            load.finish()
        self.assertEqual(load.errors, [])
        refused = [r for r in load.replies if r[1] >= 500]
        self.assertEqual(refused, [], "no permanent refusal while the database was away")
        self.assertTrue(any(400 <= code < 500 for _, code in load.replies))

        def delivered():
            found = {}
            for home in (self.a, self.b):
                for path in glob.glob(home.path("mail", DOMAIN, "*", "*.in")):
                    with open(path, "rb") as f:
                        head = f.read(4096)
                    for line in head.split(b"\r\n"):
                        if line.startswith(b"Subject: load-"):
                            key = line[len(b"Subject: "):].decode()
                            found[key] = found.get(key, 0) + 1
            return found
        # Kept messages are delivered by the services' retry once the
        # database answers again.
        self.assertTrue(wait_until(lambda: load.accepted <= set(delivered()), 300),
                        "lost: %s" % sorted(load.accepted - set(delivered()))[:20])
        copies = delivered()
        duplicates = sum(n - 1 for key, n in copies.items() if key in load.accepted)

        # The log goes back to the database with the next entry after its
        # pause; a connection to each server makes such entries.
        def back():
            for server in (self.a, self.b):
                with smtplib.SMTP("127.0.0.1", server.port, timeout=60) as c:
                    c.noop()
            text = self.a.log() + self.b.log()
            return text.count("ODBC event log written again") >= 2
        self.assertTrue(wait_until(back, 300), "the event log did not go back to the database")
        text = self.a.log() + self.b.log()
        kept = text.count("Message kept for a later delivery attempt")
        print("\naccepted %d, delivered %d, duplicates %d, 4xx replies %d, recipients kept for later %d"
              % (len(load.accepted), len(set(copies) & load.accepted), duplicates, load.transient_count(), kept))
        for line in ("ODBC event log cannot be written", "<-- 451 User database not available"):
            self.assertTrue(line in text, "not in the text log: " + line)


class Load:
    """Threads sending 5 KB messages over reused connections, each to one
    user, alternating between the servers; every reply code is kept."""

    def __init__(self, servers, threads):
        self.servers = servers
        self.threads = [threading.Thread(target=self.run, args=(t,)) for t in range(threads)]
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.replies = []     # (step, code)
        self.accepted = set()  # subjects answered 250 after DATA
        self.errors = []

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stopping.set()
        for t in self.threads:
            t.join(600)

    def accepted_count(self):
        with self.lock:
            return len(self.accepted)

    def transient_count(self):
        with self.lock:
            return sum(1 for _, code in self.replies if 400 <= code < 500)

    def note(self, step, code):
        with self.lock:
            self.replies.append((step, code))
        return code

    def run(self, t):
        server = self.servers[t % len(self.servers)]
        n = 0
        c = None
        try:
            while not self.stopping.is_set():
                if c is None:
                    c = smtplib.SMTP("127.0.0.1", server.port, timeout=120)
                    c.ehlo()
                subject = "load-%d-%d" % (t, n)
                user = USERS[(n * len(self.threads) + t) % len(USERS)]
                n += 1
                if self.note("MAIL", c.mail("sender%d@far.example" % t)[0]) != 250:
                    c.rset()
                    continue
                if self.note("RCPT", c.rcpt("%s@%s" % (user, DOMAIN))[0]) != 250:
                    c.rset()
                    continue
                msg = ("From: sender@far.example\r\nTo: %s@%s\r\nSubject: %s\r\n\r\n%s"
                       % (user, DOMAIN, subject, BODY)).encode()
                code = self.note("DATA", c.data(msg)[0])
                if code == 250:
                    with self.lock:
                        self.accepted.add(subject)
            if c is not None:
                c.quit()  # delivers the last message of the connection
        except Exception as e:  # a broken connection is a failure of the test
            with self.lock:
                self.errors.append("thread %d: %r" % (t, e))


if __name__ == "__main__":
    unittest.main()
