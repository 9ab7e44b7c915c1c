"""Logins as mail clients and administrators meet them: one login name rule
for every port (the whole address or a bare alias), no login without a
password, wrong passwords held back per client address and a connection
closed after a few of them, a user database that cannot answer told as a
temporary failure with its reason, and ports that a single host cannot
fill: a cap of connections per client address, a short limit of silence
before the login, and the descriptor limit raised."""

import imaplib
import os
import poplib
import socket
import stat
import time
import unittest

from control_client import ControlClient
from installation import HOST, ControlServer, ImapServer, Pop3Server, Services, set_values
from waiting import wait_until

ADMIN_PASSWORD = "e2e-admin-pw"


def closed(sock):
    """True once the server has closed the connection (end of stream or a
    reset); reads away whatever came before."""
    try:
        while True:
            if not sock.recv(4096):
                return True
    except ConnectionResetError:
        return True


def shut(imap):
    """Closes an IMAP4 client whether or not it logged out."""
    try:
        imap.shutdown()
    except OSError:
        pass


def password_file(output):
    """The file a tool names for a password it made, and what it holds."""
    path = output.rsplit(" is in ", 1)[1].split()[0]
    with open(path) as f:
        return path, f.read().strip()


class LoginsTest(unittest.TestCase):
    """POP3 and IMAP4 on one flat-file home."""

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.pop = services.add(Pop3Server(("-user", "pat=pat-pw", "-imapuser", "kim=kim-pw")))
        cls.imap = services.add(ImapServer(home=cls.pop.home))
        code, out = cls.pop.tvruser("USER", "ADD", "-a", "joe", "-d", HOST, "-p", "joe-pw")
        assert code == 0 and "Write user joe OK" in out, out
        code, out = cls.pop.tvruser("USER", "ADD", "-a", "ida", "-d", HOST, "-p", "ida-pw", "-f", "I")
        assert code == 0 and "Write user ida OK" in out, out
        services.start()

    def setUp(self):
        # A login that works forgets the failures of earlier tests.
        self.pop3("joe", "joe-pw").quit()
        self.imap4("kim", "kim-pw").logout()

    def pop3(self, user, password):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        self.addCleanup(c.close)
        c.user(user)
        c.pass_(password)
        return c

    def imap4(self, user, password):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
        self.addCleanup(shut, c)
        c.login(user, password)
        return c

    def test_users_of_every_tool_log_in_with_the_address_and_with_the_bare_alias(self):
        # pat was made by tvrinit, joe by tvruser: both forms work for both.
        for user, password in (("pat", "pat-pw"), ("joe", "joe-pw")):
            for name in (user, user + "@" + HOST, user.upper() + "@" + HOST.upper()):
                self.pop3(name, password).quit()
        for user, password in (("kim", "kim-pw"), ("ida", "ida-pw")):
            for name in (user, user + "@" + HOST):
                self.assertEqual(self.imap4(name, password).logout()[0], "BYE")
        with self.assertRaises(poplib.error_proto):
            self.pop3("joe@other.test", "joe-pw")

    def test_the_admin_of_a_new_home_reads_its_inbox_over_pop3_and_imap4(self):
        inbox = self.pop.path("mail", HOST, "admin", "inbox")
        os.makedirs(inbox, exist_ok=True)
        with open(os.path.join(inbox, "100.in"), "wb") as f:
            f.write(b"From: a@far.test\r\nSubject: hi\r\n\r\nhello\r\n")
        for name in ("admin", "admin@" + HOST):
            c = self.pop3(name, ADMIN_PASSWORD)
            self.assertEqual(c.stat()[0], 1)
            c.quit()
            i = self.imap4(name, ADMIN_PASSWORD)
            self.assertEqual(i.select("INBOX"), ("OK", [b"1"]))
            i.logout()

    def test_a_user_added_without_a_password_gets_a_random_one_in_a_file_only_root_reads(self):
        out = self.pop.run_tool("tvrinit", "-user", "alice", "-imapuser", "ken")
        code, said = self.pop.tvruser("USER", "ADD", "-a", "tia", "-d", HOST)
        self.assertEqual(code, 0, said)
        for user, output, imap in (("alice", out, False), ("ken", out, True), ("tia", said, False)):
            line = next(l for l in output.splitlines() if "%s@%s" % (user, HOST) in l)
            path, password = password_file(line)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertGreaterEqual(len(password), 12)
            if imap:
                with self.assertRaises(imaplib.IMAP4.error):
                    self.imap4(user, "")
                self.imap4(user, password).logout()
            else:
                with self.assertRaises(poplib.error_proto):
                    self.pop3(user, "")
                self.pop3(user, password).quit()
        # A second run leaves the password as it is.
        self.pop.run_tool("tvrinit", "-user", "alice")
        self.pop3("alice", password_file(next(l for l in out.splitlines() if "alice@" in l))[1]).quit()

    def test_tvrinit_naming_an_existing_user_does_what_its_option_says(self):
        self.pop.run_tool("tvrinit", "-user", "carol=first-pw")
        out = self.pop.run_tool("tvrinit", "-user", "carol=second-pw")
        self.assertIn("tvrinit: the password of carol@%s is set\n" % HOST, out)
        with self.assertRaises(poplib.error_proto):
            self.pop3("carol", "first-pw")
        self.assertEqual(self.pop3("carol", "second-pw").stat()[0], 0)
        # Into the folder store: its mail is read from the inbox folder.
        inbox = self.pop.path("mail", HOST, "carol", "inbox")
        os.makedirs(inbox)
        with open(os.path.join(inbox, "100.in"), "wb") as f:
            f.write(b"From: a@far.test\r\nSubject: hi\r\n\r\nhello\r\n")
        out = self.pop.run_tool("tvrinit", "-imapuser", "carol")
        self.assertIn("tvrinit: carol@%s is a user of the IMAP4 folder store now" % HOST, out)
        self.assertEqual(self.pop3("carol", "second-pw").stat()[0], 1)
        self.assertEqual(self.imap4("carol", "second-pw").select("INBOX"), ("OK", [b"1"]))
        # A user who forwards his mail has no mailbox to log in to.
        code, out = self.pop.tvruser("USER", "ADD", "-a", "fwd", "-d", HOST, "-f", "E", "-m", "far@far.test")
        self.assertEqual(code, 0, out)
        for option in ("-user", "-imapuser"):
            code, out = self.pop.call_tool("tvrinit", option, "fwd=pw" if option == "-user" else "fwd")
            self.assertEqual(code, 1, out)
            # The reason alone: nothing failed to be written.
            self.assertEqual(out, "tvrinit: fwd@%s forwards its mail and has no mailbox: not changed\n" % HOST)

    def test_the_second_tool_to_add_a_user_says_the_user_is_there(self):
        # tvruser first: tvrinit says so, and changes only what it is asked.
        code, out = self.pop.tvruser("USER", "ADD", "-a", "bob", "-d", HOST, "-p", "bob-pw")
        self.assertEqual(code, 0, out)
        code, out = self.pop.call_tool("tvrinit", "-user", "bob@" + HOST)
        self.assertEqual(code, 0, out)
        self.assertIn("tvrinit: the user bob@%s exists already; nothing changed" % HOST, out)
        self.assertNotIn("password", out.split("nothing changed")[0])
        self.assertEqual(self.pop3("bob", "bob-pw").stat()[0], 0)
        out = self.pop.run_tool("tvrinit", "-user", "bob@%s=new-bob-pw" % HOST)
        self.assertIn("tvrinit: the user bob@%s exists already\ntvrinit: the password of bob@%s is set\n"
                      % (HOST, HOST), out)
        self.assertEqual(self.pop3("bob", "new-bob-pw").stat()[0], 0)
        # tvrinit first: tvruser refuses.
        self.pop.run_tool("tvrinit", "-user", "cy=cy-pw")
        code, out = self.pop.tvruser("USER", "ADD", "-a", "cy", "-d", HOST, "-p", "other-pw")
        self.assertNotEqual(code, 0)
        self.assertIn("User cy does already exist", out)
        self.assertEqual(self.pop3("cy", "cy-pw").stat()[0], 0)

    def test_a_refused_login_is_answered_alike_and_the_client_starts_again(self):
        # Whether the name exists or not, the same answer; then a new USER
        # (RFC 1939), not a second PASS for the name that failed.
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        self.addCleanup(c.close)
        answers = []
        for user in ("joe", "nobody-here"):
            c.user(user)
            with self.assertRaises(poplib.error_proto) as said:
                c.pass_("not-it")
            answers.append(str(said.exception))
        self.assertEqual(answers, ["b'-ERR Login failed (13)'"] * 2)
        c.user("joe")
        c.pass_("joe-pw")
        c.quit()

    def test_an_emptied_password_opens_nothing(self):
        code, out = self.pop.tvruser("USER", "EDIT", "-a", "joe", "-d", HOST, "-p", "")
        self.assertIn("empty password", out)
        self.pop3("joe", "joe-pw").quit()

    def test_wrong_passwords_wait_longer_each_time_and_a_few_end_the_connection(self):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        self.addCleanup(c.close)
        pauses = []
        for _ in range(3):
            c.user("joe")
            begin = time.monotonic()
            with self.assertRaises(poplib.error_proto):
                c.pass_("not-it")
            pauses.append(time.monotonic() - begin)
        self.assertGreaterEqual(pauses[0], 1.0)
        self.assertGreaterEqual(pauses[1], 2.0)
        self.assertTrue(closed(c.sock), "closed after the third failure")
        # A new connection from the same address goes on waiting longer.
        begin = time.monotonic()
        with self.assertRaises(poplib.error_proto):
            self.pop3("joe", "still-not-it")
        self.assertGreaterEqual(time.monotonic() - begin, 8.0)
        # The right password still works, and forgets the failures.
        self.pop3("joe", "joe-pw").quit()

        i = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
        self.addCleanup(shut, i)
        for n in range(3):
            begin = time.monotonic()
            with self.assertRaises(imaplib.IMAP4.error):
                i.login("kim", "not-it")
            self.assertGreaterEqual(time.monotonic() - begin, 1.0 * 2 ** n)
        self.assertTrue(closed(i.sock), "closed after the third failure")

    def test_a_user_database_that_cannot_be_read_is_a_temporary_failure(self):
        dat = self.pop.path("config", "tvruser.dat")
        os.rename(dat, dat + ".away")
        # A name no process can open (a link to itself), whoever runs the test.
        os.symlink("tvruser.dat", dat)
        try:
            c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
            self.addCleanup(c.close)
            c.user("joe")
            with self.assertRaises(poplib.error_proto) as said:
                c.pass_("joe-pw")
            self.assertTrue(str(said.exception).startswith("b'-ERR [SYS/TEMP]"), said.exception)
            c.user("joe")  # the client may start again
            i = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=60)
            self.addCleanup(shut, i)
            with self.assertRaises(imaplib.IMAP4.error) as said:
                i.login("kim", "kim-pw")
            self.assertIn("[UNAVAILABLE]", str(said.exception))
        finally:
            os.unlink(dat)
            os.rename(dat + ".away", dat)
        for prefix in ("p", "i"):
            self.assertIn("failed; the user database does not answer", self.pop.log(prefix))
        # Not counted as a guess: the next login goes through at once.
        self.pop3("joe", "joe-pw").quit()
        self.imap4("kim", "kim-pw").logout()


