"""Mail handed to the real tvrsmtp reaches mailboxes, lists, responders and
the outgoing queue; accepted mail survives a stop and a kill."""

import os
import smtplib
import socket
import subprocess
import unittest

from smtp_server import HOST, SmtpServer, message, wait_until

RECORDS = ("-user", "joe@other.test", "-user", "joe", "-user", "ann",
           "-list", "team=joe@%s,ann@%s" % (HOST, HOST),
           "-responder", "away=I am away until Monday")


class DeliveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(RECORDS).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def send(self, sender, rcpts, msg):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            return c.sendmail(sender, rcpts, msg)

    def test_local_user_gets_the_message_with_a_received_line(self):
        before = len(self.server.mailbox("joe"))
        self.send("someone@else.test", ["joe@%s" % HOST],
                  message("someone@else.test", "joe@%s" % HOST, "to joe", "Body for Joe\r\n"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) > before))
        text = self.server.mailbox("joe")[-1]
        self.assertIn(b"Received: from", text)
        self.assertIn(b"Subject: to joe", text)
        self.assertIn(b"Body for Joe", text)

    def test_a_literal_of_this_host_reaches_the_servers_own_domain(self):
        # joe is also a user of other.test: a literal names this host, and the
        # message is for joe of the server's own domain, never for whichever
        # joe the user table lists first.
        own, other = len(self.server.mailbox("joe")), len(self.server.mailbox("joe", "other.test"))
        self.send("someone@else.test", ["joe@[127.0.0.1]"],
                  message("someone@else.test", "joe@[127.0.0.1]", "by literal", "Sent to a literal\r\n"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) > own))
        self.assertIn(b"Sent to a literal", self.server.mailbox("joe")[-1])
        self.assertEqual(len(self.server.mailbox("joe", "other.test")), other)

    def test_list_members_each_get_a_copy(self):
        joe, ann = len(self.server.mailbox("joe")), len(self.server.mailbox("ann"))
        self.send("someone@else.test", ["team@%s" % HOST],
                  message("someone@else.test", "team@%s" % HOST, "list post", "For the team\r\n"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) > joe
                                   and len(self.server.mailbox("ann")) > ann))
        for alias in ("joe", "ann"):
            self.assertIn(b"For the team", self.server.mailbox(alias)[-1])

    def test_auto_responder_answers_a_local_sender(self):
        joe = len(self.server.mailbox("joe"))
        self.send("joe@%s" % HOST, ["away@%s" % HOST],
                  message("joe@%s" % HOST, "away@%s" % HOST, "are you there"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("away")) >= 1))
        self.assertTrue(wait_until(lambda: any(b"I am away until Monday" in m
                                               for m in self.server.mailbox("joe")[joe:])),
                        self.server.log()[-3000:])

    def test_remote_recipient_of_a_local_sender_is_queued(self):
        before = len(self.server.queue_files())
        self.send("joe@%s" % HOST, ["friend@remote.test"],
                  message("joe@%s" % HOST, "friend@remote.test", "outbound", "Going out\r\n"))
        self.assertTrue(wait_until(lambda: len(self.server.queue_files()) > before))
        queued = [q for q in self.server.queue_files() if b"Going out" in q]
        self.assertEqual(len(queued), 1)
        self.assertTrue(queued[0].startswith(b"To: friend@remote.test"), queued[0][:80])
        self.assertIn(b"\r\nFrom: joe@%s\r\n" % HOST.encode(), queued[0])

    # The CRLF ahead of the end-of-data line belongs to the message: a last
    # line ending in "." must reach the mailbox whole, with its line end.
    def test_last_line_ending_in_a_dot_is_kept(self):
        before = len(self.server.mailbox("joe"))
        self.send("someone@else.test", ["joe@%s" % HOST],
                  message("someone@else.test", "joe@%s" % HOST, "dot", "Ends with a dot.\r\n"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) > before))
        self.assertTrue(self.server.mailbox("joe")[-1].endswith(b"\r\n\r\nEnds with a dot.\r\n"))

    def test_swaks_delivers_into_a_mailbox(self):
        before = len(self.server.mailbox("ann"))
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.server.port,
                            "--to", "ann@%s" % HOST, "--from", "sender@else.test",
                            "--header", "Subject: via swaks", "--body", "Sent by swaks"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("ann")) > before))
        self.assertIn(b"Sent by swaks", self.server.mailbox("ann")[-1])


class DurabilityTest(unittest.TestCase):
    """A message answered with 250 is delivered even when the service stops or
    dies before the client sent its next command."""

    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def accept_and_hold(self, body):
        c = smtplib.SMTP("127.0.0.1", self.server.port, timeout=60)
        c.ehlo("client.test")
        c.mail("someone@else.test")
        c.rcpt("joe@%s" % HOST)
        code, _ = c.data(message("someone@else.test", "joe@%s" % HOST, "held", body))
        self.assertEqual(code, 250)
        return c

    def test_stop_delivers_accepted_messages_of_open_sessions(self):
        c = self.accept_and_hold("Delivered at stop\r\n")
        # Delivery runs beside the session: the message may be in the
        # mailbox already; what counts is one copy once the service stopped.
        self.assertEqual(self.server.stop(), 0)
        c.close()
        boxes = self.server.mailbox("joe")
        self.assertEqual(len(boxes), 1)
        self.assertIn(b"Delivered at stop", boxes[0])

    def test_killed_service_delivers_accepted_message_at_next_start(self):
        c = self.accept_and_hold("Survives a kill\r\n")
        # Delivery runs beside the session and may have finished before the
        # kill; either way the message is there after the next start. A kill
        # between the message's store and the envelope's record of it is
        # answered by storing it again: never lost, at most once more.
        self.server.kill()
        c.close()
        self.server.start()
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("joe")) >= 1), self.server.log())
        self.assertEqual(self.server.stop(), 0)  # past a clean stop nothing more is delivered
        boxes = self.server.mailbox("joe")
        self.assertIn(len(boxes), (1, 2), self.server.log())
        for box in boxes:
            self.assertIn(b"Survives a kill", box)

    def test_unfinished_message_files_of_a_killed_writer_are_removed_at_start(self):
        # What a writer killed in the middle of a mailbox file leaves: a
        # hidden part file named for its (now ended) process.
        ended = subprocess.Popen(["true"])
        ended.wait()
        self.server.kill()
        part = self.server.path("mail", HOST, "joe", ".tvrpart.%d.Ab12Cd" % ended.pid)
        os.makedirs(os.path.dirname(part), exist_ok=True)
        with open(part, "wb") as f:
            f.write(b"Received: half a message")
        self.server.start()
        # The log names the file, below the mail store, a moment after it went.
        said = "Removed '%s/joe/.tvrpart.%d.Ab12Cd', an unfinished message file left by an earlier run" % (
            HOST, ended.pid)
        self.assertTrue(wait_until(lambda: said in self.server.log()), self.server.log()[-2000:])
        self.assertFalse(os.path.exists(part))

    def test_lost_connection_during_data_delivers_nothing(self):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        f = s.makefile("rb")
        f.readline()
        for cmd in (b"HELO client.test", b"MAIL FROM:<someone@else.test>",
                    b"RCPT TO:<joe@%s>" % HOST.encode(), b"DATA"):
            s.sendall(cmd + b"\r\n")
            f.readline()
        s.sendall(b"Subject: cut\r\n\r\nhalf a message\r\n")
        s.close()
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.server.mailbox("joe"), [])


if __name__ == "__main__":
    unittest.main()
