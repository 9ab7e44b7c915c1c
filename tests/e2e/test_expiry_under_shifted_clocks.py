"""The nightly expiry of the real tvrsmtp when its wall clock is wrong
(libfaketime steps it): a stepped clock only keeps mail. Users keep mail
30 days in a POP3 mailbox and in an IMAP4 inbox.

- Mail delivered today outlives nights whose clock stands at 2018, at 1970
  (a machine whose clock battery died) or a year back: each such night
  deletes nothing and says so in the log (a year back: that the store
  holds what was stamped after its clock). A night 41 days on, with the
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


class ClockedService:
    """A tvrsmtp in a home of its own, on a stepped clock of its own, with
    users keeping mail 30 days (pop in a POP3 mailbox, ima in an IMAP4
    inbox) and one day (zed)."""

    def __init__(self):
        self.smtp = SmtpServer()
        try:
            for alias, flags, days in (("pop", "D", "30"), ("ima", "I D", "30"), ("zed", "D", "1")):
                code, said = self.smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", "pw", "-f", flags,
                                               "-e", days)
                if code != 0:
                    raise AssertionError(said)
            self.clock = SteppedClock(self.smtp.path("clock.rc"))
            self.smtp.env.update(self.clock.env())
            self.smtp.env["NO_FAKE_STAT"] = "1"
            self.smtp.start()
        except BaseException:
            self.smtp.cleanup()
            raise

    def log(self):
        return self.smtp.log()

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
        if not c:
            raise AssertionError("the service's clock did not come to %d" % year)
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
        if not new:
            raise AssertionError(self.log()[-3000:])
        return new[0]

    def deleted(self, path, alias):
        return "Deleting message file %s from mailbox %s/%s" % (os.path.basename(path), HOST, alias)


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class ExpiryUnderShiftedClocksTest(unittest.TestCase):
    """Every night is seen by a service of its own: the expiry timer looks
    at the clock once a minute, so one service's nights pass a minute
    apart, and the nights of separate services pass at once. Each service
    is brought to its first night here; the tests wait for what its nights
    do."""

    @classmethod
    def setUpClass(cls):
        year = time.localtime().tm_year

        def service():
            s = ClockedService()
            cls.addClassCleanup(s.smtp.cleanup)
            return s

        # Mail delivered today, then a night whose clock stands back.
        cls.back = []
        for name, night in (("2018", night_of(in_year(2018))), ("1970", night_of(DAY)),
                            ("a year back", night_of(time.time() - 365 * DAY))):
            s = service()
            kept = [s.deliver("pop", year), s.deliver("ima", year)]
            s.clock_at(night)
            cls.back.append((name, night, s, kept))

        # Mail delivered while the clock ran nine years ahead, and mail a day
        # old by the next night, with the clock right.
        s = service()
        s.clock_at(in_year(year + 9))
        ahead = [s.deliver("pop", year + 9), s.deliver("ima", year + 9)]
        s.clock_at(time.time())
        old = s.deliver("zed", year)
        s.clock_at(night_of(time.time() + DAY))
        cls.ahead = (s, ahead, old)

    def test_nights_whose_clock_stands_back_delete_nothing(self):
        for name, night, s, kept in self.back:
            s.smtp.report_on_failure(self)
            # A clock no true clock shows judges nothing; a true one set
            # back finds all the store holds stamped after it, and keeps it.
            said = ("Storage times are not applied tonight: the clock stands at %s" if name != "a year back" else
                    "Storage times are not applied tonight to what was stamped after the clock, which stands at %s")
            stands = said % time.strftime("%Y-%m-%d 03:", time.localtime(night))
            self.assertTrue(wait_until(lambda: stands in s.log() or "Deleting" in s.log(), 300),
                            name + ": " + s.log()[-3000:])
            log = s.log()
            self.assertNotIn("Deleting", log, name + ": " + log[-3000:])
            self.assertIn(stands, log)
            for path in kept:
                self.assertTrue(os.path.exists(path), path)
            # A true night 41 days on: the same mail is past its 30 days.
            s.clock_at(night_of(time.time() + 41 * DAY))
        for name, night, s, kept in self.back:
            gone = [s.deleted(kept[0], "pop"), s.deleted(kept[1], "ima")]
            self.assertTrue(wait_until(lambda: all(g in s.log() for g in gone), 300), name + ": " + s.log()[-3000:])
            for path in kept:
                self.assertFalse(os.path.exists(path), path)

    def test_mail_named_while_the_clock_ran_years_ahead_outlives_a_true_night(self):
        s, ahead, old = self.ahead
        s.smtp.report_on_failure(self)
        # The next night's run expires zed's mailbox after the others.
        zed = s.deleted(old, "zed")
        self.assertTrue(wait_until(lambda: zed in s.log(), 300), s.log()[-3000:])
        log = s.log()
        self.assertEqual(log.count("Deleting message file"), 1, log[-3000:])
        for path in ahead:
            self.assertTrue(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
