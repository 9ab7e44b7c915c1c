"""tvrpop3 with real clients: Python's poplib, curl and fetchmail read the
mailbox of a user made with tvruser; deletions happen only at QUIT, a
dropped connection deletes nothing, and a password changed with NEWPASS or
with tvruser is the one that logs in."""

import os
import poplib
import shutil
import socket
import subprocess
import tempfile
import unittest

from installation import HOST, Pop3Server, message

BANNER = "TAVRIN User Configuration Utility (Version 3.0)\n\n"

# As stored: what the sender wrote, a lone "." line and a line starting
# with "." included.
DOTS = (b"From: ann@far.test\r\nTo: joe@mail.test\r\nSubject: dots\r\n\r\n"
        b"before\r\n.\r\n.hidden\r\nafter\r\n")


class Pop3ClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Pop3Server()
        cls.addClassCleanup(cls.server.cleanup)
        for alias, pw in (("joe", "secret"), ("amy", "amy-pw"), ("fred", "fred-pw")):
            said = cls.server.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", pw)
            assert said == (0, BANNER + "Write user %s OK\n" % alias), said
        cls.server.start()

    def login(self, user, password):
        c = poplib.POP3("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(c.close)
        c.user(user)
        c.pass_(password)
        return c

    def test_poplib_reads_lists_and_deletes_at_quit(self):
        msgs = [DOTS, message("ann@far.test", "joe@mail.test", "second"),
                message("ann@far.test", "joe@mail.test", "third", "one\r\ntwo\r\nthree\r\n")]
        box = self.server.put_mailbox("joe", msgs)
        c = self.login("joe", "secret")
        self.assertEqual(c.stat(), (3, sum(len(m) for m in msgs)))
        resp, lines, _ = c.list()
        self.assertEqual(lines, [b"%d %d" % (i + 1, len(m)) for i, m in enumerate(msgs)])
        resp, uids, _ = c.uidl()
        self.assertEqual(uids, [b"1 100@mail.test", b"2 101@mail.test", b"3 102@mail.test"])
        resp, lines, _ = c.retr(1)
        self.assertEqual(b"\r\n".join(lines) + b"\r\n", DOTS)
        resp, lines, _ = c.top(3, 2)
        self.assertEqual(lines[-3:], [b"", b"one", b"two"])
        self.assertEqual(c._shortcmd("LAST"), b"+OK 1")
        c.dele(2)
        self.assertRaises(poplib.error_proto, c.retr, 2)
        c.rset()
        c.dele(1)
        self.assertEqual(len(os.listdir(box)), 3)  # nothing is gone before QUIT
        c.quit()
        self.assertEqual(sorted(os.listdir(box)), ["101.in", "102.in"])

    def test_dropped_connection_deletes_nothing(self):
        box = self.server.put_mailbox("amy", [message("x@far.test", "amy@mail.test", "keep me")])
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        f = s.makefile("rb")
        self.assertTrue(f.readline().startswith(b"+OK TAVRIN POP3-Server"))
        for line in (b"USER amy", b"PASS amy-pw", b"DELE 1"):
            s.sendall(line + b"\r\n")
            self.assertTrue(f.readline().startswith(b"+OK"), line)
        s.close()
        # A later session sees the message: the drop deleted nothing.
        c = self.login("amy", "amy-pw")
        self.assertEqual(c.stat()[0], 1)
        c.quit()
        self.assertEqual(os.listdir(box), ["100.in"])

    def test_refusals(self):
        c = poplib.POP3("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(c.close)
        self.assertEqual(c._shortcmd("USER joe"), b"+OK <joe>")
        with self.assertRaises(poplib.error_proto) as e:
            c.pass_("not-her-password")
        self.assertTrue(str(e.exception).startswith("b'-ERR "), e.exception)
        with self.assertRaises(poplib.error_proto) as e:
            c.stat()
        self.assertEqual(str(e.exception), "b'-ERR invalid Command in this state'")
        # The password never reaches the log.
        self.assertNotIn("not-her-password", self.server.log("p"))

    def test_the_name_is_the_first_word_and_a_control_character_refuses_it(self):
        # Read up to the NUL or the tab, each would log in (and count a
        # wrong password) as joe: refused whole.
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        self.assertTrue(f.readline().startswith(b"+OK TAVRIN POP3-Server"))
        for name in (b"joe\0evil@far.test", b"joe\tevil", b"joe@mail.test\0"):
            with self.subTest(name=name):
                s.sendall(b"USER " + name + b"\r\n")
                self.assertEqual(f.readline(), b"-ERR invalid Username\r\n")
                s.sendall(b"PASS secret\r\n")
                self.assertEqual(f.readline(), b"-ERR invalid Command in this state\r\n")
        # A blank ends the name: the word before it is the name answered,
        # refused with a wrong password (and logged as the login guard
        # counts it), and logged in with the right one.
        s.sendall(b"USER joe evil@far.test\r\n")
        self.assertEqual(f.readline(), b"+OK <joe>\r\n")
        s.sendall(b"PASS not-joes\r\n")
        self.assertTrue(f.readline().startswith(b"-ERR Login failed"))
        self.assertIn("POP3 login of <joe> failed", self.server.log("p"))
        s.sendall(b"USER joe anything\r\n")
        self.assertEqual(f.readline(), b"+OK <joe>\r\n")
        s.sendall(b"PASS secret\r\n")
        self.assertEqual(f.readline(), b"+OK\r\n")
        s.sendall(b"QUIT\r\n")
        self.assertTrue(f.readline().startswith(b"+OK"))

    def test_curl_lists_and_retrieves(self):
        self.server.put_mailbox("fred", [DOTS, message("ann@far.test", "fred@mail.test", "second")])
        url = "pop3://127.0.0.1:%d/" % self.server.port
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "fred:fred-pw", url],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout, b"1 %d\r\n2 %d\r\n" % (len(DOTS), len(message("ann@far.test", "fred@mail.test",
                                                                                      "second"))))
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "fred:fred-pw", url + "1"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout, DOTS)
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "fred:fred-pw", "-X", "UIDL", url],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.stdout, b"1 100@mail.test\r\n2 101@mail.test\r\n")
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "fred:wrong", url],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.returncode, 67, r.stdout)

    def test_fetchmail_fetches_into_a_file(self):
        self.server.put_mailbox("fred", [DOTS, message("ann@far.test", "fred@mail.test", "second")])
        work = tempfile.mkdtemp(prefix="tavrin-fetchmail-")
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "mbox")
        rc = os.path.join(work, "fetchmailrc")
        with open(rc, "w") as f:
            f.write('poll 127.0.0.1 protocol pop3 port %d user "fred" password "fred-pw" '
                    'mda "/bin/sh -c \'cat >> %s\'"\n' % (self.server.port, out))
        os.chmod(rc, 0o600)
        r = subprocess.run(["fetchmail", "-N", "-f", rc, "--nosslcertck", "-s", "--idfile",
                            os.path.join(work, "ids")],
                           env=dict(os.environ, HOME=work), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(out, "rb") as f:
            got = f.read()
        self.assertIn(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n".replace(b"\r\n", b"\n"), got.replace(b"\r\n", b"\n"))
        self.assertIn(b"Subject: second", got)
        # fetchmail deletes what it fetched (no --keep): at its QUIT.
        self.assertEqual(os.listdir(self.server.path("mail", HOST, "fred")), [])

    def test_new_password_by_newpass_and_by_tvruser(self):
        self.server.tvruser("USER", "ADD", "-a", "pat", "-d", HOST, "-p", "first")
        c = self.login("pat", "first")
        self.assertEqual(c._shortcmd("NEWPASS second one"), b"+OK")
        c.quit()
        with self.assertRaises(poplib.error_proto):
            self.login("pat", "first")
        self.login("pat", "second one").quit()
        self.assertNotIn("second one", self.server.log("p"))

        code, said = self.server.tvruser("USER", "EDIT", "-a", "pat", "-d", HOST, "-p", "third")
        self.assertEqual(code, 0, said)
        with self.assertRaises(poplib.error_proto):
            self.login("pat", "second one")
        self.login("pat", "third").quit()


if __name__ == "__main__":
    unittest.main()
