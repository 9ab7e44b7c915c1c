"""Writers at once against one mailbox's limit: the sessions of the real
tvrimap4 (APPEND, COPY) and the deliveries of the real tvrsmtp beside them
count what each has claimed and not yet written in one count, so together
they pass the limit by one message at most, however many come at once, and
whichever service they run in.

- Twenty sessions announce an APPEND each before any of them sends its
  message; while their literals are still to come, twenty SMTP sessions
  bring mail for the same mailbox, which finds the room claimed and goes
  back to its sender. Then the literals come.
- Twenty imaplib sessions COPY a message into another folder at once."""

import imaplib
import os
import re
import smtplib
import threading
import time
import unittest

from smtp_server import HOST, ImapServer, SmtpServer, message, wait_until  # first: finds tests/support
from folder_names import put_messages
from imap_lines import ImapLines
from installation import Services

LIMITED, PASSWORD = "lim", "lim-pw"
LIMIT = 40 * 1024
SESSIONS = 20
RETURNED = b"The max. mailbox size is reached"
OVERQUOTA = "NO [OVERQUOTA] %s failure; the max. mailbox size is reached"


def text(subject):
    """A message of some 4 KB to the limited user."""
    return message("joe@" + HOST, "%s@%s" % (LIMITED, HOST), subject, "x" * 3900 + "\r\n")


class LimitAtOnceTest(unittest.TestCase):
    def setUp(self):
        services = Services()
        self.addCleanup(services.cleanup)
        self.smtp = services.add(SmtpServer(("-user", "joe")))
        self.imap = services.add(ImapServer(home=self.smtp.home))
        code, out = self.smtp.tvruser("USER", "ADD", "-a", LIMITED, "-d", HOST, "-p", PASSWORD, "-f", "I S",
                                      "-s", str(LIMIT // 1024))
        self.assertEqual(code, 0, out)
        services.start()
        self.smtp.report_on_failure(self)
        self.imap.report_on_failure(self)
        self.box = self.smtp.path("mail", HOST, LIMITED)

    def stored(self):
        """The messages the limited mailbox holds, in all its folders: their
        count and bytes."""
        count = size = 0
        for folder, _, names in os.walk(self.box):
            for n in names:
                if re.fullmatch(r"-?[0-9]+\.[iI][0-9a-zA-Z]*", n):
                    count += 1
                    size += os.path.getsize(os.path.join(folder, n))
        return count, size

    def returns(self):
        return sum(RETURNED in m for m in self.smtp.mailbox("joe"))

    def assert_within_the_limit(self, one_message):
        count, size = self.stored()
        self.assertLessEqual(size, LIMIT + one_message, "%d messages of %d bytes stored" % (count, size))

    def test_appends_at_once_and_deliveries_beside_them_stay_within_the_limit(self):
        appended = text("appended")
        clients = []
        for n in range(SESSIONS):
            c = ImapLines(self.imap.port)
            self.addCleanup(c.close)
            c.login("%s@%s" % (LIMITED, HOST), PASSWORD)
            clients.append(c)
        # Each is judged while the others' literals are still to come.
        waiting = []
        for n, c in enumerate(clients):
            c.send("a%d APPEND INBOX {%d}\r\n" % (n, len(appended)))
            answer = c.line()
            if answer == "+ Send data now":
                waiting.append((n, c))
            else:
                self.assertEqual(answer, "a%d %s" % (n, OVERQUOTA % "APPEND"))
        self.assertGreater(len(waiting), 0)
        self.assertLess(len(waiting), SESSIONS)

        # Mail for the mailbox meanwhile, through the other service.
        errors = []

        def send(i):
            try:
                with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as s:
                    s.sendmail("joe@" + HOST, ["%s@%s" % (LIMITED, HOST)], text("delivered %d" % i))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))

        senders = [threading.Thread(target=send, args=(i,)) for i in range(SESSIONS)]
        for t in senders:
            t.start()
        for t in senders:
            t.join()
        self.assertEqual(errors, [])
        self.assertTrue(wait_until(lambda: self.stored()[0] + self.returns() == SESSIONS, 120),
                        "%s stored, %d returned" % (self.stored(), self.returns()))

        for n, c in waiting:
            c.send(appended + b"\r\n")
            self.assertTrue(c.line().startswith("a%d OK [APPENDUID " % n))
        self.assert_within_the_limit(len(appended))
        self.assertEqual(self.returns(), SESSIONS, "no delivery found room the APPENDs had claimed")

    def test_copies_at_once_stay_within_the_limit(self):
        put_messages(os.path.join(self.box, "inbox"), time.time() - 3600, (text("held %d" % i) for i in range(4)))
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
        c.login("%s@%s" % (LIMITED, HOST), PASSWORD)
        self.assertEqual(c.create("Keep")[0], "OK")
        c.logout()
        sessions = []
        for _ in range(SESSIONS):
            s = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
            self.addCleanup(s.shutdown)
            s.login("%s@%s" % (LIMITED, HOST), PASSWORD)
            self.assertEqual(s.select("INBOX")[0], "OK")
            sessions.append(s)
        together = threading.Barrier(SESSIONS)
        answers = [None] * SESSIONS

        def copy(i):
            together.wait()
            answers[i] = sessions[i].copy("1", "Keep")

        copiers = [threading.Thread(target=copy, args=(i,)) for i in range(SESSIONS)]
        for t in copiers:
            t.start()
        for t in copiers:
            t.join()
        for typ, data in answers:
            if typ != "OK":
                self.assertEqual((typ, data[0].decode()), ("NO", OVERQUOTA[3:] % "COPY"))
        self.assertIn("OK", [typ for typ, _ in answers])
        self.assert_within_the_limit(len(text("held 0")))


if __name__ == "__main__":
    unittest.main()
