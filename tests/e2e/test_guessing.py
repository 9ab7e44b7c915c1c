"""Password guessing as an attacker tries it, against the real tvrpop3,
tvrimap4 and tvrctrl of one home: from addresses of its own on loopback
(127.0.0.0/8 is all this machine's, so one host has millions), with every
spelling of a name, over every port that takes passwords, across a restart
of a service, and with an account of its own to log in with between
guesses - in this domain or as the same alias of another. Every counted
failure is logged with the count the home's guard holds for the user and
the pause it brought, so the test reads the guard's state instead of timing
the pauses; a client that waits for its answer is past the pause when it
gets it. The owner of a name, from a machine he logged in from, and many
correct logins at once, are never refused meanwhile; a user's right password
on a port that does not serve him is refused as a wrong one, and counts
nothing."""

import imaplib
import os
import poplib
import re
import select
import socket
import subprocess
import threading
import unittest

from browser import Browser
from control_client import ControlClient
from installation import BIN, HOST, ControlServer, ImapServer, Pop3Server, Services, set_values
from waiting import wait_until
import web_client

OTHER = "other.test"
WRONG = "Login failed"
# "... failed; wrong password (failure 3 for boss@mail.test; the next check in 4 s)"
COUNTED = re.compile(r"wrong password \(failure (\d+) for (\S+); the next check in (\d+) s\)")


class FromSource:
    """A client of the standard library, connected from a source address of
    the test's choice."""

    def __init__(self, port, source):
        self.source = source
        super().__init__("127.0.0.1", port, timeout=120)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=(self.source, 0))


class Pop3From(FromSource, poplib.POP3):
    pass


class Imap4From(FromSource, imaplib.IMAP4):
    pass


class GuessingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        # Room for the connections of one address the tests open at once.
        set_values(cls.control, "control", {"MaxClientConnections": 300})
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        cls.imap = services.add(ImapServer(home=cls.control.home))
        code, out = cls.pop.tvruser("DOMAIN", "ADD", "-n", OTHER)
        assert code == 0, out
        for user, domain in (("boss", HOST), ("ceo", HOST), ("cfo", HOST), ("cto", HOST), ("mallory", HOST),
                             ("dave", HOST), ("eve", HOST), ("dave", OTHER), ("eve", OTHER), ("frank", OTHER),
                             ("clerk", HOST), ("nina", HOST)):
            # Made as tvrinit makes users: the login name is the address.
            code, out = cls.pop.tvruser("USER", "ADD", "-a", user, "-d", domain, "-p", "%s-%s-pw" % (user, domain),
                                        "-b", "%s@%s" % (user, domain), "-f", "I")
            assert code == 0, out
        # A user who reads his mail over POP3 only.
        code, out = cls.pop.tvruser("USER", "ADD", "-a", "pat", "-d", HOST, "-p", "pat-%s-pw" % HOST,
                                    "-b", "pat@" + HOST)
        assert code == 0, out
        services.start()

    @staticmethod
    def pw(user, domain=HOST):
        return "%s-%s-pw" % (user, domain)

    def pop3(self, source, user, password):
        """One POP3 login on a connection of its own: the server's answer
        ("+OK" or the -ERR text), read when the server gives it."""
        c = Pop3From(self.pop.port, source)
        try:
            c.user(user)
            try:
                return c.pass_(password).decode()
            except poplib.error_proto as e:
                return e.args[0].decode()
        finally:
            c.close()

    def imap4(self, source, user, password):
        """One IMAP4 login: "OK" or the refusal's text."""
        c = Imap4From(self.imap.port, source)
        try:
            try:
                return c.login(user, password)[0]
            except imaplib.IMAP4.error as e:
                return str(e)
        finally:
            try:
                c.shutdown()
            except OSError:
                pass

    def password_port(self, source, user, old):
        """One exchange on the password port that keeps the password."""
        c = ControlClient(self.control.password_port, source=source)
        try:
            self.assertTrue(c.read_until("\r\n").startswith("200 "))
            for line in ("USER " + user, "PASS " + old):
                c.send(line + "\r\n")
                self.assertEqual(c.read_until("\r\n"), "200 OK\r\n", line)
            c.send("NEWPASS %s\r\n" % old)
            return c.read_until("\r\n")
        finally:
            c.close()

    def control_port(self, source, user, password):
        """One login on the control protocol: what the server answered the
        password with."""
        c = ControlClient(self.control.port, source=source)
        try:
            c.banner()
            return c.login(user, password)
        finally:
            c.close()

    def counts(self, user, domain=HOST):
        """Each failure the services' logs say was counted for the user
        (whatever name the client gave): (the user's failure count, the pause
        in seconds it brought), in the order of the counts."""
        found = []
        for log in (self.pop.log("p"), self.imap.log("i"), self.control.log("c")):
            for m in COUNTED.finditer(log):
                if m.group(2) == "%s@%s" % (user, domain):
                    found.append((int(m.group(1)), int(m.group(3))))
        return sorted(found)

    def test_every_spelling_of_a_name_and_every_port_meet_one_count(self):
        # A guesser with fifty addresses and a spelling for each: every
        # guess is checked after the one before, as the same user's.
        spellings = ["boss@" + HOST, "Boss@" + HOST, "BOSS@" + HOST.upper()]
        for i, name in enumerate(spellings):
            self.assertIn(WRONG, self.pop3("127.0.4.%d" % (i + 1), name, "guess-%d" % i))
        # The same count goes on over IMAP4 and the password port.
        self.assertIn("LOGIN failure", self.imap4("127.0.4.10", "boss", "guess-imap"))
        self.assertEqual(self.password_port("127.0.4.11", "boss@" + HOST, "guess-pw"), "500 Invalid password\r\n")
        self.assertEqual(self.counts("boss"), [(1, 1), (2, 2), (3, 4), (4, 8), (5, 16)])

        # And across a restart of a service.
        self.pop.stop()
        self.pop.start()
        self.assertIn(WRONG, self.pop3("127.0.4.12", "boss@" + HOST, "after-restart"))
        self.assertEqual(self.counts("boss")[-1], (6, 16))

    def test_an_attacker_who_logs_in_as_himself_between_guesses_keeps_his_pause(self):
        # As mallory of this domain, and as dave of his own: neither login
        # forgives his guesses at dave of this domain.
        for own, password in (("mallory@" + HOST, self.pw("mallory")), ("dave@" + OTHER, self.pw("dave", OTHER))):
            self.assertTrue(self.pop3("127.0.5.1", own, password).startswith("+OK"))
        for i in range(3):
            self.assertIn(WRONG, self.pop3("127.0.5.1", "dave@" + HOST, "guess-%d" % i))
            for own, password in (("mallory@" + HOST, self.pw("mallory")),
                                  ("dave@" + OTHER, self.pw("dave", OTHER))):
                self.assertTrue(self.pop3("127.0.5.1", own, password).startswith("+OK"), own)
        self.assertEqual(self.counts("dave"), [(1, 1), (2, 2), (3, 4)])

    def test_many_correct_logins_at_once_from_one_address_all_get_in(self):
        # A web mail front end or a NAT: forty POP3 logins of one user and
        # twenty IMAP4 logins, sent together from one address.
        ready = threading.Barrier(60)
        answers = []

        def pop():
            c = Pop3From(self.pop.port, "127.0.6.1")
            try:
                c.user("cfo@" + HOST)
                ready.wait()
                try:
                    answers.append(c.pass_(self.pw("cfo")).decode())
                except poplib.error_proto as e:
                    answers.append(e.args[0].decode())
            finally:
                c.close()

        def imap():
            c = Imap4From(self.imap.port, "127.0.6.1")
            try:
                ready.wait()
                try:
                    answers.append(c.login("cfo@" + HOST, self.pw("cfo"))[0])
                except imaplib.IMAP4.error as e:
                    answers.append(str(e))
            finally:
                c.shutdown()

        threads = [threading.Thread(target=pop) for _ in range(40)] + [threading.Thread(target=imap) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(answers), 60)
        self.assertEqual([a for a in answers if not (a.startswith("+OK") or a == "OK")], [])
        logs = self.pop.log("p") + self.imap.log("i")
        self.assertEqual([line for line in logs.splitlines() if "cfo@" in line and " failed; " in line], [])

    def pending_guess(self, source, user, password):
        """A POP3 guess whose answer is not waited for: the connection,
        once PASS is sent. Its refusal comes when the pause it brings ends."""
        c = Pop3From(self.pop.port, source)
        c.user(user)
        c._putcmd("PASS " + password)
        return c

    @staticmethod
    def answered(client):
        """True once the server has said something more on the connection."""
        return bool(select.select([client.sock], [], [], 0)[0])

    def test_an_owners_known_address_keeps_its_tries_whatever_others_do(self):
        # The owner logs in from his machine before the guessing starts.
        self.assertTrue(self.pop3("127.0.7.1", "ceo@" + HOST, self.pw("ceo")).startswith("+OK"))
        # Guesses from many addresses, and logins as ceo's namesake of the
        # other domain (its owner's own password) from four more.
        code, out = self.pop.tvruser("USER", "ADD", "-a", "ceo", "-d", OTHER, "-p", self.pw("ceo", OTHER),
                                     "-b", "ceo@" + OTHER)
        self.assertEqual(code, 0, out)
        for i in range(4):
            self.assertIn(WRONG, self.pop3("127.0.7.%d" % (10 + i), "ceo@" + HOST, "guess-%d" % i))
        for i in range(4):
            self.assertTrue(self.pop3("127.0.7.%d" % (20 + i), "ceo@" + OTHER, self.pw("ceo", OTHER)).startswith("+OK"))
        # The next guess brings the longest pause, and its refusal is held
        # until that pause ends: while the guesser still waits for it, the
        # owner's machine gets in, over POP3 and IMAP4. Should a machine
        # slower than the pause itself answer the guesser first, the owner
        # did not come within the pause, and another guess gives him one.
        for n in range(5):
            failures = 5 + n
            guesser = self.pending_guess("127.0.7.%d" % (14 + n), "ceo@" + HOST, "guess-%d" % failures)
            try:
                # The guard has counted it: the log says so, with its pause.
                self.assertTrue(wait_until(lambda: self.counts("ceo")[-1:] == [(failures, 16)]), self.counts("ceo"))
                self.assertTrue(self.pop3("127.0.7.1", "ceo@" + HOST, self.pw("ceo")).startswith("+OK"))
                self.assertEqual(self.imap4("127.0.7.1", "ceo@" + HOST, self.pw("ceo")), "OK")
                if not self.answered(guesser):
                    break
                with self.assertRaises(poplib.error_proto):  # the refusal, come too soon for this round
                    guesser._getresp()
            finally:
                guesser.close()
        else:
            self.fail("the owner's logins never came within the pause of a guess")

    def test_a_flood_of_others_logins_takes_no_owners_known_address(self):
        """As an attacker fills the table: one account of his own logged in
        from 60,000 addresses, then 200 users of a domain of his from 300
        addresses each. After each, while frank's password is being guessed
        from many addresses (his pause runs), frank's machine gets in over
        POP3 and IMAP4. The logins and guesses are written into the home's
        table as the services write it, many times faster than real ones:
        a real guess's refusal is held until its pause ends, so only
        written guesses leave the pause running when the owner comes."""
        self.assertTrue(self.pop3("127.0.9.1", "frank@" + OTHER, self.pw("frank", OTHER)).startswith("+OK"))
        table = self.pop.path("run", "loginguard.tbl")

        def write(*args):
            subprocess.run([os.path.join(BIN, "tavrin_test_guard_flood"), table] + [str(a) for a in args],
                           check=True, timeout=600)

        for round, flood in enumerate((("mallory", HOST, 1, 60000), ("u", "evil.test", 200, 300))):
            write("login", *flood)
            write("fail", "frank", OTHER, 1, 5)  # a pause of 16 s from now on
            self.assertTrue(self.pop3("127.0.9.1", "frank@" + OTHER, self.pw("frank", OTHER)).startswith("+OK"),
                            round)
            self.assertEqual(self.imap4("127.0.9.1", "frank@" + OTHER, self.pw("frank", OTHER)), "OK", round)

    def test_an_exchange_on_the_password_port_opens_no_web_guess(self):
        """On the control port's web pages a guess waits its pause; a change
        of one's own password on the password port in between, from the same
        address, forgives none of the guesses."""
        for i in range(3):
            status, _, _ = web_client.request(self.control.port, "GET", "/", "cto@" + HOST, "guess-%d" % i,
                                              source="127.0.8.1")
            self.assertEqual(status, 401)
            self.assertEqual(self.password_port("127.0.8.1", "mallory@" + HOST, self.pw("mallory")), "200 OK\r\n")
        self.assertEqual(self.counts("cto"), [(1, 1), (2, 2), (3, 4)])
        log = self.control.log("c")
        self.assertIn("Failed login of 'cto@%s' on the web port" % HOST, log)
        self.assertNotIn("guess-", log)

    def test_a_right_password_on_a_port_that_does_not_serve_its_user_counts_nothing(self):
        """A mail client set up for the wrong port gives the user's right
        password again and again: a POP3 user's over IMAP4, a user's who is
        no administrator on the control port. Each try is answered as a wrong
        password is, but none counts: while its answer is held back, the
        ports that serve him let him in at once from the same machine. A
        wrong password still counts."""
        def ok(answer):
            return answer == "OK" or answer.startswith("+OK")

        cases = (
            # the port, the user, the ports that serve him, the log, what it
            # says of each try, and why he was refused
            (self.imap4, "pat", (self.pop3,), lambda: self.imap.log("i"),
             "IMAP4 login of <pat@%s> failed; " % HOST, "no IMAP4 user"),
            (self.control_port, "nina", (self.pop3, self.imap4), lambda: self.control.log("c"),
             "Failed login of 'nina@%s' on the control port: " % HOST, "No permission"),
        )
        for n, (port, user, own, log, tried, why) in enumerate(cases):
            with self.subTest(user=user):
                name = user + "@" + HOST
                machine = "127.0.10.%d" % (2 * n + 1)
                answers = []
                for i in range(5):
                    refused = threading.Thread(target=lambda: answers.append(port(machine, name, self.pw(user))))
                    refused.start()
                    try:
                        self.assertTrue(wait_until(lambda: log().count(tried) == i + 1))
                        for login in own:
                            answer = login(machine, name, self.pw(user))
                            self.assertTrue(ok(answer), (i, login.__name__, answer))
                    finally:
                        refused.join()
                self.assertEqual(self.counts(user), [])
                self.assertEqual(log().count(tried + why + " (the password was right: no failure counted)"), 5)
                wrong = port("127.0.10.%d" % (2 * n + 2), name, "guess")
                self.assertFalse(ok(wrong))
                self.assertEqual(answers, [wrong] * 5)
                self.assertEqual(self.counts(user), [(1, 1)])

    def test_a_user_without_the_right_is_refused_on_the_pages_and_still_reads_his_mail(self):
        """A user who is no administrator gives his right password on the web
        pages again and again (a browser asks after each refusal): he gets
        the answer a wrong password gets, the log says who the pages are
        for, and none of his tries counts, so his mail client on the same
        machine gets in at once. A wrong password still counts."""
        clerk = "clerk@" + HOST
        tried = "Failed login of '%s' on the web port" % clerk
        answers = []
        for i in range(5):
            # While the web page's answer is held back, his mail client
            # logs in from the same machine.
            page = threading.Thread(target=lambda: answers.append(
                web_client.request(self.control.port, "GET", "/", clerk, self.pw("clerk"), source="127.0.9.1")))
            page.start()
            try:
                self.assertTrue(wait_until(lambda: self.control.log("c").count(tried) == i + 1))
                self.assertTrue(self.pop3("127.0.9.1", clerk, self.pw("clerk")).startswith("+OK"), i)
                self.assertEqual(self.imap4("127.0.9.1", clerk, self.pw("clerk")), "OK", i)
            finally:
                page.join()
        self.assertEqual(self.counts("clerk"), [])
        wrong = web_client.request(self.control.port, "GET", "/", clerk, "guess", source="127.0.9.2")
        self.assertEqual(set(answers), {wrong})
        status, head, body = wrong
        self.assertEqual(status, 401)
        self.assertIn('WWW-Authenticate: Basic realm="%s"' % HOST, head)
        self.assertIn("Content-Length: 35\r\n", head + "\r\n")
        self.assertEqual(body, b"<body><h1>Access denied</h1></body>")
        self.assertEqual(self.counts("clerk"), [(1, 1)])
        log = self.control.log("c")
        self.assertEqual(log.count("Failed login of '%s' on the web port: No permission: the web pages are for "
                                   "administrators and domain administrators (users read their mail over POP3 and "
                                   "IMAP4) (the password was right: no failure counted)" % clerk), 5)
        self.assertNotIn(self.pw("clerk"), log)

        # In a browser: it gives up asking and shows the page.
        b = Browser()
        self.addCleanup(b.close)
        base = "http://127.0.0.1:%d" % self.control.web_port
        self.assertEqual(b.goto(base + "/", credentials={"username": clerk, "password": self.pw("clerk")}), 401)
        self.assertIn("Access denied", b.content())
        b.screenshot("web-no-permission.png")
        self.assertTrue(self.pop3("127.0.9.1", clerk, self.pw("clerk")).startswith("+OK"))
        self.assertEqual(self.counts("clerk"), [(1, 1)])


if __name__ == "__main__":
    unittest.main()
