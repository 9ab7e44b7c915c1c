"""What lies in the mail store is an outsider's bytes, never a page of the
administrator's site. A queue file holds a stranger's message byte for
byte under a name anyone can guess; an administrator logged in to the web
pages follows a link to it (from another site, or from a return) in a real
Chromium, on the web port browsers have. Each kind of file the queue holds -
normal, high and low class, a static route's, one without an extension - is
shown as text: its script never runs, so it neither marks the page nor adds
an administrator through the pages' own forms. The control port answers the
same files with the same plain-text type that forbids sniffing (asked
directly there: a browser's connection that speaks late is greeted as a
control client's)."""

import itertools
import os
import unittest

from browser import Browser
from installation import ControlServer, HOST
from web_client import request

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"

# What a script in the pages' origin would do: mark the page, and add an
# administrator through the user form (its Origin is the server's own).
SCRIPT = (
    "<script>window.__ran = 1; document.title = 'ran';"
    "fetch('/user.html', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},"
    " body: 'action=user_save&usr_alias=intruder&usr_domain=%s&usr_password1=intruderpw&usr_admin=on'});"
    "</script><img src=\"/none.gif\" onerror=\"window.__ran = 1\">%%%%sys_hostname%%%%" % HOST)

# Below mail/forward, as the SMTP service's queue names them.
QUEUE_FILES = ("2612171200000000.out", "2612171200010000.ou+", "2612171200020000.ou-",
               "relay/2612171200030000.out", "2612171200040000")


def queue_file_text(n):
    return ("To: friend@remote.test\r\nFrom: mallory@outside.test\r\n"
            "Received: from outside.test by %s; Thu, 17 Dec 2026 12:00:00 +0000\r\n"
            "From: Mallory <mallory@outside.test>\r\nTo: list@%s\r\nSubject: News %d\r\n\r\n%s\r\n"
            % (HOST, HOST, n, SCRIPT)).encode("latin-1")


class StoredBytesTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer()
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.server.report_on_failure(self)
        for n, name in enumerate(QUEUE_FILES):
            path = self.server.path("mail", "forward", *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(queue_file_text(n))

    def test_a_queue_file_is_shown_as_text_and_its_script_never_runs(self):
        b = Browser()
        self.addCleanup(b.close)
        for n, name in enumerate(QUEUE_FILES):
            with self.subTest(file=name):
                url = "http://127.0.0.1:%d/~mail/forward/%s" % (self.server.web_port, name)
                self.assertEqual(b.goto(url, credentials={"username": ADMIN, "password": PASSWORD}), 200)
                self.assertIsNone(b.evaluate("window.__ran === undefined ? null : window.__ran"))
                self.assertNotEqual(b.evaluate("document.title"), "ran")
                self.assertEqual(b.evaluate("document.querySelectorAll('script, img').length"), 0)
                # The file is there to read, byte for byte.
                shown = b.evaluate("document.body.innerText")
                self.assertIn("Subject: News %d" % n, shown)
                self.assertIn("<script>window.__ran = 1;", shown)
                self.assertIn("%%sys_hostname%%", shown)
        # No administrator was added behind the pages.
        status, _, users = request(self.server.web_port, "GET", "/users.html&dom_domain=" + HOST, ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertIn(b"admin", users)
        self.assertNotIn(b"intruder", users)
        status, _, _ = request(self.server.web_port, "GET", "/default.html", "intruder@" + HOST, "intruderpw")
        self.assertEqual(status, 401)

    def test_the_answer_forbids_sniffing_a_page_out_of_it(self):
        for (where, port), name in itertools.product((("web port", self.server.web_port),
                                                      ("control port", self.server.port)), QUEUE_FILES):
            with self.subTest(where=where, file=name):
                status, head, body = request(port, "GET", "/%3Cmail%3E/forward/" + name, ADMIN, PASSWORD)
                self.assertEqual(status, 200)
                lines = head.split("\r\n")
                self.assertIn("Content-Type: text/plain", lines)
                self.assertIn("X-Content-Type-Options: nosniff", lines)
                self.assertIn(b"\r\n\r\n" + SCRIPT.encode("latin-1"), body)


if __name__ == "__main__":
    unittest.main()
