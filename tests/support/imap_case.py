"""The tvrimap4 of a test class and its imaplib sessions.

ImapTestCase starts tvrimap4 once for the class (cls.imap) in a home of its
own prepared with `init_args` (tvrinit's), or, with `with_smtp`, beside
tvrsmtp in one home (cls.smtp) for mail that arrives over SMTP and is read
over IMAP4. Both are stopped and the home removed after the class, also
when the start fails half-way. With `stopped_clock` tvrimap4's wall clock
stands still from the start (cls.clock, stopped_clock.py) until a test
moves it; `service_env` is more of tvrimap4's environment. session() and
login() open imaplib sessions that end with the test.
"""

import imaplib
import unittest

from installation import ImapServer, Services, SmtpServer
from stopped_clock import StoppedClock


def logout_quietly(c):
    """Ends an imaplib session whatever state it is in."""
    try:
        c.logout()
    except (imaplib.IMAP4.error, OSError):
        pass


class ImapTestCase(unittest.TestCase):
    init_args = ()
    with_smtp = False
    # login()'s user and password unless it is given others.
    user = None
    password = None
    # Of a client's socket: generous, a loaded machine is slow.
    timeout = 60
    stopped_clock = False
    service_env = {}

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        if cls.with_smtp:
            cls.smtp = services.add(SmtpServer(cls.init_args))
            cls.imap = services.add(ImapServer(home=cls.smtp.home))
        else:
            cls.imap = services.add(ImapServer(cls.init_args))
        if cls.stopped_clock:
            cls.clock = StoppedClock(cls.imap.path("clock.rc"))
            cls.imap.env.update(cls.clock.env())
        cls.imap.env.update(cls.service_env)
        services.start()

    def session(self):
        """A connected imaplib session, not logged in."""
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=self.timeout)
        self.addCleanup(logout_quietly, c)
        return c

    def login(self, user=None, password=None):
        c = self.session()
        self.assertEqual(c.login(user or self.user, password or self.password)[0], "OK")
        return c
