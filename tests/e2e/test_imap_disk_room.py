"""One IMAP4 user's session beside the real tvrsmtp on one small disk: what
the session makes the server write never takes the room SMTP needs for
everybody's mail.

- An APPEND is judged by its announced size before the client is asked for
  a byte: over the size setting, over the user's mailbox limit, or over the
  room left to clients, it is refused instead of "+ Send data now", and SMTP
  goes on answering 250 to other senders.
- FETCH replies that their clients never read wait in reply files; they stop
  short of the room SMTP needs.
- A client that sends its literal too slowly to finish within the literal's
  time limit is ended, and the service says so.
- One client address that announces literal after literal and sends none
  holds no more of the room than it leaves to others: a client from
  another address still has its reply written.

Needs root (a loop mount); skipped where the image cannot be mounted."""

import os
import select
import smtplib
import time
import unittest

from smtp_server import HOST, ImapServer, SmtpServer, message, wait_until  # first: finds tests/support
from folder_names import put_messages
from imap_lines import ImapLines
from installation import Services, set_values
from small_disk import fill_disk, mount_small_disk

IMAGE_MB = 64
USER, PASSWORD = "ima", "ima-pw"
LIMITED = "lim"  # a mailbox limit of 10 KB
LITERAL_SECONDS = 5
NO_ROOM = "NO [UNAVAILABLE] APPEND failure; insufficient system storage, try again later"


