"""The real holiday tool on a user of a running tvrsmtp: a message from swaks
brings the holiday text back to its sender as an automatic reply, which the
server hands to its exchange host, here a recording aiosmtpd peer; once the
tool has removed the responder a message brings no reply; an account whose
local part climbs out of the configuration folder is refused."""

import os
import unittest

from smtp_server import HOST, SmtpServer, SmtpSink, get_dword, set_values, swaks, wait_until

SMTP_FLAG_EXCHANGE_HOST = 0x2


class HolidayReplyTest(unittest.TestCase):
    def setUp(self):
        self.sink = SmtpSink("127.0.0.1")
        self.addCleanup(self.sink.stop)
        self.server = SmtpServer(("-user", "bob", "-user", "amy"))
        self.addCleanup(self.server.cleanup)
        set_values(self.server, "smtp", {
            "ExchangeHost": "127.0.0.1",
            "PortEx": self.sink.port,
            "Flags": get_dword(self.server, "smtp", "Flags") | SMTP_FLAG_EXCHANGE_HOST,
        })
        self.text = self.server.path("away.txt")
        with open(self.text, "wb") as f:
            f.write(b"I am on holiday until Monday.\r\n")

    def replies_to(self, address, sender):
        return [content for rcpts, content in self.sink.messages
                if address in rcpts and ("<%s>" % sender).encode() in content]

    def test_reply_comes_back_until_the_responder_is_removed(self):
        for alias in ("bob", "amy"):
            self.assertEqual(self.server.call_tool("holiday", "%s@%s" % (alias, HOST), self.text)[0], 0)
        self.server.start()
        bob, amy = "bob@" + HOST, "amy@" + HOST

        code, said = swaks(self.server.port, "friend@remote.test", [bob], "are you there", "Hello Bob")
        self.assertEqual(code, 0, said)
        self.assertTrue(self.server.run_queue_until(lambda: self.replies_to("friend@remote.test", bob)),
                        self.server.log()[-3000:])
        reply = self.replies_to("friend@remote.test", bob)[0]
        self.assertIn(b"I am on holiday until Monday.", reply)

        # Removed for bob, kept for amy: one message to both brings amy's
        # reply. The delivery serves its recipients in turn, bob first, so a
        # reply of bob's would have been queued ahead of amy's and be out
        # once the queue is empty.
        self.assertEqual(self.server.call_tool("holiday", bob), (0, "TAVRIN Holiday Utility (Version 3.0)\n"
                                                        "Switches the absence reply of a mail account on or off.\n\n"
                                                        "The absence reply of %s is off.\n" % bob))
        code, said = swaks(self.server.port, "other@remote.test", [bob, amy], "are you there", "Hello both")
        self.assertEqual(code, 0, said)
        self.assertTrue(self.server.run_queue_until(
            lambda: self.replies_to("other@remote.test", amy) and not self.server.queue_files()),
            self.server.log()[-3000:])
        self.assertTrue(wait_until(lambda: any(b"Hello both" in m for m in self.server.mailbox("bob"))))
        self.assertEqual(self.replies_to("other@remote.test", bob), [])

    def test_local_part_leaving_the_configuration_folder_is_refused(self):
        before = sorted(os.listdir(self.server.home))
        code, said = self.server.call_tool("holiday", "../../x@" + HOST, self.text)
        self.assertEqual(code, 3, said)
        self.assertTrue(said.endswith("Error: invalid mail account ../../x@%s: its local part holds \"/\", \"\\\" "
                                      "or \"..\"\n" % HOST), said)
        self.assertEqual(sorted(os.listdir(self.server.home)), before)
        self.assertEqual([f for f in os.listdir(self.server.path("config")) if f.startswith("holiday")], [])


if __name__ == "__main__":
    unittest.main()
