"""The web pages on a port of their own (WebPort): a browser there never
meets the control protocol's banner, however long before its request it
connects - Chromium opens a spare connection ahead of the next click and
uses it seconds later. On the control port a connection that was greeted
with the banner serves no page and carries out no form: the browser shows
an error there, and a form carried out behind it would be sent twice."""

import socket
import time
import unittest

from browser import Browser
from control_client import ControlClient
from installation import HOST, ControlServer
from web_client import TIMEOUT, auth_header, form_body, read_reply, request

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"

# How long a user looks at a page before the next click, in turn: long
# enough for the browser's spare connection to be idle past the control
# port's half second.
PAUSES = (1.0, 1.5, 2.0, 2.5)


def domain_post(port, name):
    """The request of the domain list's form adding `name`, as the browser
    sends it from the server's own page."""
    body = form_body({"action": "dom_save", "dom_name": name, "dom_ntdomain": ""})
    head = ("POST /domains.html HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n%s"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (port, port, auth_header(ADMIN, PASSWORD), len(body)))
    return head.encode("latin-1") + body


def page_get(port, path):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n"
            % (path, port, auth_header(ADMIN, PASSWORD))).encode("latin-1")


class WebPortTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer(("-user", "joe=joepw"))
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.server.report_on_failure(self)
        self.base = "http://127.0.0.1:%d" % self.server.web_port

    def domains_page(self):
        status, _, body = request(self.server.web_port, "GET", "/domains.html", ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        return body.decode("latin-1")

    def test_a_browser_clicking_at_a_users_pace_gets_every_page_and_sends_once(self):
        """Chromium as a user drives it - a click, a pause to read, the next
        click - with each request leaving 1.5 s after its connection was
        opened, as on a slow link or a busy machine (the control port greets
        such a connection with its banner, and Chromium shows
        ERR_INVALID_HTTP_RESPONSE for the page)."""
        b = Browser(profile=True, credentials={"username": ADMIN, "password": PASSWORD})
        self.addCleanup(b.close)
        b.latency(1500)
        self.assertEqual(b.goto(self.base + "/"), 200)
        pages = ("/domains.html", "/system.html", "/logs.html", "/mailbox.html", "/default.html", "/sendmail.html")
        for i, page in enumerate(pages):
            time.sleep(PAUSES[i % len(PAUSES)])
            with self.subTest(click=i, page=page):
                self.assertEqual(b.submit('a[href="%s"]' % page), 200)
                shown = b.command("content")
                self.assertEqual(shown["url"], self.base + page)
                self.assertNotIn("Control-Service", shown["text"])
        # A web mail written at that pace is sent, and sent once.
        b.fill("input[name=mail_to]", "joe@" + HOST)
        b.fill("input[name=mail_subject]", "At a user's pace")
        b.fill("textarea[name=mail_body]", "Written slowly")
        time.sleep(PAUSES[-1])
        self.assertEqual(b.submit("input[value=Send]"), 200)
        self.assertIn("joe@%s: delivered" % HOST, b.content())
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 1)
        self.assertIn(b"Subject: At a user's pace\r\n", got[0])

    def test_a_client_that_speaks_late(self):
        # On the web port a request that comes long after the connection is
        # served, a form carried out.
        web = self.server.web_port
        for name, sent, answer in (("page", page_get(web, "/default.html"), b"HTTP/1.0 200 OK\r\n"),
                                   ("form", domain_post(web, "late.test"), b"HTTP/1.0 200 OK\r\n")):
            with self.subTest(name), socket.create_connection(("127.0.0.1", web), timeout=TIMEOUT) as s:
                time.sleep(1.5)
                s.sendall(sent)
                status, head, body = read_reply(s)
                self.assertTrue((head + "\r\n").encode().startswith(answer), head)
        self.assertIn("late.test", self.domains_page())

        # On the control port the same requests after the banner are not
        # served: nothing follows the banner but the end of the connection.
        port = self.server.port
        for name, sent in (("page", page_get(port, "/default.html")), ("form", domain_post(port, "banner.test"))):
            with self.subTest(name):
                c = ControlClient(port)
                self.addCleanup(c.close)
                greeting, _ = c.banner()
                self.assertTrue(greeting.startswith("TAVRIN Control-Service"), greeting)
                c.sock.sendall(sent)
                self.assertEqual(c.read_until("never"), "")
        self.assertNotIn("banner.test", self.domains_page())
        self.assertEqual(self.server.log("c").count(
            "HTTP request on a connection greeted with the control banner not served (nothing carried out)"), 2)
        # The tools' protocol on the control port is as it was.
        tool = ControlClient(port)
        self.addCleanup(tool.close)
        tool.banner()
        self.assertEqual(tool.login(ADMIN, PASSWORD), "Login OK\r\n>")


if __name__ == "__main__":
    unittest.main()
