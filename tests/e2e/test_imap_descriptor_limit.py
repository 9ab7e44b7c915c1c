"""tvrimap4 at its limit of open descriptors (each selected session holds
its socket and its folder's directory): a command that cannot be served
now is answered as a temporary failure ("NO [UNAVAILABLE]"), never as a
folder that does not exist, nor a login it could not check as a failed
one (counted against nobody); a new connection is told to come back later
and closed, never left waiting for a greeting; the failed accepts are
logged now and then, not once per try; and once sessions end, everybody is
served again."""

import os
import re
import time
import unittest

from descriptor_limit import DescriptorLimit, LineClient
from installation import HOST, ImapServer, set_values
from waiting import wait_until

# Descriptors the test lets the service open beyond those it holds when the
# limit is set: room for some dozens of sessions.
ROOM = 120
MESSAGE = b"From: x@else.test\r\nSubject: kept\r\n\r\nthe text\r\n"


class Client(LineClient):
    """An IMAP4 connection with tagged commands."""

    def __init__(self, port):
        LineClient.__init__(self, port)
        self.number = 0

    def command(self, text, literal=None):
        """The tagged answer of a command (untagged lines dropped), or b""
        when the connection ended first."""
        self.number += 1
        tag = b"t%d" % self.number
        if literal is None:
            self.sock.sendall(tag + b" " + text + b"\r\n")
        else:
            self.sock.sendall(tag + b" " + text + b" {%d}\r\n" % len(literal))
            go = self.line()
            if not go.startswith(b"+"):
                return go[len(tag) + 1:] if go.startswith(tag + b" ") else go
            self.sock.sendall(literal + b"\r\n")
        while True:
            line = self.line()
            if not line or line.startswith(tag + b" "):
                return line[len(tag) + 1:] if line else b""


class DescriptorLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.imap = ImapServer(["-imapuser", "joe=joepw"])
        # Every session comes from one address: the cap per address is not
        # what this test is about.
        set_values(cls.imap, "control", {"MaxClientConnections": 100000})
        # The accounts of a group of the system log in as users of the
        # domain: a name no user holds is looked up among them.
        code, said = cls.imap.tvruser("DOMAIN", "EDIT", "-n", HOST, "-f", "N", "-g", "nogroup")
        assert code == 0, said
        cls.imap.start()

    @classmethod
    def tearDownClass(cls):
        cls.imap.cleanup()

    def setUp(self):
        self.imap.report_on_failure(self)
        inbox = self.imap.path("mail", HOST, "joe", "inbox")
        os.makedirs(inbox, exist_ok=True)
        with open(os.path.join(inbox, "100.in"), "wb") as f:
            f.write(MESSAGE)
        self.limit = None
        self.held = []

    def connect(self):
        c = Client(self.imap.port)
        (self.limit.held if self.limit else self.held).append(c)
        return c

    def session(self):
        """A logged-in session with the inbox selected; None when the
        service could no longer greet, log in or select."""
        c = self.connect()
        if not c.line().startswith(b"* OK"):
            return None
        if not c.command(b"LOGIN joe joepw").startswith(b"OK"):
            return None
        return c if c.command(b"SELECT INBOX").startswith(b"OK") else None

    def accept_failures(self):
        return len(re.findall(r"Accept failed", self.imap.log("i")))

    def test_at_the_limit_clients_are_told_to_come_back_and_served_once_there_is_room(self):
        # A session that was served before the limit came.
        served = self.session()
        self.assertIsNotNone(served)
        # Not logged in yet: a login that meets the limit.
        unchecked = self.connect()
        self.assertTrue(unchecked.line().startswith(b"* OK"))
        for c in self.held:
            self.addCleanup(c.close)
        self.limit = DescriptorLimit(self, self.imap, ROOM)

        # Sessions until the service has no descriptor left for another
        # client (whatever each of them got on the way).
        while self.session() is not None:
            self.assertLess(len(self.limit.held), 2 * ROOM, "the limit was never reached")
        self.limit.fill(self.imap.port, lambda greeting: greeting.startswith(b"* OK"))
        self.assertTrue(wait_until(lambda: self.accept_failures() > 0))

        # What cannot be served now is a temporary failure, not a folder
        # that is not there.
        for command, literal in ((b"SELECT INBOX", None), (b"STATUS INBOX (MESSAGES)", None),
                                 (b"FETCH 1 BODY.PEEK[]", None), (b"COPY 1 INBOX", None),
                                 (b"APPEND INBOX", MESSAGE)):
            with self.subTest(command.decode()):
                answer = served.command(command, literal)
                self.assertTrue(answer.startswith(b"NO [UNAVAILABLE] "), answer)
                self.assertNotIn(b"invalid mailbox", answer)
                self.assertNotIn(b"does not exist", answer)

        # A new client is told and closed, try after try; the log says so
        # now and then, not once per try.
        logged = self.accept_failures()
        started = time.monotonic()
        tries = 50
        for _ in range(tries):
            c = Client(self.imap.port)
            try:
                self.assertEqual(c.line(), b"* BYE [UNAVAILABLE] Service not available; try again later\r\n")
                self.assertEqual(c.line(), b"")
            finally:
                c.close()
        minutes = (time.monotonic() - started) / 60
        self.assertLessEqual(self.accept_failures() - logged, 1 + int(minutes), "logged per try")

        # A login the service could not check (the name is no user, and the
        # system's accounts could not be read) is no refusal, and counts
        # nothing against the name or the address.
        answer = unchecked.command(b"LOGIN nobody@%s guess" % HOST.encode())
        self.assertTrue(answer.startswith(b"NO [UNAVAILABLE] "), answer)
        self.assertFalse("failure 1 for" in self.imap.log("i"), "a failed login was counted")

        # Room again: a new client is greeted, logs in and selects.
        self.limit.release()
        served = None

        def greeted():
            c = Client(self.imap.port)
            if c.line().startswith(b"* OK"):
                return c
            c.close()
            return None
        c = wait_until(greeted)
        self.assertIsNotNone(c, "not served once sessions ended")
        self.addCleanup(c.close)
        self.assertTrue(c.command(b"LOGIN joe joepw").startswith(b"OK"))
        self.assertTrue(c.command(b"SELECT INBOX").startswith(b"OK"))
        self.assertTrue(c.command(b"FETCH 1 BODY.PEEK[]").startswith(b"OK"))


if __name__ == "__main__":
    unittest.main()
