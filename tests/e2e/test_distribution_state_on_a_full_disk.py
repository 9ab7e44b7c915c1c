"""A list's distribution whose state cannot be recorded stops there, with
the real tvrctrl (web mail delivers the post, guarded by a pending message
of its own) and tvrsmtp taking up what it left: the temporary folder, where
that pending message lies, is on a small disk of its own
(tests/support/small_disk.py) with room for the message but not for its
record of 1,000 members. The distribution ends once its state can no longer
be written, tvrctrl is killed (kill -9), and once there is room again
tvrsmtp serves the members left: each member's queue file is there once,
but for at most the one whose record failed; the program alias at the end
of the list ran once. Needs root (loop mounts); skipped where the image
cannot be mounted."""

import collections
import glob
import os
import re
import subprocess
import unittest

from blocking_program import BlockingProgram
from installation import HOST, ControlServer, SmtpServer
from small_disk import fill_disk, mount_small_disk
from waiting import wait_until
from web_client import post_unanswered

MEMBERS = ["far%04d@remote.test" % i for i in range(1000)]
# A member file's row: the address and the name, each in 128 bytes.
ROW_FIELD = 128
ENDED = "Distribution to mailing list <team@%s> ended as its state cannot be recorded" % HOST


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


class DistributionStateOnAFullDiskTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        os.chmod(self.smtp.home, 0o755)  # the program runs as another account
        self.pz = BlockingProgram(self)
        code, out = self.smtp.tvruser("EXEC", "ADD", "-a", "pz", "-d", HOST, "-n", "Last", "-i", self.pz.path)
        self.assertEqual(code, 0, out)
        path = self.smtp.path("config", "team.mls")
        code, out = self.smtp.tvruser("LIST", "ADD", "-a", "team", "-d", HOST, "-n", "team", "-w", "S", "-b", path)
        self.assertEqual(code, 0, out)
        # Written as the store writes its rows: 1,000 tool runs less.
        with open(path, "wb") as f:
            f.write(b"".join(a.encode().ljust(ROW_FIELD, b"\0") + b"\0" * ROW_FIELD
                             for a in MEMBERS + ["pz@" + HOST]))
        self.control = ControlServer(home=self.smtp.home)
        self.control.report_on_failure(self)
        self.addCleanup(self.control.stop)
        disk = mount_small_disk(self, 16)
        temp = self.smtp.path("temp")
        r = _run("mount", "--bind", disk, temp)
        if r.returncode != 0:
            self.skipTest("cannot bind-mount here: %s" % r.stdout.decode(errors="replace").strip())
        self.addCleanup(_run, "umount", "-l", temp)
        self.ballast = os.path.join(temp, "ballast")
        self.control.start()

    def log(self):
        return self.smtp.log("s") + self.smtp.log("c")

    def queued(self):
        counts = collections.Counter()
        for q in self.smtp.queue_files():
            m = re.match(rb"To: (far\d+@remote\.test)", q)
            if m:
                counts[m.group(1).decode()] += 1
        return counts

    def test_a_distribution_stops_where_its_state_cannot_be_recorded(self):
        # Room for the message and its first records, not for all of them.
        fill_disk(self.ballast, leave=64 << 10)
        s = post_unanswered(self.control.port, "/sendmail.html",
                            {"action": "mail_send", "mail_to": "team@" + HOST, "mail_subject": "to all",
                             "mail_body": "text"}, "admin@" + HOST, "e2e-admin-pw")
        self.addCleanup(s.close)
        # It ends where it cannot record; if it went on, the program at the
        # list's end holds it there.
        self.assertTrue(wait_until(lambda: ENDED in self.log() or self.pz.pids()), self.log()[-3000:])
        self.control.kill()
        log = self.log()
        unrecorded = log.count("Cannot record the delivery state")

        os.unlink(self.ballast)
        self.pz.release()
        self.smtp.start()
        self.assertTrue(wait_until(lambda: self.pz.pids() and len(self.queued()) == len(MEMBERS)
                                   and not glob.glob(self.smtp.path("temp", "*.spl*"))),
                        self.log()[-3000:])
        counts = self.queued()
        again = sorted(a for a, n in counts.items() if n > 1)
        self.assertLessEqual(len(again), 1, again[:10])
        self.assertTrue(all(n <= 2 for n in counts.values()), counts.most_common(3))
        self.assertEqual(len(self.pz.pids()), 1)
        self.assertTrue(ENDED in log, log[-3000:])
        self.assertLess(unrecorded, 5, log[-3000:])

if __name__ == "__main__":
    unittest.main()
