"""A mailing list whose member file cannot be read (here a directory stands
in its place) is no list without members: tvrsmtp serves none of its
members while the file cannot be read, keeps the list owed, and once the
file is back every member gets the message exactly once. Meanwhile EXPN and
a list that only its members may send to answer 451 (try later), never as
if the list were empty."""

import glob
import os
import smtplib
import unittest

from smtp_server import HOST, SmtpServer, wait_until
from list_records import add_list

FOOT = b"-- team footer --\r\n"
NOT_READ = "Member file of mailing list <team@%s> cannot be read" % HOST


def sent(subject):
    return ("From: Joe <joe@{h}>\r\nTo: team@{h}, joe@{h}\r\nSubject: {s}\r\n"
            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nThe body.\r\n").format(h=HOST, s=subject).encode()


class UnreadableMemberFileTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe", "-user", "ann", "-user", "bob", "-user", "cat"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        add_list(self.server, "team", ["ann@" + HOST, "bob@" + HOST], "W", FOOT)
        # crew: only its members may send to it (anyone else: no right).
        code, out = self.server.tvruser("LIST", "ADD", "-a", "crew", "-d", HOST, "-n", "crew", "-w", "L",
                                        "-b", self.server.path("config", "crew.mls"),
                                        "-i", self.server.path("config", "crew.mis"))
        self.assertEqual(code, 0, out)
        code, out = self.server.tvruser("LISTMEM", "ADD", "-a", "crew", "-d", HOST, "-p", "cat@" + HOST)
        self.assertEqual(code, 0, out)
        self.server.start()

    def member_file(self, alias):
        return self.server.path("config", alias + ".mls")

    def unreadable(self, alias):
        """Puts a directory in the place of the list's member file."""
        path = self.member_file(alias)
        os.rename(path, path + ".kept")
        os.mkdir(path)

    def restore(self, alias):
        path = self.member_file(alias)
        os.rmdir(path)
        os.rename(path + ".kept", path)

    def pending(self):
        return glob.glob(self.server.path("temp", "*.spl.env")) + glob.glob(self.server.path("mail", "*.spl.env"))

    def test_members_get_the_message_once_the_file_can_be_read_again(self):
        self.unreadable("team")
        self.unreadable("crew")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            # Anyone may send to team: its members need not be read for that.
            self.assertEqual(c.sendmail("joe@" + HOST, ["team@" + HOST, "joe@" + HOST], sent("while unread")), {})
            # Whether joe is a member of crew is unknown now: no refusal for good.
            code, text = c.docmd("EXPN", "team")
            self.assertEqual(code, 451, text)
            c.mail("joe@" + HOST)
            code, text = c.rcpt("crew@" + HOST)
            self.assertEqual(code, 451, text)
            c.rset()

        # joe is served; the list is tried, and tried again later, serving
        # nobody while the file cannot be read.
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) == 1
                                   and self.server.log().count(NOT_READ) >= 2, 120),
                        self.server.log()[-3000:])
        self.assertEqual(self.server.mailbox("ann"), [])
        self.assertEqual(self.server.mailbox("bob"), [])
        self.assertTrue(self.pending(), "the list stays owed")

        self.restore("team")
        self.restore("crew")
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("ann")) == 1
                                   and len(self.server.mailbox("bob")) == 1 and not self.pending(), 120),
                        self.server.log()[-3000:])
        for member in ("ann", "bob"):
            with self.subTest(member=member):
                copy = self.server.mailbox(member)[0]
                self.assertIn(b"Subject: while unread", copy)
                self.assertTrue(copy.endswith(b"The body.\r\n" + FOOT), copy[-200:])
        self.assertEqual(len(self.server.mailbox("joe")), 1)

        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            code, text = c.docmd("EXPN", "team")
            self.assertEqual(code, 250, text)
            self.assertIn(b"ann@", text)
            c.mail("joe@" + HOST)
            code, text = c.rcpt("crew@" + HOST)
            self.assertEqual(code, 550, text)
            c.rset()
            c.mail("cat@" + HOST)
            code, text = c.rcpt("crew@" + HOST)
            self.assertEqual(code, 250, text)
            c.rset()
        # Nothing more came meanwhile: each member got the message once.
        self.assertEqual([len(self.server.mailbox(m)) for m in ("ann", "bob", "joe")], [1, 1, 1])


if __name__ == "__main__":
    unittest.main()
