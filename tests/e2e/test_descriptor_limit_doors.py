"""Every door of the suite at its service's limit of open descriptors (as
test_imap_descriptor_limit.py does for IMAP4): what a client that is served
already asks then, and cannot be given, is a failure of the moment in its
protocol's words - POP3 "-ERR [SYS/TEMP]", SMTP 451 (never a 5xx, which
would send the message back for good), the control protocol "ERR", the web
pages 503 with Retry-After, the password port a "try again later" - never
an answer the client would take as the truth (no such message, no members,
no record, no page), and a login the service could not check counts nothing
against the client. A new client is told to come back in the same words,
never closed without a word."""

import base64
import http.client
import poplib
import smtplib
import socket
import struct
import unittest

from control_client import ControlClient, logged_in
from descriptor_limit import DescriptorLimit, LineClient
from installation import HOST, ControlServer, Pop3Server, SmtpServer, set_values
from list_records import add_list
from waiting import LIMIT, wait_until
from web_client import post, read_reply

# Descriptors the tests let a service open beyond those it holds when the
# limit is set.
ROOM = 24
SHORT = "the server is short of resources, try again later"


def unlimited_connections(service):
    """Every client comes from one address: the cap per address is not what
    these tests are about."""
    set_values(service, "control", {"MaxClientConnections": 100000})


class Pop3AtTheLimitTest(unittest.TestCase):
    def setUp(self):
        self.pop = Pop3Server(["-user", "joe=joepw"])
        self.addCleanup(self.pop.cleanup)
        unlimited_connections(self.pop)
        self.pop.put_mailbox("joe", [b"From: a@else.test\r\nSubject: one\r\n\r\nfirst\r\n",
                                     b"From: a@else.test\r\nSubject: two\r\n\r\nsecond\r\n"])
        self.pop.start()
        self.pop.report_on_failure(self)

    def client(self):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=LIMIT)
        self.addCleanup(c.close)
        return c

    def test_what_cannot_be_done_now_is_a_temporary_failure(self):
        served = self.client()
        served.user("joe@" + HOST)
        served.pass_("joepw")
        self.assertEqual(served.stat()[0], 2)
        # Their logins come when the service can open nothing: a guess the
        # service cannot check, and the right password, whose mailbox cannot
        # be listed (no empty mailbox).
        waiting = self.client()
        waiting.user("joe")
        right = self.client()
        right.user("joe@" + HOST)
        limit = DescriptorLimit(self, self.pop, ROOM)
        self.assertEqual(limit.fill(self.pop.port, lambda first: first.startswith(b"+OK")),
                         b"-ERR [SYS/TEMP] Service not available; try again later\r\n")

        for word, ask in (("RETR", lambda: served.retr(1)), ("TOP", lambda: served.top(2, 0)),
                          ("NEWPASS", lambda: served._shortcmd("NEWPASS brand-new-pw"))):
            with self.subTest(word):
                with self.assertRaises(poplib.error_proto) as refused:
                    ask()
                self.assertEqual(refused.exception.args[0],
                                 ("-ERR [SYS/TEMP] %s failure; %s" % (word, SHORT)).encode())
        with self.assertRaises(poplib.error_proto) as refused:
            waiting.pass_("guess")
        self.assertTrue(refused.exception.args[0].startswith(b"-ERR [SYS/TEMP] "), refused.exception.args[0])
        with self.assertRaises(poplib.error_proto) as refused:
            right.pass_("joepw")
        self.assertEqual(refused.exception.args[0], ("-ERR [SYS/TEMP] PASS failure; %s" % SHORT).encode())
        self.assertFalse("failure 1 for" in self.pop.log("p"), "a failed login was counted")

        # Room again: everything is there as it was.
        limit.release()
        self.assertEqual(served.retr(1)[1][-1], b"first")
        again = self.client()
        again.user("joe")
        again.pass_("joepw")
        self.assertEqual(again.stat()[0], 2)


class SmtpAtTheLimitTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer(["-user", "joe=joepw"])
        self.addCleanup(self.smtp.cleanup)
        unlimited_connections(self.smtp)
        add_list(self.smtp, "team", ["ann@else.test", "joe@" + HOST], "", None)
        self.smtp.start()
        self.smtp.report_on_failure(self)

    def test_nothing_is_refused_for_good_for_want_of_descriptors(self):
        asking, sending = (smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=LIMIT) for _ in range(2))
        for c in (asking, sending):
            self.addCleanup(c.close)
            c.helo("client.else.test")
        self.assertEqual(sending.mail("ann@else.test")[0], 250)
        self.assertEqual(sending.rcpt("joe@" + HOST)[0], 250)
        limit = DescriptorLimit(self, self.smtp, ROOM)
        self.assertEqual(limit.fill(self.smtp.port, lambda first: first.startswith(b"220")),
                         b"421 %s Service not available; try again later\r\n" % HOST.encode())

        # A list whose member file cannot be opened is no list without
        # members, and a message that cannot be stored no bad message.
        for ask in (lambda: asking.expn("team@" + HOST), lambda: sending.data(b"Subject: kept\r\n\r\nthe text\r\n")):
            code, text = ask()
            self.assertEqual(code, 451, text)

        limit.release()
        code, text = asking.expn("team@" + HOST)
        self.assertEqual(code, 250, text)
        self.assertEqual(asking.sendmail("ann@else.test", ["joe@" + HOST], b"Subject: later\r\n\r\nthe text\r\n"),
                         {})


