"""Writers racing into one IMAP4 folder: four imaplib sessions APPEND, each
with its own flags, while SMTP sessions deliver into the same inbox. Every
message gets a UID of its own, UIDs ascend, and deleting everything leaves
the folder empty for a fresh session. Messages that came without a
Message-Id get one no other message on the host carries."""

import email
import os
import re
import smtplib
import threading
import unittest

from smtp_server import HOST, wait_until
from imap_case import ImapTestCase

USER = "ima@%s" % HOST
PASSWORD = "pw"
APPEND_FLAGS = (None, r"(\Seen)", r"(\Flagged)", r"(\Answered)")
APPENDS_EACH = 15
SMTP_SESSIONS = 2
SMTP_EACH = 10


def appended(session, i):
    return ("From: ann@else.test\r\nTo: %s\r\nSubject: append %d/%d\r\n"
            "Message-ID: <a%d.%d@else.test>\r\n\r\nbody %d/%d\r\n"
            % (USER, session, i, session, i, session, i)).encode()


class OneUidPerMessageTest(ImapTestCase):
    init_args = ("-imapuser", "ima=" + PASSWORD, "-imapuser", "bo=" + PASSWORD, "-imapuser", "cy=" + PASSWORD)
    with_smtp = True
    user = USER
    password = PASSWORD
    timeout = 120

    def test_racing_appends_and_deliveries_never_share_a_uid(self):
        sessions = [self.login() for _ in APPEND_FLAGS]
        start = threading.Barrier(len(sessions) + SMTP_SESSIONS)
        failures = []

        def append(n, c):
            try:
                start.wait()
                for i in range(APPENDS_EACH):
                    typ, data = c.append("INBOX", APPEND_FLAGS[n], None, appended(n, i))
                    if typ != "OK":
                        failures.append("APPEND %d/%d: %r" % (n, i, data))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append("session %d: %r" % (n, e))

        def deliver(n):
            try:
                with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as s:
                    start.wait()
                    for i in range(SMTP_EACH):
                        s.sendmail("bob@else.test", [USER],
                                   "From: bob@else.test\r\nTo: %s\r\nSubject: smtp %d/%d\r\n\r\nsent\r\n"
                                   % (USER, n, i))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append("smtp %d: %r" % (n, e))

        threads = [threading.Thread(target=append, args=(n, c)) for n, c in enumerate(sessions)]
        threads += [threading.Thread(target=deliver, args=(n,)) for n in range(SMTP_SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        total = len(APPEND_FLAGS) * APPENDS_EACH + SMTP_SESSIONS * SMTP_EACH
        self.assertTrue(wait_until(lambda: len(self.imap.inbox_names("ima")) >= total),
                        "%d files\n%s" % (len(self.imap.inbox_names("ima")), self.smtp.log()[-3000:]))

        c = self.login()
        typ, data = c.select("INBOX")
        self.assertEqual((typ, int(data[0])), ("OK", total))
        typ, data = c.fetch("1:*", "(UID FLAGS)")
        self.assertEqual(typ, "OK")
        uids = [int(re.search(rb"UID (\d+)", line).group(1)) for line in data]
        self.assertEqual(len(uids), total)
        self.assertEqual(len(set(uids)), total, sorted(uids))
        self.assertEqual(uids, sorted(uids))
        # Each session's flags stayed with its own messages.
        typ, data = c.search(None, "SUBJECT", '"append 1/"')
        seen = set(data[0].split())
        typ, data = c.search(None, "SEEN")
        self.assertTrue(seen <= set(data[0].split()))
        self.assertEqual(len(seen), APPENDS_EACH)

        typ, data = c.store("1:*", "+FLAGS", r"(\Deleted)")
        self.assertEqual(typ, "OK")
        typ, data = c.expunge()
        self.assertEqual(typ, "OK")
        self.assertEqual(len([d for d in data if d is not None]), total)
        fresh = self.login()
        typ, data = fresh.select("INBOX")
        self.assertEqual((typ, int(data[0])), ("OK", 0))
        self.assertEqual(self.imap.inbox_names("ima"), [])

    def test_added_message_ids_differ_across_mailboxes(self):
        # One message to two mailboxes at once, then more to each: none of
        # them had a Message-Id, and no two get the same.
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as s:
            for i in range(4):
                s.sendmail("bob@else.test", ["bo@%s" % HOST, "cy@%s" % HOST],
                           "From: bob@else.test\r\nSubject: no id %d\r\n\r\nplain\r\n" % i)
        folders = {alias: self.smtp.path("mail", HOST, alias, "inbox") for alias in ("bo", "cy")}
        self.assertTrue(wait_until(lambda: all(len(self.imap.inbox_names(a)) >= 4 for a in folders)),
                        self.smtp.log()[-3000:])
        ids = []
        for alias, folder in folders.items():
            for name in self.imap.inbox_names(alias):
                with open(os.path.join(folder, name), "rb") as f:
                    msg = email.message_from_bytes(f.read())
                if msg["Subject"].startswith("no id"):
                    ids.append(msg["Message-Id"])
        self.assertEqual(len(ids), 8)
        for mid in ids:
            self.assertRegex(mid, r"^<[^<>@\s]+@%s>$" % re.escape(HOST))
        self.assertEqual(len(set(ids)), 8, ids)


if __name__ == "__main__":
    unittest.main()
