"""The nightly expiry of the real tvrsmtp when its wall clock is wrong
(libfaketime steps it): a stepped clock only keeps mail. Users keep mail
30 days in a POP3 mailbox and in an IMAP4 inbox.

- Mail delivered today outlives nights whose clock stands at 2018, at 1970
  (a machine whose clock battery died) or a year back: each such night
  deletes nothing and says so in the log. A night 41 days on, with the
  clock right, deletes it.
- Mail delivered while the clock ran nine years ahead (2035, seen from
  2026) outlives the next night with the clock right, a night that deletes
  what is old.

The services' clock is stepped, the system's is not: the files' times are
the system's (NO_FAKE_STAT), as a stepped clock of the whole machine would
leave the files stored before the step."""

import glob
import os
import smtplib
import time
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from stopped_clock import SteppedClock, library

DAY = 86400


def night_of(t):
    """03:00 local time of the day of `t`."""
    lt = time.localtime(t)
    return time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 3, 0, 0, 0, 0, -1))


def in_year(year, t=None):
    """The moment `t` (default now) moved into `year`, same date and time."""
    lt = time.localtime(time.time() if t is None else t)
    return time.mktime((year, lt.tm_mon, min(lt.tm_mday, 28), lt.tm_hour, lt.tm_min, lt.tm_sec, 0, 0, -1))


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class ExpiryUnderShiftedClocksTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        for alias, flags, days in (("pop", "D", "30"), ("ima", "I D", "30"), ("zed", "D", "1")):
            code, said = self.smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", "pw", "-f", flags,
                                           "-e", days)
            self.assertEqual(code, 0, said)
        self.clock = SteppedClock(self.smtp.path("clock.rc"))
        self.smtp.env.update(self.clock.env())
        self.smtp.env["NO_FAKE_STAT"] = "1"
        self.smtp.start()

    def clock_at(self, t):
        """Steps the service's clock to stand at `t` now."""
        self.clock.step(int(round(t - time.time())))

    def session_in(self, year):
        """An SMTP session whose greeting shows the service's clock in `year`
        (the service reads a step of its clock within a second)."""
        def greeted():
            c = smtplib.SMTP(timeout=120)
            code, text = c.connect("127.0.0.1", self.smtp.port)
            if code == 220 and (" %d " % year).encode() in text:
                return c
            c.close()
            return None
        c = wait_until(greeted)
        self.assertTrue(c, "the service's clock did not come to %d" % year)
        self.addCleanup(c.close)
        return c

    def deliver(self, alias, year):
        """Sends one message to `alias` while the service's clock stands in
        `year`; returns the path of its file."""
        folder = self.smtp.path("mail", HOST, alias, *(("inbox",) if alias == "ima" else ()))
        before = set(glob.glob(os.path.join(folder, "*.in")))
        to = "%s@%s" % (alias, HOST)
        with self.session_in(year) as c:
            c.sendmail("old@far.test", [to], message("old@far.test", to, "for " + alias))
        new = wait_until(lambda: sorted(set(glob.glob(os.path.join(folder, "*.in"))) - before))
        self.assertTrue(new, self.smtp.log()[-3000:])
        return new[0]

    def deleted(self, path, alias):
        return "Deleting message file %s from mailbox %s/%s" % (os.path.basename(path), HOST, alias)

    def test_nights_whose_clock_stands_back_delete_nothing(self):
        year = time.localtime().tm_year
        kept = [self.deliver("pop", year), self.deliver("ima", year)]
        for night in (night_of(in_year(2018)), night_of(DAY), night_of(time.time() - 365 * DAY)):
            stands = "Storage times are not applied tonight: the clock stands at %s" % time.strftime(
                "%Y-%m-%d 03:", time.localtime(night))
            self.clock_at(night)
            self.assertTrue(wait_until(lambda: stands in self.smtp.log() or "Deleting" in self.smtp.log(), 300),
                            self.smtp.log()[-3000:])
            log = self.smtp.log()
            self.assertNotIn("Deleting", log, log[-3000:])
            self.assertIn(stands, log)
            for path in kept:
                self.assertTrue(os.path.exists(path), path)
        # A true night 41 days on: the same mail is past its 30 days.
        self.clock_at(night_of(time.time() + 41 * DAY))
        gone = [self.deleted(kept[0], "pop"), self.deleted(kept[1], "ima")]
        self.assertTrue(wait_until(lambda: all(g in self.smtp.log() for g in gone), 300), self.smtp.log()[-3000:])
        for path in kept:
            self.assertFalse(os.path.exists(path), path)

    def test_mail_named_while_the_clock_ran_years_ahead_outlives_a_true_night(self):
        year = time.localtime().tm_year
        self.clock_at(in_year(year + 9))
        ahead = [self.deliver("pop", year + 9), self.deliver("ima", year + 9)]
        self.clock_at(time.time())
        old = self.deliver("zed", year)  # a day old by the night, past zed's one day
        # The next night's run expires zed's mailbox after the others.
        self.clock_at(night_of(time.time() + DAY))
        zed = self.deleted(old, "zed")
        self.assertTrue(wait_until(lambda: zed in self.smtp.log(), 300), self.smtp.log()[-3000:])
        log = self.smtp.log()
        self.assertEqual(log.count("Deleting message file"), 1, log[-3000:])
        for path in ahead:
            self.assertTrue(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
