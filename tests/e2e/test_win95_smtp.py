"""The desktop build of the SMTP service (tvsmtp95) with real clients: its
greeting, delivery, pipelining across the end of the data, the size limit,
over-long command text, the stop by its window and the reload, and mail
accepted before a kill delivered at the next start."""

import smtplib
import socket
import subprocess
import unittest

import smtp_server  # noqa: F401  (makes tests/support importable)
from desktop_shells import SmtpShell, started
from installation import HOST, get_dword, message, set_values
from waiting import wait_until

MAX_SIZE = 4000
RECORDS = ("-user", "joe", "-user", "ann", "-maxsize", str(MAX_SIZE))


def read_replies(sock, count):
    """Reads until `count` complete final reply lines ("ddd " lines) arrived."""
    data = b""
    while sum(1 for line in data.split(b"\r\n") if len(line) > 3 and line[3:4] == b" ") < count:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode("latin-1")


class SmtpShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = started(SmtpShell(RECORDS))

    @classmethod
    def tearDownClass(cls):
        cls.shell.cleanup()

    def client(self):
        c = smtplib.SMTP("127.0.0.1", self.shell.port, timeout=30)
        self.addCleanup(c.close)
        return c

    def raw(self):
        s = socket.create_connection(("127.0.0.1", self.shell.port), timeout=30)
        self.addCleanup(s.close)
        greeting = s.recv(512).decode("latin-1")
        return s, greeting

    def test_greeting_names_the_desktop_build(self):
        _, greeting = self.raw()
        self.assertRegex(greeting, r"^220 TAVRIN SMTP-Server \(v3\.10\.18 \S+\) for Windows 95 ready at ")

    def test_smtplib_and_swaks_deliver_into_mailboxes(self):
        before = len(self.shell.mailbox("joe"))
        self.client().sendmail("someone@else.test", ["joe@%s" % HOST],
                               message("someone@else.test", "joe@%s" % HOST, "hello", "Body for Joe\r\n"))
        self.assertTrue(wait_until(lambda: len(self.shell.mailbox("joe")) > before))
        self.assertIn(b"Body for Joe", self.shell.mailbox("joe")[-1])
        before = len(self.shell.mailbox("ann"))
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.shell.port, "--to", "ann@%s" % HOST,
                            "--from", "sender@else.test", "--body", "Sent by swaks", "--pipeline"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        self.assertTrue(wait_until(lambda: len(self.shell.mailbox("ann")) > before))
        self.assertIn(b"Sent by swaks", self.shell.mailbox("ann")[-1])

    def test_end_marker_is_found_wherever_the_pieces_end(self):
        # The whole transaction in one piece, QUIT right behind the marker;
        # an empty message (refused, as nothing could be stored); a marker
        # split over two pieces; a line "." inside the text that is only
        # stuffed.
        cases = [
            ("pipelined with QUIT", [b"Subject: p\r\n\r\nPipelined body\r\n.\r\nQUIT\r\n"], b"Pipelined body"),
            ("empty message", [b".\r\nQUIT\r\n"], None),
            ("marker split", [b"Subject: s\r\n\r\nSplit body\r\n.", b"\r\nQUIT\r\n"], b"Split body"),
            ("stuffed dot line", [b"Subject: d\r\n\r\n..\r\nafter the dot\r\n.\r\nQUIT\r\n"], b".\r\nafter the dot"),
        ]
        for name, pieces, expected in cases:
            with self.subTest(name):
                before = len(self.shell.mailbox("joe"))
                s, _ = self.raw()
                s.sendall(b"EHLO client.test\r\nMAIL FROM:<a@else.test>\r\nRCPT TO:<joe@%s>\r\nDATA\r\n"
                          % HOST.encode() + pieces[0])
                for piece in pieces[1:]:
                    # The rest only after the data phase has surely begun.
                    self.assertIn("354", read_replies(s, 4))
                    s.sendall(piece)
                replies = read_replies(s, 6 if len(pieces) == 1 else 2)
                self.assertIn("Message accepted for delivery" if expected else
                              "554 Transaction failed; Message is empty", replies)
                self.assertIn("221", replies)
                if expected:
                    self.assertTrue(wait_until(lambda: len(self.shell.mailbox("joe")) > before))
                    self.assertIn(expected, self.shell.mailbox("joe")[-1])

    def test_message_over_the_size_limit_gets_552_and_is_not_delivered(self):
        before = len(self.shell.mailbox("ann"))
        s, _ = self.raw()
        big = (b"x" * 70 + b"\r\n") * 80
        s.sendall(b"HELO client.test\r\nMAIL FROM:<a@else.test>\r\nRCPT TO:<ann@%s>\r\nDATA\r\n"
                  % HOST.encode() + big + b".\r\nQUIT\r\n")
        replies = read_replies(s, 6)
        self.assertIn("\r\n552 ", replies)
        self.assertIn("221", replies)
        # A message sent after it on a new connection arrives; the big one never.
        self.client().sendmail("a@else.test", ["ann@%s" % HOST], message("a@else.test", "ann", "small"))
        self.assertTrue(wait_until(lambda: len(self.shell.mailbox("ann")) > before))
        self.assertEqual(len(self.shell.mailbox("ann")), before + 1)
        self.assertNotIn(b"x" * 70, self.shell.mailbox("ann")[-1])

    def test_command_text_beyond_the_line_buffer_ends_the_connection(self):
        s, _ = self.raw()
        s.sendall(b"HELO " + b"a" * 5000)
        data = b""
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except ConnectionResetError:
            pass  # closed abortively: what it had sent is dropped
        self.assertEqual(data, b"")
        # The program serves on.
        _, greeting = self.raw()
        self.assertTrue(greeting.startswith("220 "))

    def test_reload_takes_the_run_now_request(self):
        set_values(self.shell, "smtp", {"Update": 1})
        self.shell.proc.send_signal(1)  # SIGHUP: WM_WININICHANGE
        self.assertTrue(wait_until(lambda: get_dword(self.shell, "smtp", "Update", None) is None))
        self.assertTrue(wait_until(lambda: "Check outgoing mail" in self.shell.log("s")))


