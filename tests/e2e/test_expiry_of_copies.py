"""The nightly expiry of the SMTP service against messages that came into
an IMAP4 inbox by COPY and by APPEND with an old date: each is aged from
when it came into the inbox, not from the date it carries (its
INTERNALDATE, which the file keeps), so a copy of a 2019 message made today
survives tonight's run in a mailbox that keeps mail 30 days, while mail
delivered 40 days ago goes.

tvrsmtp and tvrimap4 share a wall clock that stands just before the run's
hour (libfaketime) while the messages come, and is then moved into it. The
night lies weeks past the real clock: the system stamps the files' change
times by that one, and a night whose clock stands behind them ages
nothing."""

import imaplib
import os
import time
import unittest

from folder_names import word_at
from installation import ImapServer, Services, SmtpServer, message
from smtp_server import HOST, wait_until
from stopped_clock import StoppedClock, library

PASSWORD = "pw"
DAY = 86400


def name_at(t):
    """A message file name given at the time t, as a writer gives one."""
    word = word_at(t, 0)
    return "%d.in" % (word - (1 << 32) if word >= 1 << 31 else word)


def delivered_long_ago(folder, now, subject):
    """A message delivered 40 days before `now`, named and dated then."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name_at(now - 40 * DAY))
    with open(path, "wb") as f:
        f.write(message("old@far.test", "someone@%s" % HOST, subject))
    os.utime(path, (now - 40 * DAY, now - 40 * DAY))
    return path


@unittest.skipUnless(library(), "libfaketime (package faketime) is not installed")
class ExpiryOfCopiesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.smtp = services.add(SmtpServer())
        cls.imap = services.add(ImapServer(home=cls.smtp.home))
        # Both keep mail 30 days. ana's inbox is expired first, then zed's
        # mailbox: zed's expiry line says ana's inbox is done.
        for alias, flags in (("ana", "I D"), ("zed", "D")):
            code, said = cls.smtp.tvruser("USER", "ADD", "-a", alias, "-d", HOST, "-p", PASSWORD, "-f", flags,
                                          "-e", "30")
            assert code == 0, said
        lt = time.localtime()
        cls.night = time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday + 41, 2, 58, 0, 0, 0, -1))
        cls.clock = StoppedClock(cls.smtp.path("clock.rc"), cls.night)
        cls.old = delivered_long_ago(cls.smtp.path("mail", HOST, "ana", "inbox"), cls.night, "long ago")
        cls.sentinel = delivered_long_ago(cls.smtp.path("mail", HOST, "zed"), cls.night, "zed's")
        for service in (cls.smtp, cls.imap):
            service.env.update(cls.clock.env())
            # Files' times as they are (the library would show them on
            # its clock): a COPY takes its source file's.
            service.env["NO_FAKE_STAT"] = "1"
        services.start()

    def test_a_copy_and_an_old_dated_append_survive_the_night_that_takes_old_mail(self):
        c = imaplib.IMAP4("127.0.0.1", self.imap.port, timeout=120)
        self.addCleanup(c.shutdown)
        self.assertEqual(c.login("ana", PASSWORD)[0], "OK")
        y2019 = imaplib.Time2Internaldate(time.mktime((2019, 3, 1, 8, 0, 0, 0, 0, -1)))
        self.assertEqual(c.create("Archive")[0], "OK")
        self.assertEqual(c.append("Archive", None, y2019, message("a@far.test", "ana@" + HOST, "from 2019"))[0],
                         "OK")
        self.assertEqual(c.select("Archive")[0], "OK")
        self.assertEqual(c.copy("1", "INBOX")[0], "OK")
        self.assertEqual(c.append("INBOX", None, y2019, message("b@far.test", "ana@" + HOST, "uploaded"))[0], "OK")
        typ, data = c.status("INBOX", "(MESSAGES)")
        self.assertIn(b"MESSAGES 3", data[0])
        # The copy keeps its date.
        self.assertEqual(c.select("INBOX")[0], "OK")
        typ, data = c.fetch("1:*", "(INTERNALDATE)")
        self.assertEqual(sum(b'"01-Mar-2019' in d for d in data), 2, data)

        self.clock.set(self.night + 150)  # 03:00:30
        zed = "Deleting message file %s from mailbox %s/zed" % (os.path.basename(self.sentinel), HOST)
        self.assertTrue(wait_until(lambda: zed in self.smtp.log(), 300), self.smtp.log()[-3000:])
        log = self.smtp.log()
        ana = "Deleting message file %s from mailbox %s/ana" % (os.path.basename(self.old), HOST)
        self.assertIn(ana, log)
        self.assertLess(log.index(ana), log.index(zed))
        self.assertFalse(os.path.exists(self.old))
        self.assertEqual(c.noop()[0], "OK")
        typ, data = c.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        subjects = sorted(d[1].decode().strip() for d in data if isinstance(d, tuple))
        self.assertEqual(subjects, ["Subject: from 2019", "Subject: uploaded"])
        self.assertEqual(log.count("Deleting message file"), 2, log[-3000:])


if __name__ == "__main__":
    unittest.main()
