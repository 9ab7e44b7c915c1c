"""Outside senders flood one mailbox through the real tvrsmtp, and the rest
of the mail goes on.

A mailbox folder gives four names a second and runs at most a day ahead of
the clock, so a flood that outruns that finds its names used up. Here the
service's wall clock stands still (libfaketime) until the test moves it,
and the flooded folder is brought near the end of its lead first (a day of
flood is more than a test sends): the flooded mailbox stays out of names
for as long as the test looks, and what the other senders see meanwhile
shows without racing the clock.

What a user relies on: while one mailbox is out of names its senders are
told to try again (450) for that recipient only, the other recipients of
the same transaction are taken, and another user's message is delivered;
messages answered 250 for the flooded mailbox wait for names without
holding up anybody's mail, a restart greets without waiting for them, and
once the clock moves on each of them is delivered once."""

import glob
import imaplib
import os
import smtplib
import threading
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from installation import ImapServer
from stopped_clock import StoppedClock, library
from folder_names import holds_named, leave_names

FLOOD = "flood@%s" % HOST
CALM = "calm@%s" % HOST
SENDER = "someone@far.test"
FLOOD_SESSIONS = 8
# Transactions that pass RCPT before the flood and send their data after
# it: more than the names the mailbox keeps back for messages on their way,
# so some of them find no name when their data ends.
HELD = 48
# The names the flooded folder has left when the flood starts.
LEFT = 120


def flood(port, rcpt, sessions=FLOOD_SESSIONS):
    """`sessions` senders send to `rcpt` until each is told to try again;
    returns the subjects answered 250 and the refusals."""
    accepted, refusals, lock = [], [], threading.Lock()

    def session(n):
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as c:
            for i in range(1000):
                subject = "flood %d/%d" % (n, i)
                try:
                    c.sendmail(SENDER, [rcpt], message(SENDER, rcpt, subject))
                except smtplib.SMTPRecipientsRefused as e:
                    with lock:
                        refusals.extend(code for code, _ in e.recipients.values())
                    return
                with lock:
                    accepted.append(subject)

    threads = [threading.Thread(target=session, args=(n,)) for n in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return accepted, refusals


def pending(server):
    """The accepted messages whose delivery has not ended (each keeps its
    envelope until it has)."""
    return glob.glob(server.path("temp", "*.spl.env"))


def kept(server, rcpt):
    """Copies for `rcpt` whose delivery was kept for a later attempt (the
    event log says so once per copy)."""
    return server.log().count("Message file for <%s> kept for a later delivery attempt" % rcpt)


def use_up_names(test, server, rcpt, folder, clock):
    """Brings the mailbox `folder` of `rcpt` near the end of its names'
    lead (a message first makes its record), floods `rcpt` until its
    senders are told to try again, then ends HELD transactions that passed
    RCPT before the flood: more than the names the mailbox kept back, so its
    names are all used up (some of those messages wait for names). Returns
    the subjects answered 250 and the refusals of the flood."""
    with smtplib.SMTP("127.0.0.1", server.port, timeout=120) as c:
        test.assertEqual(c.sendmail(SENDER, [rcpt], message(SENDER, rcpt, "first")), {})
    test.assertTrue(wait_until(lambda: holds_named(folder)), server.log()[-3000:])
    leave_names(folder, clock.now, LEFT)
    held = []
    for _ in range(HELD):
        c = smtplib.SMTP("127.0.0.1", server.port, timeout=120)
        test.addCleanup(c.close)
        c.ehlo()
        c.mail(SENDER)
        code, text = c.rcpt(rcpt)
        test.assertEqual(code, 250, text)
        held.append(c)
    accepted, refusals = flood(server.port, rcpt)
    # Each held transaction is answered 250, although the mailbox has fewer
    # names left than they need.
    for n, c in enumerate(held):
        subject = "held %d" % n
        code, text = c.data(message(SENDER, rcpt, subject))
        test.assertEqual(code, 250, text)
        accepted.append(subject)
        c.quit()
    return ["first"] + accepted, refusals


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

    def test_a_flooded_mailbox_holds_up_only_its_own_senders(self):
        accepted, refusals = use_up_names(self, self.server, FLOOD, self.server.path("mail", HOST, "flood"),
                                          self.clock)
        self.assertEqual(refusals, [450] * FLOOD_SESSIONS, self.log())

        # Out of names: its sender is told to come back for that recipient
        # only; the other recipient of the transaction is taken.
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=120) as c:
            refused = c.sendmail(SENDER, [FLOOD, CALM], message(SENDER, CALM, "both"))
        self.assertEqual({r: code for r, (code, _) in refused.items()}, {FLOOD: 450})

        # The other user's message arrives while messages answered 250 for
        # the flooded mailbox wait for names (the clock stands): each of
        # those was either delivered or kept for later.
        self.assertTrue(wait_until(lambda: "both" in self.subjects("calm")), self.log())
        settled = lambda: len(self.subjects("flood")) + kept(self.server, FLOOD) == len(accepted)  # noqa: E731
        self.assertTrue(wait_until(settled), "%d delivered, %d kept, %d accepted\n%s"
                        % (len(self.subjects("flood")), kept(self.server, FLOOD), len(accepted), self.log()))
        waiting = kept(self.server, FLOOD)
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

        # The clock moves on: every message answered 250 is delivered, once
        # (counted when no delivery is left to add a copy).
        self.clock.advance(180)
        self.assertTrue(wait_until(lambda: len(self.subjects("flood")) >= len(accepted)
                                   and not pending(self.server), 180),
                        "%d of %d, %d pending\n%s" % (len(self.subjects("flood")), len(accepted),
                                                      len(pending(self.server)), self.log()))
        self.assertEqual(sorted(self.subjects("flood")), sorted(accepted))


