"""Web mail's page says, per recipient, only what happened, with the real
tvrctrl: a program alias's run and its mailbox copy each count (a copy that
went back is not "delivered"), a program that could not be run sent the
message back; and on a full disk a return that could not itself be stored
or kept is never reported as one - the copy is then kept, or reported not
sent."""

import glob
import os
import unittest

from hand_edited_records import name_outside
from installation import HOST, ControlServer
from small_disk import fill_disk, mount_small_disk
from web_client import post

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
RETURNED = b"Subject: Delivery unsuccesful: Delivery problems"


def files_holding(pattern, needle):
    found = []
    for name in glob.glob(pattern):
        try:
            with open(name, "rb") as f:
                if needle in f.read():
                    found.append(name)
        except OSError:
            pass
    return found


def send(inst, to, subject, body="hello"):
    status, _, page = post(inst.web_port, "/sendmail.html", {"action": "mail_send", "mail_to": to,
                                                              "mail_subject": subject, "mail_body": body},
                           ADMIN, PASSWORD)
    return status, page.decode("latin-1")


class ProgramAliasOutcomeTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        # The programs run as another account: they reach the home as
        # tvrinit leaves it.
        os.chmod(self.server.home, 0o755)
        for args in (("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Copier", "-i", "/bin/true", "-f", "M",
                      "-m", "placeholder-box"),
                     ("EXEC", "ADD", "-a", "gone", "-d", HOST, "-n", "Gone", "-i", "/nonexistent/program")):
            code, out = self.server.tvruser(*args)
            self.assertEqual(code, 0, out)
        name_outside(self.server, "tvrexec", "placeholder-box")
        self.server.start()
        self.addCleanup(self.server.stop)
        self.server.report_on_failure(self)

    def returns_for(self, subject):
        return files_holding(self.server.path("mail", HOST, "admin", "inbox", "*"), b"Subject: " + subject.encode())

    def test_each_part_of_a_program_alias_is_reported_as_it_went(self):
        cases = (
            # recipient, what the page says, returns the sender gets
            ("pa", "delivered in part: 1 copy delivered, 1 copy went back to you with the reason", 1),
            ("gone", "not delivered, it went back to you with the reason", 1),
            ("joe", "delivered", 0),
        )
        for alias, said, returned in cases:
            with self.subTest(alias):
                subject = "to " + alias
                status, page = send(self.server, "%s@%s" % (alias, HOST), subject)
                self.assertEqual(status, 200, page)
                self.assertIn("%s@%s: %s<" % (alias, HOST, said), page)
                backs = self.returns_for(subject)
                self.assertEqual(len(backs), returned, backs)
                for back in backs:
                    with open(back, "rb") as f:
                        self.assertIn(RETURNED, f.read())
        self.assertFalse(os.path.exists(os.path.join(self.server.home, "outside")))


class FullDiskOutcomeTest(unittest.TestCase):
    """Web mail to a user over his limit while the disk is all but full, at
    fill levels around what the message's copies take: whatever the page
    says happened did."""

    def setUp(self):
        mnt = mount_small_disk(self, 16)
        self.ballast = os.path.join(mnt, "ballast")
        os.mkdir(os.path.join(mnt, "home"))
        self.server = ControlServer(home=os.path.join(mnt, "home"))
        self.addCleanup(self.server.cleanup)
        code, out = self.server.tvruser("USER", "ADD", "-a", "over", "-d", HOST, "-p", "over-pw", "-f", "S", "-s", "1")
        self.assertEqual(code, 0, out)
        os.makedirs(self.server.path("mail", HOST, "over"), exist_ok=True)
        with open(self.server.path("mail", HOST, "over", "100.in"), "wb") as f:
            f.write(b"x" * 2048)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.server.report_on_failure(self)

    def test_a_return_is_reported_only_when_it_was_stored_or_kept(self):
        body = ("0123456789" * 7 + "\r\n") * 500  # about 36 KB
        said_returned = 0
        for n, leave in enumerate(range(32 << 10, 288 << 10, 16 << 10)):
            with self.subTest(leave=leave):
                if os.path.exists(self.ballast):
                    os.unlink(self.ballast)
                fill_disk(self.ballast, leave)
                subject = "fill %d" % n
                status, page = send(self.server, "over@" + HOST, subject, body)
                os.unlink(self.ballast)
                self.assertIn("over@%s: " % HOST, page)
                line = page.split("over@%s: " % HOST, 1)[1].split("<", 1)[0]
                needle = b"Subject: " + subject.encode()
                back = files_holding(self.server.path("mail", HOST, "admin", "inbox", "*"), needle)
                pending = files_holding(self.server.path("temp", "*.spl"), needle)
                if line.startswith("not delivered, it went back to you"):
                    said_returned += 1
                    self.assertTrue(back or pending, "a return was reported that was neither stored nor kept")
                elif line.startswith("kept for a later delivery attempt"):
                    self.assertTrue(pending, line)
                else:
                    self.assertIn("not sent", line)
                    self.assertEqual(back, [], line)
        self.assertGreater(said_returned, 0)  # the fill levels reach the one with room for the return


if __name__ == "__main__":
    unittest.main()
