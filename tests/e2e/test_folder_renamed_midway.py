"""A long command of one session works on its selected folder to its end
while another session renames that folder away and another folder onto its
name, holding messages whose names equal old ones (a burst leaves names
ahead of the clock, and a new folder's first names are of the clock). Two
real imaplib sessions of one user against tvrimap4: B runs STORE or EXPUNGE
over its folder, or STORE while A deletes the folder; A renames as soon as
the files show that B's command has begun. Each race runs rounds enough for
the fault it guards against to show at least 20 times where it exists:
flags or removals in the other folder, an EXPUNGE reported for mail still
there, a DELETE that removed mail and said it could not. (FETCH, which over
this connection ends before A's renames do, races in the store's own test,
imapstore/held_folder_test.cpp.)"""

import os
import re
import threading
import time
import unittest

from imap_case import ImapTestCase
from installation import HOST

ALIAS = "mid"
PASSWORD = "pw"
MESSAGES = 2000  # in the folder B has selected
NEW = 30  # in the folder that takes its name
ROUNDS = 20
STORE_ROUNDS = 24  # its fault showed in about nine rounds of ten
FIRST = 100000


def text(kind, i):
    return ("From: ann@else.test\r\nSubject: %s %d\r\n\r\n%s body\r\n" % (kind, i, kind)).encode()


class RenamedMidwayTest(ImapTestCase):
    init_args = ("-imapuser", "%s=%s" % (ALIAS, PASSWORD))
    user = "%s@%s" % (ALIAS, HOST)
    password = PASSWORD

    def box(self, folder):
        return self.imap.path("mail", HOST, ALIAS, folder)

    def messages(self, folder):
        """The message files of a folder (none for a folder that is gone)."""
        if not os.path.isdir(self.box(folder)):
            return []
        return [n for n in os.listdir(self.box(folder)) if re.fullmatch(r"\d+\.i(n|\d+)", n)]

    def start_round(self, a, y, ext):
        """Folder `y` with MESSAGES messages selected by a new session B,
        and `y`-new with messages of the names of B's last NEW, each file
        with the extension `ext` (its flags)."""
        for folder, first, kind in ((y, 0, "old"), (y + "-new", MESSAGES - NEW, "new")):
            self.assertEqual(a.create(folder)[0], "OK")
            for i in range(first, MESSAGES):
                with open(os.path.join(self.box(folder), "%d.%s" % (FIRST + i, ext)), "wb") as f:
                    f.write(text(kind, i))
        b = self.login()
        typ, data = b.select(y)
        self.assertEqual((typ, data), ("OK", [str(MESSAGES).encode()]))
        return y, b

    def race(self, y, command, begun, a_part):
        """B's command in a thread of its own; A's part once `begun` holds.
        B's answer: (type, data), or the exception it raised."""
        answer = []

        def run():
            try:
                answer.append(command())
            except Exception as e:  # noqa: BLE001 - reported by the caller
                answer.append(e)

        t = threading.Thread(target=run)
        t.start()
        while not begun() and t.is_alive():
            time.sleep(0)
        a_part()
        t.join()
        return answer[0]

    def rename_away(self, a, y):
        def part():
            self.assertEqual(a.rename(y, y + "-old")[0], "OK")
            self.assertEqual(a.rename(y + "-new", y)[0], "OK")
        return part

    def first(self, y, ext):
        return os.path.join(self.box(y), "%d.%s" % (FIRST, ext))

    def test_store_flags_only_its_own_folder(self):
        a = self.login()
        faults = []
        for n in range(STORE_ROUNDS):
            y, b = self.start_round(a, "store%d" % n, "in")
            self.race(y, lambda: b.store("1:*", "+FLAGS.SILENT", "(\\Deleted)"),
                      lambda: os.path.exists(self.first(y, "i4")), self.rename_away(a, y))
            flagged = [m for m in self.messages(y) if not m.endswith(".in")]
            if flagged:
                faults.append("round %d: %d messages of the other folder flagged" % (n, len(flagged)))
        self.assertEqual(faults, [], "%d of %d rounds" % (len(faults), STORE_ROUNDS))

    def test_expunge_reports_only_what_it_removed(self):
        a = self.login()
        faults = []
        for n in range(ROUNDS):
            y, b = self.start_round(a, "expunge%d" % n, "i4")
            answer = self.race(y, b.expunge, lambda: not os.path.exists(self.first(y, "i4")),
                               self.rename_away(a, y))
            self.assertNotIsInstance(answer, Exception, "round %d" % n)
            typ, data = answer
            left = len(self.messages(y + "-old"))
            reported = len([d for d in data if d is not None])
            if len(self.messages(y)) != NEW or (typ == "OK" and reported != MESSAGES - left):
                faults.append("round %d: %s, %d reported, %d removed, %d left of the other folder's %d" %
                              (n, typ, reported, MESSAGES - left, len(self.messages(y)), NEW))
        self.assertEqual(faults, [], "%d of %d rounds" % (len(faults), ROUNDS))

    def test_delete_racing_store_answers_what_it_did(self):
        a = self.login()
        faults = []
        for n in range(ROUNDS):
            y, b = self.start_round(a, "delete%d" % n, "in")
            deleted = []
            self.race(y, lambda: b.store("1:*", "+FLAGS.SILENT", "(\\Seen)"),
                      lambda: os.path.exists(self.first(y, "i8")), lambda: deleted.append(a.delete(y)))
            typ, data = deleted[0]
            left = len(self.messages(y))
            kept = os.path.isdir(self.box(y))
            if typ == "OK":
                truthful = not kept
            elif b"messages deleted" in data[0]:
                truthful = kept and left < MESSAGES
            else:
                truthful = kept and left == MESSAGES
            if not truthful:
                faults.append("round %d: %s %s, folder %s with %d messages" %
                              (n, typ, data, "kept" if kept else "gone", left))
        self.assertEqual(faults, [], "%d of %d rounds" % (len(faults), ROUNDS))


if __name__ == "__main__":
    unittest.main()
