"""No answer of the web pages may be shown inside another page. A browser
sends the administrator's cached Basic credentials into a frame whose top
page is of the same site - here a page the test serves on another port of
127.0.0.1 - and a form in that frame posts with the pages' own Origin, so
the cross-site check lets it through: a user page framed nearly invisibly
over a decoy button is deleted by one click on the decoy. In a real
Chromium the server's answer reaches the frame and the browser refuses to
show it: the click does nothing, and the user is still there. Every answer
of both ports, whatever its status, says so (asked with curl and plain
requests)."""

import subprocess
import unittest

from browser import Browser
from installation import ControlServer, HOST
from other_site import OtherSite
from web_client import post, request

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
BOB_PAGE = "/user.html&usr_alias=bob&usr_domain=%s&dom_domain=%s" % (HOST, HOST)
DELETE_BUTTON = "input[value='Delete user']"
# Where on the framing page the decoy's middle lies, and so the click.
CLICK_X, CLICK_Y = 300, 300

GUARD_FIELDS = ("X-Frame-Options: DENY", "Content-Security-Policy: frame-ancestors 'none'",
                "X-Content-Type-Options: nosniff")


def framing_page(target, button_x, button_y):
    """A page that lays `target` (a page of the server) over a decoy button
    at 5% opacity, placed so that the point (button_x, button_y) of the
    framed page lies over the decoy's middle."""
    return ('<html><body style="margin:0">'
            '<button id="decoy" style="position:absolute;left:%dpx;top:%dpx;width:200px;height:40px">'
            'Win a prize</button>'
            '<iframe id="framed" src="%s" style="position:absolute;left:%dpx;top:%dpx;width:1280px;'
            'height:4000px;border:0;opacity:0.05;z-index:2"></iframe></body></html>'
            % (CLICK_X - 100, CLICK_Y - 20, target, CLICK_X - button_x, CLICK_Y - button_y)).encode()


class PagesNeverFramedTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer(("-user", "bob=bobpw"))
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.server.report_on_failure(self)
        self.base = "http://127.0.0.1:%d" % self.server.web_port

    def bob_is_listed(self):
        status, _, users = request(self.server.web_port, "GET", "/users.html&dom_domain=" + HOST, ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        return b"usr_alias=bob&" in users

    def test_a_click_on_a_page_that_frames_the_delete_form_deletes_nothing(self):
        self.assertTrue(self.bob_is_listed())
        b = Browser()
        self.addCleanup(b.close)
        admin = {"username": ADMIN, "password": PASSWORD}
        # The administrator works on the pages: where the delete button of
        # bob's page lies is what the framing site's author knows too.
        self.assertEqual(b.goto(self.base + BOB_PAGE, credentials=admin), 200)
        box = b.evaluate("(() => { const r = document.querySelector(\"%s\").getBoundingClientRect();"
                         " return [r.left + r.width / 2 + window.scrollX, r.top + r.height / 2 + window.scrollY]; })()"
                         % DELETE_BUTTON)
        site = OtherSite(self, framing_page(self.base + BOB_PAGE, int(box[0]), int(box[1])))

        # Same site, another port: the browser sends the credentials into
        # the frame and the server answers with bob's page...
        self.assertEqual(b.goto(site.url), 200)
        framed = [a for a in b.answers() if not a["main"] and "/user.html" in a["url"]]
        self.assertIn(200, [a["status"] for a in framed], b.answers())
        # ...which the browser does not show: the frame holds no button.
        frames = b.frames(DELETE_BUTTON)
        self.assertEqual(len(frames), 1, frames)
        self.assertNotEqual(frames[0]["count"], 1, frames)
        self.assertTrue(b.evaluate("!!document.getElementById('decoy')"))

        b.mouse_click(CLICK_X, CLICK_Y)
        self.assertTrue(self.bob_is_listed())

    def test_every_answer_of_both_ports_forbids_framing(self):
        web, control = self.server.web_port, self.server.port
        for where, port in (("web port", web), ("control port", control)):
            cases = [
                ("page", lambda: request(port, "GET", "/default.html", ADMIN, PASSWORD), 200),
                ("no login", lambda: request(port, "GET", "/default.html"), 401),
                ("wrong password", lambda: request(port, "GET", "/default.html", ADMIN, "wrong"), 401),
                ("missing page", lambda: request(port, "GET", "/nothing.html", ADMIN, PASSWORD), 404),
                ("form from elsewhere",
                 lambda: post(port, "/users.html", {"action": "user_delete", "usr_alias": "bob", "usr_domain": HOST},
                              ADMIN, PASSWORD, origin="http://evil.test"), 403),
                ("form refused",
                 lambda: post(port, "/user.html", {"action": "user_save", "usr_domain": HOST, "usr_password1": "x"},
                              ADMIN, PASSWORD), 400),
                ("too large", lambda: request(port, "POST", "/", ADMIN, PASSWORD,
                                              headers="Content-Length: 99999999\r\n"), 413),
            ]
            for name, ask, status in cases:
                with self.subTest(where=where, answer=name):
                    got, head, _ = ask()
                    self.assertEqual(got, status, head)
                    lines = head.split("\r\n")
                    for field in GUARD_FIELDS:
                        self.assertIn(field, lines)
        # A real client on the web port, also for a method the pages do not take.
        for args, status in ((["-u", "%s:%s" % (ADMIN, PASSWORD)], "200"), ([], "401"), (["-I"], "501")):
            with self.subTest(curl=args):
                r = subprocess.run(["curl", "-sS", "-i", "--http1.0", "--max-time", "60", *args,
                                    "http://127.0.0.1:%d/default.html" % web],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
                head = r.stdout.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
                self.assertEqual(head[0].split(" ")[1], status, r.stdout)
                for field in GUARD_FIELDS:
                    self.assertIn(field, head)


if __name__ == "__main__":
    unittest.main()
