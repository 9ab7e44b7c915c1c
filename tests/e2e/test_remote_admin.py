"""An administrator on another machine (a network namespace of its own,
over a virtual Ethernet link) reaches only the home of the real tvrctrl:
the path settings it sends stay in the home's folders, the pages come only
from the home's page folder whatever HTMLPath says, links lead nowhere
else, records whose names would climb out of their folders are refused on
every path (control protocol, web pages, tvruser), no user is stored
without a password, and a request with two body lengths is refused."""

import json
import os
import unittest

from installation import HOST, ControlServer, Services, get_path, set_values
from netns import RemoteHost

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
# Places in the CONTROL line.
MAIL_PATH, CONFIG_PATH, HTML_PATH, LOG_VIEWER = 3, 6, 8, 10


def user_line(alias, password, domain=HOST):
    return "%s|%s|%s|%s|%s/%s||0|||||0|0||0|0|%s|0" % (alias, domain, password, alias, domain, alias, alias)


class RemoteAdminTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        services.start()
        cls.remote = RemoteHost()
        cls.addClassCleanup(cls.remote.close)

    def url(self, path):
        return "http://%s:%d%s" % (self.remote.host_address, self.control.port, path)

    def session(self, *commands):
        """Logs in to the control port from the other machine and sends the
        commands (GETSTREAM ones answered by a line, the others by a
        prompt); the answers."""
        code = """
import json
from control_client import ControlClient
c = ControlClient(%d, host=%r)
c.banner()
answers = [c.login(%r, %r)]
for text in %s:
    answers.append(c.line(text) if text.startswith("GETSTREAM") else c.command(text))
print(json.dumps(answers))
""" % (self.control.port, self.remote.host_address, ADMIN, PASSWORD, json.dumps(list(commands)))
        answers = json.loads(self.remote.python(code).strip().splitlines()[-1])
        self.assertEqual(answers[0], "Login OK\r\n>")
        return answers[1:]

    def web(self, path, *args):
        """A request of curl on the other machine as the administrator:
        (status, body)."""
        return self.remote.curl("-u", "%s:%s" % (ADMIN, PASSWORD), *args, self.url(path))

    def post(self, path, form):
        return self.web(path, "-H", "Origin: http://%s:%d" % (self.remote.host_address, self.control.port),
                        "--data", form)

    def restart(self):
        self.control.stop()
        self.control.start()

    def test_path_settings_and_pages_stay_in_the_home(self):
        home = self.control.home
        line = self.session("GETSTREAM CONTROL")[0]
        fields = line.rstrip("\r\n").split("|")
        puts = []
        for place, value in ((HTML_PATH, "/etc"), (MAIL_PATH, "/"), (CONFIG_PATH, os.path.join(home, "registry")),
                             (LOG_VIEWER, "/bin/sh")):
            changed = list(fields)
            changed[place] = value
            puts.append("PUTSTREAM CONTROL " + "|".join(changed))
        answers = self.session("GETSTREAM CONTROL", *puts, "GETSTREAM CONTROL")
        # Each line is refused, and the answer says which setting.
        for answer, name in zip(answers[1:-1], ("HTMLPath", "MailPath", "ConfigPath", "LogViewer")):
            self.assertTrue(answer.startswith("ERR %s " % name) and answer.endswith("\r\n>"), answer)
        self.assertEqual(answers[-1], line, "nothing of those lines was stored")
        log = self.control.log("c")
        self.assertIn('PUTSTREAM CONTROL not stored: HTMLPath "/etc" does not lie in %s/html' % home, log)
        self.assertIn('LogViewer "/bin/sh" is not the desktop\'s own viewer', log)
        self.assertEqual(get_path(self.control, "control", "HTMLPath"), os.path.join(home, "html"))

        # A settings page is held the same way, and says why.
        status, body = self.post("/default.html", "action=log_save&log_htmldir=/etc")
        self.assertEqual(status, 400)
        self.assertIn("Nothing was saved: HTMLPath", body)
        self.assertEqual(get_path(self.control, "control", "HTMLPath"), os.path.join(home, "html"))

        # Pointed elsewhere by a hand on this machine, HTMLPath serves no page.
        set_values(self.control, "control", {"HTMLPath": "/etc"})
        self.restart()
        self.addCleanup(self.restart)
        self.addCleanup(set_values, self.control, "control", {"HTMLPath": os.path.join(home, "html")})
        for path in ("/shadow", "/SHADOW", "/passwd"):
            status, body = self.web(path)
            self.assertEqual(status, 404, path)
            self.assertNotIn("root:", body, path)
        self.assertIn("Web request refused: page /shadow not served", self.control.log("c"))

    def test_a_link_among_the_pages_leads_nowhere_else(self):
        os.symlink("/etc/passwd", self.control.path("html", "passwd.html"))
        status, body = self.web("/passwd.html")
        self.assertEqual(status, 404)
        self.assertNotIn("root:", body)
        self.assertEqual(self.web("/default.html")[0], 200)

    def test_records_that_would_leave_their_folders_are_refused_everywhere(self):
        answers = self.session("PUTSTREAM USER ADD|" + user_line("../../other.test/x", "pw"),
                               "PUTSTREAM USER ADD|" + user_line("nopw", ""),
                               "PUTSTREAM DOMAIN ADD|../other.test|x|||||||0|0|",
                               "PUTSTREAM USER ADD|" + user_line("fine", "pw"),
                               "GETSTREAM USER nopw|" + HOST)
        no_key = '" is no key: a key is one word, without blanks, "/", "\\" or ".."\r\n>'
        self.assertEqual(answers[0], 'ERR Alias: "../../other.test/x' + no_key)
        self.assertEqual(answers[1], "ERR the user nopw@%s needs a password\r\n>" % HOST)
        self.assertEqual(answers[2], 'ERR Name: "../other.test' + no_key)
        self.assertRegex(answers[3], r"^[1-9][0-9]*>$")
        self.assertTrue(answers[4].startswith("||"), answers[4])

        status, body = self.post("/users.html", "action=user_save&usr_alias=../../other.test/y&usr_domain=%s"
                                 "&usr_password1=pw" % HOST)
        self.assertEqual(status, 400)
        self.assertIn("Nothing was saved: Alias: &quot;../../other.test/y&quot; is no key", body)
        status, body = self.post("/users.html", "action=user_save&usr_alias=nopw2&usr_domain=%s" % HOST)
        self.assertEqual(status, 400)
        self.assertIn("needs a password", body)
        code, out = self.control.tvruser("USER", "ADD", "-a", "../../other.test/z", "-d", HOST)
        # The alias rule refuses it before anything is written.
        self.assertEqual(code, 2, out)

        code, out = self.control.tvruser("USER", "SHOW", "ALL", "-d", HOST)
        for name in ("other.test", "nopw"):
            self.assertNotIn(name, out)
        self.assertFalse(os.path.exists(self.control.path("mail", "other.test")))
        self.assertFalse([n for n in os.listdir(self.control.path("config")) if "other.test" in n])

    def test_a_request_with_two_body_lengths_is_refused(self):
        """The body is framed by the first length; a server in front that
        took the second would read the next request differently."""
        code = """
import socket
import web_client
host, port = %r, %d
for lengths in ("Content-Length: 3\\r\\nContent-Length: 40\\r\\n", "Content-Length: 3\\r\\nContent-Length: 3\\r\\n"):
    s = socket.create_connection((host, port), timeout=60)
    s.sendall(("POST /default.html HTTP/1.0\\r\\nHost: %%s:%%d\\r\\nOrigin: http://%%s:%%d\\r\\n%%s%%s\\r\\na=1"
               %% (host, port, host, port, web_client.auth_header(%r, %r), lengths)).encode())
    print(web_client.read_reply(s)[0])
    s.close()
""" % (self.remote.host_address, self.control.port, ADMIN, PASSWORD)
        self.assertEqual(self.remote.python(code).split(), ["400", "200"])


if __name__ == "__main__":
    unittest.main()
