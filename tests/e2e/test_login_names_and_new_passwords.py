"""A login name or a password holding a NUL is refused whole on every door
that takes one, never read up to the NUL: a login as "pat\\0evil@..." with
pat's password does not log in as pat, and a new password "chosen\\0cut"
is refused, so the user's password stays what it was (and "chosen" opens
nothing). One table over the doors, each with a raw socket where a client
library will not send a NUL: POP3 USER, PASS and NEWPASS, IMAP4 LOGIN (a
quoted string and a literal), the control port's login and its user
records, the web pages' login and user form, the password port."""

import base64
import poplib
import socket
import unittest

from installation import HOST, ControlServer, ImapServer, Pop3Server, Services
from web_client import form_body, request

ADMIN = "admin@" + HOST
ADMIN_PW = "e2e-admin-pw"
TIMEOUT = 60


class Lines:
    """A line-protocol client on a raw socket: what is sent goes as bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def read_until(self, *endings):
        while not any(self.buffer.endswith(e) for e in endings):
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        out, self.buffer = self.buffer, b""
        return out

    def line(self):
        return self.read_until(b"\r\n")

    def ask(self, data, *endings):
        self.sock.sendall(data)
        return self.read_until(*(endings or (b"\r\n",)))


class LoginNamesAndNewPasswordsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        cls.imap = services.add(ImapServer(home=cls.control.home))
        users = [("pat", "pat-pw", ()), ("amy", "amy-pw", ("-f", "I"))]
        users += [("np%d" % i, "old-pw-%d" % i, ()) for i in range(4)]
        for alias, pw, extra in users:
            code, out = cls.control.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", pw, "-b",
                                            "%s@%s" % (alias, HOST), *extra)
            assert code == 0, out
        services.start()

    def setUp(self):
        for service in (self.control, self.pop, self.imap):
            service.report_on_failure(self)

    def client(self, port):
        c = Lines(port)
        self.addCleanup(c.close)
        return c

    # ---- the doors: each says whether the login got in ----

    def pop3_login(self, name, password):
        c = self.client(self.pop.port)
        c.line()
        if not c.ask(b"USER " + name + b"\r\n").startswith(b"+OK"):
            return False
        return c.ask(b"PASS " + password + b"\r\n").startswith(b"+OK")

    def imap_atoms(self, name, password):
        c = self.client(self.imap.port)
        c.line()
        answer = c.ask(b"a LOGIN " + name + b" " + password + b"\r\n")
        while answer.startswith(b"*"):
            answer = c.line()
        return answer.startswith(b"a OK")

    def imap_quoted(self, name, password):
        c = self.client(self.imap.port)
        c.line()
        answer = c.ask(b'a LOGIN "' + name + b'" "' + password + b'"\r\n', b"\r\n")
        while answer.startswith(b"*"):
            answer = c.line()
        return answer.startswith(b"a OK")

    def imap_literal(self, name, password):
        c = self.client(self.imap.port)
        c.line()
        if not c.ask(b"a LOGIN {%d}\r\n" % len(name)).startswith(b"+"):
            return False
        answer = c.ask(name + b" {%d}\r\n" % len(password))
        if not answer.startswith(b"+"):
            return answer.startswith(b"a OK")
        answer = c.ask(password + b"\r\n")
        while answer.startswith(b"*"):
            answer = c.line()
        return answer.startswith(b"a OK")

    def control_login(self, name, password):
        c = self.client(self.control.port)
        c.read_until(b"Username: ")
        if c.ask(name + b"\r\n", b"Password: ", b"Username: ") != b"Password: ":
            return False
        return c.ask(password + b"\r\n", b">", b"Username: ", b"Password: ").endswith(b"OK\r\n>")

    def web_login(self, name, password):
        token = base64.b64encode(name + b":" + password).decode()
        status, _, _ = request(self.control.web_port, "GET", "/default.html",
                               headers="Authorization: Basic %s\r\n" % token)
        return status == 200

    def password_port_login(self, name, password):
        c = self.client(self.control.password_port)
        c.line()
        c.ask(b"USER " + name + b"\r\n")
        c.ask(b"PASS " + password + b"\r\n")
        return c.ask(b"NEWPASS pat-pw\r\n").startswith(b"200 OK")

    def test_a_name_or_password_cut_at_a_nul_logs_in_nowhere(self):
        doors = [
            ("POP3", self.pop3_login, b"pat@" + HOST.encode(), b"pat-pw"),
            ("IMAP4 atoms", self.imap_atoms, b"amy@" + HOST.encode(), b"amy-pw"),
            ("IMAP4 quoted", self.imap_quoted, b"amy@" + HOST.encode(), b"amy-pw"),
            ("IMAP4 literal", self.imap_literal, b"amy@" + HOST.encode(), b"amy-pw"),
            ("control port", self.control_login, ADMIN.encode(), ADMIN_PW.encode()),
            ("web pages", self.web_login, ADMIN.encode(), ADMIN_PW.encode()),
            ("password port", self.password_port_login, b"pat@" + HOST.encode(), b"pat-pw"),
        ]
        for door, login, name, password in doors:
            with self.subTest(door=door):
                # The door works: the name and password themselves get in.
                self.assertTrue(login(name, password), "%s refuses the right login" % door)
                for cut_name, cut_password in ((name + b"\0evil@other.test", password),
                                               (name, password + b"\0guess"),
                                               (name + b"\x01", password)):
                    self.assertFalse(login(cut_name, cut_password), (door, cut_name, cut_password))

    # ---- new passwords: each door sets "chosen\0cut" for its user ----

    def pop3_newpass(self, alias, old, new):
        c = self.client(self.pop.port)
        c.line()
        c.ask(b"USER %s\r\n" % alias.encode())
        self.assertTrue(c.ask(b"PASS %s\r\n" % old.encode()).startswith(b"+OK"))
        return c.ask(b"NEWPASS " + new + b"\r\n")

    def password_port_newpass(self, alias, old, new):
        c = self.client(self.control.password_port)
        c.line()
        c.ask(b"USER %s@%s\r\n" % (alias.encode(), HOST.encode()))
        c.ask(b"PASS %s\r\n" % old.encode())
        return c.ask(b"NEWPASS " + new + b"\r\n")

    def admin(self):
        c = self.client(self.control.port)
        c.read_until(b"Username: ")
        c.ask(ADMIN.encode() + b"\r\n", b"Password: ")
        self.assertTrue(c.ask(ADMIN_PW.encode() + b"\r\n", b">").endswith(b"OK\r\n>"))
        return c

    def control_record(self, alias, old, new):
        # A new user's record (an edit's Id comes after the password in the
        # line, and would be lost with the rest of it).
        line = [alias + "x", HOST, "", "", "%s/%sx" % (HOST, alias)] + [""] * 11 + [alias + "x", ""]
        line = [f.encode() for f in line]
        line[2] = new
        return self.admin().ask(b"PUTSTREAM USER ADD|" + b"|".join(line) + b"\r\n", b">")

    def web_form(self, alias, old, new):
        line = self.admin().ask(b"GETSTREAM USER %s|%s\r\n" % (alias.encode(), HOST.encode()))
        fields = line.decode("latin-1").rstrip("\r\n").split("|")
        self.assertEqual(fields[2], old, line)
        body = form_body({"action": "user_save", "usr_id": fields[15], "usr_alias": alias, "usr_domain": HOST,
                          "usr_mailbox": fields[4], "usr_accountname": fields[16]}) + b"&usr_password1=" + \
            new.replace(b"\0", b"%00")
        port = self.control.web_port
        status, _, page = request(port, "POST", "/user.html", ADMIN, ADMIN_PW, body=body,
                                  headers="Origin: http://127.0.0.1:%d\r\n" % port)
        return b"%d " % status + page

    def pop3_password_is(self, alias, password):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=TIMEOUT)
        try:
            c.user(alias)
            try:
                return c.pass_(password).startswith(b"+OK")
            except poplib.error_proto:
                return False
        finally:
            c.close()

    def test_a_new_password_holding_a_nul_is_refused_and_the_old_one_kept(self):
        doors = [
            ("POP3 NEWPASS", self.pop3_newpass, (b"-ERR invalid Password\r\n",)),
            ("password port", self.password_port_newpass, (b"500 Invalid new password\r\n",)),
            ("control port record", self.control_record, (b"ERR a field holds a NUL\r\n>",)),
            ("web user form", self.web_form, None),
        ]
        for i, (door, change, answers) in enumerate(doors):
            with self.subTest(door=door):
                alias, old = "np%d" % i, "old-pw-%d" % i
                said = change(alias, old, b"chosen\0cut")
                if answers is not None:
                    self.assertIn(said, answers)
                else:
                    self.assertTrue(said.startswith(b"400 ") and b"holds a NUL" in said, said[:300])
                if change != self.control_record:
                    self.assertTrue(self.pop3_password_is(alias, old), "%s changed the password" % door)
                self.assertFalse(self.pop3_password_is(alias, "chosen"), "%s stored it cut" % door)
                self.assertFalse(self.pop3_password_is(alias + "x", "chosen"), "%s stored it cut" % door)


if __name__ == "__main__":
    unittest.main()
