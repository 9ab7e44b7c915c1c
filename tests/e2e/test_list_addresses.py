"""A list's member is an address and nothing more, and what a list's files
say is judged where the list uses them, on the real tvrsmtp and tvrctrl of
one home.

- Every door that stores a member (the list server's SUBSCRIBE over SMTP,
  the control protocol for the server's and a domain's administrator, the
  web form, tvruser, tvrinit) refuses "[N]box@domain", "[S]...", "[P]...",
  "[U]..." and "a|b", which the router would read as a delivery of its own
  (a mailbox folder of no user, the list server under the list owner's
  name, the administrator's mailbox), and a SUBSCRIBE whose address does
  not fit is refused, never cut into another address.
- A member file that holds such rows already (written before the rule)
  serves only its plain members: a post makes no folder, queue file or
  mailbox copy anywhere else, and runs no list-server command.
- The list server sends no file its index names outside the folder of a
  domain administrator's list, nor the user database, a password file or
  another list's member file, nor one reached through a link."""

import os
import re
import smtplib
import struct
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, SmtpServer
from waiting import wait_until
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
EVE, EVE_PW = "eve@other.test", "evepw"


def record(places, values):
    """The server form of a record line: "ADD", then `places` fields."""
    return "ADD|" + "|".join(values.get(i, "") for i in range(places))


def member_row(address, name="Stored before"):
    """A member row as the member file keeps it: Address and Name, 128
    bytes each."""
    return address.encode().ljust(128, b"\0") + name.encode().ljust(128, b"\0")


def index_row(name, path, flags=0):
    """A row of a file index: FileName and Path (260 bytes each),
    Description (128), Flags."""
    return (name.encode().ljust(260, b"\0") + path.encode().ljust(260, b"\0") + b"A file".ljust(128, b"\0")
            + struct.pack("<i", flags))


def said(body):
    found = re.search(rb"<p>(.*?)</p>", body) or re.search(rb"<title>(.*?)</title>", body)
    return found.group(1).decode("latin-1") if found else body[:200].decode("latin-1")


