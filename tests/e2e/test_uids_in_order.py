"""A session polls an inbox (NOOP, UID SEARCH ALL) while SMTP senders and
an APPEND session fill it, and the services' wall clock is stepped back and
forth under them (libfaketime): it is never shown a new UID below one it
was shown before, since a client that fetches "UID last+1:*" would never
see that message. The inbox holds a few thousand messages first, as a
used one does: a reading of it then takes long enough to meet the writers."""

import imaplib
import re
import smtplib
import threading
import time
import unittest

from folder_names import put_messages
from installation import ImapServer, Services, SmtpServer, message
from smtp_server import HOST
from stopped_clock import SteppedClock, library

USER = "ana"
ADDRESS = "%s@%s" % (USER, HOST)
PASSWORD = "pw"
HELD = 5000
SENDERS, SENT_EACH, APPENDED = 4, 600, 600
# The clock's steps, one after each sixth of the messages (seconds).
STEPS = (0, -3600, 0, 7200, 0, -90)


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class UidsInOrderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.smtp = services.add(SmtpServer(("-imapuser", "%s=%s" % (USER, PASSWORD))))
        cls.imap = services.add(ImapServer(home=cls.smtp.home))
        put_messages(cls.smtp.path("mail", HOST, USER, "inbox"), time.time() - 7200,
                     (message("old@far.test", ADDRESS, "held %d" % i) for i in range(HELD)))
        cls.clock = SteppedClock(cls.smtp.path("clock.rc"))
        for service in (cls.smtp, cls.imap):
            service.env.update(cls.clock.env())
        services.start()

    def login(self):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
        self.addCleanup(c.shutdown)
        self.assertEqual(c.login(USER, PASSWORD)[0], "OK")
        return c

    def test_a_polling_session_meets_new_uids_only_above_those_it_has(self):
        total = SENDERS * SENT_EACH + APPENDED
        written, failures, lock = [0], [], threading.Lock()

        def wrote():
            with lock:
                written[0] += 1
                if written[0] % (total // len(STEPS)) == 0 and written[0] < total:
                    self.clock.step(STEPS[written[0] * len(STEPS) // total])

        def send(n):
            try:
                with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as s:
                    for i in range(SENT_EACH):
                        s.sendmail("bob@far.test", [ADDRESS], message("bob@far.test", ADDRESS, "sent %d/%d" % (n, i)))
                        wrote()
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append("sender %d: %r" % (n, e))

        def append(c):
            try:
                for i in range(APPENDED):
                    typ, data = c.append("INBOX", None, None, message("cy@far.test", ADDRESS, "appended %d" % i))
                    if typ != "OK":
                        failures.append("APPEND %d: %r" % (i, data))
                    wrote()
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append("append: %r" % (e,))

        poller, appender = self.login(), self.login()
        self.assertEqual(poller.select("INBOX")[0], "OK")
        writers = [threading.Thread(target=send, args=(n,)) for n in range(SENDERS)]
        writers.append(threading.Thread(target=append, args=(appender,)))
        for t in writers:
            t.start()

        seen, highest, below, polls = set(), 0, [], 0

        def poll():
            nonlocal highest, polls
            self.assertEqual(poller.noop()[0], "OK")
            typ, data = poller.uid("SEARCH", None, "ALL")
            self.assertEqual(typ, "OK")
            polls += 1
            uids = [int(u) for u in data[0].split()]
            below.extend("%d after %d (poll %d)" % (u, highest, polls) for u in uids if u not in seen and u < highest)
            seen.update(uids)
            highest = max([highest] + uids)

        while any(t.is_alive() for t in writers):
            poll()
        for t in writers:
            t.join()
        self.assertEqual(failures, [])
        # The SMTP service stores what it took a moment after its answer.
        deadline = time.monotonic() + 120
        while len(seen) < HELD + total and time.monotonic() < deadline:
            poll()
        self.assertEqual(len(seen), HELD + total)
        self.assertEqual(below[:10], [], "%d polls, %d new UIDs shown below one shown before" % (polls, len(below)))


if __name__ == "__main__":
    unittest.main()
