"""Badly behaved clients against the real tvrsmtp, over raw sockets where
smtplib cannot misbehave: commands out of order, junk, pipelining, bare CR
and LF in the data, 8-bit bytes, slow and vanishing clients, the command
line limits, a crowd of connections and the listen backlog. After every scenario the server must
still be running and serving. And one host at its cap of connections: told
421, and let in again as soon as it ended one."""

import glob
import re
import shutil
import subprocess
import select
import smtplib
import socket
import struct
import time
import unittest

from service_checks import listen_backlog, system_max_backlog
from smtp_server import HOST, SmtpServer, set_values, wait_until

# One mailbox per scenario, so each test can assert the exact contents.
USERS = ("order", "junk", "pipe", "burst", "bare", "nul", "victim", "eight", "slow", "cut", "quitter", "cap", "crowd", "empty")

HELLO = b"250 %s Hello 127.0.0.1\r\n" % HOST.encode()
BAD_STATE = b"501 invalid Command in this state\r\n"
SYNTAX = b"501 Syntax Error\r\n"
START_DATA = b"354 Start mail input, terminate with '<CRLF>.<CRLF>'\r\n"
CLOSING = b"221 127.0.0.1 closing connection\r\n"
ACCEPTED = re.compile(rb"250 (\d+) bytes received in \d+,\d+ seconds; Message accepted for delivery\r\n\Z")
RECEIVED_FIELD = re.compile(rb"\AReceived: [^\r\n]*\r\n(?:[ \t][^\r\n]*\r\n)*")
# The longest command line served, CRLF included.
MAX_LINE = 512


def addr(user):
    return b"%s@%s" % (user.encode(), HOST.encode())


def sender_ok(address):
    return b"250 <%s>, sender ok\r\n" % address


def rcpt_ok(user):
    return b"250 %s <%s>\r\n" % (user.encode(), addr(user))


def letter(user, subject, body, extra_header=b""):
    """A message with every field the service would otherwise add, so the
    mailbox file must hold it byte for byte below the Received field."""
    return (b"From: Sender <sender@else.test>\r\nTo: <%s>\r\n"
            b"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-Id: <%s.%s@else.test>\r\n"
            b"Subject: %s\r\n%s\r\n%s" % (addr(user), user.encode(), subject, subject,
                                         extra_header, body))


