"""Mail the server makes carries no one's authority, on the real tvrsmtp
(and tvrctrl for web mail) with smtplib as the client.

- A list's copy sent on under its owner's name to a list-server member, an
  auto-reply sent under its user's name to a forged list-server sender or
  to a CopyIn address, a list-server sender reaching a user whose senders
  join a list: none is taken as a request of the person it names, and the
  log says what was passed over.
- Answers never answer answers: in each setting where automatic answers
  used to feed each other, one message from outside makes a small, fixed
  number of files.
- What a person sends still works: SUBSCRIBE by mail and by web mail, one
  auto-reply to a plain message, a user joining a list by sending.
- A user's responder is the one of his own domain, else a global one,
  never another domain's.
"""

import glob
import os
import smtplib
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, SmtpServer
from waiting import wait_until
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
EVERY_RIGHT = "ADSRLIG"


class Home:
    """Records through tvruser, mail through smtplib, and what the server
    left: members, mailboxes, queue files, log."""

    def __init__(self, test, users=()):
        self.test = test
        init = []
        for user in users:
            init += ["-user", user]
        self.server = SmtpServer(tuple(init))
        test.addCleanup(self.server.cleanup)
        self.server.report_on_failure(test)

    def tvruser(self, *args):
        code, out = self.server.tvruser(*args)
        self.test.assertEqual(code, 0, "tvruser %s: %s" % (" ".join(args), out))

    def add_list(self, alias, members=(), flags="", owner="alice", everyone=EVERY_RIGHT, member_rights=None,
                 domain=HOST):
        self.tvruser("LIST", "ADD", "-a", alias, "-d", domain, "-n", alias, "-b", self.member_file(alias),
                     "-e", owner, "-o", HOST, "-p", EVERY_RIGHT, "-m", member_rights or everyone,
                     "-w", everyone or "", *(("-f", flags) if flags else ()))
        for m in members:
            self.tvruser("LISTMEM", "ADD", "-a", alias, "-d", domain, "-p", m)

    def add_user(self, alias, *options, domain=HOST):
        self.tvruser("USER", "ADD", "-a", alias, "-d", domain, *options)

    def add_responder(self, name, text, domain=HOST):
        self.tvruser("AUTO", "ADD", "-n", name, "-d", domain, "-m", text, "-f", "N")

    def member_file(self, alias):
        return self.server.path("config", alias + ".mls")

    def members(self, alias):
        """The addresses a member file holds (rows of a 128-byte Address
        and a 128-byte Name)."""
        try:
            with open(self.member_file(alias), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        rows = (data[i:i + 256] for i in range(0, len(data), 256))
        return [r[:128].split(b"\0", 1)[0].decode() for r in rows if r[:1] not in (b"", b"\0")]

    def delivered(self):
        """Every delivery has ended: no spool is left. What a delivery
        makes (copies, replies, notices) is routed within it."""
        return not glob.glob(self.server.path("temp", "*.spl*"))

    def send(self, sender, rcpt, body, subject="mail", header=""):
        text = "From: %s\r\nTo: %s\r\nSubject: %s\r\n%s\r\n%s" % (sender, rcpt, subject, header, body)
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.test.assertEqual(c.sendmail(sender, [rcpt], text.encode()), {})
        self.test.assertTrue(wait_until(self.delivered, 120), self.server.log()[-3000:])

    def mail_files(self):
        """The messages below the mail folder's folders: mailbox files and
        queue files."""
        top = self.server.path("mail")
        return {os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(top) if d != top
                for f in files if f.endswith(".in") or ".ou" in f}

    def log_lines(self):
        """The log's lines but those of a message's text as it came in."""
        return sum(1 for line in self.server.log().splitlines() if " <DATA> " not in line)


class ServerMadeMailTest(unittest.TestCase):
    """alice owns closed@ (only she may change it) and team@ (open to all,
    its copies go out under her name)."""

    def setUp(self):
        self.home = Home(self, ("carol",))
        h = self.home
        h.tvruser("DOMAIN", "ADD", "-n", "other.test", "-a", "postmaster", "-m", "other.test/postmaster",
                  "-s", "listserv")
        # alice's responder quotes the subject of what she is sent.
        h.add_responder("quote", "Away. Your mail: %%Subject:%%")
        h.add_user("alice", "-f", "R", "-r", "quote")
        h.add_list("closed", ["keep@" + HOST], everyone="", member_rights="")
        h.add_list("team", [], flags="T")
        h.add_list("news", [])
        h.server.start()

    def assert_passed_over(self, sender, listserv, why):
        self.assertIn("Message from <%s> to <%s> not taken as commands; %s\r\n" % (sender, listserv, why),
                      self.home.server.log())

    def test_a_lists_copy_under_its_owners_name_is_no_request_of_the_owner(self):
        h = self.home
        # Anyone may subscribe any address to the open list, the list
        # servers' too.
        h.send("mallory@outside.test", "listserv@" + HOST,
               "SUBSCRIBE team@%s, listserv@%s\r\nSUBSCRIBE team@%s, listserv@other.test\r\n" % (HOST, HOST, HOST))
        self.assertEqual(h.members("team"), ["listserv@" + HOST, "listserv@other.test"])

        h.send("mallory@outside.test", "team@" + HOST, "SUBSCRIBE closed@%s, x@evil.test\r\n" % HOST)
        h.send("mallory@outside.test", "team@" + HOST, "UNSUBSCRIBE closed@%s, keep@%s\r\n" % (HOST, HOST))
        self.assertEqual(h.members("closed"), ["keep@" + HOST])
        for listserv in ("listserv@" + HOST, "listserv@other.test"):
            self.assert_passed_over("alice@" + HOST, listserv, "it is a mailing list's copy")
        # The owner herself still changes her list by mail.
        h.send("alice@" + HOST, "listserv@" + HOST, "SUBSCRIBE closed@%s, new@%s\r\n" % (HOST, HOST))
        self.assertEqual(h.members("closed"), ["keep@" + HOST, "new@" + HOST])

    def test_senders_join_a_list_only_when_a_person_sent_the_mail(self):
        h = self.home
        h.add_user("lena", "-f", "L", "-l", "news@" + HOST)
        for listserv in ("listserv@" + HOST, "listserv@other.test"):
            h.send(listserv, "lena@" + HOST, "hello\r\n")
            self.assertIn("Sender <%s> not added to mailing list <news@%s>; its sender is a list server\r\n"
                          % (listserv, HOST), h.server.log())
        self.assertEqual(h.members("news"), [])
        h.send("dave@outside.test", "lena@" + HOST, "hello\r\n")
        self.assertEqual(h.members("news"), ["dave@outside.test"])

    def test_an_auto_reply_is_no_request_of_its_user(self):
        h = self.home
        h.add_user("bob", "-i", "listserv@" + HOST)

        # Forged from the list server: not answered at all.
        h.send("listserv@" + HOST, "alice@" + HOST, "hi\r\n", subject="SUBSCRIBE closed@%s, y@evil.test" % HOST)
        self.assertIn("No responder created for <listserv@%s>; its sender is a list server\r\n" % HOST,
                      h.server.log())
        # bob's CopyIn sends the list server a copy of alice's reply to
        # him: passed over, as the reply it is.
        h.send("bob@" + HOST, "alice@" + HOST, "hi\r\n", subject="SUBSCRIBE closed@%s, z@evil.test" % HOST)
        self.assertEqual(h.members("closed"), ["keep@" + HOST])
        self.assert_passed_over("alice@" + HOST, "listserv@" + HOST, "it is an auto-responder's reply")
        replies = h.server.mailbox("bob")
        self.assertEqual(len(replies), 1)
        self.assertIn(b"\r\nAuto-Submitted: auto-replied\r\n", replies[0].split(b"\r\n\r\n", 1)[0] + b"\r\n")
        self.assertIn(b"Away. Your mail: SUBSCRIBE closed@", replies[0])
        self.assertEqual(len(h.server.mailbox("alice")), 2)

    def test_a_person_still_subscribes_by_mail_and_gets_one_auto_reply(self):
        h = self.home
        h.send("carol@" + HOST, "listserv@" + HOST, "SUBSCRIBE news@%s\r\n" % HOST)
        self.assertEqual(h.members("news"), ["carol@" + HOST])
        h.send("carol@" + HOST, "alice@" + HOST, "hello\r\n", subject="lunch")
        replies = h.server.mailbox("carol")
        self.assertEqual(len(replies), 1, h.server.log()[-3000:])
        self.assertIn(b"Away. Your mail: lunch", replies[0])


class OneMessageMakesFewFilesTest(unittest.TestCase):
    """Settings where automatic answers fed each other: r1..r6 answer every
    message. Each row sends one message from outside and counts the files
    it left (mailboxes and queue) and the log lines it wrote."""

    def test_automatic_answers_never_answer_each_other(self):
        h = Home(self, ())
        for i in range(1, 7):
            h.add_user("r%d" % i, "-f", "R", "-r", "away")
        h.add_responder("away", "I am away, writes %%From:%%")
        responders = ["r%d@%s" % (i, HOST) for i in range(1, 7)]
        # Copies under the list's own address; an open list; a list only
        # its members may send to.
        h.add_list("self", responders[:2], flags="T", owner="self")
        h.add_list("open6", responders)
        h.add_list("club", responders[:2], everyone="ADRLIG", member_rights=EVERY_RIGHT)
        with open(h.server.path("config", "LISTHELP.TXT"), "wb") as f:
            f.write(b"Write HELP for this text.\r\n")
        h.server.start()
        rows = [
            ("a list under its own address, two responding members", "mallory@outside.test", "self@" + HOST,
             "hello\r\n", 2),
            ("an open list, its own address forged as sender, six responders", "open6@" + HOST,
             "open6@" + HOST, "hello\r\n", 6),
            ("a members-only list, a member forged as sender", "r1@" + HOST, "club@" + HOST, "hello\r\n", 2),
            ("two users whose responders would answer each other", "r2@" + HOST, "r1@" + HOST, "hello\r\n", 2),
            ("HELP to the list server from itself", "listserv@" + HOST, "listserv@" + HOST, "HELP\r\n", 0),
            # Ten answers and one word of the rest, all queued for the
            # forged sender.
            ("3,000 LISTS lines from a forged sender", "victim@outside.test", "listserv@" + HOST,
             "LISTS\r\n" * 3000, 11),
        ]
        for name, sender, rcpt, body, files in rows:
            with self.subTest(name):
                before, lines = h.mail_files(), h.log_lines()
                h.send(sender, rcpt, body)
                made = h.mail_files() - before
                self.assertEqual(len(made), files, sorted(made)[:20])
                self.assertLess(h.log_lines() - lines, 60)
        queued = h.server.queue_files()
        self.assertEqual(len(queued), 11)
        for q in queued:
            self.assertTrue(q.startswith(b"To: victim@outside.test|"), q[:200])
        self.assertIn("Message from <listserv@%s> to <listserv@%s> not taken as commands; its sender is a list "
                      "server\r\n" % (HOST, HOST), h.server.log())


class WebMailSubscribesTest(unittest.TestCase):
    def test_a_users_own_web_mail_subscribes_him(self):
        h = Home(self, ())
        h.add_list("news", [])
        control = ControlServer(home=h.server.home)
        self.addCleanup(control.stop)
        h.server.start()
        control.start()
        status, _, body = post(control.port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "listserv@" + HOST, "mail_subject": "join",
                                "mail_body": "SUBSCRIBE news@%s\r\n" % HOST}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, body[:500])
        self.assertTrue(wait_until(lambda: h.members("news") == [ADMIN]),
                        control.log("c")[-3000:])


