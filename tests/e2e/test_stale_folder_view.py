"""An open session never acts through a view of its folder that no longer
holds. Session B has a folder selected; session A (another real imaplib
session) makes the name another folder - deletes and creates it, renames
another onto it, deletes it as the parent of a subfolder, or the folder
turns at the wrap of the message names' year field (2029-01-01) - and
fills it with messages that take the names the old ones had. B's first
command after that, whatever it is, ends B's session (BYE) and reads,
flags, copies and removes nothing: the folder's files and the copy
target are as they were before it."""

import imaplib
import os
import re
import time
import unittest

from imap_case import ImapTestCase, logout_quietly
from installation import HOST, ImapServer, Services
from stopped_clock import StoppedClock, library
from waiting import wait_until

ALIAS = "view"
USER = "%s@%s" % (ALIAS, HOST)
PASSWORD = "pw"


def message(subject):
    return ("From: ann@else.test\r\nTo: %s\r\nSubject: %s\r\n\r\n%s\r\n" % (USER, subject, subject)).encode()


# B's command, given B and the UIDs of its view. Each either reads message
# files, changes their flags, copies them or removes them, or reports on
# the folder (NOOP, CHECK).
COMMANDS = [
    ("NOOP", lambda b, uids, target: b.noop()),
    ("CHECK", lambda b, uids, target: b.check()),
    ("UID FETCH of an old UID, setting \\Seen",
     lambda b, uids, target: b.uid("FETCH", str(uids[0]), "(BODY[HEADER.FIELDS (SUBJECT)])")),
    # A few small messages: the kind of FETCH tried on the event loop.
    ("FETCH of a few", lambda b, uids, target: b.fetch("1:3", "(UID FLAGS RFC822.SIZE ENVELOPE)")),
    ("FETCH of the text", lambda b, uids, target: b.fetch("1:*", "(BODY[])")),
    ("UID STORE", lambda b, uids, target: b.uid("STORE", str(uids[0]), "+FLAGS", "(\\Deleted)")),
    ("STORE 1:*", lambda b, uids, target: b.store("1:*", "+FLAGS", "(\\Deleted \\Seen)")),
    ("EXPUNGE", lambda b, uids, target: b.expunge()),
    ("UID EXPUNGE", lambda b, uids, target: b.uid("EXPUNGE", "1:*")),
    ("CLOSE", lambda b, uids, target: b.close()),
    ("COPY", lambda b, uids, target: b.copy("1:3", target)),
    ("UID COPY", lambda b, uids, target: b.uid("COPY", "1:*", target)),
    ("SEARCH", lambda b, uids, target: b.search(None, "SUBJECT", "new")),
]

# The messages the folder holds after the change; one carries \Deleted,
# which an EXPUNGE or CLOSE through the old view would remove.
NEW = [("new 1", None), ("new 2", None), ("new 3", "(\\Deleted)")]


class StaleViewCase(ImapTestCase):
    init_args = ("-imapuser", "%s=%s" % (ALIAS, PASSWORD))
    user = USER
    password = PASSWORD

    def folder_files(self, folder):
        """The message files of a folder on disk (name with its flags), or
        None for a folder that does not exist."""
        path = self.imap.path("mail", HOST, ALIAS, *folder.split("/"))
        if not os.path.isdir(path):
            return None
        return sorted(n for n in os.listdir(path) if re.fullmatch(r"-?\d+\.i(n|\d+)", n))

    def fill(self, a, folder, messages):
        for subject, flags in messages:
            self.assertEqual(a.append(folder, flags, None, message(subject))[0], "OK", folder)

    def select(self, folder):
        """Session B with `folder` selected, and the UIDs it was shown."""
        b = self.login()
        self.assertEqual(b.select(folder)[0], "OK")
        typ, data = b.uid("SEARCH", None, "ALL")
        self.assertEqual(typ, "OK")
        uids = [int(u) for u in data[0].split()]
        self.assertEqual(len(uids), 3)
        return b, uids

    def assert_acts_on_nothing(self, what, b, uids, folder, target, command):
        """Runs B's command after the change and checks that it ended the
        session and that neither the folder nor the copy target changed."""
        before = (self.folder_files(folder), self.folder_files(target))
        ended = None
        try:
            command(b, uids, target)
        except imaplib.IMAP4.abort as e:
            ended = str(e)
        self.assertEqual((self.folder_files(folder), self.folder_files(target)), before, what)
        self.assertIsNotNone(ended, "%s: the session went on" % what)
        self.assertRegex(ended, r"UIDVALIDITY|no longer exists", what)