class RawClient:
    """An SMTP client that sends exactly the bytes it is given."""

    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.greeting = self.file.readline()

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        """One whole reply: lines up to the one with a blank after the code."""
        lines = []
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("connection closed after %r" % b"".join(lines))
            lines.append(line)
            if re.match(rb"\d{3} ", line):
                return b"".join(lines)

    def cmd(self, line):
        self.send(line + b"\r\n")
        return self.reply()

    def replies(self, n):
        return [self.reply() for _ in range(n)]

    def closed_by_server(self):
        """True when the server closed the connection without another byte."""
        try:
            return self.file.read() == b""
        except ConnectionResetError:
            return True

    def abort(self):
        """Vanishes with a reset instead of a FIN."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        self.file.close()
        self.sock.close()


class HostileClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = []
        for u in USERS:
            args += ["-user", u]
        cls.server = SmtpServer(args).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def tearDown(self):
        # Whatever the scenario did, the process is alive and the next client
        # gets a greeting and an answer.
        proc = self.server.proc
        self.assertIsNotNone(proc)
        self.assertIsNone(proc.poll(), "tvrsmtp ended:\n" + self.server.log()[-3000:])
        c = RawClient(self.server.port)
        try:
            self.assertTrue(c.greeting.startswith(b"220 TAVRIN SMTP-Server"), c.greeting)
            self.assertEqual(c.cmd(b"NOOP"), b"250 OK\r\n")
        finally:
            c.close()

    # ---- helpers ----
    def client(self):
        c = RawClient(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.greeting.startswith(b"220 "), c.greeting)
        return c

    def envelope(self, c, user, sender=b"sender@else.test"):
        self.assertEqual(c.cmd(b"HELO hostile.test"), HELLO)
        self.assertEqual(c.cmd(b"MAIL FROM:<%s>" % sender), sender_ok(sender))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr(user)), rcpt_ok(user))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)

    def assert_accepted(self, reply, data_bytes):
        m = ACCEPTED.match(reply)
        self.assertIsNotNone(m, reply)
        self.assertEqual(int(m.group(1)), data_bytes, reply)

    def delivered(self, user, count):
        """The messages of a mailbox once it holds `count` and no delivery
        is left to add another (each removes its spool when it ends), each
        without the Received field the service put on top."""
        self.assertTrue(wait_until(lambda: len(self.server.mailbox(user)) >= count and not self.spools()),
                        "mailbox %s: %d of %d messages; spools %s"
                        % (user, len(self.server.mailbox(user)), count, self.spools()))
        out = []
        for text in self.server.mailbox(user):
            m = RECEIVED_FIELD.match(text)
            self.assertIsNotNone(m, text[:200])
            out.append(text[m.end():])
        self.assertEqual(len(out), count)
        return out

    def spools(self):
        return glob.glob(self.server.path("temp", "*.spl*"))

    # ---- scenarios ----
    def test_data_and_rcpt_out_of_order_are_refused_and_the_session_goes_on(self):
        c = self.client()
        # DATA before anything, before MAIL, and with no accepted recipient;
        # RCPT before MAIL; a second MAIL in the same transaction.
        self.assertEqual(c.cmd(b"DATA"), BAD_STATE)
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("order")), BAD_STATE)
        self.assertEqual(c.cmd(b"HELO hostile.test"), HELLO)
        self.assertEqual(c.cmd(b"DATA"), BAD_STATE)
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("order")), BAD_STATE)
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"DATA"), BAD_STATE)
        self.assertEqual(c.cmd(b"MAIL FROM:<other@else.test>"), BAD_STATE)
        self.assertEqual(c.cmd(b"RCPT TO:<nobody-here@%s>" % HOST.encode()),
                         b"550 Recipient not here\r\n")
        self.assertEqual(c.cmd(b"DATA"), BAD_STATE)
        # A client that ignores the refusal and sends its text anyway: every
        # line is a command, answered, and nothing is stored.
        c.send(b"Subject: never\r\n\r\nlost text\r\n.\r\n")
        self.assertEqual(c.replies(4), [SYNTAX] * 4)
        # The session still carries a whole transaction.
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("order")), rcpt_ok("order"))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        msg = letter("order", b"in order", b"Finally in order.\r\n")
        c.send(msg + b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        self.assertTrue(c.closed_by_server())
        self.assertEqual(self.delivered("order", 1), [msg])

    def test_junk_and_empty_commands_are_each_answered(self):
        c = self.client()
        junk = [(b"", SYNTAX), (b"   ", SYNTAX), (b"\t", SYNTAX), (b"X", SYNTAX), (b"MAI", SYNTAX),
                (b"\x00\x01\x02", SYNTAX), (b"\xff\xfe\xfd\xfc\xfb", SYNTAX), (b"\x1b[2J\x07", SYNTAX),
                (b"GET / HTTP/1.0", SYNTAX), (b"mail", SYNTAX), (b"MAIL TO:<x@else.test>", SYNTAX),
                (b"MAIL FROM:", SYNTAX), (b"RCPT", BAD_STATE), (b"DATA junk", BAD_STATE),
                (b"HELO" + b"\x80" * 40 + b"\x00junk", HELLO)]
        for line, expected in junk:
            with self.subTest(line=line):
                self.assertEqual(c.cmd(line), expected)
        # Many junk lines in one write: one answer each, in order.
        c.send(b"\r\n" * 20 + b"junk\r\n" * 10)
        self.assertEqual(c.replies(30), [SYNTAX] * 30)
        # The session is still usable for mail. A HELO name with line breaks
        # stays one Received field: no header line of the client's making.
        self.assertEqual(c.cmd(b"HELO evil\nX-Forged: yes\rZ"), HELLO)
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("junk")), rcpt_ok("junk"))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        msg = letter("junk", b"after junk", b"Still here.\r\n")
        c.send(msg + b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        self.assertEqual(self.delivered("junk", 1), [msg])
        stored = self.server.mailbox("junk")[0]
        self.assertTrue(stored.startswith(b"Received: from evil X-Forged: yes Z (127.0.0.1)\r\n"),
                        stored[:200])

    def test_pipelined_commands_and_a_next_command_behind_the_end_marker(self):
        c = self.client()
        first = letter("pipe", b"first", b"MAIL FROM:<body@else.test>\r\nstill text\r\n")
        second = letter("pipe", b"second", b"Second body.\r\n")
        # The envelope in one write (smaller than one command read).
        batch = (b"HELO hostile.test\r\nMAIL FROM:<sender@else.test>\r\n"
                 b"RCPT TO:<%s>\r\nDATA\r\n" % addr("pipe"))
        c.send(batch)
        self.assertEqual(c.replies(4), [HELLO, sender_ok(b"sender@else.test"), rcpt_ok("pipe"),
                                        START_DATA])
        # The end of the first message, the whole next transaction and QUIT
        # in one packet: what follows a marker is commands, never message
        # text, and what follows the next DATA is the next message.
        c.send(first + b".\r\nMAIL FROM:<again@else.test>\r\nRCPT TO:<%s>\r\nDATA\r\n%s.\r\nQUIT\r\n"
               % (addr("pipe"), second))
        r = c.replies(6)
        self.assert_accepted(r[0], len(first) + 3)
        self.assertEqual(r[1:4], [sender_ok(b"again@else.test"), rcpt_ok("pipe"), START_DATA])
        self.assert_accepted(r[4], len(second) + 3)
        self.assertEqual(r[5], CLOSING)
        self.assertTrue(c.closed_by_server())
        self.assertEqual(sorted(self.delivered("pipe", 2)), sorted([first, second]))

    def test_a_whole_transaction_in_one_packet(self):
        c = self.client()
        msg = letter("burst", b"packet", b"All at once.\r\n")
        packet = (b"MAIL FROM:<b@else.test>\r\nRCPT TO:<%s>\r\nDATA\r\n%s.\r\nQUIT\r\n"
                  % (addr("burst"), msg))
        c.send(packet)
        r = c.replies(5)
        self.assertEqual(r[:3], [sender_ok(b"b@else.test"), rcpt_ok("burst"), START_DATA])
        self.assert_accepted(r[3], len(msg) + 3)
        self.assertEqual(r[4], CLOSING)
        self.assertTrue(c.closed_by_server())
        self.assertEqual(self.delivered("burst", 1), [msg])

    def test_bare_cr_and_bare_lf_are_message_text(self):
        c = self.client()
        self.envelope(c, "bare")
        # Every near miss of the end marker: bare LF or CR around a lone dot.
        body = (b"bare\rCR inside a line\r\n"
                b"bare\nLF inside a line\r\n"
                b"\n.\n"
                b"LF dot CRLF\n.\r\n"
                b"CRLF dot LF\r\n.\n"
                b"CR dot CR\r.\r\n"
                b".\r\r\n"
                b"\r\r\n.\r\r\n"
                b"..\r\n"
                b"last line\n\r\n")
        msg = letter("bare", b"bare line ends", body)
        c.send(msg)
        c.send(b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        # Stored as the sender wrote it: of a line that begins with a dot
        # after CRLF and holds more, the wire's first dot is gone; bare CR
        # and LF are text and start no line.
        stored = (b"bare\rCR inside a line\r\n"
                  b"bare\nLF inside a line\r\n"
                  b"\n.\n"
                  b"LF dot CRLF\n.\r\n"
                  b"CRLF dot LF\r\n\n"
                  b"CR dot CR\r.\r\n"
                  b"\r\r\n"
                  b"\r\r\n\r\r\n"
                  b".\r\n"
                  b"last line\n\r\n")
        self.assertEqual(self.delivered("bare", 1), [letter("bare", b"bare line ends", stored)])

    def test_an_empty_message_is_refused_not_accepted_and_dropped(self):
        # The end marker alone: nothing could be stored, so the client must
        # hear so instead of a 250 for mail that never arrives.
        c = self.client()
        self.envelope(c, "empty")
        c.send(b".\r\n")
        self.assertEqual(c.reply(), b"554 Transaction failed; Message is empty\r\n")
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("empty")), rcpt_ok("empty"))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        msg = letter("empty", b"not empty", b"Some text.\r\n")
        c.send(msg + b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        self.assertEqual(self.delivered("empty", 1), [msg])
        # The delivery removes its spool once the mailbox holds the message;
        # the refused one must not leave a spool of its own behind.
        self.assertTrue(wait_until(lambda: not self.spools()), self.spools())

    def test_nul_after_a_line_end_is_no_end_of_data(self):
        # CRLF NUL "." CRLF is not the end marker: what follows is message
        # text, never a smuggled second transaction.
        c = self.client()
        self.envelope(c, "nul")
        tail = (b"MAIL FROM:<smuggler@else.test>\r\nRCPT TO:<%s>\r\nDATA\r\n"
                b"Subject: smuggled\r\n\r\nhi\r\n" % addr("victim"))
        msg = letter("nul", b"nul", b"before\r\n\x00.\r\n" + tail)
        c.send(msg)
        c.send(b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        # NUL bytes are not stored. The lone dot line that leaves behind is
        # text like any other: the store holds no wire encoding, and every
        # wire out doubles that dot.
        self.assertEqual(self.delivered("nul", 1), [msg.replace(b"\x00", b"")])
        self.assertEqual(self.server.mailbox("victim"), [])

    def test_8bit_bytes_in_a_header_and_the_data_are_kept(self):
        c = self.client()
        self.envelope(c, "eight")
        high = bytes(range(0x80, 0x100))
        body = b"Gr\xc3\xbc\xc3\x9fe, J\xf6rg!\r\n" + high + b"\r\n" + b"\x01\x7f\x1b\r\n"
        msg = letter("eight", b"caf\xe9 \xe2\x82\xac", body,
                     extra_header=b"X-Latin: \xe4\xf6\xfc\xdf\xff\r\n")
        c.send(msg + b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        self.assertEqual(self.delivered("eight", 1), [msg])

    def test_slow_client_sends_in_tiny_chunks_with_pauses(self):
        c = self.client()
        # Commands split at awkward points, between CR and LF too.
        for piece in (b"HE", b"LO slow.test\r", b"\n"):
            c.send(piece)
            time.sleep(0.05)
        self.assertEqual(c.reply(), HELLO)
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("slow")), rcpt_ok("slow"))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        # A doubled dot split from its line: stored single.
        msg = letter("slow", b"trickle", b"one\r\n.two\r\nthree.\r\n")
        data = msg.replace(b"\r\n.two", b"\r\n..two") + b".\r\n"
        for i in range(0, len(data), 3):
            c.send(data[i:i + 3])
            time.sleep(0.005)
        self.assert_accepted(c.reply(), len(data))
        # A second message whose end marker trickles in byte by byte.
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("slow")), rcpt_ok("slow"))
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        msg2 = letter("slow", b"trickle 2", b"end comes slowly\r\n")
        c.send(msg2[:-2])
        for piece in (b"\r", b"\n", b".", b"\r", b"\n"):
            time.sleep(0.1)  # each piece in a read of its own
            c.send(piece)
        # One reply, counting every byte: no piece before the last one ended the data.
        self.assert_accepted(c.reply(), len(msg2) + 3)
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        self.assertEqual(sorted(self.delivered("slow", 2)), sorted([msg, msg2]))

    def test_client_vanishing_during_data_delivers_nothing(self):
        endings = [
            ("close in a line", b"Subject: cut\r\n\r\nhalf a li", RawClient.close),
            ("reset in a line", b"Subject: cut\r\n\r\nhalf a li", RawClient.abort),
            ("close inside the end marker", b"Subject: cut\r\n\r\nalmost\r\n.\r", RawClient.close),
            ("close after a bare LF dot", b"Subject: cut\r\n\r\nalmost\n.\n", RawClient.close),
        ]
        for name, partial, vanish in endings:
            with self.subTest(name):
                c = RawClient(self.server.port)
                try:
                    self.envelope(c, "cut")
                    c.send(partial)
                    # The server has the text in its spool before the client goes.
                    self.assertTrue(wait_until(lambda: self.spools()), "no spool file")
                finally:
                    vanish(c)
                self.assertTrue(wait_until(lambda: not self.spools()), self.spools())
                self.assertEqual(self.server.mailbox("cut"), [])

    def test_vanishing_during_a_second_message_keeps_the_first(self):
        c = RawClient(self.server.port)
        try:
            self.envelope(c, "cut")
            first = letter("cut", b"complete", b"This one was finished.\r\n")
            c.send(first + b".\r\n")
            self.assert_accepted(c.reply(), len(first) + 3)
            self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
            self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("cut")), rcpt_ok("cut"))
            self.assertEqual(c.cmd(b"DATA"), START_DATA)
            c.send(b"Subject: second\r\n\r\nnever fini")
            self.assertTrue(wait_until(lambda: self.spools()), "no spool file")
        finally:
            c.abort()
        self.assertTrue(wait_until(lambda: not self.spools()), self.spools())
        self.assertEqual(self.delivered("cut", 1), [first])

    def test_quit_without_data_delivers_nothing(self):
        c = self.client()
        self.assertEqual(c.cmd(b"HELO hostile.test"), HELLO)
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(c.cmd(b"RCPT TO:<%s>" % addr("quitter")), rcpt_ok("quitter"))
        # QUIT ends the session even with commands queued behind it.
        c.send(b"QUIT\r\nNOOP\r\nDATA\r\n")
        self.assertEqual(c.reply(), CLOSING)
        self.assertTrue(c.closed_by_server())
        # Another client that walks away without QUIT after RCPT.
        d = self.client()
        self.assertEqual(d.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        self.assertEqual(d.cmd(b"RCPT TO:<%s>" % addr("quitter")), rcpt_ok("quitter"))
        d.sock.shutdown(socket.SHUT_WR)
        self.assertTrue(d.closed_by_server())  # the session has ended
        # The server is shared: an earlier test's delivery may still be
        # removing its spool. Once none is left, nothing is on its way.
        self.assertTrue(wait_until(lambda: not self.spools()), self.spools())
        self.assertEqual(self.server.mailbox("quitter"), [])

    def test_command_lines_up_to_512_octets_are_served_and_longer_ones_refused(self):
        c = self.client()
        # The longest command line, CRLF included: answered, also where the
        # text reaches the session's records (HELO name into the Received
        # field).
        noop = b"NOOP " + b"n" * (MAX_LINE - 7) + b"\r\n"
        self.assertEqual(len(noop), MAX_LINE)
        c.send(noop)
        self.assertEqual(c.reply(), b"250 OK\r\n")
        helo_name = b"h" * (MAX_LINE - 7)
        c.send(b"HELO " + helo_name + b"\r\n")
        self.assertEqual(c.reply(), HELLO)
        self.assertEqual(c.cmd(b"MAIL FROM:<sender@else.test>"), sender_ok(b"sender@else.test"))
        # A stranger's long address with parameters up to the limit.
        head = b"RCPT TO:<" + b"r" * 64 + b"@" + b"d" * 120 + b".test> NOTIFY=NEVER X-PAD="
        long_rcpt = head + b"p" * (MAX_LINE - len(head) - 2) + b"\r\n"
        self.assertEqual(len(long_rcpt), MAX_LINE)
        c.send(long_rcpt)
        self.assertEqual(c.reply(), b"550 This address is not allowed\r\n")
        vrfy = b"VRFY " + b"v" * (MAX_LINE - 7) + b"\r\n"
        self.assertEqual(len(vrfy), MAX_LINE)
        c.send(vrfy)
        self.assertEqual(c.reply(), b"550 Recipient not here\r\n")
        # One octet over: refused and not run, in one packet with the next
        # command, which is served; the session goes on.
        over = b"RCPT TO:<%s> X-PAD=" % addr("victim")
        over += b"p" * (MAX_LINE + 1 - len(over) - 2) + b"\r\n"
        self.assertEqual(len(over), MAX_LINE + 1)
        c.send(over + b"RCPT TO:<%s>\r\n" % addr("cap"))
        self.assertEqual(c.replies(2), [b"500 Line too long\r\n", rcpt_ok("cap")])
        self.assertEqual(c.cmd(b"DATA"), START_DATA)
        msg = letter("cap", b"after long lines", b"Long lines were fine.\r\n")
        c.send(msg + b".\r\n")
        self.assert_accepted(c.reply(), len(msg) + 3)
        # Command text without an end past the abuse limit: closed without a
        # reply, and the message accepted before is still delivered.
        c.send(b"NOOP " + b"n" * 13000)
        self.assertTrue(c.closed_by_server())
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("cap")) == 1))
        stored = self.server.mailbox("cap")[0]
        self.assertTrue(stored.startswith(b"Received: from " + helo_name + b" (127.0.0.1)\r\n"),
                        stored[:300])
        self.assertEqual(self.delivered("cap", 1), [msg])
        self.assertEqual(self.server.mailbox("victim"), [])

    @unittest.skipUnless(shutil.which("ss"), "ss (Debian iproute2) is missing")
    def test_the_listen_backlog_is_the_systems_maximum(self):
        # A burst of clients waits in the kernel's accept queue instead of
        # for a retried SYN a second later: the queue is as long as the
        # system allows (ss shows a listener's backlog as its Send-Q).
        self.assertEqual(listen_backlog(self.server.port), system_max_backlog())

    def test_many_connections_opened_and_closed_at_once(self):
        # A client in the middle of a transaction while the crowd comes and goes.
        c = self.client()
        self.envelope(c, "crowd")
        c.send(b"Subject: through the crowd\r\n\r\nfirst half\r\n")

        def crowd(n):
            socks = []
            for _ in range(n):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.server.port))
                socks.append(s)
            # A generous limit: beyond the listen backlog a connection waits
            # for the kernel's next SYN, seconds later on a loaded machine.
            end = time.monotonic() + 120
            pending = list(socks)
            while pending and time.monotonic() < end:
                _, ready, _ = select.select([], pending, [], 0.5)
                pending = [s for s in pending if s not in ready]
            self.assertEqual(pending, [], "connections not accepted")
            for i, s in enumerate(socks):
                kind = i % 4
                try:
                    if kind == 1:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    elif kind == 2:
                        s.send(b"MAIL FROM:<crowd@else.te")
                    elif kind == 3:
                        s.send(b"HELO crowd\r\nMAIL FROM:<crowd@else.test>\r\nRCPT TO:<%s>\r\nDATA\r\n"
                               b"Subject: crowd\r\n\r\npartial" % addr("crowd"))
                except OSError:
                    pass
                s.close()

        for _ in range(3):
            crowd(150)
        # The client in the middle finishes its message.
        c.send(b"second half\r\n.\r\n")
        self.assertIsNotNone(ACCEPTED.match(c.reply()))
        self.assertEqual(c.cmd(b"QUIT"), CLOSING)
        # And the next client is served as usual.
        d = self.client()
        self.envelope(d, "crowd")
        msg = letter("crowd", b"after the crowd", b"Served.\r\n")
        d.send(msg + b".\r\n")
        self.assert_accepted(d.reply(), len(msg) + 3)
        self.assertEqual(d.cmd(b"QUIT"), CLOSING)
        got = self.delivered("crowd", 2)
        self.assertIn(msg, got)
        self.assertIn(b"Subject: through the crowd\r\n", b"".join(got))
        self.assertTrue(wait_until(lambda: not self.spools()), self.spools())


class OneHostAtItsCapTest(unittest.TestCase):
    """A host that holds as many connections as it may is told so with a 421
    greeting (a mail server then keeps its message and tries later instead
    of taking silence for a broken peer), and a connection it ended stops
    counting: one answered QUIT at once, one that hung up once the server
    has seen it go."""

    CAP = 3

    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(["-user", "capped"])
        set_values(cls.server, "control", {"MaxClientConnections": cls.CAP})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def connect(self):
        c = smtplib.SMTP("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(c.close)
        return c

    def refused(self):
        """The 421 greeting of a connection over the cap, or None when the
        connection was greeted."""
        try:
            self.connect().quit()
            return None
        except smtplib.SMTPConnectError as e:
            return e

    def test_a_client_over_the_cap_is_told_421_and_ended_connections_do_not_count(self):
        held = [self.connect() for _ in range(self.CAP)]
        e = self.refused()
        self.assertIsNotNone(e, "a fourth connection is greeted")
        self.assertEqual(e.smtp_code, 421)
        self.assertEqual(e.smtp_error, b"%s Too many connections from your address; try again later" % HOST.encode())
        # A client that sends a message per connection connects again as
        # soon as it has the answer to QUIT.
        for i in range(10):
            self.assertEqual(held[0].quit()[0], 221)
            held[0] = self.connect()
            held[0].sendmail("sender@else.test", [addr("capped").decode()],
                             letter("capped", b"round %d" % i, b"Again.\r\n"))
        held[0].close()
        self.assertTrue(wait_until(lambda: self.refused() is None), "a hung-up connection still counts")
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("capped")) == 10))


if __name__ == "__main__":
    unittest.main()
