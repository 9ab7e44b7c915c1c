"""What tvrimap4 keeps of messages it read (their headers, the sizes and
times of a folder's scan) is never served for another message: a folder
deleted and made again gets new messages under the names the old ones
had - in the same second, of the same size, with the same APPEND date -
and a fresh session sees the new messages' headers, sizes and dates, and
searches them, never the removed ones'."""

import email
import imaplib
import re
import time
import unittest

from imap_case import ImapTestCase
from installation import HOST, ImapServer, Services
from stopped_clock import StoppedClock, library

ALIAS = "cache"
USER = "%s@%s" % (ALIAS, HOST)
PASSWORD = "pw"
COUNT = 40
SAME_DATE = 1796637600
OTHER_DATE = 1799316000


def message(subject):
    return ("From: ann@else.test\r\nTo: %s\r\nSubject: %s\r\n\r\nbody\r\n" % (USER, subject)).encode()


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class FolderMadeAgainTest(ImapTestCase):
    """tvrimap4 on a clock that stands an hour ahead: every message of a
    burst is named within the same few seconds, whichever folder it goes
    to, and a folder's directory is always older than the clock, so the
    scan of it is kept and trusted at once."""

    init_args = ("-imapuser", "%s=%s" % (ALIAS, PASSWORD))
    user = USER
    password = PASSWORD

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        imap = ImapServer(cls.init_args)
        cls.clock = StoppedClock(imap.path("clock.rc"), time.time() + 3600)
        imap.env.update(cls.clock.env())
        cls.imap = services.add(imap)
        services.start()

    def fetch_all(self, c):
        typ, data = c.fetch("1:*", "(UID RFC822.SIZE INTERNALDATE ENVELOPE BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK")
        found = []
        for item in data:
            if not isinstance(item, tuple):
                continue
            head = item[0]
            found.append({
                "uid": int(re.search(rb"UID (\d+)", head).group(1)),
                "size": int(re.search(rb"RFC822.SIZE (\d+)", head).group(1)),
                "date": int(time.mktime(imaplib.Internaldate2tuple(head))),
                "envelope": re.search(rb'ENVELOPE \(NIL "([^"]*)"', head).group(1).decode(),
                "subject": email.message_from_bytes(item[1])["Subject"],
            })
        return found

    def test_a_folder_made_again_shows_its_own_messages(self):
        a = self.login()
        self.assertEqual(a.create("z")[0], "OK")
        old = ["AAAA-%02d" % n for n in range(COUNT)]
        for subject in old:
            self.assertEqual(a.append("z", None, imaplib.Time2Internaldate(SAME_DATE), message(subject))[0], "OK")

        # Another session reads every header and searches them: all are
        # kept now, and so is the folder's scan.
        b = self.login()
        self.assertEqual(b.select("z")[0], "OK")
        self.assertEqual([m["subject"] for m in self.fetch_all(b)], old)
        self.assertEqual(len(b.search(None, "SUBJECT", "AAAA")[1][0].split()), COUNT)
        b.logout()

        a.delete("z")
        self.assertEqual(a.create("z")[0], "OK")
        # Half of them of the old ones' size and date; half longer, of
        # another date.
        new = []
        for n in range(COUNT):
            same = n % 2 == 0
            subject = ("BBBB-%02d" if same else "BBBB-longer-%02d") % n
            new.append((subject, SAME_DATE if same else OTHER_DATE))
            self.assertEqual(a.append("z", None, imaplib.Time2Internaldate(new[-1][1]), message(subject))[0], "OK")

        c = self.login()
        typ, data = c.select("z")
        self.assertEqual((typ, int(data[0])), ("OK", COUNT))
        found = self.fetch_all(c)
        self.assertEqual([m["subject"] for m in found], [s for s, _ in new])
        self.assertEqual([m["envelope"] for m in found], [s for s, _ in new])
        self.assertEqual([m["size"] for m in found], [len(message(s)) for s, _ in new])
        self.assertEqual([m["date"] for m in found], [d for _, d in new])
        self.assertEqual(len(c.search(None, "SUBJECT", "BBBB")[1][0].split()), COUNT)
        self.assertEqual(c.search(None, "SUBJECT", "AAAA")[1], [b""])
        typ, data = c.fetch("1", "(BODY.PEEK[])")
        self.assertEqual(data[0][1], message(new[0][0]))


if __name__ == "__main__":
    unittest.main()
