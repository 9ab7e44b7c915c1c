"""The web administration of the real tvrctrl: a headless Chromium logs in
with Basic authentication and manages domains, users, lists and settings
through the shipped page templates; forms posted from another site and
GETs that carry an action change nothing; a domain administrator reaches
only its own domain, and its own record, whatever its flags, opens no
mailbox of another; header names matched whole; failed logins, split and
over-long bodies, keep-alive and the log pages over plain sockets; page
names in any letter case."""

import base64
import html
import os
import re
import socket
import subprocess
import unittest

from smtp_server import HOST, get_dword, wait_until
from installation import ControlServer, get_path, get_string
from browser import Browser
import web_client
from web_client import post, request
from control_client import ControlClient
from other_site import OtherSite

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
USER_FLAG_REMOTE = 0x1


def start_web_server(test, home):
    server = ControlServer(("-user", "joe=joepw"), home=home)
    if home is None:
        test.addCleanup(server.cleanup)
    server.start()
    test.addCleanup(server.stop)
    server.report_on_failure(test)
    return server


def evil_page(target):
    """Another site's page that posts a form to the control port at
    `target` when its button is pressed."""
    return ('<html><body><form method="post" action="%s/domains.html">'
            '<input type="hidden" name="action" value="dom_save">'
            '<input type="hidden" name="dom_name" value="evil.test">'
            '<input type="hidden" name="dom_ntdomain" value="">'
            '<button id="go">Win a prize</button></form></body></html>' % target).encode()