def delete_and_create(test, a, folder):
    a.delete(folder)
    test.assertEqual(a.create(folder)[0], "OK")
    test.fill(a, folder, NEW)


def rename_onto(test, a, folder):
    test.assertEqual(a.delete(folder)[0], "OK")
    test.assertEqual(a.rename(folder + "-other", folder)[0], "OK")


def delete_parent(test, a, folder):
    # Its messages go and it stays as the parent of its subfolder: what
    # comes into it after that is new to every session.
    test.assertEqual(a.delete(folder)[0], "OK")
    test.fill(a, folder, NEW)


def delete_only(test, a, folder):
    test.assertEqual(a.delete(folder)[0], "OK")


CHANGES = [
    ("deleted and created", delete_and_create),
    ("another renamed onto it", rename_onto),
    ("deleted as a parent", delete_parent),
    ("deleted", delete_only),
]


class ChangedFolderTest(StaleViewCase):
    def test_the_first_command_after_the_change_ends_the_session_and_touches_nothing(self):
        a = self.login()
        for n, (change, make) in enumerate(CHANGES):
            for k, (kind, command) in enumerate(COMMANDS):
                what = "%s, then %s" % (change, kind)
                with self.subTest(what):
                    folder, target = "W%d-%d" % (n, k), "C%d-%d" % (n, k)
                    self.assertEqual(a.create(target)[0], "OK")
                    self.assertEqual(a.create(folder)[0], "OK")
                    self.fill(a, folder, [("old %d" % i, None) for i in range(3)])
                    if make is rename_onto:
                        self.assertEqual(a.create(folder + "-other")[0], "OK")
                        self.fill(a, folder + "-other", NEW)
                    if make is delete_parent:
                        self.assertEqual(a.create(folder + "/sub")[0], "OK")
                    b, uids = self.select(folder)
                    make(self, a, folder)
                    self.assert_acts_on_nothing(what, b, uids, folder, target, command)
                    logout_quietly(b)


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class TurnOfTheYearFieldTest(StaleViewCase):
    """tvrimap4 on a clock that stands ten seconds before 2029-01-01 (local
    time) until the test moves it past, where every folder that gets a
    message turns: its UIDs are counted anew under a new UIDVALIDITY."""

    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        imap = ImapServer(cls.init_args)
        cls.clock = StoppedClock(imap.path("clock.rc"), time.mktime((2028, 12, 31, 23, 59, 50, 0, 0, -1)))
        imap.env.update(cls.clock.env())
        cls.imap = services.add(imap)
        services.start()

    def validity(self, a, folder):
        typ, data = a.append(folder, None, None, message("probe"))
        self.assertEqual(typ, "OK")
        return int(re.search(rb"APPENDUID (\d+) ", data[0]).group(1))

    def test_the_first_command_after_the_turn_ends_the_session_and_touches_nothing(self):
        a = self.login()
        self.assertEqual(a.create("Probe")[0], "OK")
        before = self.validity(a, "Probe")
        viewers = []
        for k, (kind, command) in enumerate(COMMANDS):
            folder, target = "T%d" % k, "C%d" % k
            self.assertEqual(a.create(target)[0], "OK")
            self.assertEqual(a.create(folder)[0], "OK")
            self.fill(a, folder, [("old %d" % i, None) for i in range(3)])
            viewers.append((kind, command, folder, target) + self.select(folder))

        self.clock.set(time.mktime((2029, 1, 1, 0, 0, 30, 0, 0, -1)))
        # The service reads its clock anew within a second or so: once a
        # message of the probe folder comes under another UIDVALIDITY, the
        # names are past the turn.
        self.assertTrue(wait_until(lambda: self.validity(a, "Probe") != before), self.imap.log("i")[-3000:])

        for kind, command, folder, target, b, uids in viewers:
            what = "the turn, then %s" % kind
            with self.subTest(what):
                self.fill(a, folder, NEW)
                self.assert_acts_on_nothing(what, b, uids, folder, target, command)
                logout_quietly(b)


if __name__ == "__main__":
    unittest.main()
