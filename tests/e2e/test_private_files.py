"""What the services keep from other readers: the event logs (which hold
message text at the higher log levels) and their folder are the services'
own; a mail's header shown in the web mailbox is text, never part of the
page template; and neither tvrpop3 nor the web mail serves a message file that
is a symbolic link (it could point at any file the service may read)."""

import html
import os
import poplib
import shutil
import stat
import time
import unittest

from installation import HOST, ControlServer, Pop3Server
from waiting import wait_until
from web_client import post, request

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST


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
        try:
            c.quit()
        except (poplib.error_proto, OSError):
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

    def test_a_symbolic_link_is_no_message(self):
        self.put("100.in", b"Subject: first\r\n\r\nreal mail\r\n", 30)
        os.symlink(self.secret, os.path.join(self.box, "150.in"))
        second = self.put("200.in", b"Subject: second\r\n\r\nmore mail\r\n", 10)
        c = self.login()
        self.assertEqual(c.stat()[0], 2)
        for n, text in ((1, b"real mail"), (2, b"more mail")):
            self.assertIn(text, b"\r\n".join(c.retr(n)[1]))

        # A listed file replaced by a link afterwards is not followed either.
        c = self.login()
        self.assertEqual(c.stat()[0], 2)
        os.unlink(second)
        os.symlink(self.secret, second)
        with self.assertRaises(poplib.error_proto):
            c.retr(2)
        with self.assertRaises(poplib.error_proto):
            c.top(2, 5)
        self.assertIn(b"real mail", b"\r\n".join(c.retr(1)[1]))
        with open(self.secret, "rb") as f:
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


if __name__ == "__main__":
    unittest.main()