class ControlAtTheLimitTest(unittest.TestCase):
    def setUp(self):
        self.ctrl = ControlServer(["-user", "joe=joepw"])
        self.addCleanup(self.ctrl.cleanup)
        unlimited_connections(self.ctrl)
        with open(self.ctrl.path("html", "probe.html"), "w") as f:
            f.write("the page\r\n")
        self.ctrl.start()
        self.ctrl.report_on_failure(self)

    def test_the_control_protocol_the_pages_and_the_password_port_say_come_back(self):
        admin = ControlClient(self.ctrl.port)
        self.addCleanup(admin.close)
        admin.banner()
        self.assertEqual(admin.login("admin@" + HOST, "e2e-admin-pw"), "Login OK\r\n>")
        # A browser's connection to the web pages, its request still to come.
        browser = socket.create_connection(("127.0.0.1", self.ctrl.web_port), timeout=LIMIT)
        self.addCleanup(browser.close)
        password = LineClient(self.ctrl.password_port)
        self.addCleanup(password.close)
        self.assertTrue(password.line().startswith(b"200 "))
        self.assertEqual(password.ask(b"USER joe@" + HOST.encode()), b"200 OK\r\n")
        self.assertEqual(password.ask(b"PASS joepw"), b"200 OK\r\n")

        limit = DescriptorLimit(self, self.ctrl, ROOM)

        def fill(each=None):
            # Clients that speak first (no wait for the banner), each told
            # its name is no user's, until the port can take no more: the
            # first line of the client it could not take.
            return limit.fill(self.ctrl.port, lambda first: first.startswith(b"Invalid user name"),
                              hello=b"x" * 200 + b"\r\n", each=each)

        # The password session, idle meanwhile, is kept from timing out. A
        # client none of the three ports can take is told to come back.
        self.assertEqual(fill(each=lambda: password.ask(b"NOOP")), ("ERR %s\r\n" % SHORT).encode())
        for port, told in ((self.ctrl.web_port, b"HTTP/1.0 503 Service Unavailable\r\n"),
                           (self.ctrl.password_port, ("500 %s%s\r\n" % (SHORT[0].upper(), SHORT[1:])).encode())):
            turned_away = LineClient(port)
            self.addCleanup(turned_away.close)
            self.assertEqual(turned_away.line(), told)
        # Each answer below ends its connection, which gives its descriptor
        # back: once the connection is seen closed, the room is taken again
        # before the next.
        self.assertEqual(password.ask(b"NEWPASS joe-new-pw"), ("500 %s%s\r\n" % (SHORT[0].upper(), SHORT[1:])).encode())
        self.assertEqual(password.line(), b"")
        fill()
        credentials = base64.b64encode(b"admin@" + HOST.encode() + b":e2e-admin-pw").decode()
        browser.sendall(b"GET /probe.html HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % credentials.encode())
        _, head, _ = read_reply(browser)
        self.assertTrue(head.startswith("HTTP/1.0 503 Service Unavailable\r\n"), head)
        self.assertIn("Retry-After: 30", head.split("\r\n"))
        self.assertEqual(browser.recv(1), b"")
        fill()
        # A reading that could not open the domains is no empty answer.
        self.assertEqual(admin.command("GETSTREAM DOMAIN #0"), "ERR %s\r\n>" % SHORT)

        limit.release()
        # The password was not changed, and can be now.
        again = LineClient(self.ctrl.password_port)
        self.addCleanup(again.close)
        again.line()
        for line in (b"USER joe@" + HOST.encode(), b"PASS joepw", b"NEWPASS joe-new-pw"):
            self.assertEqual(again.ask(line), b"200 OK\r\n", line)
        web = http.client.HTTPConnection("127.0.0.1", self.ctrl.web_port, timeout=LIMIT)
        self.addCleanup(web.close)
        web.request("GET", "/probe.html", headers={"Authorization": "Basic " + credentials})
        answer = web.getresponse()
        self.assertEqual((answer.status, answer.read()), (200, b"the page\r\n\r\n"))


# The record Id sequence stands far ahead of the clock: every Id given from
# it follows the last one given, so that an Id a process gave without it
# would be the one the next process gives.
SEQUENCE_AHEAD = 1500000000

# The web pages' forms that add a record of HOST: kind (as tvruser names
# it), page, fields for a name.
WEB_FORMS = (
    ("USER", "/user.html", lambda name: {"action": "user_save", "usr_alias": name, "usr_domain": HOST,
                                         "usr_password1": "pw-" + name, "usr_type": "usr_pop3"}),
    ("LIST", "/list.html", lambda name: {"action": "list_save", "lst_alias": name, "lst_domain": HOST}),
    ("AUTO", "/auto.html", lambda name: {"action": "auto_save", "ats_name": name, "ats_domain": HOST,
                                         "ats_restext": "away"}),
)


class SavesAtTheLimitTest(unittest.TestCase):
    """A record the control port or the web pages report stored at the
    limit is stored and found, under an Id no other process gives again;
    one they cannot store is refused in so many words and leaves nothing
    behind - no record that no lookup finds and that a rebuilt index brings
    back beside the one stored when it is sent again. A form the web pages
    carried out is answered as done, never with a "come back" that would
    have it sent again."""

    def setUp(self):
        self.ctrl = ControlServer(())
        self.addCleanup(self.ctrl.cleanup)
        with open(self.ctrl.path("config", "tvrid.seq"), "wb") as f:
            f.write(struct.pack("<i", SEQUENCE_AHEAD))
        self.ctrl.start()
        self.ctrl.report_on_failure(self)

    def session(self):
        return logged_in(self, self.ctrl.port, "admin@" + HOST, "e2e-admin-pw")

    def listed(self, kind, name):
        """How many records of `kind` tvruser lists as `name` in the domain."""
        code, out = self.ctrl.tvruser(kind, "SHOW", "ALL", "-d", HOST)
        self.assertEqual(code, 0, out)
        return sum(1 for line in out.splitlines() if line.split(", ")[0] == name)

    def control_save(self, session, alias):
        """PUTSTREAM USER ADD of alias@HOST: whether it was stored (an Id
        answered), and the answer."""
        answer = session.command("PUTSTREAM USER ADD|%s|%s|pw-%s|%s|%s/%s" % (alias, HOST, alias, alias, HOST, alias))
        if answer.startswith("ERR "):
            self.assertEqual(answer, "ERR %s\r\n>" % SHORT)
            return False, answer
        self.assertRegex(answer, r"^[1-9][0-9]*>$")
        return True, answer

    def web_save(self, page, fields, name):
        """A page's form adding `name`: whether the answer says it was
        carried out (its page, or a page saying so when only its page could
        not be shown), and the answer. A "come back" says that nothing was
        changed."""
        try:
            status, _, body = post(self.ctrl.web_port, page, fields(name), "admin@" + HOST, "e2e-admin-pw")
        except (ConnectionError, socket.timeout) as e:
            return False, repr(e)
        if status == 503:
            self.assertIn(b"Nothing was changed; try again later.", body)
            return False, body[:300]
        self.assertEqual(status, 200, body[:300])
        return True, body[:300]

    def user_id(self, session, alias):
        line = session.line("GETSTREAM USER %s|%s" % (alias, HOST)).split("|")
        self.assertEqual(line[0], alias)
        return int(line[15])

    def test_a_save_is_stored_whole_or_refused_with_nothing_left(self):
        admin = self.session()
        self.assertTrue(self.control_save(admin, "first")[0])
        limit = DescriptorLimit(self, self.ctrl, 0)
        doors = [("control", "USER", lambda name: self.control_save(admin, name))]
        doors += [("web" + kind.lower(), kind, lambda name, page=page, fields=fields: self.web_save(page, fields, name))
                  for kind, page, fields in WEB_FORMS]
        answers = {}
        for door, kind, save in doors:
            # No descriptor to spare, then one more at each try until a save
            # goes through: on the way each number of free descriptors a
            # save needs is met.
            for room in range(ROOM):
                limit.set_room(room)
                name = "%s%d" % (door, room)
                answers[name] = (kind,) + save(name)
                if answers[name][1]:
                    break
            self.assertTrue(answers[name][1], "no %s save went through with %d descriptors to spare" % (door, ROOM))
            self.assertFalse(answers["%s0" % door][1], "a %s save went through with none to spare" % door)
            # Another process gives the next Id.
            code, said = self.ctrl.tvruser("USER", "ADD", "-a", "after" + door, "-d", HOST, "-p", "pw")
            self.assertEqual(code, 0, said)
        limit.set_room(ROOM)

        asking = self.session()
        for name, (kind, stored, answer) in answers.items():
            with self.subTest(name=name, answer=answer):
                self.assertEqual(self.listed(kind, name), 1 if stored else 0)
                if kind == "USER":
                    line = asking.line("GETSTREAM USER %s|%s" % (name, HOST)).split("|")
                    self.assertEqual(line[0], name if stored else "")
        # No two users have one Id, whichever process gave it.
        users = ["first"] + ["after" + door for door, _, _ in doors]
        users += [name for name, (kind, stored, _) in answers.items() if kind == "USER" and stored]
        ids = {name: self.user_id(asking, name) for name in users}
        self.assertEqual(len(set(ids.values())), len(ids), ids)
        self.assertTrue(all(i > SEQUENCE_AHEAD for i in ids.values()), ids)
        # The index rebuilt from the data file shows what it held.
        self.ctrl.run_tool("tvreorg", "U", "-r")
        for name, (kind, stored, answer) in answers.items():
            if kind != "USER":
                continue
            with self.subTest(name=name, answer=answer):
                self.assertEqual(self.listed(kind, name), 1 if stored else 0)
                if not stored:
                    self.assertTrue(self.control_save(asking, name)[0])
                    self.assertEqual(self.listed(kind, name), 1)

if __name__ == "__main__":
    unittest.main()
