"""A login name or a password holding a NUL is refused whole on every door
that takes one, never read up to the NUL: a login as "pat\\0evil@..." with
pat's password does not log in as pat, and a new password "chosen\\0cut"
is refused, so the user's password stays what it was (and "chosen" opens
nothing). One table over the doors, each with a raw socket where a client
library will not send a NUL: POP3 USER, PASS and NEWPASS, IMAP4 LOGIN (a
quoted string and a literal), the control port's login and its user
records, the web pages' login and user form, the password port.

A login name is the text given, never an address read out of it: "<pat@...>",
"x:pat@...", "pat(x)@..." or "Pat <pat@...>" is no name of pat's on any door,
with his password or without, and the guesses at a user's password on every
door, each from an address of its own and each with another name the user
logs in with, meet the user's one count."""

import base64
import poplib
import re
import socket
import unittest

from installation import HOST, ControlServer, ImapServer, Pop3Server, Services
from web_client import form_body, request

ADMIN = "admin@" + HOST
ADMIN_PW = "e2e-admin-pw"
TIMEOUT = 60
# "... wrong password (failure 3 for kim@mail.test; the next check in 4 s)"
COUNTED = re.compile(r"wrong password \(failure (\d+) for (\S+); the next check in (\d+) s\)")


class Lines:
    """A line-protocol client on a raw socket: what is sent goes as bytes."""

    def __init__(self, port, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                             source_address=(source, 0) if source else None)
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
        users = [("pat", "pat-pw", ()), ("amy", "amy-pw", ("-f", "I")), ("kim", "kim-pw", ())]
        users += [("np%d" % i, "old-pw-%d" % i, ()) for i in range(4)]
        for alias, pw, extra in users:
            code, out = cls.control.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", pw, "-b",
                                            "%s@%s" % (alias, HOST), *extra)
            assert code == 0, out
        services.start()

    def setUp(self):
        for service in (self.control, self.pop, self.imap):
            service.report_on_failure(self)

    def client(self, port, source=None):
        c = Lines(port, source)
        self.addCleanup(c.close)
        return c

    # ---- the doors: each says whether the login got in (from the address
    # `source`, when given) ----

    def pop3_login(self, name, password, source=None):
        c = self.client(self.pop.port, source)
        c.line()
        if not c.ask(b"USER " + name + b"\r\n").startswith(b"+OK"):
            return False
        return c.ask(b"PASS " + password + b"\r\n").startswith(b"+OK")

    def imap_atoms(self, name, password, source=None):
        c = self.client(self.imap.port, source)
        c.line()
        answer = c.ask(b"a LOGIN " + name + b" " + password + b"\r\n")
        while answer.startswith(b"*"):
            answer = c.line()
        return answer.startswith(b"a OK")

    def imap_quoted(self, name, password, source=None):
        c = self.client(self.imap.port, source)
        c.line()
        answer = c.ask(b'a LOGIN "' + name + b'" "' + password + b'"\r\n', b"\r\n")
        while answer.startswith(b"*"):
            answer = c.line()
        return answer.startswith(b"a OK")

    def imap_literal(self, name, password, source=None):
        c = self.client(self.imap.port, source)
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

    def control_login(self, name, password, source=None):
        c = self.client(self.control.port, source)
        c.read_until(b"Username: ")
        if c.ask(name + b"\r\n", b"Password: ", b"Username: ") != b"Password: ":
            return False
        return c.ask(password + b"\r\n", b">", b"Username: ", b"Password: ").endswith(b"OK\r\n>")

    def web_login(self, name, password, source=None):
        token = base64.b64encode(name + b":" + password).decode()
        status, _, _ = request(self.control.web_port, "GET", "/default.html",
                               headers="Authorization: Basic %s\r\n" % token, source=source)
        return status == 200

    def password_port_login(self, name, password, source=None):
        c = self.client(self.control.password_port, source)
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

    def test_an_address_inside_other_text_is_no_login_name_on_any_door(self):
        doors = [
            ("POP3", self.pop3_login, "pat", b"pat-pw"),
            ("IMAP4", self.imap_quoted, "amy", b"amy-pw"),
            ("control port", self.control_login, "admin", ADMIN_PW.encode()),
            ("web pages", self.web_login, "admin", ADMIN_PW.encode()),
            ("password port", self.password_port_login, "pat", b"pat-pw"),
        ]
        forms = ["<%(a)s@%(d)s>", "x:%(a)s@%(d)s", "%(a)s(x)@%(d)s", "%(a)s@%(d)s.", "Name <%(a)s@%(d)s>"]
        source = 0
        for door, login, alias, password in doors:
            for form in forms:
                name = form % {"a": alias, "d": HOST}
                if (door == "web pages" and ":" in name) or (door == "POP3" and " " in name):
                    continue  # no client of the door can send it as a name
                with self.subTest(door=door, name=name):
                    # Each from an address of its own: no pause of the
                    # address answers for the name.
                    source += 1
                    self.assertFalse(login(name.encode(), password, "127.0.9.%d" % source))
        # The doors themselves let the users in.
        for door, login, alias, password in doors:
            source += 1
            self.assertTrue(login(("%s@%s" % (alias, HOST)).encode(), password, "127.0.9.%d" % source), door)

    def counted(self, user):
        """The failure counts the services' logs say were counted for
        `user`, whatever name each guess gave, in the order logged."""
        found = []
        for log in (self.pop.log("p"), self.imap.log("i"), self.control.log("c")):
            found += [int(m.group(1)) for m in COUNTED.finditer(log) if m.group(2) == user]
        return sorted(found)

    def test_guesses_through_every_door_and_every_name_of_a_user_meet_his_one_count(self):
        # Each guess from an address of its own and with another name kim
        # logs in with (the login name, the address in any letter case, the
        # bare alias); each answer waited for, so each guess is checked after
        # the pause of the one before - and counted next.
        guesses = [
            (self.pop3_login, "kim"),
            (self.imap_quoted, "KIM@" + HOST.upper()),
            (self.control_login, "Kim@" + HOST),
            (self.web_login, "kIM"),
            (self.password_port_login, "kim@" + HOST),
        ]
        for i, (login, name) in enumerate(guesses):
            self.assertFalse(login(name.encode(), b"guess-%d" % i, "127.0.10.%d" % (i + 1)), name)
            self.assertEqual(self.counted("kim@" + HOST), list(range(1, i + 2)), name)
        # kim's own password, written inside other text, opens nothing and
        # counts nothing for kim.
        for i, name in enumerate(("<kim@%s>" % HOST, "x:kim@" + HOST)):
            self.assertFalse(self.control_login(name.encode(), b"kim-pw", "127.0.10.%d" % (i + 20)), name)
        self.assertEqual(self.counted("kim@" + HOST), [1, 2, 3, 4, 5])
        # Once his pause is over, he gets in.
        self.assertTrue(self.pop3_login(b"kim", b"kim-pw", "127.0.10.30"))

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
