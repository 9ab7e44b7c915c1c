"""A user table held locked by a maintenance tool (as tvreorg holds it while
it rewrites the file): the logins and lookups that need it wait, and no
other session waits with them. Every session that needs nothing from the
table is answered, and a new client is greeted, however many wait; once
the table is free again, each waiting one gets its answer. A client that
gave up waiting and closed cannot be told from one that only shut its
sending side and still waits for its answer: it holds its place under its
address's cap of connections until its answer is due, so a crowd that gave
up holds no more of the service than its address's share."""

import fcntl
import imaplib
import os
import poplib
import smtplib
import socket
import unittest

from installation import HOST, ImapServer, Pop3Server, SmtpServer, set_values
from waiting import wait_until, waiting_on_lock

PASSWORD = "stall-pw"


def closed_by_client_only(port):
    """How many of the service's ends of its connections on `port` their
    clients closed while the service has not (TCP's CLOSE_WAIT)."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sum(1 for r in rows if int(r[1].split(":")[1], 16) == port and r[3] == "08")


class StalledUserTableTest(unittest.TestCase):
    def install(self, kind, users, option="-user", cap=None):
        args = []
        for alias in users:
            args += [option, "%s=%s" % (alias, PASSWORD)]
        server = kind(args)
        self.addCleanup(server.cleanup)
        # More sessions from this host than the default cap allows on a
        # machine with many processors.
        set_values(server, "control", {"MaxClientConnections": cap or 4 * len(users) + 100})
        server.start()
        return server

    def lock_user_table(self, server):
        """Locks the user table as the maintenance tool does; unlocked at the
        end of the test (or by the returned function)."""
        path = server.path("config", "tvruser.dat")
        f = open(path, "rb")
        fcntl.flock(f, fcntl.LOCK_EX)

        def unlock():
            if not f.closed:
                fcntl.flock(f, fcntl.LOCK_UN)
                f.close()
        self.addCleanup(unlock)
        return path, unlock

    def test_pop3_sessions_on_every_loop_are_served_while_logins_wait(self):
        # The service runs an event loop per worker (four per processor, the
        # first takes the accepts) and puts a new client on the loop with the
        # fewest: the first `loops` sessions take one loop each, and so do
        # the next `loops`.
        loops = 4 * os.cpu_count() - 1
        users = ["u%03d" % i for i in range(loops)]
        server = self.install(Pop3Server, users)
        served = []
        for alias in users:
            c = poplib.POP3("127.0.0.1", server.port, timeout=120)
            self.addCleanup(c.close)
            c.user(alias)
            c.pass_(PASSWORD)
            served.append(c)
        path, unlock = self.lock_user_table(server)
        waiting = []
        for alias in users:
            c = poplib.POP3("127.0.0.1", server.port, timeout=120)
            self.addCleanup(c.close)
            c.user(alias)
            c._putcmd("PASS " + PASSWORD)
            waiting.append(c)
        self.assertTrue(wait_until(lambda: waiting_on_lock(server.proc.pid, path)),
                        "no login waits for the user table")
        for c in served:
            self.assertEqual(c.stat(), (0, 0))
        late = poplib.POP3("127.0.0.1", server.port, timeout=120)
        self.addCleanup(late.close)
        self.assertTrue(late.getwelcome().startswith(b"+OK"))
        self.assertTrue(late.user(users[0]).startswith(b"+OK"))
        unlock()
        for c in waiting:
            self.assertTrue(c._getresp().startswith(b"+OK"))
            self.assertEqual(c.stat(), (0, 0))

    def test_imap4_sessions_are_served_while_more_logins_wait_than_there_are_workers(self):
        # More logins wait than the service has threads for work (half its
        # four workers per processor).
        count = 4 * os.cpu_count() + 2
        users = ["u%03d" % i for i in range(count)]
        server = self.install(ImapServer, users, "-imapuser")
        served = imaplib.IMAP4("127.0.0.1", server.port, timeout=120)
        self.addCleanup(served.shutdown)
        served.login(users[0], PASSWORD)
        path, unlock = self.lock_user_table(server)
        waiting = []
        for i, alias in enumerate(users):
            # Each from an address of its own (past 127.0.1.250 on a machine
            # with many processors): the login guard lets one address have
            # only a few password checks under way at once.
            source = "127.0.%d.%d" % (1 + i // 250, 1 + i % 250)
            s = socket.create_connection(("127.0.0.1", server.port), timeout=120, source_address=(source, 0))
            self.addCleanup(s.close)
            f = s.makefile("rb")
            self.addCleanup(f.close)
            self.assertTrue(f.readline().startswith(b"* OK"))
            s.sendall(b"a%d LOGIN %s %s\r\n" % (i, alias.encode(), PASSWORD.encode()))
            waiting.append(f)
        self.assertTrue(wait_until(lambda: waiting_on_lock(server.proc.pid, path)),
                        "no login waits for the user table")
        self.assertEqual(served.noop()[0], "OK")
        late = imaplib.IMAP4("127.0.0.1", server.port, timeout=120)
        self.addCleanup(late.shutdown)
        self.assertEqual(late.capability()[0], "OK")
        unlock()
        for i, f in enumerate(waiting):
            line = f.readline()
            self.assertTrue(line.startswith(b"a%d OK" % i), line)

    def test_imap4_clients_that_give_up_waiting_for_their_login_hold_only_their_address_s_share(self):
        # Clients of one address wait for their logins and then close, up to
        # the cap of that address: its next client is told to come back,
        # while another address is served.
        cap = 3
        server = self.install(ImapServer, ["u000"], "-imapuser", cap)
        path, unlock = self.lock_user_table(server)
        crowd = "127.0.9.1"

        def connect():
            return socket.create_connection(("127.0.0.1", server.port), timeout=120, source_address=(crowd, 0))
        for i in range(cap):
            with connect() as s, s.makefile("rb") as f:
                self.assertTrue(f.readline().startswith(b"* OK"))
                s.sendall(b"a%d LOGIN u000 %s\r\n" % (i, PASSWORD.encode()))
                if i == 0:
                    self.assertTrue(wait_until(lambda: waiting_on_lock(server.proc.pid, path)),
                                    "no login waits for the user table")
        with connect() as s, s.makefile("rb") as f:
            self.assertEqual(f.readline(), b"* BYE Too many connections from your address; try again later\r\n")
        other = imaplib.IMAP4("127.0.0.1", server.port, timeout=120)
        self.addCleanup(other.shutdown)
        self.assertEqual(other.capability()[0], "OK")
        # Once the table is free their logins end, and so do their
        # connections: none is left half open.
        unlock()
        self.assertTrue(wait_until(lambda: closed_by_client_only(server.port) == 0),
                        "%d connections kept after their clients closed" % closed_by_client_only(server.port))
        with connect() as s, s.makefile("rb") as f:
            self.assertTrue(f.readline().startswith(b"* OK"))
            s.sendall(b"a LOGIN u000 %s\r\n" % PASSWORD.encode())
            self.assertTrue(f.readline().startswith(b"a OK"))

    def test_smtp_sessions_are_served_while_more_lookups_wait_than_there_are_workers(self):
        count = 2 * os.cpu_count() + 2
        users = ["u%03d" % i for i in range(count)]
        server = self.install(SmtpServer, users)
        waiting = []
        for alias in users:
            c = smtplib.SMTP("127.0.0.1", server.port, timeout=120)
            self.addCleanup(c.close)
            c.ehlo("waiting.test")
            c.mail("sender@else.test")
            waiting.append(c)
        path, unlock = self.lock_user_table(server)
        for alias, c in zip(users, waiting):
            c.send("RCPT TO:<%s@%s>\r\n" % (alias, HOST))
        self.assertTrue(wait_until(lambda: waiting_on_lock(server.proc.pid, path)),
                        "no lookup waits for the user table")
        late = smtplib.SMTP("127.0.0.1", server.port, timeout=120)
        self.addCleanup(late.close)
        self.assertEqual(late.ehlo("late.test")[0], 250)
        self.assertEqual(late.noop()[0], 250)
        self.assertEqual(late.rset()[0], 250)
        unlock()
        for c in waiting:
            self.assertEqual(c.getreply()[0], 250)
            self.assertEqual(c.quit()[0], 221)


if __name__ == "__main__":
    unittest.main()
