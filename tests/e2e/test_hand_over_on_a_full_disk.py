"""What the real tvrsmtp hands on from a file it then removes - a queued
message returned to its sender, old mail forwarded by the nightly expiry -
when the disk is full or the temporary folder cannot be written: the file
stays until what it carries is stored, and once there is room again its
return or forward arrives exactly once. The log says a return or a forward
only when it was made.

The home lies on a small disk of its own (tests/support/small_disk.py);
its log folder on another one, so that the log goes on while the disk is
full. Needs root (loop mounts); skipped where the image cannot be mounted."""

import glob
import os
import shutil
import smtplib
import subprocess
import tempfile
import time
import unittest

from smtp_server import HOST, SmtpServer, get_dword, message, set_values, wait_until
from small_disk import bind_elsewhere, fill_disk, mount_small_disk
from stopped_clock import SteppedClock, library

SMTP_FLAG_RETURN_TO_ORIGINATOR = 0x10
RETURNED = b"Subject: Delivery unsuccesful:"
DAY = 86400


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def night_of(t):
    """03:00 local time of the day of `t`."""
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 3, 0, 0, 0, 0, -1))


class OnASmallDisk(unittest.TestCase):
    """A tvrsmtp whose home (but for its log) is on a small disk; alice and
    arch are users of it."""

    def make_server(self, home_on_disk=True, clock=False):
        disk = mount_small_disk(self, 32)
        self.ballast = os.path.join(disk, "ballast")
        home = None
        if home_on_disk:
            home = os.path.join(disk, "home")
            os.mkdir(home)
        self.smtp = SmtpServer(("-user", "alice", "-user", "arch"), home=home)
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        # The log, and the settings a test writes to ask for a queue pass.
        bind_elsewhere(self, self.smtp.path("log"))
        bind_elsewhere(self, self.smtp.path("registry"))
        if not home_on_disk:
            # The temporary folder alone on the small disk.
            self.ballast = os.path.join(self.smtp.path("temp"), "ballast")
            for name in os.listdir(disk):
                if name != "lost+found":
                    shutil.rmtree(os.path.join(disk, name), True)
            _run("mount", "--bind", disk, self.smtp.path("temp"))
            self.addCleanup(_run, "umount", "-l", self.smtp.path("temp"))
        if clock:
            # Off the small disk: a full disk must not stop the clock.
            elsewhere = tempfile.mkdtemp(prefix="tavrin-e2e-clock-")
            self.addCleanup(shutil.rmtree, elsewhere, True)
            self.clock = SteppedClock(os.path.join(elsewhere, "clock.rc"))
            self.smtp.env.update(self.clock.env())
            self.smtp.env["NO_FAKE_STAT"] = "1"
        set_values(self.smtp, "smtp", {
            "Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_RETURN_TO_ORIGINATOR,
            "ReturnTimer": 3600})

    def log(self):
        return self.smtp.log()

    def returned(self):
        return [m for m in self.smtp.mailbox("alice") if RETURNED in m]

    def pending(self):
        return glob.glob(self.smtp.path("temp", "*.spl.env"))

    def queue_file(self, subject, header="", age=0):
        """A queue file from alice to a host no name server knows, written
        `age` seconds ago; returns its path."""
        forward = self.smtp.path("mail", "forward")
        os.makedirs(forward, exist_ok=True)
        name = time.strftime("%y%m%d%H%M%S", time.localtime()) + "%02d00.out" % len(os.listdir(forward))
        path = os.path.join(forward, name)
        with open(path, "wb") as f:
            f.write(("To: bob@far.test\r\nFrom: <alice@%s>\r\n%sSubject: %s\r\n\r\nbody\r\n"
                     % (HOST, header, subject)).encode())
        t = time.time() - age
        os.utime(path, (t, t))
        return path

    def attempted(self, count):
        """Runs the queue until every queued file has failed `count`
        attempts (the counter in its name)."""
        def done():
            files = glob.glob(self.smtp.path("mail", "forward", "*.ou*"))
            return files and all(f.endswith("%02x.out" % count) for f in files)
        self.assertTrue(self.smtp.run_queue_until(done), self.log()[-3000:])