class ResponderOfTheUsersDomainTest(unittest.TestCase):
    """Two domains with a responder "away" each, stored by the control
    protocol as their administrators would."""

    def test_a_responder_name_reaches_no_other_domains_responder(self):
        h = Home(self, ("carol",))
        h.tvruser("DOMAIN", "ADD", "-n", "other.test", "-a", "postmaster", "-m", "other.test/postmaster",
                  "-s", "listserv")
        control = ControlServer(home=h.server.home)
        self.addCleanup(control.stop)
        h.server.start()
        control.start()
        admin = logged_in(self, control.port, ADMIN, PASSWORD)
        responders = [("away", HOST, "mail.test is away."), ("away", "other.test", "other.test is away."),
                      ("gone", "other.test", "eve's text.")]
        ids = []
        for name, domain, text in responders:
            line = "PUTSTREAM AUTO ADD|%s||4|||%s|%s|0|0|0|0|0|" % (name, domain, text)
            answer = admin.command(line)
            self.assertRegex(answer, r"^[1-9][0-9]*\r?\n?>$", line)
            ids.append(int(answer.split()[0].rstrip(">")))
        h.add_user("sue", "-f", "R", "-r", "away", domain="other.test")
        h.add_user("amy", "-f", "R", "-r", "gone")

        h.send("carol@" + HOST, "sue@other.test", "hello\r\n")
        self.assertEqual(len(h.server.mailbox("carol")), 1, h.server.log()[-3000:])
        self.assertIn(b"other.test is away.", h.server.mailbox("carol")[0])
        # other.test's "away" is deleted: sue's name reaches no other
        # domain's.
        answer = admin.command("PUTSTREAM AUTO DELETE|away||4|||other.test||%d|0|0|0|0|" % ids[1])
        self.assertFalse(answer.startswith("ERR"), answer)
        with open(h.server.path("config", "tvrauto.dat"), "rb") as f:
            self.assertNotIn(b"other.test is away.", f.read())
        h.send("carol@" + HOST, "sue@other.test", "hello again\r\n")
        # amy's responder name is one only other.test has.
        h.send("carol@" + HOST, "amy@" + HOST, "hello\r\n")
        self.assertEqual(len(h.server.mailbox("carol")), 1, h.server.log()[-3000:])
        self.assertEqual(h.server.log().count("Auto responder 'away' does not exist\r\n"), 1)
        self.assertEqual(h.server.log().count("Auto responder 'gone' does not exist\r\n"), 1)
        # tvruser names a responder within its domain too: a global "away"
        # beside mail.test's own; a second one of a domain is refused at
        # either door.
        h.tvruser("AUTO", "ADD", "-n", "away", "-m", "Everybody is away.", "-f", "N")
        code, out = h.server.tvruser("AUTO", "ADD", "-n", "away", "-d", HOST, "-m", "again", "-f", "N")
        self.assertEqual((code, out.splitlines()[-1:]), (1, ["Auto respond away does already exist"]), out)
        answer = admin.command("PUTSTREAM AUTO ADD|away||4|||%s|again|0|0|0|0|0|" % HOST)
        self.assertNotRegex(answer, r"^[1-9][0-9]*\r?\n?>$")
        with open(h.server.path("config", "tvrauto.dat"), "rb") as f:
            stored = f.read()
        self.assertIn(b"Everybody is away.", stored)
        self.assertNotIn(b"again", stored)


if __name__ == "__main__":
    unittest.main()