class AppendToAFloodedFolderTest(unittest.TestCase):
    """IMAP4 APPEND and COPY into an inbox whose names a flood used up."""

    def setUp(self):
        if library() is None:
            self.skipTest("libfaketime is not installed (scripts/deps.sh test)")
        self.smtp = SmtpServer(("-imapuser", "flood=pw", "-imapuser", "calm=pw"))
        self.addCleanup(self.smtp.cleanup)
        self.imap = ImapServer(home=self.smtp.home)
        self.addCleanup(self.imap.stop)
        self.clock = StoppedClock(self.smtp.path("clock.rc"))
        for service in (self.smtp, self.imap):
            service.env.update(self.clock.env())
            service.start()

    def login(self, user):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
        self.addCleanup(c.shutdown)
        self.assertEqual(c.login(user, "pw")[0], "OK")
        return c

    def subjects(self, alias):
        return [line[9:].decode() for text in self.imap.inbox(alias)
                for line in text.split(b"\r\n\r\n", 1)[0].split(b"\r\n") if line.startswith(b"Subject: ")]

    def test_writers_wait_their_turn_without_holding_up_anybody_else(self):
        # A folder of the flooded user to copy from, filled before the flood.
        saver = self.login(FLOOD)
        self.assertEqual(saver.create("Saved")[0], "OK")
        for n in range(3):
            self.assertEqual(saver.append("Saved", None, None, message(SENDER, FLOOD, "saved %d" % n))[0], "OK")
        self.assertEqual(saver.select("Saved")[0], "OK")

        accepted, _ = use_up_names(self, self.smtp, FLOOD, self.smtp.path("mail", HOST, "flood", "inbox"),
                                   self.clock)
        self.assertTrue(wait_until(
            lambda: len(self.imap.inbox_names("flood")) + kept(self.smtp, FLOOD) == len(accepted)),
            self.smtp.log()[-3000:])

        # More sessions APPEND at once than the service has threads for
        # work, and one COPYs: all of them wait, none holds a thread.
        sessions = min(8 * (os.cpu_count() or 1), 90)
        clients = [self.login(FLOOD) for _ in range(sessions)]
        results, lock = {}, threading.Lock()

        def append(n, c):
            typ, data = c.append("INBOX", None, None, message(SENDER, FLOOD, "append %d" % n))
            with lock:
                results[n] = (typ, data[0])

        def copy():
            typ, data = saver.uid("COPY", "1:*", "INBOX")
            with lock:
                results["copy"] = (typ, data[0])

        threads = [threading.Thread(target=append, args=(n, c)) for n, c in enumerate(clients)]
        threads.append(threading.Thread(target=copy))
        for t in threads:
            t.start()
        # Every message is in (the service logs the data it takes).
        self.assertTrue(wait_until(lambda: self.imap.log("i").count("<DATA> Subject: append ") >= sessions),
                        self.imap.log("i")[-3000:])

        # Another user logs in, selects, appends and gets mail meanwhile,
        # while every writer of the flooded folder waits: the clock stands.
        calm = self.login(CALM)
        self.assertEqual(calm.select("INBOX")[0], "OK")
        self.assertEqual(calm.append("INBOX", None, None, message(SENDER, CALM, "calm append"))[0], "OK")
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as c:
            self.assertEqual(c.sendmail(SENDER, [CALM], message(SENDER, CALM, "calm mail")), {})
        self.assertTrue(wait_until(lambda: "calm mail" in self.subjects("calm")), self.smtp.log()[-3000:])
        self.assertEqual(calm.noop()[0], "OK")
        with lock:
            self.assertEqual(results, {})

        # The clock moves on: every writer gets its names, each once.
        self.clock.advance(180)
        for t in threads:
            t.join()
        self.assertEqual({typ for typ, _ in results.values()}, {"OK"}, results)
        subjects = self.subjects("flood")
        self.assertEqual(sorted(x for x in subjects if x.startswith("append")),
                         sorted("append %d" % n for n in range(sessions)))
        self.assertEqual(sorted(x for x in subjects if x.startswith("saved")), ["saved 0", "saved 1", "saved 2"])
        names = self.imap.inbox_names("flood")
        self.assertEqual(len({n.split(".")[0] for n in names}), len(names), "a name given twice")


if __name__ == "__main__":
    unittest.main()