class ReturnsOnAFullDiskTest(OnASmallDisk):
    """Two queued messages go back to alice: one at its return time, one
    that passed more than a hundred servers."""

    def queue_both(self):
        hops = "".join("Received: from h%d\r\n\tby x.test\r\n" % i for i in range(101))
        self.queue_file("at its return time", age=2 * 3600)
        self.queue_file("round", header=hops)

    def returns_once_there_is_room(self):
        self.assertEqual(self.returned(), [])
        self.assertEqual(len(glob.glob(self.smtp.path("mail", "forward", "*.ou*"))), 2)
        os.unlink(self.ballast)
        self.assertTrue(self.smtp.run_queue_until(
            lambda: len(self.returned()) >= 2 and not self.smtp.queue_files() and not self.pending()),
            self.log()[-3000:])
        returned = self.returned()
        self.assertEqual(len(returned), 2, returned)
        self.assertEqual(sum(b"Subject: round" in m for m in returned), 1)
        self.assertEqual(sum(b"Subject: at its return time" in m for m in returned), 1)
        self.assertEqual(self.log().count("Return SMTP-Mail back to sender <alice@%s>" % HOST), 1)

    def test_a_full_disk_keeps_the_queue_files_until_their_returns_are_stored(self):
        self.make_server()
        self.smtp.start()
        self.queue_both()
        fill_disk(self.ballast)
        self.attempted(1)
        log = self.log()
        self.assertIn("Cannot return SMTP-Mail back to sender <alice@%s> now; it stays queued" % HOST, log)
        self.assertIn("Cannot return the message to <bob@far.test> back to sender <alice@%s> now" % HOST, log)
        self.assertNotIn("Return SMTP-Mail back to sender", log)
        self.returns_once_there_is_room()

    def test_a_temporary_folder_that_cannot_be_written_keeps_the_queue_files(self):
        self.make_server(home_on_disk=False)
        self.smtp.start()
        self.queue_both()
        fill_disk(self.ballast)
        self.attempted(1)
        self.assertNotIn("Return SMTP-Mail back to sender", self.log())
        self.returns_once_there_is_room()


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class ForwardsOnAFullDiskTest(OnASmallDisk):
    """Old mail of a user who forwards what is a day old: to arch here, and
    to a remote address. A night on a full disk forwards nothing and keeps
    it; the next night, with room, forwards each message once."""

    def test_old_mail_stays_until_its_forward_is_stored(self):
        self.make_server(clock=True)
        for alias, to in (("fwl", "arch@" + HOST), ("fwr", "carl@far.test")):
            code, said = self.smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", "pw", "-f", "F",
                                           "-w", "1", "-t", to)
            self.assertEqual(code, 0, said)
        kept = [self.smtp.put_mailbox(alias, [message("old@far.test", alias, "old of " + alias)])
                for alias in ("fwl", "fwr")]
        self.smtp.start()
        fill_disk(self.ballast)
        self.clock.step(int(night_of(time.time() + DAY) - time.time()))
        said = ["Cannot forward message file 100.in from mailbox %s/%s to %s now" % (HOST, alias, to)
                for alias, to in (("fwl", "arch@" + HOST), ("fwr", "carl@far.test"))]
        self.assertTrue(wait_until(lambda: all(s in self.log() for s in said), 300), self.log()[-3000:])
        self.assertNotIn("Forwarding message file", self.log())
        for box in kept:
            self.assertTrue(os.path.exists(os.path.join(box, "100.in")))

        os.unlink(self.ballast)
        self.clock.step(int(night_of(time.time() + 2 * DAY) - time.time()))
        self.assertTrue(wait_until(lambda: self.log().count("Forwarding message file") == 2, 300),
                        self.log()[-3000:])
        self.assertTrue(wait_until(lambda: not self.pending()), self.log()[-3000:])
        for box in kept:
            self.assertFalse(os.path.exists(os.path.join(box, "100.in")))
        copies = self.smtp.mailbox("arch")
        self.assertEqual(len(copies), 1, copies)
        self.assertIn(b"Subject: old of fwl", copies[0])
        queued = self.smtp.queue_files()
        self.assertEqual(len(queued), 1, queued)
        self.assertIn(b"Subject: old of fwr", queued[0])


if __name__ == "__main__":
    unittest.main()
