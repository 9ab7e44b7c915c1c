"""A client that writes all its lines and then shuts its sending side - a
script piping its commands into `nc -N` or `nc -q`, a monitoring check, a
program that calls shutdown(SHUT_WR) - reads every answer on every port of
the suite (SMTP, POP3, IMAP4, the control port, the web pages, the
password port), and what its commands asked for is done: the message is
delivered, the message deleted, the folder made, the record stored, the
password changed. The end of a client's input is no hang-up, also while
the answer to its last line is held back (a refused login's pause) or its
work lasts (a copy of many messages): that answer comes, so the client
does not send the command again and have it done twice."""

import imaplib
import os
import poplib
import re
import socket
import subprocess
import time
import unittest

from installation import (HOST, ControlServer, ImapServer, Pop3Server, Services, SmtpServer, message,
                          set_values)
from control_client import ControlClient
from folder_names import holds_named, leave_names
from imap_case import ImapTestCase
from stopped_clock import library
from waiting import wait_until
from web_client import auth_header, form_body, read_to_end

ADMIN = "admin@" + HOST
ADMIN_PW = "e2e-admin-pw"
TIMEOUT = 120


def nc_command(port, options, source=None):
    return ["nc", *options, *(("-s", source) if source else ()), "127.0.0.1", str(port)]


def through_nc(port, data, *options, source=None):
    """What `nc` prints of the server's answers to `data`, piped in (from
    the loopback address `source`, if given)."""
    r = subprocess.run(nc_command(port, options, source), input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return r.stdout


def connect(port, source=None):
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                    source_address=(source, 0) if source else None)


def through_socket(port, data, source=None):
    """The server's answers to `data` sent before shutdown(SHUT_WR), read
    until the server closes; a reset is an error (it may have cut them)."""
    with connect(port, source) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        return read_to_end(s)


CLIENTS = (
    ("nc -N", lambda port, data, source=None: through_nc(port, data, "-N", source=source)),
    ("nc -q 3", lambda port, data, source=None: through_nc(port, data, "-q", "3", source=source)),
    ("shutdown(SHUT_WR)", through_socket),
)
# The clients that wait for the server's close however long it takes (nc
# -q leaves a few seconds after its input ended, answered or not).
WAITING_CLIENTS = tuple(c for c in CLIENTS if not c[0].startswith("nc -q"))


