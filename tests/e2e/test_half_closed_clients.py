"""A client that writes all its lines and then shuts its sending side - a
script piping its commands into `nc -N` or `nc -q`, a monitoring check, a
program that calls shutdown(SHUT_WR) - reads every answer on every port of
the suite (SMTP, POP3, IMAP4, the control port, the web pages, the
password port), and what its commands asked for is done: the message is
delivered, the message deleted, the folder made, the record stored, the
password changed. The end of a client's input is no hang-up."""

import imaplib
import os
import poplib
import re
import socket
import subprocess
import unittest

from installation import (HOST, ControlServer, ImapServer, Pop3Server, Services, SmtpServer, message,
                          set_values)
from control_client import ControlClient
from waiting import wait_until
from web_client import auth_header, form_body, read_to_end

ADMIN = "admin@" + HOST
ADMIN_PW = "e2e-admin-pw"
TIMEOUT = 120


def through_nc(port, data, *options):
    """What `nc` prints of the server's answers to `data`, piped in."""
    r = subprocess.run(["nc", *options, "127.0.0.1", str(port)], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return r.stdout


def through_socket(port, data):
    """The server's answers to `data` sent before shutdown(SHUT_WR), read
    until the server closes; a reset is an error (it may have cut them)."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        return read_to_end(s)


CLIENTS = (
    ("nc -N", lambda port, data: through_nc(port, data, "-N")),
    ("nc -q 3", lambda port, data: through_nc(port, data, "-q", "3")),
    ("shutdown(SHUT_WR)", through_socket),
)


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


if __name__ == "__main__":
    unittest.main()
