"""The desktop builds of the POP3 and IMAP4 services (tvpop395, tvimap95)
with real clients: greetings, exact message bytes on RETR, TOP and FETCH
(also a message larger than the socket takes at once), APPEND with its
literal pipelined with the next command, folder names kept inside the
mailbox, the session table, the reload, and the accounts that follow the
SMTP program's exchanges."""

import imaplib
import os
import poplib
import socket
import struct
import subprocess
import threading
import unittest

import smtp_server  # noqa: F401  (makes tests/support importable)
from desktop_shells import ImapShell, Pop3Shell, started
from installation import BIN, HOST, get_dword, message, set_values, _has_value
from waiting import wait_until

# A lone "." line, a line starting with ".", a NUL and 8-bit bytes: each
# must arrive exactly as stored.
ODD = (b"From: ann@far.test\r\nTo: joe@mail.test\r\nSubject: odd\r\n\r\n"
       b"before\r\n.\r\n.hidden\r\nNUL:\x00 8-bit:\xe9\xff\r\nafter\r\n")
# Larger than a socket send buffer: written over several write notifications.
BIG = (b"From: ann@far.test\r\nSubject: big\r\n\r\n" +
       b"".join(b"line %07d of the big message ............................\r\n" % i for i in range(60000)))


def closed(sock):
    """True once the server has closed the connection (orderly or reset)."""
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    return True


class Pop3ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = Pop3Shell()
        try:
            r = subprocess.run([os.path.join(BIN, "tvruser"), "USER", "ADD", "-a", "joe", "-d", HOST,
                                "-p", "secret"], env=cls.shell.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=120)
            assert r.returncode == 0, r.stdout
            cls.shell.start()
        except BaseException:
            cls.shell.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.shell.cleanup()

    def login(self):
        c = poplib.POP3("127.0.0.1", self.shell.port, timeout=60)
        self.addCleanup(c.close)
        c.user("joe")
        c.pass_("secret")
        return c

    def test_greeting_names_the_desktop_build(self):
        c = poplib.POP3("127.0.0.1", self.shell.port, timeout=60)
        self.addCleanup(c.close)
        self.assertRegex(c.getwelcome().decode(),
                         r"^\+OK TAVRIN POP3-Server \(v3\.10\.08 \S+\) for Windows 95 ready at ")

    def test_retr_and_top_send_the_exact_bytes(self):
        msgs = [ODD, BIG, message("ann@far.test", "joe@mail.test", "third", "one\r\ntwo\r\nthree\r\n")]
        box = self.shell.put_mailbox("joe", msgs)
        c = self.login()
        self.assertEqual(c.stat(), (3, sum(len(m) for m in msgs)))
        for i, m in enumerate(msgs[:2]):
            _, lines, _ = c.retr(i + 1)
            self.assertEqual(b"\r\n".join(lines) + b"\r\n", m)
        _, lines, _ = c.top(3, 0)
        self.assertEqual(lines[-1], b"")
        self.assertNotIn(b"one", lines)
        _, lines, _ = c.top(3, 2)
        self.assertEqual(lines[-3:], [b"", b"one", b"two"])
        c.dele(3)
        c.quit()
        self.assertEqual(sorted(os.listdir(box)), ["100.in", "101.in"])

    def test_curl_retrieves(self):
        self.shell.put_mailbox("joe", [ODD])
        r = subprocess.run(["curl", "-s", "--max-time", "60", "pop3://127.0.0.1:%d/1" % self.shell.port,
                            "-u", "joe:secret"], stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, ODD)

    def test_command_lines_are_bounded_as_by_the_pop3_service(self):
        # Like tvrpop3, a read of any size is taken: a 256-byte piece without
        # its line end waits for the rest, and a line longer than a desktop
        # line buffer of old is answered.
        for piece in (256, 5000):
            with self.subTest(piece=piece):
                s = socket.create_connection(("127.0.0.1", self.shell.port), timeout=60)
                self.addCleanup(s.close)
                f = s.makefile("rb")
                self.assertTrue(f.readline().startswith(b"+OK"))
                s.sendall(b"USER " + b"j" * (piece - 5))
                s.sendall(b"\r\nNOOP\r\n")
                self.assertRegex(f.readline(), rb"^(\+OK|-ERR)")
                self.assertTrue(f.readline().startswith(b"-ERR"))  # NOOP before a login
        # Text beyond the service's bound of 12288 bytes without a line end
        # ends the connection.
        s = socket.create_connection(("127.0.0.1", self.shell.port), timeout=60)
        self.addCleanup(s.close)
        s.recv(512)
        s.sendall(b"USER " + b"j" * 13000)
        self.assertTrue(closed(s))

    def five_served(self):
        """Five clients greeted at once. A connection of an earlier test may
        still hold its slot for a moment after the client closed it; then
        one of the five is turned away, and all five try again."""
        for _ in range(100):
            five = []
            try:
                for _ in range(5):
                    five.append(poplib.POP3("127.0.0.1", self.shell.port, timeout=60))
            except (OSError, poplib.error_proto):
                for c in five:
                    c.close()
                continue
            for c in five:
                self.addCleanup(c.close)
            return five
        self.fail("five clients were never served at once")

    def test_a_sixth_client_is_turned_away_and_the_five_are_served(self):
        five = self.five_served()
        try:
            s = socket.create_connection(("127.0.0.1", self.shell.port), timeout=60)
        except ConnectionResetError:
            pass  # turned away before the connect call returned
        else:
            self.addCleanup(s.close)
            self.assertTrue(closed(s))
        for c in five:
            self.assertTrue(c.user("joe").startswith(b"+OK"))
            c.quit()

    def test_reload_deletes_a_run_now_request_for_no_account(self):
        set_values(self.shell, "pop3", {"Update": "nobody-here"})
        self.shell.proc.send_signal(1)  # SIGHUP: WM_WININICHANGE
        self.assertTrue(wait_until(lambda: not _has_value(self.shell, "pop3", "Update")))
        c = self.login()
        self.assertTrue(c.noop().startswith(b"+OK"))