class WebAdminTest(unittest.TestCase):
    def setUp(self):
        self.server = start_web_server(self, None)
        self.port = self.server.port
        self.base = "http://127.0.0.1:%d" % self.server.web_port

    def browser(self):
        b = Browser()
        self.addCleanup(b.close)
        return b

    def page(self, path, user=ADMIN, password=PASSWORD):
        status, head, body = request(self.port, "GET", path, user, password)
        return status, body.decode("latin-1")

    def admin_post(self, path, fields):
        return post(self.port, path, fields, ADMIN, PASSWORD)

    def test_a_browser_manages_domains_users_lists_and_settings(self):
        b = self.browser()
        admin = {"username": ADMIN, "password": PASSWORD}
        self.assertEqual(b.goto(self.base + "/", credentials=admin), 200)
        self.assertIn("Logged in as admin@mail.test", b.content())
        b.screenshot("web-start.png")

        # A domain through the form of the domain list.
        b.goto(self.base + "/domains.html")
        b.fill("input[name=dom_name]", "web.test")
        b.fill("input[name=dom_desc]", "Web & friends")
        self.assertEqual(b.submit("input[value='Add domain']"), 200)
        self.assertIn("Web &amp; friends", b.content())
        b.screenshot("web-domains.png")

        # A user of it, then a change on the user's own page.
        b.goto(self.base + "/users.html&dom_domain=web.test")
        b.fill("input[name=usr_alias]", "carol")
        b.fill("input[name=usr_name]", "Carol <Cook>")
        b.fill("input[name=usr_password1]", "carolpw")
        self.assertEqual(b.submit("input[value='Add user']"), 200)
        self.assertEqual(b.value("input[name=usr_name]"), "Carol <Cook>")
        self.assertEqual(b.value("input[name=usr_mailbox]"), "web.test/carol")
        self.assertEqual(b.value("input[name=usr_password1]"), "")  # never shown
        b.check("input[name=usr_limit]")
        b.fill("input[name=usr_maxsize]", "500")
        b.submit("input[value=Save]")
        b.goto(self.base + "/user.html&usr_alias=carol&usr_domain=web.test&dom_domain=web.test")
        self.assertTrue(b.evaluate("document.querySelector('input[name=usr_limit]').checked"))
        self.assertEqual(b.value("input[name=usr_maxsize]"), "500")
        b.screenshot("web-user.png")
        # Carol holds no administrator right: the web pages are closed to her,
        # and her refusal is logged without the password.
        status, _ = self.page("/mailbox.html", "carol@web.test", "carolpw")
        self.assertEqual(status, 401)
        log = self.server.log("c")
        self.assertIn("No permission", log)
        self.assertNotIn("carolpw", log)

        # A list and a member of it.
        b.goto(self.base + "/lists.html&dom_domain=web.test")
        b.fill("input[name=lst_alias]", "news")
        b.fill("input[name=lst_name]", "News")
        b.submit("input[value='Add list']")
        self.assertEqual(b.value("input[name=lst_name]"), "News")
        b.fill("input[name=lmem_address]", "reader@x.test")
        b.fill("input[name=lmem_name]", "Reader")
        b.submit("input[value='Add member']")
        self.assertIn("reader@x.test (Reader)", b.content())
        b.screenshot("web-list.png")
        b.goto(self.base + "/lists.html&dom_domain=web.test")
        self.assertIn("News (news@web.test)", b.content())

        # Settings: the registry holds what the pages saved.
        b.goto(self.base + "/security.html")
        b.fill("input[name=sec_watchtimer]", "7")
        b.submit("input[value=Save]")
        self.assertEqual(get_dword(self.server, "control", "WatchInterval"), 7)
        b.goto(self.base + "/options.html")
        b.fill("input[name=opt_warnafter]", "3")
        b.select("select[name=opt_warnafterunit]", "Days")
        b.submit("input[value=Save]")
        self.assertEqual(get_dword(self.server, "smtp", "WarnTimer"), 259200)
        self.assertEqual(b.evaluate("document.querySelector('select[name=opt_warnafterunit]').value"), "Days")
        b.goto(self.base + "/system.html")
        b.fill("input[name=sys_nameserver]", "127.0.0.53")
        b.submit("input[value=Save]")
        self.assertEqual(get_string(self.server, "control", "NameServer"), "127.0.0.53")
        for name in ("system", "connection", "control", "logs", "exchange", "routes"):
            self.assertEqual(b.goto(self.base + "/%s.html" % name), 200)
            self.assertNotIn("%%", b.content(), name)
            b.screenshot("web-%s.png" % name)

    def test_the_start_page_starts_and_stops_a_service(self):
        self.server.register("tvrsmtp")
        self.addCleanup(self.server.stop_service, "TavrinSmtp")
        b = self.browser()
        b.goto(self.base + "/", credentials={"username": ADMIN, "password": PASSWORD})
        state = "document.getElementById('smtp').textContent"
        self.assertEqual(b.evaluate(state), "Not Started")
        b.submit("#smtp + td input[value=Start]")
        self.assertEqual(b.evaluate(state), "Started")
        self.assertIsNotNone(self.server.service_pid("TavrinSmtp"))
        b.submit("#smtp + td input[value=Stop]")
        self.assertEqual(b.evaluate(state), "Not Started")

    def test_forms_from_elsewhere_and_actions_in_a_get_change_nothing(self):
        b = self.browser()
        admin = {"username": ADMIN, "password": PASSWORD}
        evil = OtherSite(self, evil_page(self.base))
        b.goto(evil.url, credentials=admin)
        # The browser follows the other site's form to the control port and
        # shows the answer: the form was not carried out, and why.
        self.assertEqual(b.submit("#go"), 403)
        self.assertIn("Form not carried out", b.content())
        b.goto(self.base + "/domains.html&action=dom_save&dom_name=get.test&dom_ntdomain=")
        content = b.content()
        self.assertNotIn("evil.test", content)
        self.assertNotIn("get.test", content)

        fields = {"action": "dom_save", "dom_name": "plain.test", "dom_ntdomain": ""}
        cases = [
            ("no origin, no referer", None, ""),
            ("another origin", "http://evil.test", ""),
            ("another port", "http://127.0.0.1:1", ""),
            ("a referer elsewhere", None, "Referer: http://evil.test/x.html\r\n"),
        ]
        for name, origin, headers in cases:
            status, _, body = post(self.port, "/domains.html", fields, ADMIN, PASSWORD, origin=origin,
                                   headers=headers)
            self.assertEqual(status, 403, name)
            self.assertIn(b"nothing was changed", body, name)
            self.assertNotIn("plain.test", self.page("/domains.html")[1], name)
        log = self.server.log("c")
        self.assertIn("a form posted to /domains.html was not carried out: it names neither Origin nor Referer", log)
        self.assertIn("its Origin http://evil.test is not http://127.0.0.1:%d" % self.port, log)
        # The server's own page as referer is the server's own form.
        post(self.port, "/domains.html", fields, ADMIN, PASSWORD, origin=None,
             headers="Referer: http://127.0.0.1:%d/domains.html\r\n" % self.port)
        self.assertIn("plain.test", self.page("/domains.html")[1])

    def test_a_domain_administrator_reaches_only_its_domain(self):
        for domain in ("web.test", "d1.test"):
            self.admin_post("/domains.html", {"action": "dom_save", "dom_name": domain, "dom_ntdomain": ""})
        users = [("dora", "web.test", True), ("bob", "d1.test", True), ("bobby", "d1.test", False),
                 ("walt", "web.test", False)]
        for alias, domain, limited in users:
            fields = {"action": "user_save", "usr_alias": alias, "usr_domain": domain,
                      "usr_password1": alias + "pw"}
            if limited:
                fields["usr_admindom"] = "on"
            self.admin_post("/user.html", fields)
        dora = ("dora@web.test", "dorapw")

        status, body = self.page("/", *dora)
        self.assertEqual(status, 200)
        self.assertIn(" (walt@web.test)", body)  # its domain's user list
        self.assertNotIn("joe@", body)
        refused = ["/users.html&dom_domain=mail.test", "/user.html&usr_alias=joe&usr_domain=mail.test",
                   "/system.html", "/security.html", "/routes.html", "/control.html", "/logs.html",
                   "/execs.html&dom_domain=web.test", "/domain.html&dom_domain=mail.test",
                   "/~log/", "/~mail/mail.test/admin", "/<log>/", "/%3Clog%3E/", "/%3cmail%3e/mail.test/admin"]
        for path in refused:
            self.assertEqual(self.page(path, *dora)[0], 404, path)
        status, body = self.page("/domains.html", *dora)
        self.assertIn("web.test", body)
        self.assertNotIn("mail.test", body.split("<h1>")[1])

        # Its saves for other domains and of global settings store nothing.
        post(self.port, "/user.html", {"action": "user_save", "usr_alias": "mallory", "usr_domain": "mail.test",
                                       "usr_password1": "x", "usr_admin": "on"}, *dora)
        post(self.port, "/system.html", {"action": "sys_save", "sys_hostname": "owned.test"}, *dora)
        status, _, body = post(self.port, "/user.html", {"action": "user_save", "usr_alias": "eve",
                                                         "usr_domain": "web.test", "usr_password1": "evepw",
                                                         "usr_admin": "on"}, *dora)
        self.assertNotIn("mallory", self.page("/users.html&dom_domain=mail.test")[1])
        self.assertEqual(get_string(self.server, "control", "HostName"), HOST)
        # A user of its own domain is never made an administrator by it: the
        # tick is refused with the reason, and nothing is saved.
        self.assertEqual(status, 400)
        self.assertIn(b"Administrator: the administrator right is given by the server&#39;s administrator only", body)
        self.assertNotIn(" (eve@web.test)", self.page("/users.html&dom_domain=web.test")[1])
        self.assertEqual(self.page("/", "eve@web.test", "evepw")[0], 401)

        # Mailbox paths are compared by whole folders: d1/bob never reaches
        # d1/bobby.
        bob = ("bob@d1.test", "bobpw")
        for alias in ("bob", "bobby"):
            os.makedirs(self.server.path("mail", "d1.test", alias), exist_ok=True)
            with open(self.server.path("mail", "d1.test", alias, "100.in"), "wb") as f:
                f.write(b"From: x@y.test\r\nSubject: for %s\r\n\r\nhi\r\n" % alias.encode())
        self.assertEqual(self.page("/~mail/d1.test/bob/100.in", *bob)[0], 200)
        self.assertEqual(self.page("/~mail/d1.test/bobby/100.in", *bob)[0], 404)
        self.assertEqual(self.page("/%3Cmail%3E/d1.test/bob/100.in", *bob)[0], 200)
        self.assertEqual(self.page("/<MAIL>/d1.test/bob/100.in", *bob)[0], 200)
        self.assertEqual(self.page("/%3cmail%3e/d1.test/bobby/100.in", *bob)[0], 404)
        post(self.port, "/mailbox.html", {"mail_delete": "/d1.test/bobby/100.in"}, *bob)
        self.assertTrue(os.path.exists(self.server.path("mail", "d1.test", "bobby", "100.in")))
        post(self.port, "/mailbox.html", {"mail_delete": "/d1.test/bob/100.in"}, *bob)
        self.assertFalse(os.path.exists(self.server.path("mail", "d1.test", "bob", "100.in")))

    def test_a_domain_administrator_is_linked_only_to_pages_he_may_open(self):
        """Every link of every page he reaches leads to a page he is served;
        the administrator's own pages still link to all of them."""
        self.admin_post("/domains.html", {"action": "dom_save", "dom_name": "web.test", "dom_ntdomain": ""})
        self.admin_post("/user.html", {"action": "user_save", "usr_alias": "dora", "usr_domain": "web.test",
                                       "usr_password1": "dorapw", "usr_admindom": "on"})
        dora = ("dora@web.test", "dorapw")
        link = re.compile(r'href="(/[^"~<%]*?)"')
        seen, todo = set(), ["/"]
        while todo:
            path = todo.pop()
            if path in seen or "login.xxx" in path:
                continue
            seen.add(path)
            status, body = self.page(path, *dora)
            self.assertEqual(status, 200, "%s (linked from a page he reached)" % path)
            todo.extend(html.unescape(p) for p in link.findall(body))
        # He moves between his domain's records, his mail and the start page.
        for page in ("/domains.html", "/mailbox.html", "/sendmail.html", "/lists.html&dom_domain=web.test"):
            self.assertIn(page, seen)
        for page in ("/system.html", "/routes.html", "/logs.html", "/execs.html&dom_domain=web.test"):
            self.assertNotIn(page, seen)
        nav = self.page("/domains.html", *dora)[1].split('<p class="nav">')[1].split("</p>")[0]
        self.assertEqual(nav, '<a href="/default.html">Start</a> | <a href="/domains.html">Domains</a> | '
                              '<a href="/mailbox.html">Mailbox</a> | <a href="/sendmail.html">Write</a> | '
                              '<a href="/login.xxx">Other user</a>')
        admin_page = self.page("/domain.html&dom_domain=web.test")[1]
        for page in ("/system.html", "/routes.html", "/logs.html", "/execs.html&dom_domain=web.test"):
            self.assertIn('href="%s"' % page, admin_page)

    def test_a_domain_administrators_record_opens_no_other_mailbox(self):
        self.admin_post("/domains.html", {"action": "dom_save", "dom_name": "other.test", "dom_ntdomain": ""})
        self.admin_post("/user.html", {"action": "user_save", "usr_alias": "eve", "usr_domain": "other.test",
                                       "usr_password1": "evepw", "usr_admin": "on", "usr_admindom": "on"})
        self.admin_post("/user.html", {"action": "user_save", "usr_alias": "vic", "usr_domain": HOST,
                                       "usr_password1": "vicpw"})
        message = self.server.path("mail", HOST, "vic", "100.in")
        os.makedirs(os.path.dirname(message), exist_ok=True)
        with open(message, "wb") as f:
            f.write(b"From: x@y.test\r\nSubject: for vic only\r\n\r\nprivate\r\n")

        # Over the control protocol eve stores her own record with the
        # remote flag and vic's mailbox: refused, kept as it was.
        eve = ControlClient(self.port)
        self.addCleanup(eve.close)
        eve.banner()
        self.assertEqual(eve.login("eve@other.test", "evepw"), "Login for domain other.test OK\r\n>")
        fields = eve.line("GETSTREAM USER eve|other.test").rstrip("\r\n").split("|")
        self.assertEqual(fields[4], "other.test/eve")
        own_id = fields[15]
        fields[4] = HOST + "/vic"
        fields[6] = str(int(fields[6]) | USER_FLAG_REMOTE)
        self.assertEqual(eve.command("PUTSTREAM USER EDIT|" + "|".join(fields)),
                         'ERR Mailbox: the forward address "%s/vic" is no mail address\r\n>' % HOST)
        self.assertEqual(eve.line("GETSTREAM USER eve|other.test").split("|")[4], "other.test/eve")
        # The same by the web form.
        post(self.port, "/user.html", {"action": "user_save", "usr_alias": "eve", "usr_domain": "other.test",
                                       "usr_location": "usr_remote", "usr_remoteaddress": HOST + "/vic",
                                       "usr_admindom": "on"}, "eve@other.test", "evepw")
        self.assertEqual(eve.line("GETSTREAM USER eve|other.test").split("|")[4], "other.test/eve")

        # Stored so by a full administrator all the same, web mail opens no
        # mailbox outside eve's domain for her.
        admin = ControlClient(self.port)
        self.addCleanup(admin.close)
        admin.banner()
        self.assertEqual(admin.login(ADMIN, PASSWORD), "Login OK\r\n>")
        self.assertEqual(admin.command("PUTSTREAM USER EDIT|" + "|".join(fields)), own_id + ">")
        self.assertEqual(admin.line("GETSTREAM USER eve|other.test").split("|")[4], HOST + "/vic")
        status, body = self.page("/mailbox.html", "eve@other.test", "evepw")
        self.assertEqual(status, 200)
        self.assertIn("No messages available", body)
        self.assertNotIn("for vic only", body)
        self.assertEqual(self.page("/~mail/%s/vic/100.in" % HOST, "eve@other.test", "evepw")[0], 404)
        post(self.port, "/mailbox.html", {"mail_delete": "/%s/vic/100.in" % HOST}, "eve@other.test", "evepw")
        self.assertTrue(os.path.exists(message))
        # A full administrator still reads it.
        self.assertIn(b"for vic only", request(self.port, "GET", "/~mail/%s/vic/100.in" % HOST, ADMIN, PASSWORD)[2])

    def test_header_names_are_matched_whole(self):
        token = base64.b64encode(("%s:%s" % (ADMIN, PASSWORD)).encode()).decode()

        def ask(text):
            with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
                s.sendall(text.encode("latin-1"))
                return web_client.read_reply(s)

        # Credentials only in an Authorization header of that very name.
        self.assertEqual(ask("GET / HTTP/1.0\r\nX-Authorization: Basic %s\r\n\r\n" % token)[0], 401)
        self.assertEqual(ask("GET / HTTP/1.0 Authorization: Basic %s\r\n\r\n" % token)[0], 401)
        self.assertEqual(ask("GET / HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % token)[0], 200)
        # A lone LF in a value never reaches the answer's header.
        status, head, _ = ask("GET / HTTP/1.0\r\nAuthorization: Basic %s\r\n"
                              "Connection: keep-alive\nSet-Cookie: owned=1\r\n\r\n" % token)
        self.assertEqual(status, 400)
        self.assertNotIn("Set-Cookie", head)

    def test_logins_requests_and_the_log_pages_over_plain_sockets(self):
        status, head, body = request(self.port, "GET", "/")
        self.assertEqual(status, 401)
        self.assertIn('WWW-Authenticate: Basic realm="%s"' % HOST, head)
        for user, password in [(ADMIN, "wrong-secret"), ("nobody@" + HOST, "x"), ("joe@" + HOST, "joepw")]:
            self.assertEqual(request(self.port, "GET", "/", user, password)[0], 401, user)
        log = self.server.log("c")
        self.assertIn("Failed login of '%s' on the web port: wrong password" % ADMIN, log)
        self.assertNotIn("wrong-secret", log)
        # The password is accepted in another letter case.
        self.assertEqual(request(self.port, "GET", "/", ADMIN, PASSWORD.upper())[0], 200)

        for path in ["/../config/x.dat", "/html/../../x", "/nothing.html"]:
            self.assertEqual(request(self.port, "GET", path, ADMIN, PASSWORD)[0], 404, path)

        # A body that arrives in pieces is taken whole.
        body = web_client.form_body({"action": "dom_save", "dom_name": "slow.test", "dom_desc": "x" * 250,
                                     "dom_ntdomain": ""})
        status, _, _ = request(self.port, "POST", "/domains.html", ADMIN, PASSWORD, body=body, pieces=4,
                               headers="Origin: http://127.0.0.1:%d\r\n" % self.port)
        self.assertEqual(status, 200)
        self.assertIn("slow.test", self.page("/domains.html")[1])
        # More than the port takes is refused unread.
        status, _, _ = request(self.port, "POST", "/domains.html", ADMIN, PASSWORD,
                               headers="Content-Length: 9999999\r\nOrigin: http://127.0.0.1:%d\r\n" % self.port)
        self.assertEqual(status, 413)

        # Keep-alive: two pages on one connection.
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            for _ in range(2):
                s.sendall(("GET /system.html HTTP/1.0\r\nConnection: Keep-Alive\r\n%s\r\n"
                           % web_client.auth_header(ADMIN, PASSWORD)).encode())
                status, head, body = web_client.read_reply(s)
                self.assertEqual(status, 200)
                self.assertIn("Connection: keep-alive\r\n", head)
                self.assertIn(b"Host name and address", body)

        # A log file is shown as HTML text.
        logs = sorted(n for n in os.listdir(self.server.path("log")) if n.startswith("c"))
        self.assertTrue(logs)
        status, head, body = request(self.port, "GET", "/~log/" + logs[-1], ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: text/html", head)
        self.assertIn(b"<br>\r\n", body)
        # A template may link the log folder as "/<log>/": raw, or encoded
        # as a browser sends it, in any letter case.
        for folder in ("/<log>/", "/%3Clog%3E/", "/%3clog%3e/", "/<LOG>/"):
            status, _, same = request(self.port, "GET", folder + logs[-1], ADMIN, PASSWORD)
            self.assertEqual(status, 200, folder)
            self.assertIn(b"<br>\r\n", same, folder)
        for path in ("/<log>/passwd", "/%3Clog%3E/../config/x.dat", "/<logs>/" + logs[-1]):
            self.assertEqual(request(self.port, "GET", path, ADMIN, PASSWORD)[0], 404, path)

    def test_a_page_the_page_folder_lacks_is_named_in_the_log(self):
        # A home that lacks a template answers that page with 404 after a
        # correct login; the control log names the page, as the client
        # wrote it but on one line of its own, and the folder. A name
        # refused as unsafe is no missing template.
        os.unlink(self.server.path("html", "users.html"))
        folder = get_path(self.server, "control", "HTMLPath")
        for path in ("/../config/x.dat", "/./users.html", "/Users.html", "/no\tpage.html",
                     "/a%0D%0A00000 forged.html"):
            self.assertEqual(request(self.port, "GET", path, ADMIN, PASSWORD)[0], 404, path)
        self.assertEqual(self.page("/domains.html")[0], 200)
        told = [l.split("Web page '", 1)[1] for l in self.server.log("c").splitlines() if "Web page '" in l]
        after = "' is not in the page folder %s (tvrinit copies the page templates the home lacks)" % folder
        self.assertEqual(told, [name + after for name in ("/Users.html", "/no?page.html", "/a%0D%0A00000 forged.html")])

    def test_pages_and_images_are_found_in_any_letter_case(self):
        image = b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"
        with open(self.server.path("html", "logo.gif"), "wb") as f:
            f.write(image)
        status, head, body = request(self.port, "GET", "/logo.GIF", ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: image/gif", head)
        self.assertEqual(body, image + b"\r\n")
        for path in ("/SYSTEM.HTML", "/System.html&x=1"):
            status, body = self.page(path)
            self.assertEqual(status, 200, path)
            self.assertIn("Host name and address", body)
        # Only names inside the page folder: a log file or settings file
        # is not a page, whatever case the path is written in.
        logs = sorted(n for n in os.listdir(self.server.path("log")) if n.startswith("c"))
        for path in ("/" + logs[-1].upper(), "/LOG/" + logs[-1], "/HTML/../LOG/" + logs[-1], "/./system.html",
                     "/nothing.HTML"):
            self.assertEqual(self.page(path)[0], 404, path)
        # curl, as any client, gets the image by a name in another case.
        out = subprocess.run(["curl", "-s", "-u", "%s:%s" % (ADMIN, PASSWORD), "-o", "-", "-w", "%{http_code}",
                              "http://127.0.0.1:%d/LOGO.gif" % self.port], capture_output=True, timeout=60, check=True).stdout
        self.assertEqual(out, image + b"\r\n200")


if __name__ == "__main__":
    unittest.main()
