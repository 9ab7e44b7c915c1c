"""An accepted message whose recovery envelope was damaged after its 250
(cut in the middle of a recipient's address, emptied, its first line
zeroed) while tvrsmtp was killed: messages too large for the accept
journal, so that the envelope alone says whom each is owed to. The next
start delivers none of them to part of its recipients - a recipient served
before the kill would get a second copy, those cut off nothing - but keeps
each, spool and envelope, in temp/unreadable, with one log line naming the
envelope and what could not be read; no later start or retry reads it
again."""

import glob
import os
import smtplib
import unittest

from blocking_program import BlockingProgram
from smtp_server import HOST, SmtpServer, message, wait_until

# Over the accept journal's 1 MiB.
BODY = "".join("line %05d of a message too large for the accept journal\r\n" % i for i in range(22000))
RECIPIENTS = ["u1@" + HOST, "pz@" + HOST, "u3@" + HOST, "u4@" + HOST]


def cut_inside_u4(text):
    """Cut in the middle of u4's address in the line of the local recipients."""
    return text[:text.index(b"u4@" + HOST.encode(), text.index(b"\nlocal ")) + 5]


def emptied(text):
    return b""


def first_line_zeroed(text):
    return b"\0" * 22 + text[22:]


DAMAGES = [
    (cut_inside_u4, "the list of what it owes is cut short"),
    (emptied, "it is empty"),
    (first_line_zeroed, 'it does not begin with the line "TAVRIN-SMTP-ENVELOPE 1"'),
]


class DamagedEnvelopeTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "u1", "-user", "u3", "-user", "u4"))
        self.addCleanup(self.server.cleanup)
        # A service run as root runs the program as another account: it
        # reaches the home as tvrinit leaves it.
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        code, said = self.server.tvruser("EXEC", "ADD", "-a", "pz", "-d", HOST, "-i", self.program.path)
        self.assertEqual(code, 0, said)
        self.server.report_on_failure(self)
        self.temp = self.server.path("temp")
        self.aside = os.path.join(self.temp, "unreadable")

    def said(self):
        """The end of the log, without the lines of the messages' data."""
        lines = [l for l in self.server.log().splitlines() if "<DATA>" not in l]
        return "\n".join(lines[-40:])

    def envelopes(self, folder):
        return sorted(glob.glob(os.path.join(folder, "*.spl.env")))

    def test_a_damaged_envelope_keeps_its_message_aside_once(self):
        self.server.start()
        for i in range(len(DAMAGES)):
            with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
                self.assertEqual(c.sendmail("ann@far.test", RECIPIENTS,
                                            message("ann@far.test", "u1@" + HOST, "big %d" % i, BODY)), {})
        # Each delivery served u1, and waits in the program.
        self.assertTrue(wait_until(lambda: len(self.program.pids()) == len(DAMAGES)), self.said())
        self.assertEqual(len(self.server.mailbox("u1")), len(DAMAGES))
        self.server.kill()

        owed = self.envelopes(self.temp)
        self.assertEqual(len(owed), len(DAMAGES), os.listdir(self.temp))
        self.program.release()
        damaged = {}
        for path, (damage, why) in zip(owed, DAMAGES):
            with open(path, "rb") as f:
                text = damage(f.read())
            with open(path, "wb") as f:
                f.write(text)
            damaged[os.path.basename(path)] = (text, why)

        self.server.start()
        self.assertTrue(wait_until(lambda: len(self.envelopes(self.aside)) == len(DAMAGES)),
                        self.said())
        # The stop waits for the delivery of what the start took up.
        self.assertEqual(self.server.stop(), 0)
        log = self.server.log()
        for name, (text, why) in damaged.items():
            line = "Cannot deliver pending message %s; %s; it is kept in %s" % (name, why, self.aside)
            self.assertEqual(log.count(line), 1, self.said())
            with open(os.path.join(self.aside, name), "rb") as f:
                self.assertEqual(f.read(), text)
            with open(os.path.join(self.aside, name[:-4]), "rb") as f:
                self.assertIn(b"Subject: big", f.read())
        self.assertEqual([n for n in os.listdir(self.temp) if ".spl" in n], [])
        # Nobody got a part of what was owed: u1 no second copy, u3 and u4
        # nothing, the program no run.
        self.assertEqual(len(self.server.mailbox("u1")), len(DAMAGES))
        self.assertEqual(self.server.mailbox("u3"), [])
        self.assertEqual(self.server.mailbox("u4"), [])
        self.assertEqual(len(self.program.pids()), len(DAMAGES))

        # Nor does a later start read them again.
        self.server.start()
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.server.log().count("Cannot deliver pending message"), len(DAMAGES))
        self.assertEqual(len(self.envelopes(self.aside)), len(DAMAGES))


if __name__ == "__main__":
    unittest.main()