class ListAddressesTest(unittest.TestCase):
    def setUp(self):
        self.smtp = SmtpServer(("-user", "joe=joepw", "-user", "bob", "-user", "boss=bosspw"))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.smtp.start()
        self.control.start()
        self.admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        # The domain other.test and its administrator eve.
        for line in ("PUTSTREAM DOMAIN " + record(10, {0: "other.test", 2: "postmaster",
                                                       3: "other.test/postmaster", 4: "listserv"}),
                     "PUTSTREAM USER " + record(18, {0: "eve", 1: "other.test", 2: EVE_PW, 4: "other.test/eve",
                                                     6: str(0x4 | 0x800), 16: EVE})):
            self.assertRegex(self.admin.command(line), r"^[1-9][0-9]*\r?\n?>$", line)
        # team@HOST: anyone may add, remove, send and get; its owner boss
        # stands in "From:" of its copies. closed@HOST: only boss adds.
        self.store_list("team", HOST, "lists/team.mls", flags=0x1, everyone=0x7f)
        self.store_list("closed", HOST, "lists/closed.mls", everyone=0)
        self.assertFalse(self.admin.command("PUTSTREAM LIST ADDMEMBER|%s|joe@%s|Joe"
                                            % (self.member_file("team"), HOST)).startswith("ERR"))

    def store_list(self, alias, domain, member_file, flags=0, everyone=0x7f, session=None, index_file=""):
        # A list of other.test is owned by its administrator eve.
        owner = ("boss", HOST) if domain == HOST else ("eve", domain)
        line = "PUTSTREAM LIST " + record(18, {0: alias, 1: domain, 2: alias, 3: member_file, 4: owner[0], 5: owner[1],
                                               6: str(flags), 9: index_file, 10: "127", 11: str(everyone),
                                               12: str(everyone)})
        answer = (session or self.admin).command(line)
        self.assertRegex(answer, r"^[1-9][0-9]*\r?\n?>$", line)

    def member_file(self, alias, domain=HOST):
        return self.admin.line("GETSTREAM LIST %s|%s" % (alias, domain)).split("|")[3]

    def members(self, alias, domain=HOST):
        found, n = [], 0
        while True:
            row = self.admin.line("GETSTREAM MEMBER %s|#%d" % (self.member_file(alias, domain), n)).split("|")[0]
            if not row:
                return found
            found.append(row)
            n += 1

    def config(self, *parts):
        return self.smtp.path("config", *parts)

    def send(self, sender, recipient, body, subject="commands"):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail(sender, [recipient], ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s"
                                                             % (sender, recipient, subject, body)).encode()), {})

    def mail_files(self):
        """Every file in the folders below the mail folder (mailboxes, the
        queue), relative to it; the files of deliveries under way lie in the
        mail folder itself and are left out."""
        top = self.smtp.path("mail")
        return {os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(top) if d != top
                for f in files}

    def test_every_door_refuses_a_member_that_is_no_plain_address(self):
        self.store_list("crew", "other.test", "other.test/crew.mls", session=logged_in(self, self.control.port,
                                                                                       EVE, EVE_PW))
        eve = logged_in(self, self.control.port, EVE, EVE_PW)
        team, crew = self.member_file("team"), self.member_file("crew", "other.test")
        doors = [
            ("control, server administrator", lambda a: self.admin.command(
                "PUTSTREAM LIST ADDMEMBER|%s|%s|X" % (team, a)), "[N]ghost@" + HOST),
            ("control, domain administrator", lambda a: eve.command(
                "PUTSTREAM LIST ADDMEMBER|%s|%s|X" % (crew, a)), "[N]other.test/eve@" + HOST),
            ("control, no address", lambda a: eve.command("PUTSTREAM LIST ADDMEMBER|%s|%s|X" % (crew, a)),
             "grabme"),
            ("control, an administrator's box", lambda a: eve.command(
                "PUTSTREAM LIST ADDMEMBER|%s|%s|X" % (crew, a)), "[P]x@" + HOST),
        ]
        for door, store, address in doors:
            with self.subTest(door=door):
                answer = store(address)
                self.assertTrue(answer.startswith("ERR the member address \"%s\" is no plain mail address" % address),
                                answer)
        status, _, body = post(self.control.port, "/list.html",
                               {"action": "lmem_save", "lst_alias": "crew", "lst_domain": "other.test",
                                "lmem_address": "[U]eve@other.test", "lmem_name": "X"}, EVE, EVE_PW)
        self.assertEqual(status, 400, said(body))
        self.assertIn("is no plain mail address", said(body))
        code, out = self.smtp.tvruser("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", "[S]listserv@" + HOST)
        self.assertNotEqual(code, 0, out)
        code, out = self.smtp.call_tool("tvrinit", "-list", "team=eve@far.test|bob@" + HOST)
        self.assertNotEqual(code, 0, out)

        # The list server, over SMTP: anyone may add to team.
        padded = "alice@%s%s<x@evil.test>" % (HOST, " " * 111)
        commands = ["SUBSCRIBE team@%s, [N]other.test/eve@%s" % (HOST, HOST),
                    "SUBSCRIBE team@%s, [N]ghost@%s" % (HOST, HOST),
                    "SUBSCRIBE team@%s, [S]listserv@%s" % (HOST, HOST),
                    "JOIN team@%s, [P]x@%s" % (HOST, HOST),
                    "SUBSCRIBE team@%s, %s" % (HOST, padded)]
        self.send("joe@" + HOST, "listserv@" + HOST, "\r\n".join(commands) + "\r\n")
        self.assertTrue(wait_until(lambda: self.smtp.log().count("; Invalid address") >= 4
                                   and len(self.smtp.mailbox("joe")) == 1, 120), self.smtp.log()[-3000:])
        self.assertIn(b"Subject: Command not carried out", self.smtp.mailbox("joe")[0])
        self.assertEqual(self.members("team"), ["joe@" + HOST])
        self.assertEqual(self.members("crew", "other.test"), [])

    def test_a_member_file_holding_such_rows_serves_only_its_plain_members(self):
        # Rows a door stored before the rule; joe's own row comes last, so
        # once he has his copy every row before it has been handled.
        path = self.member_file("team")
        path = path if os.path.isabs(path) else self.config(path)
        with open(path, "wb") as f:
            for address in ("[N]other.test/eve@" + HOST, "[N]ghost@" + HOST, "[N]forward@" + HOST,
                            "[S]listserv@" + HOST, "[P]x@" + HOST, "[U]eve@other.test",
                            "eve@other.test|bob@" + HOST, "joe@" + HOST):
                f.write(member_row(address))
        before = self.mail_files()
        self.send("bob@" + HOST, "team@" + HOST, "SUBSCRIBE closed@%s, bob@%s\r\n" % (HOST, HOST), "a post")
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe")) == 1, 120), self.smtp.log()[-3000:])
        self.assertIn(b"a post", self.smtp.mailbox("joe")[0])
        new = {f for f in self.mail_files() - before if not f.startswith(os.path.join(HOST, "joe") + os.sep)}
        self.assertEqual(new, set(), "nothing but joe's copy was stored or queued")
        self.assertFalse(os.path.exists(self.smtp.path("mail", "ghost")))
        self.assertEqual(self.members("closed"), [])
        self.assertIn("Row <[S]listserv@%s> of member file" % HOST, self.smtp.log())

    def test_the_list_server_sends_no_file_outside_the_lists_reach(self):
        eve = logged_in(self, self.control.port, EVE, EVE_PW)
        self.store_list("grab", "other.test", "other.test/grab.mls", session=eve, index_file="other.test/grab.mis")
        folder = self.config("other.test")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "faq.txt"), "w") as f:
            f.write("The domain's own faq.\r\n")
        os.symlink(self.config("tvruser.dat"), os.path.join(folder, "link.txt"))
        with open(self.config("bob@%s.password" % HOST), "rb") as f:
            bobs = f.read().strip()
        # What an index may say, whoever wrote it: the user database, a
        # password file, the list's own member file, another list's.
        team = self.member_file("team")
        with open(os.path.join(folder, "grab.mis"), "wb") as f:
            for row in (index_row("grabme", "tvruser.dat", 1), index_row("pw", "bob@%s.password" % HOST),
                        index_row("own", "other.test/grab.mls"), index_row("team", team),
                        index_row("link", "other.test/link.txt", 1), index_row("faq", "other.test/faq.txt")):
                f.write(row)
        names = ("grabme", "pw", "own", "team", "link", "faq")
        self.send(EVE, "listserv@other.test",
                  "INDEX grab@other.test\r\n" + "".join("GET grab@other.test, %s\r\n" % n for n in names))
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("eve", "other.test")) == 1 + len(names), 120),
                        self.smtp.log()[-3000:])
        replies = self.smtp.mailbox("eve", "other.test")
        index = next(r for r in replies if b"Index of mailing list" in r)
        self.assertIn(b"\r\nfaq  ", index)
        for name in names[:-1]:
            self.assertNotIn(b"\r\n" + name.encode() + b" ", index)
            self.assertTrue(any(b"Cannot create attached file '%s'; File not found" % name.encode() in r
                                for r in replies), name)
        self.assertTrue(any(b"The domain's own faq." in r for r in replies))
        for r in replies:
            self.assertNotIn(b"base64", r)
            self.assertNotIn(bobs, r)


if __name__ == "__main__":
    unittest.main()