class ImapDiskRoomTest(unittest.TestCase):
    def setUp(self):
        mnt = mount_small_disk(self, IMAGE_MB)
        self.ballast = os.path.join(mnt, "ballast")
        home = os.path.join(mnt, "home")
        os.mkdir(home)
        services = Services()
        self.addCleanup(services.cleanup)
        self.smtp = services.add(SmtpServer(("-imapuser", "%s=%s" % (USER, PASSWORD), "-user", "joe"), home=home))
        self.imap = services.add(ImapServer(home=home))
        code, out = self.smtp.tvruser("USER", "ADD", "-a", LIMITED, "-d", HOST, "-p", "pw", "-f", "I S", "-s", "10")
        self.assertEqual(code, 0, out)
        set_values(self.imap, "imap4", {"LiteralTimeout": LITERAL_SECONDS})
        # Below the data level: the log, on the same small disk, does not
        # hold a copy of every reply and literal. Clients leave the store
        # 12 MB: SMTP's own 2 MB and the administrator's 10 MB.
        set_values(self.smtp, "control", {"LogLevel": 4, "MinDiskSpace": 10})
        services.start()
        self.smtp.report_on_failure(self)
        self.imap.report_on_failure(self)

    def client(self, user=USER, password=PASSWORD):
        c = ImapLines(self.imap.port)
        self.addCleanup(c.close)
        c.login(user, password)
        return c

    def smtp_still_takes_mail(self, subject, body="Hello there.\r\n"):
        """Another user's message is answered 250 and stored."""
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=120) as c:
            self.assertEqual(c.sendmail("someone@far.test", ["joe@%s" % HOST],
                                        message("someone@far.test", "joe@%s" % HOST, subject, body)), {})
        self.assertTrue(wait_until(lambda: any(subject.encode() in m for m in self.smtp.mailbox("joe")), 120),
                        self.smtp.log()[-3000:])

    def test_a_big_append_is_refused_before_its_continuation(self):
        # Clients may take what is free above the 12 MB kept for mail. An
        # APPEND needs its size twice: its spool and its message share the
        # disk.
        ima, lim = self.client(), self.client(LIMITED, "pw")
        fill_disk(self.ballast, leave=14 << 20)
        # Nothing is sent after the announcement: a "+" would be read here.
        cases = [
            (ima, "APPEND INBOX {600000000}", "NO [TOOBIG] APPEND failure; the message is larger than the server accepts"),
            (ima, "APPEND INBOX {1500000}", NO_ROOM),
            (lim, "APPEND INBOX {20000}", "NO [OVERQUOTA] APPEND failure; the max. mailbox size is reached"),
        ]
        for n, (c, command, reply) in enumerate(cases):
            with self.subTest(command=command):
                c.send("t%d %s\r\n" % (n, command))
                self.assertEqual(c.line(), "t%d %s" % (n, reply))
                self.assertEqual(c.command("n%d" % n, "NOOP")[-1], "n%d OK NOOP completed" % n)
        # What fits is taken as ever.
        text = message("ima@%s" % HOST, "ima@%s" % HOST, "kept", "x" * 1000 + "\r\n")
        ima.send("s APPEND INBOX {%d}\r\n" % len(text))
        self.assertEqual(ima.line(), "+ Send data now")
        ima.send(text + b"\r\n")
        self.assertTrue(ima.line().startswith("s OK [APPENDUID "))
        self.smtp_still_takes_mail("still open")
        self.assertIn("APPEND of 600000000 bytes refused; larger than the max. message size", self.imap.log("i"))

    def test_unread_fetches_leave_smtp_its_room(self):
        # Four messages of 1.5 MB: each FETCH 1:* BODY[] writes a reply of
        # 6 MB that waits for a client that never reads it.
        body = ("0123456789" * 10 + "\r\n") * 15000
        put_messages(self.smtp.path("mail", HOST, USER, "inbox"), time.time() - 3600,
                     (message("old@far.test", "ima@%s" % HOST, "big %d" % i, body) for i in range(4)))
        served = refused = 0
        for n in range(18):
            c = self.client()
            self.assertEqual(c.command("s", "SELECT INBOX")[-1][:5], "s OK ")
            c.send("f FETCH 1:* BODY[]\r\n")
            first = c.line()  # its reply file is written whole by now
            if first.startswith("* 1 FETCH "):
                served += 1
            else:
                self.assertEqual(first, "f NO [UNAVAILABLE] FETCH failure; insufficient system storage, "
                                        "try again later")
                refused += 1
        self.assertGreater(served, 0)
        self.assertGreater(refused, 0)
        self.smtp_still_takes_mail("beside the readers", "y" * 100000 + "\r\n")

    def test_literals_one_address_holds_back_leave_the_others_their_room(self):
        # A message of 2.5 MB in another user's inbox, read from another
        # address: its reply file may take half of what is left to clients.
        body = ("0123456789" * 10 + "\r\n") * 25000
        put_messages(self.smtp.path("mail", HOST, LIMITED, "inbox"), time.time() - 3600,
                     [message("old@far.test", "lim@%s" % HOST, "big", body)])
        # 18 MB left to clients; each APPEND of 1.5 MB claims 3 (its spool
        # and its message). One address announces literal after literal and
        # sends none: it holds no more than it leaves to others.
        fill_disk(self.ballast, leave=30 << 20)
        granted = 0
        for n in range(8):
            c = self.client()
            c.send("a%d APPEND INBOX {1500000}\r\n" % n)
            answer = c.line()
            if answer == "+ Send data now":
                granted += 1
            else:
                self.assertEqual(answer, "a%d %s" % (n, NO_ROOM))
        self.assertGreater(granted, 0)
        self.assertLess(granted, 8)
        self.assertIn("APPEND of 1500000 bytes refused; the client's literals not yet sent hold their share of the "
                      "disk space", self.imap.log("i"))
        reader = ImapLines(self.imap.port, source="127.0.0.2")
        self.addCleanup(reader.close)
        reader.login(LIMITED, "pw")
        self.assertEqual(reader.command("s", "SELECT INBOX")[-1][:5], "s OK ")
        reader.send("f FETCH 1 BODY[]\r\n")
        self.assertTrue(reader.line().startswith("* 1 FETCH "))
        self.smtp_still_takes_mail("beside the held literals")

    def test_a_slow_literal_is_ended(self):
        c = self.client()
        c.send("a APPEND INBOX {100000}\r\n")
        self.assertEqual(c.line(), "+ Send data now")
        # A byte now and then, each well within the silence a read allows,
        # until the service ends the session (which it must long before the
        # literal could be in).
        said = b""
        end = time.monotonic() + 120  # far past the limit, far short of the literal's end
        while time.monotonic() < end:
            try:
                c.send(b"x")
                if select.select([c.sock], [], [], 0.2)[0]:
                    data = c.sock.recv(4096)
                    said += data
                    if not data or b"\r\n" in said:
                        break
            except (BrokenPipeError, ConnectionResetError):
                break
            if "Literal not received" in self.imap.log("i"):
                break
        self.assertTrue(wait_until(lambda: "Literal not received within %d seconds; connection closed"
                                   % LITERAL_SECONDS in self.imap.log("i"), 120))
        if said:
            self.assertEqual(said, b"* BYE literal not received in time\r\n")
        self.assertEqual(self.imap.inbox(USER), [])


if __name__ == "__main__":
    unittest.main()
