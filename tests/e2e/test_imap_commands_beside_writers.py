"""Every IMAP4 command over a set of messages sees every message that is
there, while the real writers work on the folder beside it: tvrsmtp
delivering, an imaplib session APPENDing, and other imaplib sessions
storing flags over the whole folder again and again (each change renames
the message's file). Nobody removes a message, so every command of the
session below must answer for every message its session holds: SEARCH
names each, FETCH and STORE answer for each (never "NO [EXPUNGEISSUED]"),
COPY copies each, UID EXPUNGE removes none; and a UID once shown never
drops out of a later answer. Each command runs many times among the
writers: a message renamed between two looks at it was taken for removed
in a good share of them."""

import imaplib
import re
import smtplib
import threading
import time
import unittest

from folder_names import put_messages
from installation import HOST, ImapServer, Services, SmtpServer, message

USER = "ana"
ADDRESS = "%s@%s" % (USER, HOST)
PASSWORD = "pw"
# Messages in the inbox before the writers start: enough that a command's
# walk over them meets the flag writers' renames.
HELD = 300
# Times each command runs among the writers.
ROUNDS = 80
# The messages one flag writer changes over and over, as fast as it can:
# each of them has one name or the other at any moment.
QUICK = 20


def sequence_numbers(data):
    """The message numbers of the FETCH responses imaplib collected."""
    numbers = set()
    for item in data:
        head = item[0] if isinstance(item, tuple) else item
        m = re.match(rb"(\d+) \(", head or b"")
        if m:
            numbers.add(int(m.group(1)))
    return numbers


class CommandsBesideWritersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.smtp = services.add(SmtpServer(("-imapuser", "%s=%s" % (USER, PASSWORD))))
        cls.imap = services.add(ImapServer(home=cls.smtp.home))
        put_messages(cls.smtp.path("mail", HOST, USER, "inbox"), time.time() - 3600,
                     (message("old@far.test", ADDRESS, "held %d" % i) for i in range(HELD)))
        services.start()

    def setUp(self):
        self.imap.report_on_failure(self)
        self.smtp.report_on_failure(self)
        self.stop = threading.Event()
        self.failures = []
        self.threads = []

    def login(self):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=300)
        self.addCleanup(c.shutdown)
        self.assertEqual(c.login(USER, PASSWORD)[0], "OK")
        return c

    def writer(self, name, work):
        def run():
            try:
                work()
            except Exception as e:  # noqa: BLE001 - reported by the test
                self.failures.append("%s: %r" % (name, e))
        t = threading.Thread(target=run, name=name)
        self.threads.append(t)
        t.start()

    def start_writers(self):
        """The writers, beside the session's commands: one message
        delivered and one APPENDed for each command the session runs (the
        folder grows with the test, not with the speed of the machine),
        and flag changes over the whole folder and, as fast as they come,
        over its first messages."""
        turns = [threading.Semaphore(0), threading.Semaphore(0)]

        def each_turn(turn, add):
            while not self.stop.is_set():
                if turn.acquire(timeout=0.2):
                    add()

        def send():
            with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=300) as s:
                each_turn(turns[0], lambda: s.sendmail("bob@far.test", [ADDRESS],
                                                       message("bob@far.test", ADDRESS, "sent")))

        appender = self.login()

        def append():
            typ, data = appender.append("INBOX", None, None, message("cy@far.test", ADDRESS, "appended"))
            if typ != "OK":
                self.failures.append("APPEND: %r" % (data,))

        def flags(messages, flag):
            c = self.login()
            self.assertEqual(c.select("INBOX")[0], "OK")

            def store():
                while not self.stop.is_set():
                    for change in ("+FLAGS.SILENT", "-FLAGS.SILENT"):
                        typ, data = c.store(messages, change, flag)
                        if typ != "OK":
                            self.failures.append("STORE %s %s: %r" % (change, flag, data))
                    c.noop()
                    c.untagged_responses.clear()
            return store

        self.writer("smtp", send)
        self.writer("append", lambda: each_turn(turns[1], append))
        self.writer("flagged", flags("1:*", "(\\Flagged)"))
        self.writer("seen", flags("1:*", "(\\Seen)"))
        self.writer("draft", flags("1:%d" % QUICK, "(\\Draft)"))
        return turns

    def stop_writers(self):
        self.stop.set()
        for t in self.threads:
            t.join()

    def test_each_command_answers_for_every_message_while_others_write(self):
        c = self.login()
        typ, data = c.select("INBOX")
        self.assertEqual(typ, "OK")
        held = [int(data[0])]
        self.assertEqual(c.create("Copies")[0], "OK")
        shown = set()  # UIDs a UID SEARCH ALL named
        problems = {}

        def note(command, text):
            problems.setdefault(command, []).append(text)

        def untagged(name):
            return [d for d in c.response(name)[1] if d is not None]

        def search(command, *criteria):
            typ, data = c.uid("SEARCH", None, *criteria)
            uids = {int(u) for u in data[0].split()} if typ == "OK" else set()
            if typ != "OK" or len(uids) != held[0]:
                note(command, "%s: %d of %d messages" % (typ, len(uids), held[0]))
            return uids

        def search_all():
            uids = search("UID SEARCH ALL", "ALL")
            if not uids >= shown:
                note("UID SEARCH ALL", "UIDs shown before left out: %s" % sorted(shown - uids)[:5])
            shown.update(uids)

        def fetch(command, count, *args):
            typ, data = (c.uid if command.startswith("UID") else c.fetch)(*args)
            numbers = sequence_numbers(data) if typ == "OK" else set()
            wanted = count or held[0]
            if typ != "OK" or len(numbers) != wanted:
                note(command, "%s %r: %d of %d messages" % (typ, data[-1:], len(numbers), wanted))

        def store():
            typ, data = c.store("1:*", "+FLAGS", "(\\Answered)")
            numbers = sequence_numbers(data) if typ == "OK" else set()
            if typ != "OK" or len(numbers) != held[0]:
                note("STORE", "%s %r: %d of %d messages" % (typ, data[-1:], len(numbers), held[0]))

        def copy():
            typ, data = c.copy("1:12", "Copies")
            code = untagged("COPYUID")
            sources = code[0].split()[1] if code else b""
            copied = sum(int(r.split(b":")[-1]) - int(r.split(b":")[0]) + 1 for r in sources.split(b",") if r)
            if typ != "OK" or copied != 12:
                note("COPY", "%s %r: %d of 12 messages copied" % (typ, data, copied))

        def expunge():
            typ, data = c.uid("EXPUNGE", "1:*")
            gone = untagged("EXPUNGE")
            if typ != "OK" or gone:
                note("UID EXPUNGE", "%s: %d messages expunged" % (typ, len(gone)))
            held[0] -= len(gone)

        commands = [
            search_all,
            lambda: search("UID SEARCH UID 1:*", "UID", "1:*"),
            lambda: search("SEARCH TEXT", "TEXT", "subject"),
            lambda: fetch("FETCH 1:* (FLAGS)", None, "1:*", "(FLAGS)"),
            lambda: fetch("UID FETCH 1:* (headers)", None, "FETCH", "1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])"),
            lambda: fetch("FETCH 1:20 (BODY[TEXT])", 20, "1:20", "(BODY[TEXT])"),
            store,
            copy,
            expunge,
        ]
        turns = self.start_writers()
        try:
            for _ in range(ROUNDS):
                for command in commands:
                    for turn in turns:
                        turn.release()
                    # What the session holds: the messages it was told of.
                    self.assertEqual(c.noop()[0], "OK")
                    gone = untagged("EXPUNGE")
                    self.assertEqual(gone, [], "a message nobody removed was expunged")
                    told = untagged("EXISTS")
                    if told:
                        held[0] = int(told[-1])
                    c.untagged_responses.clear()
                    command()
                    if self.failures:
                        break
        finally:
            self.stop_writers()
        self.assertEqual(self.failures, [])
        self.maxDiff = None
        self.assertEqual({k: "%d times, first: %s" % (len(v), v[0]) for k, v in problems.items()}, {})


if __name__ == "__main__":
    unittest.main()