def started_nc(test, port, data):
    """`nc -N` under way with `data` piped in; returns what reads the rest
    of the server's answers, until it closes."""
    nc = subprocess.Popen(nc_command(port, ["-N"]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    test.addCleanup(nc.stdout.close)
    test.addCleanup(nc.kill)
    nc.stdin.write(data)
    nc.stdin.close()

    def rest():
        said = nc.stdout.read()
        nc.wait()
        return said
    return rest


def started_socket(test, port, data):
    """As started_nc, for `data` sent before shutdown(SHUT_WR)."""
    s = connect(port)
    test.addCleanup(s.close)
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    return lambda: read_to_end(s)


# WAITING_CLIENTS, each started while the test does something else.
STARTED_CLIENTS = (("nc -N", started_nc), ("shutdown(SHUT_WR)", started_socket))


def smtp_codes(text):
    """The code of every reply (a multi-line reply once)."""
    return [int(line[:3]) for line in text.split("\r\n") if re.match(r"^\d{3} ", line)]


class HalfClosedClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        # Every way of every run from one address at once, and no banner
        # wait to race: the scripts speak at once.
        set_values(cls.control, "control", {"MaxClientConnections": 100})
        cls.smtp = services.add(SmtpServer(home=cls.control.home))
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        cls.imap = services.add(ImapServer(home=cls.control.home))
        for args in (("-a", "amy", "-p", "amy-pw", "-b", "amy@" + HOST, "-f", "I"),
                     ("-a", "pat", "-p", "pat-pw", "-b", "pat@" + HOST),
                     ("-a", "sam", "-p", "sam-pw", "-b", "sam@" + HOST),
                     ("-a", "pam", "-p", "pam-pw-0", "-b", "pam@" + HOST)):
            code, out = cls.control.tvruser("USER", "ADD", "-d", HOST, *args)
            assert code == 0, out
        services.start()
        cls.pam_password = "pam-pw-0"

    def setUp(self):
        for service in (self.control, self.smtp, self.pop, self.imap):
            service.report_on_failure(self)

    def each_client(self, run):
        """`run(label, send)` once for every kind of half-closing client;
        `label` tells the runs apart."""
        for n, (name, send) in enumerate(CLIENTS):
            with self.subTest(client=name):
                run(str(n), send)

    def test_smtp(self):
        def run(label, send):
            subject = "half " + label
            data = ("EHLO half.test\r\nMAIL FROM:<ann@far.test>\r\nRCPT TO:<sam@%s>\r\nDATA\r\n"
                    "Subject: %s\r\n\r\nsent by a script\r\n.\r\nQUIT\r\n" % (HOST, subject)).encode()
            said = send(self.smtp.port, data).decode("latin-1")
            self.assertEqual(smtp_codes(said), [220, 250, 250, 250, 354, 250, 221], said)
            self.assertTrue(wait_until(lambda: any(("Subject: " + subject).encode() in m
                                                   for m in self.smtp.mailbox("sam"))))
        self.each_client(run)

    def test_pop3(self):
        def run(label, send):
            self.pop.put_mailbox("pat", [message("ann@far.test", "pat@" + HOST, "to delete " + label)])
            before = self.pop_count()
            self.assertGreaterEqual(before, 1)
            data = b"USER pat\r\nPASS pat-pw\r\nSTAT\r\nDELE 1\r\nQUIT\r\n"
            lines = send(self.pop.port, data).decode("latin-1").split("\r\n")
            self.assertEqual(lines[-1], "", lines)
            self.assertEqual([line[:3] for line in lines[:-1]], ["+OK"] * 6, lines)
            self.assertEqual(lines[3], "+OK %d %s" % (before, lines[3].split()[-1]), lines)
            self.assertEqual(self.pop_count(), before - 1)
        self.each_client(run)

    def pop_count(self):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=TIMEOUT)
        try:
            c.user("pat")
            c.pass_("pat-pw")
            return c.stat()[0]
        finally:
            c.quit()

    def test_imap4(self):
        def run(label, send):
            folder = "half-" + label
            data = ("a LOGIN amy amy-pw\r\nb CREATE %s\r\nc LOGOUT\r\n" % folder).encode()
            lines = send(self.imap.port, data).decode("latin-1").split("\r\n")
            self.assertTrue(lines[0].startswith("* OK"), lines)
            tagged = [line for line in lines if re.match(r"^[abc] ", line)]
            self.assertEqual(tagged, ["a OK LOGIN completed", "b OK CREATE completed", "c OK LOGOUT completed"],
                             lines)
            self.assertIn("* BYE", "\r\n".join(lines))
            c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=TIMEOUT)
            try:
                c.login("amy", "amy-pw")
                self.assertTrue(any(folder.encode() in f for f in c.list()[1]), c.list())
            finally:
                c.logout()
        self.each_client(run)

    def test_control_port(self):
        def run(label, send):
            alias = "ctl" + label
            line = "|".join([alias, HOST, "pw", "Half Closed", "%s/%s" % (HOST, alias)] + [""] * 11 + [alias, ""])
            data = ("%s\r\n%s\r\nPUTSTREAM USER ADD|%s\r\nQUIT\r\n" % (ADMIN, ADMIN_PW, line)).encode()
            said = send(self.control.port, data).decode("latin-1")
            # (A banner only where the script's lines came after the wait
            # for a client that speaks first.)
            said = said[said.index("Password: "):] if "Password: " in said else said
            self.assertRegex(said, r"^Password: Login OK\r\n>[1-9][0-9]*>127\.0\.0\.1 closing connection\r\n$")
            self.assertTrue(self.user_stored(alias), alias)
        self.each_client(run)

    def user_stored(self, alias):
        admin = ControlClient(self.control.port)
        try:
            admin.banner()
            self.assertEqual(admin.login(ADMIN, ADMIN_PW), "Login OK\r\n>")
            return admin.line("GETSTREAM USER %s|%s" % (alias, HOST)).startswith(alias + "|" + HOST + "|")
        finally:
            admin.close()

    def test_web_pages(self):
        def run(label, send):
            alias = "web" + label
            body = form_body({"action": "user_save", "usr_alias": alias, "usr_domain": HOST,
                              "usr_password1": "web-pw"})
            port = self.control.web_port
            data = ("POST /user.html HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n%sOrigin: http://127.0.0.1:%d\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                    % (port, auth_header(ADMIN, ADMIN_PW), port, len(body))).encode() + body
            said = send(port, data)
            head, _, page = said.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.0 200 "), head)
            length = re.search(rb"\r\nContent-Length: *(\d+)", head)
            self.assertIsNotNone(length, head)
            self.assertEqual(len(page), int(length.group(1)))
            self.assertTrue(self.user_stored(alias), alias)
        self.each_client(run)

    def test_password_port(self):
        def run(label, send):
            old, new = self.pam_password, "pam-pw-" + label
            data = ("USER pam@%s\r\nPASS %s\r\nNEWPASS %s\r\n" % (HOST, old, new)).encode()
            said = send(self.control.password_port, data).decode("latin-1")
            self.assertEqual(said, "200 TAVRIN Password service for Windows NT ready\r\n" + "200 OK\r\n" * 3)
            type(self).pam_password = new
            c = poplib.POP3("127.0.0.1", self.pop.port, timeout=TIMEOUT)
            try:
                c.user("pam")
                self.assertTrue(c.pass_(new).startswith(b"+OK"))
            finally:
                c.quit()
        self.each_client(run)

    def test_a_refused_login_is_answered_after_its_pause(self):
        # Each door and way of closing from an address of its own, under a
        # name of its own: its first refusal is held back a second, its
        # second two - long enough for the server to be watching whether
        # the client is still there.
        doors = (
            # name, port, what each connection sends, what is checked of all
            # it was answered
            ("POP3", self.pop.port,
             lambda name: [b"USER %s\r\nPASS guess-1\r\nUSER %s\r\nPASS guess-2\r\n" % (name, name)],
             lambda said: [line[:4] for line in said[0].split(b"\r\n")],
             [b"+OK "] * 2 + [b"-ERR", b"+OK ", b"-ERR", b""]),
            ("IMAP4", self.imap.port,
             lambda name: [b"a LOGIN %s guess-1\r\nb LOGIN %s guess-2\r\n" % (name, name)],
             lambda said: [line.split(b" ")[:2] for line in said[0].split(b"\r\n")[1:]],
             [[b"a", b"NO"], [b"b", b"NO"], [b""]]),
            # One try a connection: its NEWPASS ends it.
            ("password port", self.control.password_port,
             lambda name: [b"USER %s@%s\r\nPASS guess-%d\r\nNEWPASS new-pw\r\n" % (name, HOST.encode(), n)
                           for n in (1, 2)],
             lambda said: said,
             [b"200 TAVRIN Password service for Windows NT ready\r\n200 OK\r\n200 OK\r\n500 Invalid password\r\n"]
             * 2),
            ("control port", self.control.port,
             lambda name: [b"%s\r\nguess-1\r\n%s\r\nguess-2\r\n" % (name, name)],
             lambda said: [said[0][said[0].index(b"Password: "):]],
             [b"Password: Invalid user name\r\nUsername: Password: Invalid user name\r\nUsername: "]),
        )
        for d, (door_name, port, connections, seen, expected) in enumerate(doors):
            for k, (client_name, send) in enumerate(WAITING_CLIENTS):
                with self.subTest(door=door_name, client=client_name):
                    source = "127.0.%d.%d" % (40 + d, 1 + k)
                    name = b"nobody-%d-%d" % (d, k)
                    said = [send(port, data, source) for data in connections(name)]
                    self.assertEqual(seen(said), expected, said)


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class LongCopyTest(ImapTestCase):
    """An IMAP4 COPY that lasts: the folder it copies into has no name free
    until the clock moves (it stands still for tvrimap4), as a folder a
    flood filled has none, and the test moves the clock once the copy has
    waited a few seconds."""

    init_args = ("-imapuser", "cara=cara-pw")
    user = "cara@" + HOST
    password = "cara-pw"
    stopped_clock = True
    # Messages in the inbox, each copied once per run.
    MESSAGES = 5
    # How long each copy is kept waiting, in seconds: longer than a
    # command's work takes unless it waits, and than the server waits
    # before it watches whether the client is still there.
    LASTING = 4

    def setUp(self):
        self.imap.report_on_failure(self)

    def archive(self):
        c = self.login()
        typ, data = c.status("Archive", "(MESSAGES)")
        self.assertEqual(typ, "OK", data)
        return int(re.search(rb"MESSAGES (\d+)", data[0]).group(1))

    def test_a_long_copy_is_answered(self):
        c = self.login()
        self.assertEqual(c.create("Archive")[0], "OK")
        # A message gives the folder its record of names, which the test
        # then brings to the end of the names it may give ahead of the
        # clock.
        self.assertEqual(c.append("Archive", None, None, message("ann@far.test", self.user, "first"))[0], "OK")
        for n in range(self.MESSAGES):
            self.assertEqual(c.append("INBOX", None, None, message("ann@far.test", self.user, "copy %d" % n))[0],
                             "OK")
        folder = self.imap.path("mail", HOST, "cara", "Archive")
        self.assertTrue(holds_named(folder), os.listdir(self.imap.path("mail", HOST, "cara")))
        held = 1
        for k, (client_name, start) in enumerate(STARTED_CLIENTS):
            with self.subTest(client=client_name):
                leave_names(folder, self.clock.now, 0)
                tag = "copy%d" % k
                data = ("a LOGIN cara cara-pw\r\nb SELECT INBOX\r\n%s COPY 1:* Archive\r\n" % tag).encode()
                rest = start(self, self.imap.port, data)
                self.assertTrue(wait_until(lambda: "%s COPY 1:* Archive" % tag in self.imap.log("i")),
                                self.imap.log("i")[-3000:])
                # The copy waits for the clock meanwhile.
                time.sleep(self.LASTING)
                self.clock.advance(60)
                lines = rest().decode("latin-1").split("\r\n")
                self.assertEqual(lines[-1], "", lines)
                tagged = [line for line in lines if re.match(r"^(a|b|%s) " % tag, line)]
                self.assertEqual([line.split(" ")[:2] for line in tagged], [["a", "OK"], ["b", "OK"], [tag, "OK"]],
                                 lines)
                self.assertTrue(tagged[2].endswith(" COPY completed"), tagged)
                # Copied once: answered, the client has no reason to send it
                # again.
                held += self.MESSAGES
                self.assertEqual(self.archive(), held)


if __name__ == "__main__":
    unittest.main()
