"""What the server writes itself, and mail a loop or a failing mailbox
holds up, with the real tvrsmtp: nothing accepted vanishes in silence,
nothing loops, and the log names each recipient without repeating itself
at every retry.

A notice its administrator's folder cannot take now (a file stands in its
place) is kept as any mail is and stored once the folder takes it. A
mailbox that keeps failing is logged when its copy is kept, not at every
retry. A forward loop ends at the hop limit, and the message goes back to
its sender with the reason, once."""

import glob
import os
import smtplib
import unittest

from installation import HOST, SmtpServer, get_dword, get_string, message, set_values
from waiting import wait_until

RETURNED = b"Subject: Delivery unsuccesful: Delivery problems"
DISK_SPACE_WARNING = 0x4000


def block_folder(inst, folder):
    """A file where the mailbox folder `folder` (below the mail store) belongs."""
    path = inst.path("mail", *folder.replace("\\", "/").split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("in the way")
    return path


def stored(inst, folder):
    path = inst.path("mail", *folder.replace("\\", "/").split("/"))
    if not os.path.isdir(path):
        return []
    texts = []
    for name in sorted(glob.glob(os.path.join(path, "*.in"))):
        with open(name, "rb") as f:
            texts.append(f.read())
    return texts


def pending(inst):
    return glob.glob(inst.path("temp", "*.spl.env"))


class KeptNoticeTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "ann", "-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)

    def send(self, sender, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            refused = c.sendmail(sender, [rcpt], message(sender or "nobody@" + HOST, rcpt, subject))
        self.assertEqual(refused, {})

    def tvruser(self, *args):
        code, out = self.server.tvruser(*args)
        self.assertEqual(code, 0, out)

    def test_a_notice_its_folder_cannot_take_now_is_kept_and_stored_later(self):
        # Every disk is below the free space asked for: the first
        # housekeeping tick tells the host's administrator.
        admin = get_string(self.server, "control", "AdministratorName").split(";")[0].strip()
        box = get_string(self.server, "control", "AdministratorMailBox")
        self.assertTrue(admin and box, (admin, box))
        set_values(self.server, "control", {
            "Flags": get_dword(self.server, "control", "Flags") | DISK_SPACE_WARNING,
            "MinDiskSpace": 0x7FFFFFFF})
        in_the_way = block_folder(self.server, box)
        self.server.start()
        kept = "System notice for <%s@%s> could not be written (Cannot create message file); " \
               "kept for a later delivery attempt" % (admin, HOST)
        self.assertTrue(wait_until(lambda: kept in self.server.log(), 120), self.server.log()[-3000:])
        self.assertEqual(len(pending(self.server)), 1)

        os.unlink(in_the_way)
        self.assertTrue(wait_until(lambda: stored(self.server, box) and not pending(self.server), 120),
                        self.server.log()[-3000:])
        notices = stored(self.server, box)
        self.assertEqual(len(notices), 1)
        self.assertIn(b"Subject: DISKSPACE !!!", notices[0])

    def test_a_failing_mailbox_is_logged_when_kept_not_at_every_retry(self):
        in_the_way = block_folder(self.server, HOST + "/joe")
        self.server.start()
        self.send("ann@" + HOST, "joe@" + HOST, "keeps failing")
        # Tried again at two housekeeping ticks at least, the folder still
        # in the way.
        self.assertTrue(wait_until(lambda: self.server.log().count("Delivering pending message from") >= 2, 120),
                        self.server.log()[-3000:])
        failed = "Cannot save message file for local user joe@%s; Cannot create message file" % HOST
        self.assertEqual(self.server.log().count(failed), 1, self.server.log()[-3000:])
        self.assertEqual(self.server.log().count("Message file for <joe@%s> kept for a later delivery attempt" % HOST),
                         1)

        os.unlink(in_the_way)
        self.assertTrue(wait_until(lambda: stored(self.server, HOST + "/joe") and not pending(self.server), 120),
                        self.server.log()[-3000:])
        self.assertIn(b"Subject: keeps failing", stored(self.server, HOST + "/joe")[0])
        self.assertEqual(self.server.log().count(failed), 1)

    def test_a_forward_loop_goes_back_to_its_sender_at_the_hop_limit(self):
        self.tvruser("USER", "ADD", "-a", "ping", "-d", HOST, "-p", "X", "-f", "E", "-m", "pong@" + HOST)
        self.tvruser("USER", "ADD", "-a", "pong", "-d", HOST, "-p", "X", "-f", "E", "-m", "ping@" + HOST)
        self.server.start()
        self.send("ann@" + HOST, "ping@" + HOST, "round and round")

        def returns():
            return [m for m in self.server.mailbox("ann") if RETURNED in m]
        self.assertTrue(wait_until(returns, 120), self.server.log()[-3000:])
        back = returns()[0]
        self.assertIn(b"Message delivery interupted; Too many hops", back)
        self.assertIn(b"Subject: round and round", back)
        # The service logs the return once it has stored it.
        self.assertTrue(wait_until(lambda: "not delivered; Too many hops; Message returned to the sender"
                                   in self.server.log()), self.server.log()[-3000:])
        log = self.server.log()
        self.assertIn("Message delivery interupted; Too many hops", log)
        self.assertEqual(log.count("not delivered; Too many hops; Message returned to the sender"), 1, log[-3000:])

        # A message of the loop's own sender: its return meets the loop
        # too, and is not returned again.
        self.send("pong@" + HOST, "ping@" + HOST, "from inside")
        self.assertTrue(wait_until(lambda: self.server.log().count("not delivered; Too many hops") >= 3, 120),
                        self.server.log()[-3000:])
        self.assertTrue(wait_until(lambda: not pending(self.server)))
        log = self.server.log()
        self.assertEqual(log.count("not delivered; Too many hops"), 3, log[-3000:])
        self.assertEqual(log.count("not delivered; Too many hops; Message returned to the sender"), 2, log[-3000:])
        self.assertEqual(len(returns()), 1)


if __name__ == "__main__":
    unittest.main()
