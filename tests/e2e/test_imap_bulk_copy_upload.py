"""A folder takes a whole upload and a copy of many messages at once.

A user moving to this server uploads his mailbox on one session (mbsync,
imapsync: APPEND after APPEND, each with the message's date), and moves
mail between folders with COPY. Each new message takes its folder's next
name, its UID: four to a second of the clock, and a folder's names may run
far ahead of the clock. Here tvrimap4's wall clock stands still
(libfaketime), so a writer that waited for the clock would wait until the
service gives up on it (NO [UNAVAILABLE]): every command answered OK shows
that nothing waited, and the UIDs run past the minute of names ahead that a
folder once had.

Every message keeps the date the client gave it (INTERNALDATE, what SEARCH
BEFORE and SINCE go by): the date is the file's, never read out of a name
that lies ahead of the clock.
"""

import imaplib
import re
import time
import unittest

from folder_names import name_word, word_at
from imap_case import ImapTestCase
from installation import HOST
from stopped_clock import library

USER = "mover@" + HOST
UPLOAD = 400
# The client's dates: one a minute from 2020-03-01 10:00 UTC.
FIRST_DATE = 1583056800
# What a folder's names once ran ahead of the clock at most.
OLD_LEAD_SECONDS = 60


def message(n):
    body = "Line %04d of an uploaded mailbox, as a mail client keeps it.\r\n" % n * 64
    return ("From: ann@else.test\r\nTo: %s\r\nSubject: upload %d\r\n\r\n%s" % (USER, n, body)).encode()


def uid_list(text):
    """The UIDs of a COPYUID set ("5,7:9") in order."""
    out = []
    for part in text.split(","):
        first, _, last = part.partition(":")
        out.extend(range(int(first), int(last or first) + 1))
    return out


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class BulkCopyUploadTest(ImapTestCase):
    init_args = ("-imapuser", "mover=pw")
    user = USER
    password = "pw"
    stopped_clock = True
    # File times as they are: the library would show every file as made at
    # the clock's time, and a copy takes its message's time from the file
    # it copies.
    service_env = {"NO_FAKE_STAT": "1"}

    def dates(self, c, folder):
        self.assertEqual(c.select(folder)[0], "OK")
        typ, data = c.fetch("1:*", "(UID INTERNALDATE)")
        self.assertEqual(typ, "OK")
        return {int(re.search(rb"UID (\d+)", d).group(1)): int(time.mktime(imaplib.Internaldate2tuple(d)))
                for d in data}

    def test_an_upload_and_a_copy_of_hundreds_never_wait_for_the_clock(self):
        c = self.login()
        self.assertEqual(c.create("Upload")[0], "OK")
        past_old_lead = word_at(self.clock.now + OLD_LEAD_SECONDS, 3)

        uids = []
        for n in range(UPLOAD):
            flags = r"(\Seen)" if n % 3 else None
            typ, data = c.append("Upload", flags, imaplib.Time2Internaldate(FIRST_DATE + 60 * n), message(n))
            self.assertEqual(typ, "OK", "APPEND %d: %r" % (n, data))
            uids.append(int(re.search(rb"\[APPENDUID \d+ (\d+)\]", data[0]).group(1)))
        self.assertEqual(uids, sorted(set(uids)), "UIDs ascend")
        # A new folder's UIDs are its names (the clock has not turned it).
        self.assertGreater(name_word(uids[-1]), past_old_lead)

        dates = self.dates(c, "Upload")
        self.assertEqual([dates[u] for u in uids], [FIRST_DATE + 60 * n for n in range(UPLOAD)])
        typ, data = c.uid("SEARCH", "BEFORE", "1-Jan-2021")
        self.assertEqual([int(u) for u in data[0].split()], uids)
        typ, data = c.uid("SEARCH", "SINCE", "1-Jan-2021")
        self.assertEqual(data[0].split(), [])

        # The whole upload into a new folder: one COPY, answered with every
        # new UID, in the order of the UIDs copied. (The folder copied from
        # is selected.)
        self.assertEqual(c.create("Moved")[0], "OK")
        typ, data = c.copy("1:*", "Moved")
        self.assertEqual(typ, "OK", data)
        found = re.search(rb"\[COPYUID \d+ ([\d,:]+) ([\d,:]+)\]", data[0])
        self.assertIsNotNone(found, data)
        self.assertEqual(uid_list(found.group(1).decode()), uids)
        copies = uid_list(found.group(2).decode())
        self.assertEqual(len(copies), UPLOAD)
        self.assertEqual(copies, sorted(set(copies)), "UIDs ascend")
        self.assertGreater(name_word(copies[-1]), past_old_lead)

        # The copies are the messages, with their flags and dates.
        moved = self.dates(c, "Moved")
        self.assertEqual([moved[u] for u in copies], [FIRST_DATE + 60 * n for n in range(UPLOAD)])
        typ, data = c.uid("SEARCH", "UNSEEN")
        self.assertEqual([int(u) for u in data[0].split()], copies[::3])
        typ, data = c.uid("FETCH", "%d" % copies[-1], "(BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        self.assertEqual(data[0][1], message(UPLOAD - 1))


if __name__ == "__main__":
    unittest.main()
