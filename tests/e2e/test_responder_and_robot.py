"""A user's auto-responder and a robot elsewhere that answers every message
it gets: the exchange ends after one reply, whatever the robot writes, on
the real tvrsmtp with a real remote SMTP peer (aiosmtpd) as the robot.

alice@mail.test has a responder. All mail for other domains goes to the
robot (the exchange host), which answers each message back to its sender
from the address it was sent to, through the service's own SMTP port. A
message forged from the robot starts the exchange; the robots differ in
what their answers say of themselves:
- Precedence: junk, no Auto-Submitted (the answer is passed over as bulk);
- an "Auto-Submitted : auto-replied" with a blank before the colon;
- nothing at all (the responder's record of whom it answered ends it).
Each ends with the service's own line that it passed the answer over. The
record lies in the home: after a restart the robot that marks nothing is
still not answered again."""

import smtplib
import threading
import unittest

from smtp_server import HOST, SmtpServer, get_dword, set_values, wait_until
from peers import SmtpSink

SMTP_FLAG_EXCHANGE_HOST = 0x2
ALICE = "alice@" + HOST


class Robot(SmtpSink):
    """An SMTP peer that records each message and answers it: from the
    address it was sent to, back to its envelope sender, through `port`,
    with the header fields `HEADS` names for that address."""

    HEADS = {
        "junk@peer.test": "Precedence: junk\r\n",
        "spaced@peer.test": "Auto-Submitted : auto-replied\r\n",
        "plain@peer.test": "",
    }

    def __init__(self):
        self.port_to_answer = None
        self.answers = []   # (robot, sender) of each answer sent
        self.failures = []  # what went wrong in an answer
        super().__init__("127.0.0.1")

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        for rcpt in envelope.rcpt_tos:
            # The answer goes from a thread of its own: the service may
            # deliver more to this peer meanwhile.
            threading.Thread(target=self.answer, args=(rcpt, envelope.mail_from), daemon=True).start()
        return reply

    def answer(self, robot, to):
        text = ("From: %s\r\nTo: %s\r\nSubject: Your message was received\r\n%s\r\n"
                "Thank you for your message.\r\n" % (robot, to, self.HEADS.get(robot, "")))
        try:
            with smtplib.SMTP("127.0.0.1", self.port_to_answer, timeout=60) as c:
                c.sendmail(robot, [to], text.encode())
            self.answers.append((robot, to))
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.failures.append("%s to %s: %r" % (robot, to, e))


class ResponderAndRobotTest(unittest.TestCase):
    def setUp(self):
        self.robot = Robot()
        self.addCleanup(self.robot.stop)
        self.server = SmtpServer(("-queueinterval", "5"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        for args in (("AUTO", "ADD", "-n", "away", "-d", HOST, "-m", "Alice is away until Monday.", "-f", "N"),
                     ("USER", "ADD", "-a", "alice", "-d", HOST, "-f", "R", "-r", "away")):
            code, said = self.server.tvruser(*args)
            self.assertEqual(code, 0, said)
        set_values(self.server, "smtp", {
            "ExchangeHost": "127.0.0.1",
            "PortEx": self.robot.port,
            "Flags": get_dword(self.server, "smtp", "Flags") | SMTP_FLAG_EXCHANGE_HOST,
        })
        self.start()

    def start(self):
        self.server.start()
        self.robot.port_to_answer = self.server.port

    def forge(self, robot):
        """A message to alice that claims to come from the robot."""
        text = "From: %s\r\nTo: %s\r\nSubject: hello\r\n\r\nAre you there?\r\n" % (robot, ALICE)
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail(robot, [ALICE], text.encode()), {})

    def passed_over(self, robot, why):
        said = "No responder created for <%s>; %s" % (robot, why)
        self.assertTrue(self.server.run_queue_until(lambda: said in self.server.log()), self.server.log()[-4000:])

    def test_the_exchange_with_a_robot_ends_after_one_reply(self):
        rows = [
            ("junk@peer.test", "it is marked Precedence: junk\r\n"),
            ("spaced@peer.test", "it is marked Auto-Submitted\r\n"),
            ("plain@peer.test", "it was answered at "),
        ]
        for robot, why in rows:
            with self.subTest(robot):
                self.forge(robot)
                self.passed_over(robot, why)
                # alice answered the forged message once; the robot's answer
                # to her reply came in and was passed over.
                replies = [m for rcpts, m in self.robot.messages if robot in rcpts]
                self.assertEqual(len(replies), 1, replies)
                self.assertIn(b"Alice is away until Monday.", replies[0])
                self.assertTrue(wait_until(lambda: (robot, ALICE) in self.robot.answers), self.robot.failures)
                self.assertEqual(self.robot.answers.count((robot, ALICE)), 1)
                self.assertEqual(self.server.log().count("Preparing responder 'away' for <%s>" % robot), 1)
        self.assertEqual(self.robot.failures, [])
        self.assertTrue(wait_until(lambda: not self.server.queue_files()), self.server.log()[-3000:])
        # The forged messages and the robots' answers.
        self.assertEqual(len(self.server.mailbox("alice")), 2 * len(rows))

        # The record outlives the service: after a restart the robot that
        # marks nothing is not answered again.
        self.server.stop()
        self.start()
        self.forge("plain@peer.test")
        said = "No responder created for <plain@peer.test>; it was answered at "
        self.assertTrue(wait_until(lambda: self.server.log().count(said) == 2), self.server.log()[-3000:])
        self.assertEqual(self.server.log().count("Preparing responder 'away' for <plain@peer.test>"), 1)


if __name__ == "__main__":
    unittest.main()