class CrowdedPortsTest(unittest.TestCase):
    """One host cannot take every connection of a port, nor keep silent
    ones open before a login: the control port stays open to the others."""

    CAP = 4

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        set_values(cls.control, "control", {"MaxClientConnections": cls.CAP, "LoginTimeout": 2})
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        services.start()

    def connect(self, port, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
        self.addCleanup(s.close)
        return s

    def turned_away(self, port):
        """What the server says to a new connection before it closes it
        (nothing when it resets it, maybe before connect() even returns);
        None when it keeps it open."""
        try:
            s = self.connect(port)
        except ConnectionResetError:
            return b""
        said = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                said += chunk
        except ConnectionResetError:
            pass
        return said

    def test_a_host_gets_a_few_connections_and_the_others_still_get_in(self):
        # A POP3 client is told why, so that it comes back later; the
        # control port serves browsers and protocol clients alike and
        # cannot know which greeting one would understand.
        busy = b"-ERR [SYS/TEMP] Too many connections from your address; try again later\r\n"
        for port, greeting, refusal in ((self.control.port, b"Username: ", b""),
                                        (self.pop.port, b"+OK", busy)):
            def held_all():
                for s in held:
                    s.close()
                held[:] = [self.connect(port) for _ in range(self.CAP)]
                return all(greeting in s.recv(512) for s in held)
            held = []
            # A connection of an earlier attempt may hold its slot a moment.
            self.assertTrue(wait_until(held_all))
            self.assertEqual(self.turned_away(port), refusal, "one more from the same host is turned away")
            # Another address is served meanwhile: the administrator gets in.
            if port == self.control.port:
                c = ControlClient(port, source="127.0.0.2")
                self.addCleanup(c.close)
                c.banner()
                self.assertEqual(c.login("admin@" + HOST, ADMIN_PASSWORD), "Login OK\r\n>")
            else:
                self.assertTrue(self.connect(port, "127.0.0.2").recv(512).startswith(b"+OK"))
            for s in held:
                s.close()

    def test_a_silent_client_is_let_go_before_it_logged_in(self):
        for port in (self.control.port, self.pop.port, self.control.password_port):
            s = self.connect(port)
            self.assertTrue(closed(s))

    def test_the_services_may_open_as_many_descriptors_as_the_system_allows(self):
        for server in (self.control, self.pop):
            with open("/proc/%d/limits" % server.proc.pid) as f:
                line = next(l for l in f if l.startswith("Max open files"))
            soft, hard = line.split()[3:5]
            self.assertEqual(soft, hard)


if __name__ == "__main__":
    unittest.main()
