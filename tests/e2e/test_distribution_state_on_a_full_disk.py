"""A list's distribution whose state cannot be recorded stops before its
next member, whoever owns the delivery, so that a kill (kill -9) serves
again at most the member whose record failed, and once there is room again
the rest is served: each member's queue file is there once, but for at
most that one, and the program alias at the end of the list ran once.

The temporary folder, where the delivery's state lies, is on a small disk
of its own (tests/support/small_disk.py); the mail folder, where the
members' queue files go, is not. Needs root (loop mounts); skipped where
the image cannot be mounted."""

import collections
import glob
import os
import re
import smtplib
import subprocess
import unittest

from blocking_program import BlockingProgram
from installation import HOST, ControlServer, SmtpServer
from list_records import add_open_list
from small_disk import fill_disk, mount_small_disk
from waiting import wait_until, wait_while_moving
from web_client import post_unanswered

MEMBERS = ["far%04d@remote.test" % i for i in range(1000)]
ENDED = "Distribution to mailing list <team@%s> ended as its state cannot be recorded" % HOST
UNRECORDED = "Cannot record the delivery state"


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


class OnASmallTempDisk:
    """Mixed into a unittest.TestCase ahead of it: an installation whose
    open list team has `members` and then pz, a program alias whose runs
    block until the test releases them; its temporary folder on a small
    disk."""

    def make_home(self, members):
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        os.chmod(self.smtp.home, 0o755)  # programs run as another account
        self.pz = BlockingProgram(self)
        self.add_program("pz", self.pz)
        add_open_list(self.smtp, "team", members + ["pz@" + HOST])

    def add_program(self, alias, program):
        code, out = self.smtp.tvruser("EXEC", "ADD", "-a", alias, "-d", HOST, "-n", alias, "-i", program.path)
        self.assertEqual(code, 0, out)

    def put_temp_on_small_disk(self):
        disk = mount_small_disk(self, 16)
        temp = self.smtp.path("temp")
        r = _run("mount", "--bind", disk, temp)
        if r.returncode != 0:
            self.skipTest("cannot bind-mount here: %s" % r.stdout.decode(errors="replace").strip())
        self.addCleanup(_run, "umount", "-l", temp)
        self.ballast = os.path.join(temp, "ballast")

    def pending(self):
        return glob.glob(self.smtp.path("temp", "*.spl*"))

    def queued(self):
        counts = collections.Counter()
        for q in self.smtp.queue_files():
            m = re.match(rb"To: (far\d+@remote\.test)", q)
            if m:
                counts[m.group(1).decode()] += 1
        return counts

    def served_once(self, again_at_most):
        """Once tvrsmtp has room: every member is queued, `again_at_most` of
        them twice (none more often), pz ran once and nothing is left
        pending."""
        # As long as members are being served: a loaded machine is slow.
        self.assertTrue(wait_while_moving(lambda: self.pz.pids() and len(self.queued()) == len(MEMBERS)
                                          and not self.pending(),
                                          lambda: len(glob.glob(self.smtp.path("mail", "forward", "*.ou*")))),
                        self.log()[-3000:])
        counts = self.queued()
        again = sorted(a for a, n in counts.items() if n > 1)
        self.assertLessEqual(len(again), again_at_most, again[:10])
        self.assertTrue(all(n <= 2 for n in counts.values()), counts.most_common(3))
        self.assertEqual(len(self.pz.pids()), 1)


class WebMailDistributionTest(OnASmallTempDisk, unittest.TestCase):
    """The real tvrctrl delivers web mail to team, guarded by a pending
    message of its own, with room for the message but not for its record
    of 1,000 members; tvrctrl is killed, and tvrsmtp takes up what it
    left."""

    def setUp(self):
        self.make_home(MEMBERS)
        self.control = ControlServer(home=self.smtp.home)
        self.control.report_on_failure(self)
        self.addCleanup(self.control.stop)
        self.put_temp_on_small_disk()
        self.control.start()

    def log(self):
        return self.smtp.log("s") + self.smtp.log("c")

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
        unrecorded = log.count(UNRECORDED)

        os.unlink(self.ballast)
        self.pz.release()
        self.smtp.start()
        self.served_once(1)
        self.assertTrue(ENDED in log, log[-3000:])
        self.assertLess(unrecorded, 5, log[-3000:])


class AcceptedDistributionTest(OnASmallTempDisk, unittest.TestCase):
    """tvrsmtp distributes a post it accepted over SMTP. pa, a program alias
    first on the list, holds the distribution until the test has filled the
    disk: what the message's envelope set aside for its records is then all
    the room there is, and it runs out after a few hundred members."""

    def setUp(self):
        self.make_home(["pa@" + HOST] + MEMBERS)
        self.pa = BlockingProgram(self, released_runs_end=True)
        self.add_program("pa", self.pa)
        self.put_temp_on_small_disk()
        self.smtp.start()

    def log(self):
        return self.smtp.log("s")

    def post_on_a_full_disk(self):
        """Posts to team and fills the disk behind the 250; returns once
        the distribution ended (or reached pz)."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail("ann@else.test", ["team@" + HOST],
                                        b"From: ann@else.test\r\nSubject: to all\r\n\r\ntext\r\n"), {})
        self.assertTrue(wait_until(lambda: self.pa.pids()), self.log()[-3000:])
        fill_disk(self.ballast)
        self.pa.release()
        # It ends where it cannot record; if it went on, the program at the
        # list's end holds it there.
        self.assertTrue(wait_until(lambda: ENDED in self.log() or self.pz.pids()), self.log()[-3000:])

    def test_a_kill_serves_again_at_most_the_member_whose_record_failed(self):
        self.post_on_a_full_disk()
        self.smtp.kill()
        os.unlink(self.ballast)
        self.pz.release()
        self.smtp.start()
        self.served_once(1)
        self.assertEqual(len(self.pa.pids()), 1)
        self.assertLess(self.log().count(UNRECORDED), 5, self.log()[-3000:])

    def test_the_retry_records_first_and_then_serves_the_rest_once(self):
        self.post_on_a_full_disk()
        m = re.search(re.escape(ENDED) + r" after (\d+) of", self.log())
        self.assertTrue(m, self.log()[-3000:])
        served, at = int(m.group(1)), m.start()
        # The retry (every 15 seconds) finds the disk still full: it says
        # so and serves nobody.
        self.assertTrue(wait_until(lambda: UNRECORDED in self.log()[at:]), self.log()[-3000:])
        counts = self.queued()
        self.assertEqual(len(counts), served - 1)  # pa is no queued member
        self.assertEqual(set(counts.values()), {1})

        os.unlink(self.ballast)
        self.pz.release()
        self.served_once(0)
        self.assertEqual(len(self.pa.pids()), 1)


if __name__ == "__main__":
    unittest.main()
