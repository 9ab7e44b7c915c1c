"""tvrimap4 serves its sessions on an event loop per worker. A command that
has to wait - here a SELECT of a folder whose record another writer holds
locked, as a delivery does while it places a message - waits on its own:
every session on every loop is answered meanwhile, whatever it asks of
another folder, and a new client is greeted; once the folder is free the
waiting SELECT gets its answer."""

import fcntl
import imaplib
import os
import socket
import unittest

from installation import HOST, ImapServer, set_values
from waiting import wait_until, waiting_on_lock

USER = "busy"
PASSWORD = "busy-pw"
MESSAGE = b"From: ann@else.test\r\nTo: busy@%s\r\nSubject: kept\r\n\r\nkept\r\n" % HOST.encode()


class BusyFolderTest(unittest.TestCase):
    def setUp(self):
        self.server = ImapServer(("-imapuser", "%s=%s" % (USER, PASSWORD)))
        self.addCleanup(self.server.cleanup)
        # More sessions from this host than the default cap allows on a
        # machine with many processors.
        set_values(self.server, "control", {"MaxClientConnections": 8 * os.cpu_count() + 100})
        self.server.start()

    def login(self):
        c = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=120)
        self.addCleanup(c.shutdown)
        self.assertEqual(c.login(USER, PASSWORD)[0], "OK")
        return c

    def test_a_select_waits_for_a_locked_folder_while_every_loop_serves_its_sessions(self):
        first = self.login()
        self.assertEqual(first.create("Work")[0], "OK")
        for folder in ("INBOX", "Work"):
            self.assertEqual(first.append(folder, None, None, MESSAGE)[0], "OK")
        # A new client goes to a loop with the fewest (four workers per
        # processor, the first takes the accepts): twice as many sessions as
        # loops leave none without one, each with another folder selected.
        loops = 4 * os.cpu_count() - 1
        served = [self.login() for _ in range(2 * loops)]
        for c in served:
            self.assertEqual(c.select("Work")[0], "OK")

        record = self.server.path("mail", HOST, USER, "inbox", ".tvrnames")
        held = open(record, "rb")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        waiting = socket.create_connection(("127.0.0.1", self.server.port), timeout=120)
        self.addCleanup(waiting.close)
        replies = waiting.makefile("rb")
        self.addCleanup(replies.close)
        self.assertTrue(replies.readline().startswith(b"* OK"))
        waiting.sendall(b"w1 LOGIN %s %s\r\n" % (USER.encode(), PASSWORD.encode()))
        self.assertTrue(replies.readline().startswith(b"w1 OK"))
        waiting.sendall(b"w2 SELECT INBOX\r\n")
        self.assertTrue(wait_until(lambda: waiting_on_lock(self.server.proc.pid, record)),
                        "the SELECT does not wait for the folder's record")

        for c in served:
            self.assertEqual(c.noop()[0], "OK")
            typ, data = c.uid("FETCH", "1:*", "(BODY.PEEK[])")
            self.assertEqual(typ, "OK")
            self.assertIn(b"Subject: kept", data[0][1])
        late = imaplib.IMAP4("127.0.0.1", self.server.port, timeout=120)
        self.addCleanup(late.shutdown)
        self.assertEqual(late.capability()[0], "OK")

        fcntl.flock(held, fcntl.LOCK_UN)
        lines = []
        while not lines or not lines[-1].startswith(b"w2 "):
            lines.append(replies.readline())
        self.assertTrue(lines[-1].startswith(b"w2 OK"), lines)
        self.assertIn(b"* 1 EXISTS\r\n", lines)


if __name__ == "__main__":
    unittest.main()
