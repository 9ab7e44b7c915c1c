"""The nightly expiry of the real tvrsmtp when the store holds a message
file and a folder stamped a year ahead of the clock (left by a machine
whose clock ran ahead): that message is passed over and kept, named in one
log line, and the mail of every other mailbox - also of those after it in
the user table - is aged and deleted as on any night.

A change time cannot be set by any call a program makes: the test writes
the store on a small disk, stamps it with debugfs while the disk is not
mounted, and mounts it again under the service. The service's clock is
stepped to the night (libfaketime), the files keep their stamps
(NO_FAKE_STAT). Needs root, mkfs.ext4 and debugfs; skipped elsewhere."""

import os
import shutil
import subprocess
import time
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from small_disk import mount_small_disk
from stopped_clock import SteppedClock, library

DAY = 86400


def night_of(t):
    """03:00 local time of the day of `t`."""
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 3, 0, 0, 0, 0, -1))


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


@unittest.skipUnless(library() and shutil.which("debugfs"), "needs libfaketime and debugfs")
class ExpiryBesideMailStampedAheadTest(unittest.TestCase):
    def test_one_message_stamped_ahead_keeps_only_itself(self):
        disk = mount_small_disk(self, 32)
        image = os.path.join(os.path.dirname(disk), "disk.img")
        home = os.path.join(disk, "home")
        os.mkdir(home)
        smtp = SmtpServer(home=home)
        self.addCleanup(smtp.cleanup)
        smtp.report_on_failure(self)
        # ahd comes first in the user table; both keep mail one day.
        for alias in ("ahd", "zed"):
            code, said = smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", "pw", "-f", "D", "-e", "1")
            self.assertEqual(code, 0, said)
            smtp.put_mailbox(alias, [message("old@far.test", alias, "for " + alias)])
        ahead_box = smtp.path("mail", HOST, "ahd")
        ahead_file = os.path.join(ahead_box, "100.in")
        old_file = smtp.path("mail", HOST, "zed", "100.in")

        # Stamped on the disk itself: ahd's message and folder a year ahead,
        # zed's message ten days back.
        r = _run("umount", disk)
        self.assertEqual(r.returncode, 0, r.stdout)
        now = int(time.time())
        rel = lambda path: "/" + os.path.relpath(path, disk)  # noqa: E731
        commands = ["set_inode_field %s ctime @%d" % (rel(p), now + 365 * DAY) for p in (ahead_file, ahead_box)]
        commands += ["set_inode_field %s %s @%d" % (rel(old_file), field, now - 10 * DAY)
                     for field in ("ctime", "mtime")]
        script = os.path.join(os.path.dirname(disk), "stamps")
        with open(script, "w") as f:
            f.write("\n".join(commands) + "\n")
        r = _run("debugfs", "-w", "-f", script, image)
        self.assertEqual(r.returncode, 0, r.stdout)
        r = _run("mount", "-o", "loop", image, disk)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertGreater(os.stat(ahead_file).st_ctime, now + 300 * DAY, r.stdout)

        clock = SteppedClock(smtp.path("clock.rc"))
        smtp.env.update(clock.env())
        smtp.env["NO_FAKE_STAT"] = "1"
        smtp.start()
        clock.step(int(night_of(time.time() + DAY) - time.time()))
        deleted = "Deleting message file 100.in from mailbox %s/zed" % HOST
        self.assertTrue(wait_until(lambda: deleted in smtp.log(), 300), smtp.log()[-3000:])
        ahead = "Storage times are not applied tonight to what was stamped after the clock"
        self.assertTrue(wait_until(lambda: ahead in smtp.log()), smtp.log()[-3000:])
        log = smtp.log()
        line = log[log.index(ahead):log.index("\r\n", log.index(ahead))]
        self.assertIn(ahead_file + " (", line)
        self.assertIn(ahead_box + " (", line)
        self.assertEqual(log.count(ahead), 1, log[-3000:])
        self.assertTrue(os.path.exists(ahead_file))
        self.assertFalse(os.path.exists(old_file))


if __name__ == "__main__":
    unittest.main()