ACCOUNT_FOLLOWS_SMTP = 0x4000


class CountingServer:
    """A remote POP3 server that turns every client away at once and counts
    the connections; it owns its port (bound to 0)."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with client:
                self.connections += 1
                client.sendall(b"-ERR not today\r\n")

    def close(self):
        self.listener.close()


class Pop3ShellFollowsSmtpTest(unittest.TestCase):
    """An account that follows the SMTP program's exchanges is collected
    again and again while the SMTP program keeps its Updating marker set;
    the POP3 program reads the marker and leaves it to its owner."""

    def setUp(self):
        self.remote = CountingServer()
        self.addCleanup(self.remote.close)
        self.shell = Pop3Shell()
        self.addCleanup(self.shell.cleanup)
        for args in (("ACCOUNT", "ADD", "-n", "fol", "-h", "127.0.0.1", "-l", "remote", "-p", "remote-pw", "-f", "G"),
                     ("USER", "ADD", "-a", "joe", "-d", HOST, "-p", "pw", "-c", "fol")):
            r = subprocess.run([os.path.join(BIN, "tvruser"), *args], env=self.shell.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout)
        # The tools offer no switch for following SMTP: the flag is set in
        # the account's stored record (its last field).
        with open(self.shell.path("config", "tvrrpop.dat"), "r+b") as f:
            f.seek(-4, os.SEEK_END)
            flags, = struct.unpack("<i", f.read(4))
            f.seek(-4, os.SEEK_END)
            f.write(struct.pack("<i", flags | ACCOUNT_FOLLOWS_SMTP))
        set_values(self.shell, "pop3", {"PortEx": self.remote.port})
        set_values(self.shell, "smtp", {"Updating": 1})
        self.shell.start()

    def test_the_smtp_marker_stays_while_the_account_is_collected_again(self):
        self.assertTrue(wait_until(lambda: self.remote.connections >= 2), self.shell.log("p")[-3000:])
        self.assertEqual(get_dword(self.shell, "smtp", "Updating", None), 1)


class ImapShellTest(unittest.TestCase):
    USER = "ima@%s" % HOST
    PASSWORD = "s3cret pw"

    @classmethod
    def setUpClass(cls):
        # BIG is past the default message size, which APPEND keeps to.
        cls.shell = started(ImapShell(("-imapuser", "ima=" + cls.PASSWORD, "-maxsize", str(16 << 20))))

    @classmethod
    def tearDownClass(cls):
        cls.shell.cleanup()

    def login(self):
        c = imaplib.IMAP4("127.0.0.1", self.shell.port, timeout=60)
        self.addCleanup(self._logout, c)
        self.assertEqual(c.login(self.USER, self.PASSWORD)[0], "OK")
        return c

    @staticmethod
    def _logout(c):
        try:
            c.logout()
        except (imaplib.IMAP4.error, OSError):
            pass

    def test_greeting_names_the_desktop_build(self):
        c = imaplib.IMAP4("127.0.0.1", self.shell.port, timeout=60)
        self.addCleanup(self._logout, c)
        self.assertRegex(c.welcome.decode(),
                         r"^\* OK TAVRIN IMAP4-Server \(v3\.10\.14 \S+\) for Windows 95/98 ready at ")

    def test_append_and_fetch_keep_the_exact_bytes(self):
        c = self.login()
        c.delete("Work")
        self.assertEqual(c.create("Work")[0], "OK")
        for m in (ODD, BIG):
            self.assertEqual(c.append("Work", r"(\Flagged)", None, m)[0], "OK")
        typ, data = c.select("Work")
        self.assertEqual((typ, data), ("OK", [b"2"]))
        for i, m in enumerate((ODD, BIG)):
            typ, data = c.fetch(str(i + 1), "(BODY.PEEK[])")
            self.assertEqual(typ, "OK")
            self.assertEqual(data[0][1], m)

    def test_append_literal_pipelined_with_the_next_command(self):
        s = socket.create_connection(("127.0.0.1", self.shell.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        f.readline()
        s.sendall(b'a LOGIN "%s" "%s"\r\n' % (self.USER.encode(), self.PASSWORD.encode()))
        self.assertEqual(f.readline(), b"a OK LOGIN completed\r\n")
        s.sendall(b"b APPEND inbox {%d}\r\n" % len(ODD))
        self.assertEqual(f.readline(), b"+ Send data now\r\n")
        s.sendall(ODD[:10])
        s.sendall(ODD[10:] + b"\r\nc NOOP\r\n")
        line = f.readline()
        self.assertTrue(line.startswith(b"b OK ") and line.endswith(b"APPEND completed\r\n"), line)
        self.assertEqual(f.readline(), b"c OK NOOP completed\r\n")
        self.assertIn(ODD, self.shell.inbox("ima"))

    def test_append_stays_inside_the_mailbox(self):
        c = self.login()
        for name in ("../ima2", "/etc", "../../config"):
            with self.subTest(name):
                typ, _ = c.append(name, None, None, ODD)
                self.assertEqual(typ, "NO")
        self.assertFalse(os.path.exists(self.shell.path("mail", HOST, "ima2")))
        self.assertFalse(os.path.exists(self.shell.path("config", "inbox")))


if __name__ == "__main__":
    unittest.main()
