"""A program alias whose run fails sends the message back to its sender.
When that return cannot be written (the disk filled meanwhile), the real
tvrsmtp keeps the message - sent to the alias itself, or a list's copy to a
member that is the alias - and returns it once there is room again,
exactly once; the program is not run again for it.

The home lies on a small disk of its own (tests/support/small_disk.py),
which the alias's program fills before it runs past its time limit. Needs
root (loop mounts); skipped where the image cannot be mounted."""

import glob
import os
import smtplib
import unittest

from list_records import add_list
from small_disk import DiskFillingProgram, bind_elsewhere, mount_small_disk
from smtp_server import HOST, SmtpServer, message, set_values, wait_until

RETURNED = b"Subject: Delivery unsuccesful: Delivery problems"
NOT_RETURNED = "Cannot return the message for <pa@%s> back to sender <ann@%s> now" % (HOST, HOST)


class ProgramReturnsOnAFullDiskTest(unittest.TestCase):
    """pa is a program alias of the home whose program fills the disk and
    runs past its time limit; team is a list whose member it is."""

    def setUp(self):
        disk = mount_small_disk(self, 32)
        # Programs run as another account: it reaches the home and the
        # folder it fills the disk from.
        os.chmod(os.path.dirname(disk), 0o755)
        drop = os.path.join(disk, "drop")
        os.mkdir(drop)
        os.chmod(drop, 0o777)
        home = os.path.join(disk, "home")
        os.mkdir(home)
        self.server = SmtpServer(("-user", "ann", "-user", "joe"), home=home)
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        os.chmod(self.server.home, 0o755)
        # The log goes on while the disk is full.
        bind_elsewhere(self, self.server.path("log"))
        # The limit ends the program only after it filled the disk: room
        # for its start and its fill on a loaded machine.
        set_values(self.server, "control", {"ProgramTimeLimit": 20})
        self.program = DiskFillingProgram(self, drop, once=True, end="exec sleep 300")
        code, out = self.server.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Filler",
                                        "-i", self.program.path)
        self.assertEqual(code, 0, out)
        add_list(self.server, "team", ["pa@" + HOST], "", None)
        self.server.start()

    def returned(self):
        return [m for m in self.server.mailbox("ann") if RETURNED in m]

    def pending(self):
        return glob.glob(self.server.path("temp", "*.spl.env"))

    def returned_once_there_is_room(self, subject):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail("ann@" + HOST, ["%s@%s" % (self.rcpt, HOST)], message("ann@" + HOST, self.rcpt, subject))
        self.assertTrue(wait_until(lambda: NOT_RETURNED in self.server.log(), 120), self.server.log()[-3000:])
        self.assertTrue(self.program.ballast())
        self.assertEqual(self.returned(), [])

        for ballast in self.program.ballast():
            os.unlink(ballast)
        # The retry of kept deliveries comes within a quarter of a minute.
        self.assertTrue(wait_until(lambda: self.returned() and not self.pending(), 120), self.server.log()[-3000:])
        returned = self.returned()
        self.assertEqual(len(returned), 1, returned)
        self.assertIn(b"pa@" + HOST.encode(), returned[0])
        self.assertIn(b"ran longer than its time limit", returned[0])
        self.assertIn(b"Subject: " + subject.encode(), returned[0])
        self.assertNotIn("Message is lost", self.server.log())
        self.assertEqual(len(self.program.pids()), 1, self.server.log()[-4000:])

    def test_the_message_to_the_alias_is_returned_once_there_is_room(self):
        self.rcpt = "pa"
        self.returned_once_there_is_room("for the program")

    def test_the_lists_copy_to_the_alias_is_returned_once_there_is_room(self):
        self.rcpt = "team"
        self.returned_once_there_is_room("for the list")


if __name__ == "__main__":
    unittest.main()
