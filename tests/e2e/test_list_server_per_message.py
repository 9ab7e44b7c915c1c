"""The list server's bounds count the message, on the real tvrsmtp with
smtplib as the client: other.test's list-server alias is a pattern
("listserv;ls*"), so one message may name any number of list-server
addresses. However many it names, its commands are carried out once (ten
of them, the rest answered by one line), and what it asks of a list's owner
makes a few messages for him, never one per address or per line."""

import glob
import os
import smtplib
import unittest

from installation import HOST, SmtpServer
from waiting import wait_until

OTHER = "other.test"
ADDRESSES = ["ls%d@%s" % (i, OTHER) for i in range(30)]


class ListServerPerMessageTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "alice"))
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        for args in (("DOMAIN", "ADD", "-n", OTHER, "-a", "postmaster", "-m", OTHER + "/postmaster",
                      "-s", "listserv;ls*"),
                     # alice's list: only she may change it; LISTS shows it to all.
                     ("LIST", "ADD", "-a", "closed", "-d", HOST, "-n", "closed", "-e", "alice", "-o", HOST,
                      "-b", self.server.path("config", "closed.mls"), "-p", "ADSRLIG", "-m", "", "-w", "L")):
            code, out = self.server.tvruser(*args)
            self.assertEqual(code, 0, out)
        self.server.start()

    def send(self, rcpts, body):
        text = "From: victim@outside.test\r\nSubject: commands\r\n\r\n" + body
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail("victim@outside.test", rcpts, text.encode()), {})
        self.assertTrue(wait_until(lambda: not glob.glob(self.server.path("temp", "*.spl*"))),
                        self.server.log()[-3000:])

    def test_commands_to_many_list_server_addresses_are_carried_out_once(self):
        self.send(["listserv@" + HOST] + ADDRESSES, "LISTS\r\n" * 300)
        queued = self.server.queue_files()
        self.assertEqual(len(queued), 11, [q[:120] for q in queued[:20]])
        for q in queued:
            self.assertTrue(q.startswith(b"To: victim@outside.test"), q[:200])
        self.assertEqual(sum(b"Subject: Commands not carried out" in q for q in queued), 1)
        self.assertEqual(self.server.log().count("not taken as commands again; its commands were carried out once"),
                         len(ADDRESSES))

    def test_requests_to_many_list_server_addresses_make_a_few_messages_for_the_owner(self):
        self.send(ADDRESSES, "".join("SUBSCRIBE closed@%s, v%d@outside.test\r\n" % (HOST, i) for i in range(10)))
        asked = [m for m in self.server.mailbox("alice") if b"want to join mailing list 'closed@" in m]
        self.assertEqual(len(asked), 3, self.server.log()[-3000:])
        self.assertEqual(self.server.log().count("No message to the owner <alice@%s>" % HOST), 7)
        # Nobody joined on the way (the member file is made with its first row).
        self.assertFalse(os.path.exists(self.server.path("config", "closed.mls")))


if __name__ == "__main__":
    unittest.main()
