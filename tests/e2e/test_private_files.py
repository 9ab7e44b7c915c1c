"""What the services keep from other readers: the event logs (which hold
message text at the higher log levels) and their folder are the services'
own; a mail's header shown in the web mailbox is text, never part of the
page template; and neither tvrpop3, tvrimap4 nor the web mail serves a
message file that is a symbolic link or a second hard link (either could lead
to any file the service may read: another user's message, the user
database), while the mail beside it is served."""

import html
import imaplib
import os
import poplib
import shutil
import stat
import subprocess
import time
import unittest

from imap_case import ImapTestCase
from installation import HOST, ControlServer, Pop3Server
from waiting import wait_until
from web_client import post, request

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST


def plant_link(box, other):
    """Mail in the folder `box` ("100.in", "real mail"), a message of
    another user's folder `other` ("the secret"), and a second hard link to
    that message in `box` ("150.in"). The other user's message's path."""
    for d in (box, other):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(box, "100.in"), "wb") as f:
        f.write(b"From: x@else.test\r\nSubject: real\r\n\r\nreal mail\r\n")
    secret = os.path.join(other, "300.in")
    with open(secret, "wb") as f:
        f.write(b"From: y@else.test\r\nSubject: kims\r\n\r\nthe secret\r\n")
    os.link(secret, os.path.join(box, "150.in"))
    return secret


def others_may_read(path):
    return os.stat(path).st_mode & (stat.S_IRWXG | stat.S_IRWXO)