class SmtpShellLifeTest(unittest.TestCase):
    """Stop by the window message, a second copy, and a kill."""

    def setUp(self):
        self.shell = SmtpShell(("-user", "joe"))
        self.addCleanup(self.shell.cleanup)
        self.shell.start()

    def accept_and_hold(self, body):
        c = smtplib.SMTP("127.0.0.1", self.shell.port, timeout=30)
        self.addCleanup(c.close)
        c.ehlo("client.test")
        c.mail("someone@else.test")
        c.rcpt("joe@%s" % HOST)
        code, _ = c.data(message("someone@else.test", "joe@%s" % HOST, "held", body))
        self.assertEqual(code, 250)
        return c

    def test_window_and_state_name_the_running_program(self):
        self.assertEqual(self.shell.window_pid(), self.shell.proc.pid)
        with open(self.shell.path("run", "TavrinSmtp.state")) as f:
            fields = dict(line.split("=", 1) for line in f.read().split())
        self.assertEqual(int(fields["Pid"]), self.shell.proc.pid)
        self.assertIn("TAVRIN SMTP-Service started", self.shell.log("s"))

    def test_second_copy_ends_and_the_first_serves_on(self):
        second = subprocess.run([self.shell.proc.args[0]], env=self.shell.env, timeout=120,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertNotEqual(second.returncode, 0)
        with socket.create_connection(("127.0.0.1", self.shell.port), timeout=30) as s:
            self.assertTrue(s.recv(512).startswith(b"220 "))

    def test_stop_delivers_accepted_mail_of_open_sessions(self):
        self.accept_and_hold("Delivered at stop\r\n")
        self.assertEqual(self.shell.stop(), 0)  # SIGTERM: WM_DESTROY
        boxes = self.shell.mailbox("joe")
        self.assertEqual(len(boxes), 1)
        self.assertIn(b"Delivered at stop", boxes[0])
        self.assertIsNone(self.shell.window_pid())

    def test_kill_leaves_accepted_mail_for_the_next_start(self):
        c = self.accept_and_hold("Survives a kill\r\n")
        self.shell.kill()
        c.close()
        self.shell.start()
        self.assertTrue(wait_until(lambda: len(self.shell.mailbox("joe")) == 1))
        self.assertIn(b"Survives a kill", self.shell.mailbox("joe")[0])


if __name__ == "__main__":
    unittest.main()
