"""What a message's UID means lasts: a folder made again under a name that
held one (DELETE and CREATE, RENAME onto it) gets a new UIDVALIDITY, so
neither imaplib nor mbsync ever take a new message for an old one; UIDNEXT
holds still while nothing is added; UIDs keep ascending across the turn of
the message names' year field (2029-01-01, run under libfaketime); and the
store's own hidden names are no folder names."""

import email
import os
import re
import shutil
import unittest

from installation import ImapServer, Services
from smtp_server import HOST
from imap_case import ImapTestCase
from mbsync import Mbsync

USER = "ima@%s" % HOST
PASSWORD = "pw"
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def message(subject):
    return ("From: ann@else.test\r\nTo: %s\r\nSubject: %s\r\nMessage-ID: <%s@else.test>\r\n\r\n%s\r\n"
            % (USER, subject, subject.replace(" ", "."), subject)).encode()


def appenduid(typ, data):
    """(UIDVALIDITY, UID) of an APPEND reply."""
    assert typ == "OK", data
    m = re.search(rb"APPENDUID (\d+) (\d+)", data[0])
    assert m, data
    return int(m.group(1)), int(m.group(2))


def status(c, folder, item):
    typ, data = c.status(folder, "(%s)" % item)
    assert typ == "OK", data
    return int(re.search(rb"%s (\d+)" % item.encode(), data[0]).group(1))


class FolderIdentityCase(ImapTestCase):
    init_args = ("-imapuser", "ima=" + PASSWORD)
    user = USER
    password = PASSWORD

    def fresh(self, c, *names):
        for name in names:
            c.delete(name)
        for name in names:
            self.assertEqual(c.create(name)[0], "OK", name)


class ImaplibTest(FolderIdentityCase):
    def test_a_folder_made_again_never_repeats_a_uid_pair(self):
        c = self.login()
        seen = set()
        ways = [("deleted and created", lambda: (c.delete("Work"), c.create("Work"))),
                ("renamed away and created", lambda: (c.rename("Work", "Away"), c.create("Work"),
                                                      c.delete("Away"))),
                ("another renamed onto it", lambda: (c.delete("Work"), c.rename("Other", "Work")))]
        for what, remake in ways:
            with self.subTest(what):
                self.fresh(c, "Work", "Other")
                # A burst, as a client moving mail would make: the names of
                # the new folder's messages fall in the seconds the old ones had.
                before = [appenduid(*c.append("Work", None, None, message("%s %d" % (what, i)))) for i in range(6)]
                c.append("Other", None, None, message("other"))
                remake()
                after = [appenduid(*c.append("Work", None, None, message("%s again %d" % (what, i))))
                         for i in range(6)]
                self.assertGreater(after[0][0], before[0][0])
                pairs = set(before) | set(after)
                self.assertEqual(len(pairs), 12)
                self.assertFalse(pairs & seen)
                seen |= pairs
                typ, data = c.select("Work")
                self.assertEqual(typ, "OK")
                self.assertIn(b"[UIDVALIDITY %d]" % after[0][0], b" ".join(c.untagged_responses.get("OK", [])))
                c.close()

    def test_uidnext_holds_still_until_a_message_is_added(self):
        c = self.login()
        self.fresh(c, "Quiet")
        c.append("Quiet", None, None, message("quiet"))
        uidnext = status(c, "Quiet", "UIDNEXT")
        # The first message of a new folder is named after the clock's
        # second: new folders are filled until the server's clock is two
        # seconds past that UIDNEXT, where a UIDNEXT read from the clock
        # would have moved too.
        n = 0
        while True:
            n += 1
            self.assertEqual(c.create("Tick%d" % n)[0], "OK")
            _, uid = appenduid(*c.append("Tick%d" % n, None, None, message("tick")))
            c.delete("Tick%d" % n)
            if uid >= uidnext + 8:
                break
        self.assertEqual(status(c, "Quiet", "UIDNEXT"), uidnext)
        c.select("Quiet")
        self.assertIn(b"[UIDNEXT %d]" % uidnext, b" ".join(c.untagged_responses.get("OK", [])))
        _, uid = appenduid(*c.append("Quiet", None, None, message("quiet 2")))
        self.assertGreaterEqual(uid, uidnext)
        self.assertEqual(status(c, "Quiet", "UIDNEXT"), uid + 1)

    def test_the_stores_hidden_names_are_no_folders(self):
        c = self.login()
        self.fresh(c, "X")
        for name in (".tvrnames", "X/.tvrnames", "INBOX/.tvrnames", "X/.TvrNames", "X/.tvrpart.1.2",
                     "X/.uidvalidity", ".uidvalidity.last"):
            with self.subTest(name):
                self.assertEqual(c.create(name)[0], "NO")
                self.assertEqual(c.rename("X", name)[0], "NO")
        # Mail into X still arrives.
        self.assertEqual(c.append("X", None, None, message("still arrives"))[0], "OK")


