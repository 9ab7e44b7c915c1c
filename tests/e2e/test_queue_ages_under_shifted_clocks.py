"""When the real tvrsmtp returns a queued message to its sender, with its
wall clock stepped (libfaketime): by the age and the attempts a queue file
can truly say, never by the two-digit year of its name nor by a counter
that stopped at its top. The message cannot be sent (no name server: each
attempt fails) and goes back to its sender an hour after it was queued,
or at its 300th attempt.

- Queued while the clock stood at 1970 (a machine whose clock battery
  died): once the clock is right it is tried, not returned at once, and
  returned an hour later (not kept for ever, its name's "70" read as 2070).
- Queued in 2100: tried, not returned as a hundred years old.
- Dated nine years ahead of a clock that is right (written while the
  clock ran ahead): aged from the first attempt, and returned an hour
  later, not tried for ever.
- Queued with its counter at its top (0xff, 255 failed attempts): returned
  at the next attempt when the return comes after 300 attempts.

The services' clock is stepped, the system's is not (NO_FAKE_STAT): the
test dates a queue file written under a stepped clock as that clock would
have, where the whole machine's clock was stepped."""

import glob
import os
import smtplib
import time
import unittest

from smtp_server import HOST, SmtpServer, get_dword, message, set_values, wait_until
from stopped_clock import SteppedClock, library

SMTP_FLAG_RETURN_TO_ORIGINATOR = 0x10
SMTP_FLAG_RETURN_IN_ATTEMPTS = 0x2000000
HOUR = 3600
RETURNED = b"Subject: Delivery unsuccesful: Host unreachable"


def in_year(year):
    """Now moved into `year`, same date and time."""
    lt = time.localtime()
    return time.mktime((year, lt.tm_mon, min(lt.tm_mday, 28), lt.tm_hour, lt.tm_min, lt.tm_sec, 0, 0, -1))


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class QueueAgesUnderShiftedClocksTest(unittest.TestCase):
    def start(self, flags=0, return_timer=HOUR):
        self.smtp = SmtpServer(("-user", "joe"))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        set_values(self.smtp, "smtp", {
            "Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_RETURN_TO_ORIGINATOR | flags,
            "ReturnTimer": return_timer})
        self.clock = SteppedClock(self.smtp.path("clock.rc"))
        self.smtp.env.update(self.clock.env())
        self.smtp.env["NO_FAKE_STAT"] = "1"
        self.smtp.start()

    def clock_at(self, t):
        """Steps the service's clock to stand at `t` now; returns once its
        greeting shows the year of `t`."""
        self.step = int(round(t - time.time()))
        self.clock.step(self.step)
        year = (" %d " % time.localtime(t).tm_year).encode()

        def greeted():
            with smtplib.SMTP(timeout=120) as c:
                code, text = c.connect("127.0.0.1", self.smtp.port)
                return code == 220 and year in text
        self.assertTrue(wait_until(greeted), "the service's clock did not come to %s" % year)

    def queue(self, written=None):
        """Queues a message from joe to a host no name server knows; returns
        the path of its queue file, dated `written` (the clock that wrote it)
        when given."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as c:
            c.sendmail("joe@" + HOST, ["bob@far.test"], message("joe@" + HOST, "bob@far.test", "queued"))
        queued = wait_until(lambda: glob.glob(self.smtp.path("mail", "forward", "*.ou*")))
        self.assertEqual(len(queued), 1, self.smtp.log()[-3000:])
        if written is not None:
            os.utime(queued[0], (written, written))
        return queued[0]

    def attempted(self, count):
        """Runs the queue until its file has failed `count` attempts (its
        counter in its name) or it was returned; asserts the former."""
        pattern = self.smtp.path("mail", "forward", "*%02x.out" % count)
        self.assertTrue(self.smtp.run_queue_until(lambda: glob.glob(pattern) or self.returned()),
                        self.smtp.log()[-3000:])
        self.assertEqual(self.returned(), [], self.smtp.log()[-3000:])
        self.assertIn("Sending SMTP-Mail forward to <bob@far.test>", self.smtp.log())

    def returned(self):
        return [m for m in self.smtp.mailbox("joe") if RETURNED in m]

    def test_mail_queued_while_the_clock_stood_at_1970_is_tried_then_returned(self):
        self.start()
        self.clock_at(in_year(1970))
        self.queue(written=in_year(1970))
        self.clock_at(time.time())
        self.attempted(1)
        self.clock_at(time.time() + HOUR + 120)
        self.assertTrue(self.smtp.run_queue_until(self.returned), self.smtp.log()[-3000:])
        self.assertTrue(wait_until(lambda: not self.smtp.queue_files()), self.smtp.log()[-3000:])
        self.assertIn("was written while the clock stood before any true time; its age counts from now",
                      self.smtp.log())

    def test_mail_queued_in_2100_is_tried_not_returned_as_a_century_old(self):
        self.start()
        self.clock_at(in_year(2100))
        self.queue(written=time.time() + self.step)
        self.attempted(1)
        self.clock_at(in_year(2100) + HOUR + 120)
        self.assertTrue(self.smtp.run_queue_until(self.returned), self.smtp.log()[-3000:])

    def test_mail_dated_ahead_of_the_clock_ages_from_the_first_true_clock(self):
        # Written while the clock ran nine years ahead; the clock is right.
        self.start()
        self.queue(written=in_year(time.localtime().tm_year + 9))
        self.attempted(1)
        self.assertIn("is dated ahead of the clock; its age counts from now", self.smtp.log())
        self.clock_at(time.time() + HOUR + 120)
        self.assertTrue(self.smtp.run_queue_until(self.returned), self.smtp.log()[-3000:])

    def test_a_return_count_beyond_the_counters_top_comes_at_its_top(self):
        self.start(SMTP_FLAG_RETURN_IN_ATTEMPTS, 300)
        path = self.queue()
        base, ext = os.path.splitext(path)
        os.rename(path, base[:-2] + "ff" + ext)  # as after 255 failed attempts
        self.assertTrue(self.smtp.run_queue_until(self.returned), self.smtp.log()[-3000:])
        # The service logs the return once it has stored it.
        said = "Return SMTP-Mail back to sender <joe@%s>" % HOST
        self.assertTrue(wait_until(lambda: said in self.smtp.log()), self.smtp.log()[-3000:])


if __name__ == "__main__":
    unittest.main()
