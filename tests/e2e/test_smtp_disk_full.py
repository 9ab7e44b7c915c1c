"""A full disk under the real tvrsmtp: its home on a small ext4 image, many
sessions sending at once until the disk is full, then the space given back.

What a user relies on: every message answered 250 reaches each of its
recipients once, while the service runs, once there is room again; a
restart delivers nothing a second time; while the disk is full the client
is told so (452) before it sends its data; the event log holds whole lines
only. Needs root (a loop mount); skipped where the image cannot be mounted."""

import os
import re
import smtplib
import threading
import unittest

from smtp_server import HOST, SmtpServer, wait_until
from small_disk import fill_disk, mount_small_disk

IMAGE_MB = 48
SESSIONS = 10
PER_SESSION = 40
BODY = ("0123456789" * 10 + "\r\n") * 1000  # about 100 KB
RECIPIENTS = ["joe@%s" % HOST, "ann@%s" % HOST, "friend@remote.test"]
LOG_LINE = re.compile(rb"^\d{5,}  .{15}  \S")
BOXES = {"joe@%s" % HOST: "joe", "ann@%s" % HOST: "ann", "friend@remote.test": "queue"}


class DiskFullTest(unittest.TestCase):
    def setUp(self):
        mnt = mount_small_disk(self, IMAGE_MB)
        self.ballast = os.path.join(mnt, "ballast")
        os.mkdir(os.path.join(mnt, "home"))
        self.server = SmtpServer(("-user", "joe", "-user", "ann"), home=os.path.join(mnt, "home"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def fill_disk(self, leave, ballast=None):
        """A file that takes all but `leave` bytes of the disk."""
        fill_disk(ballast or self.ballast, leave)

    def send_all(self):
        """SESSIONS clients send at once, on through the refusals of the
        full disk; returns what was answered 250 (message number: the boxes
        of the recipients taken) and the refusals seen, by command."""
        accepted, refusals, lock = {}, [], threading.Lock()

        def session(n):
            try:
                c = smtplib.SMTP("127.0.0.1", self.server.port, timeout=120)
            except OSError:
                return
            with c:
                for i in range(PER_SESSION):
                    number = n * 1000 + i
                    text = ("From: joe@%s\r\nTo: joe@%s\r\nSubject: m%06d\r\n\r\n%s"
                            % (HOST, HOST, number, BODY)).encode()
                    try:
                        refused = c.sendmail("joe@%s" % HOST, RECIPIENTS, text)
                        with lock:
                            accepted[number] = [BOXES[r] for r in RECIPIENTS if r not in refused]
                            refusals.extend(("RCPT", code) for code, _ in refused.values())
                    except smtplib.SMTPSenderRefused as e:
                        with lock:
                            refusals.append(("MAIL", e.smtp_code))
                    except smtplib.SMTPRecipientsRefused as e:
                        with lock:
                            refusals.extend(("RCPT", code) for code, _ in e.recipients.values())
                    except smtplib.SMTPDataError as e:
                        with lock:
                            refusals.append(("DATA", e.smtp_code))
                    except (smtplib.SMTPServerDisconnected, OSError):
                        return

        threads = [threading.Thread(target=session, args=(n,)) for n in range(SESSIONS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return accepted, refusals

    def found(self):
        """How often each message number is in each box (joe's and ann's
        mailboxes, the queue)."""
        def numbers(texts):
            seen = {}
            for text in texts:
                m = re.search(rb"\r\nSubject: m(\d{6})\r\n", text)
                if m:
                    seen[int(m.group(1))] = seen.get(int(m.group(1)), 0) + 1
            return seen
        return {"joe": numbers(self.server.mailbox("joe")), "ann": numbers(self.server.mailbox("ann")),
                "queue": numbers(self.server.queue_files())}

    def pending(self):
        """The accepted messages whose delivery has not ended (each keeps its
        envelope until it has)."""
        return [f for f in os.listdir(self.server.path("temp")) if f.endswith(".spl.env")]

    @staticmethod
    def expected(accepted):
        boxes = {"joe": {}, "ann": {}, "queue": {}}
        for number, taken in accepted.items():
            for box in taken:
                boxes[box][number] = 1
        return boxes

    def test_a_full_disk_loses_nothing_and_delivers_nothing_twice(self):
        self.fill_disk(leave=12 << 20)
        accepted, refusals = self.send_all()
        log = lambda: self.server.log()[-4000:]  # noqa: E731
        self.assertTrue(accepted, refusals)
        self.assertTrue(refusals, "the disk never filled")
        # Still full: the next transaction is turned away before its data.
        # Where the sessions left the free space depends on which command
        # each one was refused at (a refused DATA gives its partial file
        # back), so the disk is filled once more to well below the room a
        # transaction needs; the service reads the free space at most once a
        # second, so the refusal may take that long to show.
        self.fill_disk(leave=1 << 20, ballast=self.ballast + "2")

        def refused_before_data():
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=120) as c:
                c.ehlo()
                code, _ = c.mail("joe@%s" % HOST)
                return code == 452
        self.assertTrue(wait_until(refused_before_data, 60), log())

        os.unlink(self.ballast)
        os.unlink(self.ballast + "2")
        # The running service delivers every accepted message, once to each
        # recipient taken.
        want = self.expected(accepted)
        self.assertTrue(wait_until(lambda: self.found() == want, 300), (refusals, log()))
        self.assertTrue(wait_until(lambda: not self.pending(), 120), log())
        # A restart delivers none of them again: counted once whatever the
        # start took up has been delivered (beside the sessions).
        self.server.stop()
        self.server.start()
        self.assertTrue(wait_until(lambda: not self.pending(), 120), log())
        self.assertEqual(self.found(), want)
        # The log holds whole lines only.
        for name in os.listdir(self.server.path("log")):
            with open(self.server.path("log", name), "rb") as f:
                text = f.read()
            if not text:
                continue
            self.assertTrue(text.endswith(b"\r\n"), name)
            for line in text[:-2].split(b"\r\n"):
                self.assertRegex(line, LOG_LINE, name)


if __name__ == "__main__":
    unittest.main()
