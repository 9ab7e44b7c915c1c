"""A stop of the real tvrsmtp while its queue waits for a peer's answer to
the end of a message: the peer (aiosmtpd, found through dnsmasq's MX
record) has the message once its data has ended, and answers only once
the service has logged that it saw the stop and waits for that answer.
The service then settles the message and ends, so the next start sends
nothing again: the peer holds one copy."""

import asyncio
import os
import smtplib
import threading
import unittest

from smtp_server import HOST, Dnsmasq, SmtpServer, SmtpSink, get_dword, message, set_values, wait_until
from waiting import LIMIT

WAITED_FOR = "The service stops; the answer to the end of the message is waited for"

SMTP_FLAG_DNS_LOOKUP = 0x1


class LateAnsweringSink(SmtpSink):
    """Records each message as its data ends, says so to the test
    (`data_ended`), and answers it once `answer_now()` holds (or, should it
    never, after LIMIT seconds, so that the test ends and says why)."""

    def __init__(self, address):
        self.answer_now = lambda: True
        self.data_ended = threading.Event()
        super().__init__(address)

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.rcpt_tos, envelope.content))
        self.data_ended.set()
        loop = asyncio.get_running_loop()
        end = loop.time() + LIMIT
        while not self.answer_now() and loop.time() < end:
            await asyncio.sleep(0.05)
        return "250 OK"


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class StopWhileThePeerAnswersTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        self.dns = Dnsmasq(self.server.home, ["--mx-host=remote.test,mx.remote.test,10",
                                              "--host-record=mx.remote.test,127.0.0.2"])
        self.addCleanup(self.dns.stop)
        self.sink = LateAnsweringSink("127.0.0.2")
        self.addCleanup(self.sink.stop)
        set_values(self.server, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5,
                                            "CommandTimeout": 60, "DnsTimeout": 5})
        set_values(self.server, "smtp", {"PortEx": self.sink.port, "DnsPort": self.dns.port,
                                         "Flags": get_dword(self.server, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP})

    def send(self, subject):
        joe = "joe@" + HOST
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail(joe, ["bob@remote.test"], message(joe, "bob@remote.test", subject))

    def subjects(self):
        return [line for _, content in self.sink.messages for line in content.splitlines()
                if line.startswith(b"Subject: ")]

    def test_a_stop_after_the_end_of_the_message_sends_it_once(self):
        # The peer answers only once the service has seen the stop and waits.
        self.sink.answer_now = lambda: WAITED_FOR in self.server.log()
        self.server.start()
        self.send("before the stop")
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) == 1), self.server.log()[-3000:])
        self.server.run_queue()
        self.assertTrue(self.sink.data_ended.wait(120), self.server.log()[-3000:])
        # The peer holds the message and has not answered yet.
        self.assertEqual(self.server.stop(), 0)
        self.assertIn(WAITED_FOR, self.server.log())

        # The next start sends what is queued then: only the new message.
        self.sink.answer_now = lambda: True
        self.server.start()
        self.send("after the restart")
        self.assertTrue(self.server.run_queue_until(lambda: b"Subject: after the restart" in self.subjects()),
                        self.server.log()[-3000:])
        self.assertTrue(wait_until(lambda: not self.server.queue_files()), self.server.log()[-3000:])
        self.assertEqual(sorted(self.subjects()), [b"Subject: after the restart", b"Subject: before the stop"])


if __name__ == "__main__":
    unittest.main()
