"""The real tvrctrl driven by a scripted control-protocol client over a
socket: the banner after the wait, the login replies, VERS, every
GETSTREAM and PUTSTREAM kind, START/STOP/EXEC against a real tvrsmtp that
the control service starts through the home's service manager, SAVE and
QUIT signalling the running service without writing back what others
changed, requests that arrive a byte at a time, the file commands and the
list files kept to the home's own folders, refused stores answered as
refusals with their reason, and a domain administrator held to its domain
on the control port and the web pages alike."""

import os
import shutil
import smtplib
import socket
import tempfile
import time
import unittest

from smtp_server import HOST, get_dword, set_values, wait_until
from installation import ControlServer, get_path, get_string
from control_client import ControlClient
from web_client import post, request

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST


def record(places, values):
    """The server form of a record line: "ADD", then `places` fields, the
    given ones set and every other empty or 0 where a number goes (an empty
    number field reads as 0)."""
    return "ADD|" + "|".join(values.get(i, "") for i in range(places))


class ControlProtocolTest(unittest.TestCase):
    def setUp(self):
        self.server = ControlServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        self.server.register("tvrsmtp")
        self.addCleanup(self.server.stop_service, "TavrinSmtp")
        self.server.start()
        self.server.report_on_failure(self)

    def client(self):
        c = ControlClient(self.server.port)
        self.addCleanup(c.close)
        return c

    def logged_in(self):
        c = self.client()
        c.banner()
        self.assertEqual(c.login(ADMIN, PASSWORD), "Login OK\r\n>")
        return c

    def test_banner_login_replies_and_vers(self):
        c = self.client()
        banner, waited = c.banner()
        # The banner comes once the client has kept silent for the wait.
        self.assertGreaterEqual(waited, 0.45)
        self.assertRegex(banner, r"^TAVRIN Control-Service \(v3\.10\.09 \S+\) for Windows NT ready at .+\r\nUsername: $")
        # An unknown name, a user who is no administrator and an
        # administrator's wrong password get one answer: it tells no name.
        self.assertEqual(c.login("nobody@" + HOST, "x"), "Invalid user name\r\nUsername: ")
        self.assertEqual(c.login("joe@" + HOST, "x"), "Invalid user name\r\nUsername: ")
        self.assertEqual(c.login(ADMIN, "guess-7731"), "Invalid user name\r\nUsername: ")
        self.assertEqual(c.login(ADMIN, PASSWORD), "Login OK\r\n>")
        self.assertEqual(c.command("VERS"), "310\r\n>")
        self.assertEqual(c.command("noop"), "\r\n>")
        self.assertEqual(c.command("FROB"), "Invalid Command\r\n>")
        log = self.server.log("c")
        self.assertIn("Failed login of 'admin@%s' on the control port: wrong password" % HOST, log)
        self.assertNotIn("guess-7731", log)

    def test_every_getstream_kind(self):
        c = self.logged_in()
        logs = self.server.path("log")
        with open(os.path.join(logs, "s260301.txt"), "w") as f:
            f.write("0123456789")
        options = c.unterminated("GETSTREAM OPTIONS")
        self.assertEqual(options.count("|"), 40, options)
        self.assertTrue(c.line("GETSTREAM SYSTEM").endswith("|\r\n"))
        control = c.line("GETSTREAM CONTROL")
        self.assertTrue(control.startswith("%s|%s|" % (HOST, HOST)), control)
        self.assertEqual(c.line("GETSTREAM SERVICE").count("|"), 24)
        self.assertTrue(c.line("GETSTREAM DOMAIN #~").startswith(HOST + "|"))
        self.assertEqual(c.line("GETSTREAM ROUTE #~").split("|")[3], "")  # no routes: the empty record
        self.assertTrue(c.line("GETSTREAM USER #~|" + HOST).split("|")[1] == HOST)
        self.assertTrue(c.line("GETSTREAM USER joe|" + HOST).startswith("joe|%s|" % HOST))
        for kind in ("LIST", "EXEC", "AUTO", "POPA"):
            empty = c.line("GETSTREAM %s #~|%s" % (kind, HOST))
            self.assertTrue(empty.startswith("|"), (kind, empty))
        self.assertTrue(c.line("GETSTREAM MEMBER %s/config/none.mls|#0" % self.server.home).startswith("|"))
        self.assertTrue(c.line("GETSTREAM LFILE %s/config/none.mis|#0" % self.server.home).startswith("|"))
        self.assertEqual(c.line("GETSTREAM FIREWALL 0"), "\r\n")
        self.assertTrue(c.line("GETSTREAM RASENTRY").endswith("|\r\n"))
        self.assertIn("s260301.txt|", c.line("GETSTREAM LOGS 1"))
        self.assertTrue(c.unterminated("GETSTREAM NTUSERS").startswith("root  ("))
        self.assertEqual(c.line("GETSTREAM DRIVES"), "/3|\r\n")
        self.assertIn("s260301.txt|", c.stream("GETSTREAM DIREC %s/*.txt|0" % logs))
        self.assertEqual(c.stream("GETSTREAM FILE %s/s260301.txt|4" % logs), "456789\r\n.\r\n")
        self.assertEqual(c.stream("GETSTREAM FILE /etc/passwd|0"), "\r\n.\r\n")  # not a served folder
        self.assertEqual(c.command("GETSTREAM DELFILE %s/s260301.txt" % logs), "OK\r\n>")
        self.assertFalse(os.path.exists(os.path.join(logs, "s260301.txt")))
        # An unknown kind: the empty answer, and the connection ends.
        c.send("GETSTREAM NONSUCH\r\n")
        self.assertTrue(c.closed_by_server())

    def test_every_putstream_kind(self):
        c = self.logged_in()
        # Settings kinds are stored and written to the registry at once.
        control = c.line("GETSTREAM CONTROL").rstrip("\r\n")
        fields = control.split("|")
        fields[21] = "*.noreply.test"  # NoResponse
        self.assertEqual(c.command("PUTSTREAM CONTROL " + "|".join(fields)), ">")
        self.assertEqual(get_string(self.server, "control", "NoResponse"), "*.noreply.test")
        service = c.line("GETSTREAM SERVICE").rstrip("\r\n").split("|")
        service[0] = "relay.example"  # ExchangeHost
        self.assertEqual(c.command("PUTSTREAM SERVICE " + "|".join(service)), ">")
        self.assertEqual(get_string(self.server, "smtp", "ExchangeHost"), "relay.example")
        options = c.unterminated("GETSTREAM OPTIONS")
        self.assertEqual(c.command("PUTSTREAM OPTIONS " + options), ">")
        self.assertEqual(c.command("PUTSTREAM SYSTEM"), ">")
        # Record kinds answer the Id the save gave.
        home = self.server.home
        records = {
            "DOMAIN": record(10, {0: "other.test", 1: "Other"}),
            "USER": record(18, {0: "ann", 1: HOST, 2: "pw", 3: "Ann", 4: HOST + "/ann", 16: "ann"}),
            "LIST": record(18, {0: "news", 1: HOST, 2: "News", 3: home + "/config/news.mls"}),
            "ROUTE": record(11, {0: "To:*@partner.test", 2: "partner", 3: "x@partner.test"}),
            "EXEC": record(9, {0: "run", 1: HOST, 2: "Runner", 3: "/bin/true"}),
            "AUTO": record(12, {0: "away", 2: "4", 5: HOST, 6: "Away."}),
            "POPA": record(12, {0: "acct", 1: "pop.remote.test", 2: "u", 3: "p", 8: HOST}),
        }
        for kind, line in records.items():
            answer = c.command("PUTSTREAM %s %s" % (kind, line))
            self.assertRegex(answer, r"^[1-9][0-9]*>$", kind)
        self.assertTrue(c.line("GETSTREAM USER ann|" + HOST).startswith("ann|%s|pw|Ann|" % HOST))
        self.assertTrue(c.line("GETSTREAM ROUTE partner").startswith("To:*@partner.test|0|partner|"))
        self.assertEqual(c.command("PUTSTREAM LIST ADDMEMBER|%s/config/news.mls|bob@x.test|Bob" % self.server.home), "1>")
        self.assertEqual(c.line("GETSTREAM MEMBER %s/config/news.mls|#0" % self.server.home), "bob@x.test|Bob|\r\n")
        # Firewall rules: the rule lines follow the head in the same request.
        self.assertEqual(c.command("PUTSTREAM FIREWALL SAVE 0|24|10.0.0.0|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|"), ">")
        c.send("GETSTREAM FIREWALL 0\r\n")
        self.assertEqual(c.read_until("\r\n\r\n"), "0|24|10.0.0.0|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|\r\n\r\n")
        # The support request goes into the queue (tvrsmtp sends it; see
        # test_support_report).
        self.assertEqual(c.command("PUTSTREAM SUPPORT %s|help@vendor.test|text|0|0|0|0" % ADMIN), ">")
        self.assertEqual(len(self.server.queue_files()), 1)
        self.assertEqual(c.command("PUTSTREAM NONSUCH x"), ">")

    def test_start_stop_exec_save_and_quit_with_a_real_smtp_service(self):
        c = self.logged_in()
        self.assertEqual(c.command("STATE"),
                         "  TavrinSmtp:  Stopped\r\n  TavrinPop3:  <unknown>\r\n  TavrinImap4:  <unknown>\r\n\r\n>")
        self.assertEqual(c.command("START smtp"), "TavrinSmtp service started.\r\n>", self.server.log("s")[-2000:])
        self.assertTrue(c.command("STATE").startswith("  TavrinSmtp:  Running\r\n"))
        self.assertIsNotNone(self.server.service_pid("TavrinSmtp"))
        self.assertTrue(wait_until(lambda: os.path.exists(self.server.path("run", "TavrinSmtp.port"))))
        with open(self.server.path("run", "TavrinSmtp.port")) as f:
            smtp_port = int(f.read())
        with smtplib.SMTP("127.0.0.1", smtp_port, timeout=30) as s:
            self.assertEqual(s.noop()[0], 250)

        # EXEC: the run-now request, taken by the running service.
        self.assertEqual(c.command("EXEC smtp"), "Starting execution mail exchange\r\n>")
        self.assertTrue(wait_until(lambda: get_dword(self.server, "smtp", "Update", None) is None))
        self.assertEqual(c.command("EXEC pop3  acct one "), "Starting execution of remote mail account acct one\r\n>")
        self.assertEqual(get_string(self.server, "pop3", "Update"), "acct one")

        # SAVE signals the running service (which takes a waiting request)
        # and leaves a value changed by hand as it is: the session changed
        # nothing.
        set_values(self.server, "control", {"NoResponse": "*.by-hand.test"})
        set_values(self.server, "smtp", {"Update": 0})
        self.assertEqual(c.command("SAVE"), "New values saved to service.\r\n>")
        self.assertEqual(get_string(self.server, "control", "NoResponse"), "*.by-hand.test")
        self.assertTrue(wait_until(lambda: get_dword(self.server, "smtp", "Update", None) is None))

        self.assertEqual(c.command("STOP smtp"), "TavrinSmtp service stopped.\r\n>")
        # The service reports its stop before its process ends.
        self.assertTrue(wait_until(lambda: self.server.service_pid("TavrinSmtp") is None))
        # The answer follows the state afterwards: a stopped service is stopped.
        self.assertEqual(c.command("STOP smtp"), "TavrinSmtp service stopped.\r\n>")
        self.assertEqual(c.command("STOP pop3"), "Cannot stop TavrinPop3 service.\r\n>")  # not installed
        self.assertEqual(c.command("START pop3"), "Cannot start TavrinPop3 service.\r\n>")

        # QUIT signals the services that run, and writes nothing back.
        self.assertEqual(c.command("START smtp"), "TavrinSmtp service started.\r\n>")
        set_values(self.server, "control", {"NoResponse": "*.again-by-hand.test"})
        set_values(self.server, "smtp", {"Update": 0})
        c.send("QUIT\r\n")
        self.assertEqual(c.read_until("\r\n"), "127.0.0.1 closing connection\r\n")
        self.assertTrue(c.closed_by_server())
        self.assertEqual(get_string(self.server, "control", "NoResponse"), "*.again-by-hand.test")
        self.assertTrue(wait_until(lambda: get_dword(self.server, "smtp", "Update", None) is None))

    def test_settings_changed_elsewhere_stay(self):
        first = self.logged_in()
        fields = first.line("GETSTREAM CONTROL").rstrip("\r\n").split("|")
        self.assertEqual(fields[9], "5")  # LogLevel
        # Changed by hand after the session read it; another session quits.
        set_values(self.server, "control", {"LogLevel": 2})
        other = self.logged_in()
        other.send("QUIT\r\n")
        self.assertTrue(other.closed_by_server())
        self.assertEqual(get_dword(self.server, "control", "LogLevel"), 2)
        # The first session stores its own change; the LogLevel it sends as
        # it read it, so the one set by hand stays.
        fields[21] = "*.first-session.test"  # NoResponse
        self.assertEqual(first.command("PUTSTREAM CONTROL " + "|".join(fields)), ">")
        self.assertEqual(get_string(self.server, "control", "NoResponse"), "*.first-session.test")
        self.assertEqual(get_dword(self.server, "control", "LogLevel"), 2)
        self.assertEqual(first.line("GETSTREAM CONTROL").split("|")[9], "2")

    def test_requests_are_framed_however_the_bytes_arrive(self):
        c = self.client()
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def trickle(text):
            for byte in text.encode("latin-1"):
                c.sock.sendall(bytes([byte]))
                time.sleep(0.001)  # a write each, as a slow network hands them over

        c.banner()
        trickle(ADMIN + "\r\n")
        self.assertEqual(c.read_until("Password: "), "Password: ")
        trickle(PASSWORD + "\r\n")
        self.assertEqual(c.read_until(">"), "Login OK\r\n>")
        trickle("PUTSTREAM USER " + record(18, {0: "ann", 1: HOST, 2: "pw", 3: "Ann Smith", 4: HOST + "/ann",
                                                 16: "ann"}) + "\r\n")
        self.assertRegex(c.read_until(">"), r"^[1-9][0-9]*>$")
        self.assertTrue(c.line("GETSTREAM USER ann|" + HOST).startswith("ann|%s|pw|Ann Smith|%s/ann|" % (HOST, HOST)))
        # A firewall batch: one answer, every rule stored, however it came.
        trickle("PUTSTREAM FIREWALL SAVE 0|24|10.0.0.0|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|\r\n")
        self.assertEqual(c.read_until(">"), ">")
        trickle("NOOP\r\n")
        self.assertEqual(c.read_until(">"), "\r\n>")
        c.send("GETSTREAM FIREWALL 0\r\n")
        self.assertEqual(c.read_until("\r\n\r\n"), "0|24|10.0.0.0|255.0.0.0|\r\n1|8|0.0.0.0|0.0.0.0|\r\n\r\n")
        # Two requests in one write get two answers.
        c.send("VERS\r\nNOOP\r\n")
        self.assertEqual(c.read_until("\r\n>\r\n>"), "310\r\n>\r\n>")

    def test_unreadable_firewall_rules_are_refused(self):
        c = self.logged_in()
        path = self.server.path("config", "firewall.dat")
        if os.path.exists(path):
            os.unlink(path)
        os.mkdir(path)  # there, but no rules can be read from it
        self.addCleanup(os.rmdir, path)
        c.send("GETSTREAM FIREWALL 0\r\n")
        self.assertEqual(c.read_until(">"), "ERR\r\n>")
        self.assertTrue(c.closed_by_server())

    def test_file_commands_and_list_files_serve_only_the_homes_own_folders(self):
        c = self.logged_in()
        outside = tempfile.mkdtemp(prefix="tvr-outside-")
        self.addCleanup(shutil.rmtree, outside)
        secret = os.path.join(outside, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the control port")
        message = self.server.path("mail", HOST, "admin", "7.in")
        os.makedirs(os.path.dirname(message), exist_ok=True)
        with open(message, "w") as f:
            f.write("Subject: private\r\n\r\nmail\r\n")
        # The session tries to point the folders elsewhere itself: nothing
        # of that line is stored.
        fields = c.line("GETSTREAM CONTROL").rstrip("\r\n").split("|")
        fields[5] = self.server.home  # LogPath: the whole home
        fields[7] = outside  # CachePath
        self.assertEqual(c.command("PUTSTREAM CONTROL " + "|".join(fields)),
                         'ERR LogPath "%s" does not lie in %s\r\n>' % (self.server.home, self.server.path("log")))
        self.assertEqual(get_path(self.server, "control", "CachePath"), self.server.path("cache"))
        self.assertEqual(get_path(self.server, "control", "LogPath"), self.server.path("log"))
        for path in (secret, message, "/etc/passwd"):
            self.assertEqual(c.stream("GETSTREAM FILE %s|0" % path), "\r\n.\r\n", path)
            self.assertEqual(c.command("GETSTREAM DELFILE " + path), "ERR\r\n>", path)
        self.assertEqual(c.stream("GETSTREAM DIREC %s/*|0" % outside), "\r\n.\r\n")
        self.assertTrue(os.path.exists(secret) and os.path.exists(message))
        # The home's own log folder still is served.
        logs = sorted(n for n in os.listdir(self.server.path("log")) if n.startswith("c"))
        self.assertTrue(logs)
        self.assertNotEqual(c.stream("GETSTREAM FILE %s|0" % self.server.path("log", logs[0])), "\r\n.\r\n")

        # The member files and file indexes of lists: only in the
        # configuration folder, where the list server reads them. Nothing
        # outside is made, read or cut.
        records = os.path.join(outside, "records.dat")
        with open(records, "wb") as f:
            f.write(b"a" * 256 + b"b" * 256)
        made = os.path.join(outside, "made.mls")
        for request in ("PUTSTREAM LIST ADDMEMBER|%s|x@y.test|X" % made,
                        "PUTSTREAM LIST ADDLFILE|%s|faq|/etc/passwd|x|0" % made,
                        "PUTSTREAM LIST DELETEMEMBER|%s|%s|" % (records, "a" * 100),
                        "PUTSTREAM LIST DELETELFILE|%s|%s|||0" % (records, "a" * 100)):
            path = request.split("|")[1]
            self.assertEqual(c.command(request), 'ERR "%s" does not lie in the configuration folder\r\n>' % path)
        self.assertFalse(os.path.exists(made))
        with open(records, "rb") as f:
            self.assertEqual(len(f.read()), 512)
        for kind in ("MEMBER", "LFILE"):
            reader = self.logged_in()
            reader.send("GETSTREAM %s %s|#0\r\n" % (kind, records))
            self.assertTrue(reader.closed_by_server())
            self.assertEqual(reader.buffer, b"", kind)

    def test_refused_stores_are_answered_with_their_reason(self):
        c = self.logged_in()
        fields = c.line("GETSTREAM CONTROL").rstrip("\r\n").split("|")
        fields[8] = "/etc"  # HTMLPath
        self.assertEqual(c.command("PUTSTREAM CONTROL " + "|".join(fields)),
                         'ERR HTMLPath "/etc" does not lie in %s\r\n>' % self.server.path("html"))
        joe = c.line("GETSTREAM USER joe|" + HOST).rstrip("\r\n").split("|")
        joe[2] = ""  # no password: no login could ever use him
        self.assertEqual(c.command("PUTSTREAM USER EDIT|" + "|".join(joe)),
                         "ERR the user joe@%s needs a password\r\n>" % HOST)
        self.assertNotEqual(c.line("GETSTREAM USER joe|" + HOST).split("|")[2], "")
        # The session goes on in step.
        self.assertEqual(c.command("VERS"), "310\r\n>")

    def test_a_domain_administrator_reaches_only_its_domain(self):
        """Each field that would reach another domain is refused with the
        field named, on the control port and on the web pages, and nothing
        of it is stored: a closed list of another domain to join, the
        machine's accounts as system logons, another domain's user's login
        name."""
        admin = self.logged_in()
        for line in ("PUTSTREAM DOMAIN " + record(10, {0: "other.test"}),
                     "PUTSTREAM LIST " + record(18, {0: "staff", 1: HOST, 2: "Staff",
                                                     3: self.server.path("config", "staff.mls")}),
                     "PUTSTREAM USER " + record(18, {0: "dora", 1: "other.test", 2: "dorapw", 4: "other.test/dora",
                                                     6: str(0x4 | 0x800), 16: "dora"}),
                     "PUTSTREAM USER " + record(18, {0: "frank", 1: "other.test", 2: "frankpw",
                                                     4: "other.test/frank", 16: "frank"})):
            self.assertRegex(admin.command(line), r"^[1-9][0-9]*>$", line)
        dora = self.client()
        dora.banner()
        self.assertEqual(dora.login("dora@other.test", "dorapw"), "Login for domain other.test OK\r\n>")

        def edited(kind, key, changes):
            fields = dora.line("GETSTREAM %s %s" % (kind, key)).rstrip("\r\n").split("|")
            for place, value in changes.items():
                fields[place] = value(fields[place]) if callable(value) else value
            return "PUTSTREAM %s EDIT|%s" % (kind, "|".join(fields))

        attacks = [
            # Everyone who mails dora joins the closed list of the other domain.
            (edited("USER", "dora|other.test", {6: lambda f: str(int(f) | 0x20), 10: "staff@" + HOST}),
             "USER", "dora|other.test", "ERR AddToList: "),
            # The machine's root group as system users of the domain.
            (edited("DOMAIN", "other.test", {5: "root", 8: lambda f: str(int(f) | 0x1)}),
             "DOMAIN", "other.test", "ERR NTAccount: system logons"),
            # frank logs in as joe, and joe's name leads to frank.
            (edited("USER", "frank|other.test", {16: "joe"}), "USER", "frank|other.test",
             "ERR Account: the login name \"joe\" is one a user of another domain logs in with"),
        ]
        for request, kind, key, answer in attacks:
            before = admin.line("GETSTREAM %s %s" % (kind, key))
            self.assertTrue(dora.command(request).startswith(answer), request)
            self.assertEqual(admin.line("GETSTREAM %s %s" % (kind, key)), before, request)
        self.assertIn("PUTSTREAM USER not stored: AddToList: ", self.server.log("c"))

        # The web pages hold it by the same table, and say why.
        status, _, body = post(self.server.port, "/user.html",
                               {"action": "user_save", "usr_alias": "frank", "usr_domain": "other.test",
                                "usr_password1": "frankpw", "usr_accountname": "frank",
                                "usr_addtolist": "on", "usr_listname": "staff@" + HOST},
                               "dora@other.test", "dorapw")
        self.assertEqual(status, 400)
        self.assertIn(b"Nothing was saved: List: ", body)  # the field's label on the page
        self.assertEqual(admin.line("GETSTREAM USER frank|other.test").split("|")[10], "")
        self.assertEqual(admin.line("GETSTREAM MEMBER %s|#0" % self.server.path("config", "staff.mls")), "||\r\n")

    def test_a_browser_gets_http_and_no_banner(self):
        status, head, body = request(self.server.port, "GET", "/")
        # The web administration answers: a browser without a login is asked
        # for one.
        self.assertEqual(status, 401, head)
        self.assertNotIn("Username", head)
        self.assertNotIn(b"Username", body)


if __name__ == "__main__":
    unittest.main()
