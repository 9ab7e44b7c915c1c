"""A DELETE that a crash cut short, between moving the emptied folder aside
(a hidden ".tvrgone.*" name in its parent) and removing it, leaves the
hidden folder; once the next start of tvrimap4 serves, it removes it, or
puts back one that a message reached meanwhile (into the folder that took
its name, when one did), and logs each. A client never meets the hidden
names."""

import imaplib
import os
import shutil
import unittest

from installation import HOST, ImapServer
from imap_case import logout_quietly
from waiting import LIMIT, wait_until

USER = "ima"
PASSWORD = "pw"


def message(subject):
    return ("From: ann@else.test\r\nTo: %s@%s\r\nSubject: %s\r\n\r\n%s\r\n"
            % (USER, HOST, subject, subject)).encode()


class InterruptedDeleteTest(unittest.TestCase):
    def setUp(self):
        self.imap = ImapServer(["-imapuser", "%s=%s" % (USER, PASSWORD)])
        self.addCleanup(self.imap.cleanup)
        self.imap.report_on_failure(self)
        self.imap.start()

    def login(self):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=LIMIT)
        self.addCleanup(logout_quietly, c)
        self.assertEqual(c.login("%s@%s" % (USER, HOST), PASSWORD)[0], "OK")
        return c

    def box(self, *parts):
        return self.imap.path("mail", HOST, USER, *parts)

    def subjects(self, c, folder):
        self.assertEqual(c.select(folder)[0], "OK", folder)
        typ, data = c.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK", data)
        return sorted(part[1].decode().strip() for part in data if isinstance(part, tuple))

    def test_the_start_removes_or_puts_back_what_an_interrupted_delete_left(self):
        c = self.login()
        for folder, subjects in (("Emptied", ["e1"]), ("Reached", ["r1"]), ("Taken", ["t1"]),
                                 ("Work", ["w1"])):
            self.assertEqual(c.create(folder)[0], "OK")
            for s in subjects:
                self.assertEqual(c.append(folder, None, None, message(s))[0], "OK")
        c.logout()
        self.imap.kill()
        # What the crash left: DELETE had emptied each and moved it aside
        # (a process that is gone named them); a message then reached
        # "Reached", and "Taken", whose name another folder took again.
        for folder in ("Emptied", "Reached", "Taken"):
            path = self.box(folder)
            for name in os.listdir(path):
                if name != ".tvrnames" and not (folder != "Emptied" and ".i" in name):
                    os.unlink(os.path.join(path, name))
            os.rename(path, self.box(".tvrgone.999999.0." + folder))
        shutil.copytree(self.box("Work"), self.box("Taken"))

        self.imap.start()
        # The sweep runs beside the sessions: it ends with its log lines.
        removed = ("The folder '%s' that an interrupted DELETE left behind was removed"
                   % self.box(".tvrgone.999999.0.Emptied"))
        put_back = ("The folder '%s' that an interrupted DELETE left behind held messages and was put back as '%s'"
                    % (self.box(".tvrgone.999999.0.Reached"), self.box("Reached")))
        merged = ("The folder '%s' that an interrupted DELETE left behind held messages and was put back as '%s'"
                  % (self.box(".tvrgone.999999.0.Taken"), self.box("Taken")))
        self.assertTrue(wait_until(lambda: all(line in self.imap.log("i") for line in (removed, put_back, merged))),
                        self.imap.log("i")[-3000:])
        self.assertEqual(sorted(n for n in os.listdir(self.box()) if n.startswith(".tvrgone.")), [])
        c = self.login()
        typ, data = c.list()
        listed = sorted(line.decode().rsplit(" ", 1)[1].strip('"') for line in data)
        self.assertEqual(listed, ["Reached", "Taken", "Work", "inbox"])
        self.assertEqual(self.subjects(c, "Reached"), ["Subject: r1"])
        self.assertEqual(self.subjects(c, "Taken"), ["Subject: t1", "Subject: w1"])


if __name__ == "__main__":
    unittest.main()
