"""Outside senders flood one mailbox through the real tvrsmtp, and the rest
of the mail goes on.

A mailbox folder gives four names a second and runs at most a minute ahead
of the clock, so a flood finds its names used up. Here the service's wall
clock stands still (libfaketime) until the test moves it: the flooded
mailbox stays out of names for as long as the test looks, and what the
other senders see meanwhile shows without racing the clock.

What a user relies on: while one mailbox is out of names its senders are
told to try again (450) for that recipient only, the other recipients of
the same transaction are taken, and another user's message is delivered;
messages answered 250 for the flooded mailbox wait for names without
holding up anybody's mail, a restart greets without waiting for them, and
once the clock moves on each of them is delivered once."""

import smtplib
import threading
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from stopped_clock import StoppedClock, library

FLOOD = "flood@%s" % HOST
CALM = "calm@%s" % HOST
SENDER = "someone@far.test"
FLOOD_SESSIONS = 8
# Transactions that pass RCPT before the flood and send their data after
# it: more than the names the mailbox keeps back for messages on their way,
# so some of them find no name when their data ends.
HELD = 48


class OneMailboxFloodTest(unittest.TestCase):
    def setUp(self):
        if library() is None:
            self.skipTest("libfaketime is not installed (scripts/deps.sh test)")
        self.server = SmtpServer(("-user", "flood", "-user", "calm"))
        self.addCleanup(self.server.cleanup)
        self.clock = StoppedClock(self.server.path("clock.rc"))
        self.server.env.update(self.clock.env())
        self.server.start()

    def log(self):
        return self.server.log()[-4000:]

    def subjects(self, alias):
        found = []
        for text in self.server.mailbox(alias):
            head = text.split(b"\r\n\r\n", 1)[0]
            for line in head.split(b"\r\n"):
                if line.startswith(b"Subject: "):
                    found.append(line[9:].decode())
        return found

    def kept(self):
        """Copies for the flooded mailbox its delivery kept for a later
        attempt (the event log says so once per copy)."""
        return self.server.log().count("Message file for <%s> kept for a later delivery attempt" % FLOOD)

    def hold_transactions(self):
        """HELD sessions each with a transaction to the flooded mailbox that
        passed RCPT; their data is still to come."""
        held = []
        for n in range(HELD):
            c = smtplib.SMTP("127.0.0.1", self.server.port, timeout=120)
            self.addCleanup(c.close)
            c.ehlo()
            c.mail(SENDER)
            code, text = c.rcpt(FLOOD)
            self.assertEqual(code, 250, text)
            held.append(c)
        return held

    def flood(self):
        """FLOOD_SESSIONS senders send to the flooded mailbox until each is
        told to try again; returns the subjects answered 250 and the
        refusals."""
        accepted, refusals, lock = [], [], threading.Lock()

        def session(n):
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=120) as c:
                for i in range(1000):
                    subject = "flood %d/%d" % (n, i)
                    try:
                        c.sendmail(SENDER, [FLOOD], message(SENDER, FLOOD, subject))
                    except smtplib.SMTPRecipientsRefused as e:
                        with lock:
                            refusals.extend(code for code, _ in e.recipients.values())
                        return
                    with lock:
                        accepted.append(subject)

        threads = [threading.Thread(target=session, args=(n,)) for n in range(FLOOD_SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return accepted, refusals

    def test_a_flooded_mailbox_holds_up_only_its_own_senders(self):
        held = self.hold_transactions()
        accepted, refusals = self.flood()
        self.assertEqual(refusals, [450] * FLOOD_SESSIONS, self.log())
        self.assertTrue(accepted)

        # The held transactions end now: each is answered 250, although the
        # mailbox has fewer names left than they need.
        for n, c in enumerate(held):
            subject = "held %d" % n
            code, text = c.data(message(SENDER, FLOOD, subject))
            self.assertEqual(code, 250, text)
            accepted.append(subject)
            c.quit()

        # Out of names: its sender is told to come back for that recipient
        # only; the other recipient of the transaction is taken.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=120) as c:
            refused = c.sendmail(SENDER, [FLOOD, CALM], message(SENDER, CALM, "both"))
        self.assertEqual({r: code for r, (code, _) in refused.items()}, {FLOOD: 450})

        # The other user's message arrives while messages answered 250 for
        # the flooded mailbox wait for names (the clock stands): each of
        # those was either delivered or kept for later.
        self.assertTrue(wait_until(lambda: "both" in self.subjects("calm")), self.log())
        self.assertTrue(wait_until(lambda: len(self.subjects("flood")) + self.kept() == len(accepted)),
                        "%d delivered, %d kept, %d accepted\n%s"
                        % (len(self.subjects("flood")), self.kept(), len(accepted), self.log()))
        waiting = self.kept()
        self.assertGreater(waiting, 0)

        # Killed with those messages waiting, the service greets again at
        # once: its start does not wait for the flooded mailbox's names.
        self.server.kill()
        self.server.start()
        self.assertEqual(len(accepted) - len(self.subjects("flood")), waiting, self.log())
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=120) as c:
            refused = c.sendmail(SENDER, [CALM], message(SENDER, CALM, "after the restart"))
        self.assertEqual(refused, {})
        self.assertTrue(wait_until(lambda: "after the restart" in self.subjects("calm")), self.log())

        # The clock moves on: every message answered 250 is delivered, once.
        self.clock.advance(180)
        self.assertTrue(wait_until(lambda: len(self.subjects("flood")) >= len(accepted), 180),
                        "%d of %d\n%s" % (len(self.subjects("flood")), len(accepted), self.log()))
        self.assertEqual(sorted(self.subjects("flood")), sorted(accepted))


if __name__ == "__main__":
    unittest.main()