class Pop3FilesTest(unittest.TestCase):
    def setUp(self):
        self.server = Pop3Server()
        self.addCleanup(self.server.cleanup)
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "joe", "-d", HOST, "-p", "joepw")
        self.box = self.server.path("mail", HOST, "joe")
        os.makedirs(self.box, exist_ok=True)
        # A file of the installation no mailbox holds.
        self.secret = self.server.path("config", "secret.txt")
        with open(self.secret, "wb") as f:
            f.write(b"Subject: not mail\r\n\r\nthe secret\r\n")
        self.server.start()

    def put(self, name, text, age):
        path = os.path.join(self.box, name)
        with open(path, "wb") as f:
            f.write(text)
        t = time.time() - age
        os.utime(path, (t, t))
        return path

    def login(self):
        c = poplib.POP3("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(self._quit, c)
        c.user("joe")
        c.pass_("joepw")
        return c

    @staticmethod
    def _quit(c):
        """Ends a session, also one that ended before (poplib then has no socket)."""
        try:
            c.quit()
        except (poplib.error_proto, OSError, AttributeError):
            pass

    def test_logs_and_their_folder_are_the_services_own(self):
        log = self.server.path("log")

        # A whole login in the log: the service looks at its day file's path
        # again only now and then, so the lines it writes just after the
        # folder went still go to the removed file, and the new file may
        # begin in the middle of a session.
        def logged():
            self.login().noop()
            return os.path.isdir(log) and "USER joe" in self.server.log("p")

        def check(made_by):
            self.assertEqual(others_may_read(log), 0, made_by)
            for name in os.listdir(log):
                self.assertEqual(others_may_read(os.path.join(log, name)), 0, (made_by, name))

        # The folder the installation made, then one the service makes anew
        # after it was removed.
        self.assertTrue(wait_until(logged, step=0.5))
        check("tvrinit")
        shutil.rmtree(log)
        self.assertTrue(wait_until(logged, step=0.5))
        check("tvrpop3")

    def test_a_link_is_no_message(self):
        # A symbolic link, or a second hard link to a file elsewhere.
        for kind, make_link in (("symbolic", os.symlink), ("hard", os.link)):
            with self.subTest(kind):
                for name in os.listdir(self.box):
                    os.unlink(os.path.join(self.box, name))
                self.put("100.in", b"Subject: first\r\n\r\nreal mail\r\n", 30)
                make_link(self.secret, os.path.join(self.box, "150.in"))
                second = self.put("200.in", b"Subject: second\r\n\r\nmore mail\r\n", 10)
                c = self.login()
                self.assertEqual(c.stat()[0], 2)
                for n, text in ((1, b"real mail"), (2, b"more mail")):
                    self.assertIn(text, b"\r\n".join(c.retr(n)[1]))
                self._quit(c)

                # A listed file replaced by a link afterwards is not served either.
                c = self.login()
                self.assertEqual(c.stat()[0], 2)
                os.unlink(second)
                make_link(self.secret, second)
                with self.assertRaises(poplib.error_proto):
                    c.retr(2)
                with self.assertRaises(poplib.error_proto):
                    c.top(2, 5)
                self.assertIn(b"real mail", b"\r\n".join(c.retr(1)[1]))
                self._quit(c)
                with open(self.secret, "rb") as f:
                    self.assertIn(b"the secret", f.read())


class ImapFilesTest(ImapTestCase):
    init_args = ("-imapuser", "joe=joepw", "-imapuser", "kim=kimpw")
    user = "joe@" + HOST
    password = "joepw"

    def test_a_link_to_another_users_message_is_no_message(self):
        box = self.imap.path("mail", HOST, "joe", "inbox")
        kims = plant_link(box, self.imap.path("mail", HOST, "kim", "inbox"))
        os.symlink(kims, os.path.join(box, "170.in"))
        c = self.login()
        # A SELECT reads names only: the second link is found out where its
        # file is first looked at, and is then never served, nor its size
        # shown, and goes with an EXPUNGE.
        self.assertEqual(c.select("INBOX")[0], "OK")
        self.assertEqual(c.uid("SEARCH", None, "ALL"), ("OK", [b"100"]))
        size = len(open(os.path.join(box, "100.in"), "rb").read())
        # Answered as a message that is not there.
        typ, data = c.fetch("1:*", "(UID RFC822.SIZE)")
        self.assertEqual(typ, "NO")
        self.assertTrue(data[0].startswith(b"[EXPUNGEISSUED]"), data)
        self.assertEqual(c.response("FETCH"), ("FETCH", [b"1 (UID 100 RFC822.SIZE %d)" % size]))
        self.assertEqual(c.noop()[0], "OK")
        self.assertEqual(c.response("EXPUNGE"), ("EXPUNGE", [b"2"]))
        # From then on it is listed nowhere, however the folder is asked.
        self.assertEqual(c.status("INBOX", "(MESSAGES)"), ("OK", [b'"INBOX" (MESSAGES 1)']))
        self.assertEqual(c.select("INBOX"), ("OK", [b"1"]))
        self.assertEqual(c.fetch("1:*", "(UID RFC822.SIZE)"),
                         ("OK", [b"1 (UID 100 RFC822.SIZE %d)" % size]))
        typ, data = c.fetch("1:*", "(UID BODY.PEEK[])")
        text = b"".join(part[1] if isinstance(part, tuple) else part for part in data)
        self.assertEqual(typ, "OK")
        self.assertIn(b"real mail", text)
        self.assertNotIn(b"the secret", text)
        # Nor found by its text, nor copied where it could be read.
        self.assertEqual(c.uid("SEARCH", None, "BODY", "secret"), ("OK", [b""]))
        self.assertEqual(c.uid("SEARCH", None, "BODY", "real"), ("OK", [b"100"]))
        self.assertEqual(c.create("Copies")[0], "OK")
        # No message has the link's name as its UID: nothing to copy.
        self.assertEqual(c.uid("COPY", "150", "Copies")[0], "OK")
        self.assertEqual(c.uid("COPY", "100", "Copies")[0], "OK")
        self.assertEqual(c.select("Copies"), ("OK", [b"1"]))
        typ, data = c.fetch("1:*", "(BODY.PEEK[])")
        text = b"".join(part[1] if isinstance(part, tuple) else part for part in data)
        self.assertIn(b"real mail", text)
        self.assertNotIn(b"the secret", text)
        # The file it links to is as it was.
        with open(kims, "rb") as f:
            self.assertIn(b"the secret", f.read())


class WebMailboxTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer()
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.addCleanup(self.server.stop)

    def test_header_text_is_shown_as_written(self):
        status, _, _ = post(self.server.port, "/user.html",
                            {"action": "user_save", "usr_alias": "dora", "usr_domain": HOST,
                             "usr_password1": "dorapw", "usr_admindom": "on"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        subjects = ["%%sys_hostname%% | %%log_maildir%%", "%%usr_user%%", "100%% %%mail_date%%"]
        # The home's admin is an IMAP4 user: its mail is in the inbox folder.
        for box in (self.server.path("mail", HOST, "admin", "inbox"), self.server.path("mail", HOST, "dora")):
            os.makedirs(box, exist_ok=True)
            for i, subject in enumerate(subjects):
                with open(os.path.join(box, "%d.in" % (100 + i)), "wb") as f:
                    f.write(("From: %%%%sys_domain%%%% <x@else.test>\r\nSubject: %s\r\n"
                             "Date: Tue, 15 Dec 2026 10:20:30 +0100\r\n\r\nhi\r\n" % subject).encode())

        for user, password in ((ADMIN, PASSWORD), ("dora@" + HOST, "dorapw")):
            status, _, body = request(self.server.port, "GET", "/mailbox.html", user, password)
            self.assertEqual(status, 200, user)
            shown = html.unescape(body.decode("latin-1"))
            for subject in subjects:
                self.assertIn("<td>%s</td>" % subject, shown, user)
            self.assertIn("%%sys_domain%% (x@else.test)", shown, user)
            self.assertNotIn(self.server.home, shown, user)

    def test_a_symbolic_link_is_no_message(self):
        box = self.server.path("mail", HOST, "admin", "inbox")
        os.makedirs(box, exist_ok=True)
        with open(os.path.join(box, "100.in"), "wb") as f:
            f.write(b"From: x@else.test\r\nSubject: real\r\n\r\nreal mail\r\n")
        secret = self.server.path("config", "secret.in")
        with open(secret, "wb") as f:
            f.write(b"From: y@else.test\r\nSubject: not mail\r\n\r\nthe secret\r\n")
        os.symlink(secret, os.path.join(box, "150.in"))
        status, _, body = request(self.server.port, "GET", "/mailbox.html", ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertIn(b"/~mail/%s/admin/inbox/100.in" % HOST.encode(), body)
        self.assertNotIn(b"150.in", body)
        status, _, body = request(self.server.port, "GET", "/~mail/%s/admin/inbox/100.in" % HOST, ADMIN, PASSWORD)
        self.assertIn(b"real mail", body)
        status, _, body = request(self.server.port, "GET", "/~mail/%s/admin/inbox/150.in" % HOST, ADMIN, PASSWORD)
        self.assertEqual(status, 404)
        self.assertNotIn(b"the secret", body)

    def curl(self, path):
        """(status, body) of a GET as curl makes it."""
        out = subprocess.run(["curl", "-sS", "-u", "%s:%s" % (ADMIN, PASSWORD), "-w", "\n%{http_code}",
                              "http://127.0.0.1:%d%s" % (self.server.port, path)],
                             capture_output=True, timeout=60, check=True).stdout
        body, _, status = out.rpartition(b"\n")
        return int(status), body

    def test_a_second_link_to_another_file_is_no_message(self):
        plant_link(self.server.path("mail", HOST, "admin", "inbox"), self.server.path("mail", HOST, "kim", "inbox"))
        # The mailbox page names what it serves.
        status, body = self.curl("/mailbox.html")
        self.assertEqual(status, 200)
        self.assertIn(b"/~mail/%s/admin/inbox/100.in" % HOST.encode(), body)
        self.assertNotIn(b"150.in", body)
        status, body = self.curl("/~mail/%s/admin/inbox/100.in" % HOST)
        self.assertEqual(status, 200)
        self.assertIn(b"real mail", body)
        status, body = self.curl("/~mail/%s/admin/inbox/150.in" % HOST)
        self.assertEqual(status, 404)
        self.assertNotIn(b"the secret", body)


if __name__ == "__main__":
    unittest.main()