class MbsyncTest(FolderIdentityCase):
    """mbsync across DELETE + CREATE and RENAME made on the server: it is
    told the folder is another one, never keeps messages that no longer
    exist nor misses new ones, and after its user starts the folder afresh
    it holds exactly the messages the server has."""

    def setUp(self):
        self.mbsync = Mbsync(self.imap.port, USER, PASSWORD,
                             "Patterns * !INBOX\nCreate Near\nRemove Near\nExpunge Near\nSyncState *\nSync Pull\n")
        self.addCleanup(self.mbsync.cleanup)

    def sync(self):
        code, out = self.mbsync.sync()
        self.assertEqual(code, 0, out + self.imap.log("i")[-4000:])

    def local(self, folder):
        return sorted(self.mbsync.local(folder))

    def fill(self, c, folder, prefix, n=5):
        for i in range(n):
            self.assertEqual(c.append(folder, None, None, message("%s %d" % (prefix, i)))[0], "OK")
        return sorted("%s %d" % (prefix, i) for i in range(n))

    def sync_after_the_folder_changed(self, expected):
        before = self.local("Work")
        code, out = self.mbsync.sync()
        self.assertNotEqual(code, 0, out)
        # "UIDVALIDITY genuinely changed", or "Unable to recover from
        # UIDVALIDITY change" when the message it looks for is gone.
        self.assertRegex(out, r"far side box Work: .*UIDVALIDITY")
        self.assertEqual(self.local("Work"), before)  # nothing taken for what it is not
        # What its user does: the folder and its sync state start afresh.
        shutil.rmtree(os.path.join(self.mbsync.maildir, "Work"))
        self.sync()
        self.assertEqual(self.local("Work"), expected)

    def test_sync_across_delete_create_and_rename(self):
        c = self.login()
        self.fresh(c, "Work", "Other")
        work = self.fill(c, "Work", "first")
        other = self.fill(c, "Other", "other")
        self.sync()
        self.assertEqual(self.local("Work"), work)

        # DELETE and CREATE: new messages with the names the old ones had.
        c.delete("Work")
        c.create("Work")
        self.sync_after_the_folder_changed(self.fill(c, "Work", "second"))

        # Another folder renamed onto the name.
        c.delete("Work")
        self.assertEqual(c.rename("Other", "Work")[0], "OK")
        self.sync_after_the_folder_changed(other)

        # And on from there as usual.
        more = self.fill(c, "Work", "more", 2)
        self.sync()
        self.assertEqual(self.local("Work"), sorted(other + more))


@unittest.skipUnless(os.path.exists(FAKETIME_LIB), "libfaketime (package faketime) is not installed")
class TurnOfTheYearFieldTest(FolderIdentityCase):
    """tvrimap4 whose clock (libfaketime) starts half a minute before
    2029-01-01 local time, where the names' year field wraps."""

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        imap = ImapServer(cls.init_args)
        imap.env = dict(imap.env, LD_PRELOAD=FAKETIME_LIB, FAKETIME="@2028-12-31 23:59:30",
                        FAKETIME_DONT_FAKE_MONOTONIC="1", TZ="UTC")
        cls.imap = services.add(imap)
        services.start()

    def test_uids_keep_ascending_across_the_turn(self):
        c = self.login()
        sent = []
        validities = set()
        # Messages go in until the server's clock is past the turn and the
        # folder has turned, then some more.
        after_turn = 0
        while after_turn < 5:
            subject = "n%03d" % len(sent)
            validity, uid = appenduid(*c.append("INBOX", None, None, message(subject)))
            sent.append(subject)
            if validities and validity not in validities:
                after_turn = 1
            elif after_turn:
                after_turn += 1
            validities.add(validity)
            self.assertLess(len(sent), 2000, "the folder never turned")
        self.assertEqual(len(validities), 2)

        c = self.login()
        typ, data = c.select("INBOX")
        self.assertEqual((typ, int(data[0])), ("OK", len(sent)))
        typ, data = c.fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        order, uids = [], []
        for item in data:
            if isinstance(item, tuple):
                uids.append(int(re.search(rb"UID (\d+)", item[0]).group(1)))
                order.append(email.message_from_bytes(item[1])["Subject"])
        # Message order is the order they came in, and UIDs ascend with it.
        self.assertEqual(order, sent)
        self.assertEqual(uids, sorted(set(uids)))
        # A client that knew the fifth last message asks for what came after.
        typ, data = c.uid("FETCH", "%d:*" % (uids[-5] + 1), "(UID)")
        later = [int(re.search(rb"UID (\d+)", line).group(1)) for line in data if line]
        self.assertEqual(later, uids[-4:])
        uidnext = status(c, "INBOX", "UIDNEXT")
        self.assertGreater(uidnext, uids[-1])
        _, uid = appenduid(*c.append("INBOX", None, None, message("last")))
        self.assertGreaterEqual(uid, uidnext)


if __name__ == "__main__":
    unittest.main()
