"""tvrinit on a new home and again on an existing one: the first run sets
the defaults (name servers from the resolver configuration, a queue
schedule), a later run changes only what its options name, and every
service's port can be given, so a home can be prepared for a machine whose
standard ports are taken; the home gets the page templates of the web
administration it lacks."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from installation import BIN, HOST, KEYS, get_dword, home_env

SCHEDULES = ("SMTPSchedule", "SMTPScheduleHigh", "SMTPScheduleLow")
HTML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "html")


class Home:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="tavrin-tvrinit-")
        self.resolv = self.path("resolv.conf")
        with open(self.resolv, "w") as f:
            f.write("search example.test\nnameserver 127.0.0.53\n")

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def call(self, *args, password="pw", env=None):
        """tvrinit on this home: its exit code and what it printed. With
        `password` None the admin user it makes gets a random password."""
        env = dict(home_env(self.home), **(env or {}))
        env.pop("TAVRIN_ADMIN_PASSWORD", None)
        given = ("-password", password) if password is not None else ()
        # A new home's name servers come from the home's own resolver
        # configuration, never the machine's (a later run reads none).
        if not os.path.isdir(self.path("registry")) and "-resolvconf" not in args and "-nameserver" not in args:
            given += ("-resolvconf", self.resolv)
        r = subprocess.run([os.path.join(BIN, "tvrinit"), "-hostname", HOST, *given, *args],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return r.returncode, r.stdout.decode(errors="replace")

    def tvruser(self, *args):
        r = subprocess.run([os.path.join(BIN, "tvruser"), *args], env=home_env(self.home),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if r.returncode != 0:
            raise AssertionError("tvruser failed: " + r.stdout.decode(errors="replace"))

    def tvrinit(self, *args, **kw):
        code, out = self.call(*args, **kw)
        if code != 0:
            raise AssertionError("tvrinit failed: " + out)
        return out

    def files(self):
        """Every file of the home with its contents."""
        found = {}
        for folder, _, names in os.walk(self.home):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), self.home)] = f.read()
        return found

    def text(self, key, name):
        with open(self.path(*KEYS[key]), encoding="latin-1") as f:
            for line in f.read().splitlines():
                if line.startswith('"%s"="' % name):
                    return line.split('="', 1)[1][:-1]
        return None


class TvrinitSettingsTest(unittest.TestCase):
    def home(self):
        h = Home()
        self.addCleanup(shutil.rmtree, h.home, True)
        return h

    def test_a_new_home_gets_defaults_that_a_later_run_keeps(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        self.assertEqual(h.text("control", "NameServer"), "127.0.0.53")
        # The web pages have a port of their own, apart from the control port.
        self.assertEqual((get_dword(h, "control", "Port"), get_dword(h, "control", "WebPort")), (32000, 8080))
        # The room arriving mail keeps free beside the largest message.
        self.assertEqual(get_dword(h, "control", "MinDiskSpace"), 10)
        schedules = {name: h.text("smtp", name) for name in SCHEDULES}
        self.assertTrue(all(schedules.values()), schedules)
        # A changed resolver configuration is not read again.
        with open(h.resolv, "w") as f:
            f.write("nameserver 127.0.0.99\n")
        h.tvrinit("-maxsize", "20000000")
        self.assertEqual(h.text("control", "NameServer"), "127.0.0.53")
        self.assertEqual({name: h.text("smtp", name) for name in SCHEDULES}, schedules)
        self.assertEqual(get_dword(h, "smtp", "ESMTPMaxMsgSize"), 20000000)
        # Named again, they are taken again.
        h.tvrinit("-resolvconf", h.resolv)
        self.assertEqual(h.text("control", "NameServer"), "127.0.0.99")

    def test_a_rerun_keeps_no_name_servers_and_no_schedule(self):
        h = self.home()
        h.tvrinit("-nameserver", "none", "-queueinterval", "0", "-resolvconf", h.resolv)
        out = h.tvrinit("-maxsize", "20000000")
        self.assertIn("name servers none; queue schedule none", out)
        self.assertIn(h.text("control", "NameServer"), ("", None))
        for name in SCHEDULES:
            self.assertIn(h.text("smtp", name), ("", None), name)
        self.assertEqual(get_dword(h, "smtp", "ESMTPMaxMsgSize"), 20000000)

    def test_name_servers_given_by_their_addresses_are_taken(self):
        h = self.home()
        out = h.tvrinit("-nameserver", "192.0.2.53;192.0.2.54")
        self.assertIn("name servers 192.0.2.53;192.0.2.54;", out)
        self.assertEqual(h.text("control", "NameServer"), "192.0.2.53;192.0.2.54")

    def test_every_service_port_can_be_given_and_stays(self):
        h = self.home()
        h.tvrinit("-port", "2525", "-pop3port", "1110", "-imapport", "1143", "-controlport", "32100",
                  "-passwordport", "1106", "-webport", "8180")
        expected = {("smtp", "Port"): 2525, ("pop3", "Port"): 1110, ("imap4", "Port"): 1143,
                    ("control", "Port"): 32100, ("control", "PasswordPort"): 1106, ("control", "WebPort"): 8180}
        for (key, name), port in expected.items():
            self.assertEqual(get_dword(h, key, name), port, (key, name))
        h.tvrinit("-loglevel", "4")
        for (key, name), port in expected.items():
            self.assertEqual(get_dword(h, key, name), port, (key, name))

    def test_a_port_another_service_of_the_home_listens_on_is_refused(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv, "-port", "2525", "-pop3port", "1110", "-imapport", "0",
                  "-controlport", "32100", "-passwordport", "1106", "-webport", "8180")
        before = h.files()
        clash = "two services cannot listen on one port"
        rows = [
            (("-webport", "2525"), "-webport 2525: it is the SMTP port of this home; " + clash),
            (("-port", "32100"), "-port 32100: it is the control port of this home; " + clash),
            (("-pop3port", "1106"), "-pop3port 1106: it is the password port of this home; " + clash),
            (("-passwordport", "8180"), "-passwordport 8180: it is the web port of this home; " + clash),
            (("-controlport", "1110"), "-controlport 1110: it is the POP3 port of this home; " + clash),
            (("-imapport", "4143", "-webport", "4143"), "-imapport 4143: it is the web port of this home; " + clash),
        ]
        for args, said in rows:
            with self.subTest(args=args):
                self.assertEqual(h.call(*args, "-loglevel", "2"), (2, "tvrinit: %s\n" % said))
                self.assertEqual(h.files(), before)
        # Ports the system picks never clash, and a port given up may be
        # taken by another service in the same run.
        h.tvrinit("-port", "0", "-webport", "0", "-imapport", "0")
        h.tvrinit("-pop3port", "2525", "-port", "2526")
        self.assertEqual((get_dword(h, "pop3", "Port"), get_dword(h, "smtp", "Port")), (2525, 2526))

    def test_a_value_its_rule_refuses_exits_2_and_changes_nothing(self):
        listen = "a port to listen on is a whole number from 0 to 65535 (0: a free port the system picks)"
        domain = 'a domain is names of letters, digits, "-" and "_" joined by single dots, at most 127 characters'
        ipv4 = "an IPv4 address is four numbers from 0 to 255 joined by dots"
        rows = [
            ("-port", "99999", listen),
            ("-port", "abc", listen),
            ("-port", "2525x", listen),
            ("-port", "-5", listen),
            ("-controlport", "", listen),
            ("-webport", "65536", listen),
            ("-loglevel", "9", "a log level is a whole number from 0 to 5"),
            ("-maxsize", "0", "a size is a whole number from 1 to 2147483647"),
            ("-queueinterval", "1441",
             "a queue interval in minutes is a whole number from 0 to 1440 (0: no queue schedule)"),
            ("-user", "bad@@x", 'the domain "@x": ' + domain),
            ("-imapuser", "a b=pw", 'an alias is 1 to 127 letters, digits, ".", "-", "_", "+" or "\'", with no "." '
                                    'or "\'" at either end and no "." next to another'),
            ("-domain", "exa mple.org", domain),
            ("-list", "team=carol@example.org,bob@", 'member bob@: the domain "": ' + domain),
            ("-list", "team", "the form is ALIAS[@DOMAIN]=ADDRESS[,ADDRESS...]"),
            ("-responder", "auto=away|back", 'a reply text is at most 259 characters, without "|", CR or LF'),
            ("-responder", "auto=" + "x" * 260, 'a reply text is at most 259 characters, without "|", CR or LF'),
            ("-deny", "10.0.0.300", ipv4),
            ("-nameserver", "10.0.0.53;ns one", "name server ns one: " + ipv4),
            ("-nameserver", "abc", "name server abc: " + ipv4),
            ("-nameserver", "999.1.1.1", "name server 999.1.1.1: " + ipv4),
            ("-nameserver", "127.0.0.53;10.0.0.1.5", "name server 10.0.0.1.5: " + ipv4),
            ("-nameserver", ";".join(["10.0.0.%d" % i for i in range(100, 126)]),
             "a name server list holds at most 127 characters"),
        ]
        # A password is refused without being shown.
        password = 'a password is at most 80 characters, without "|", CR or LF'
        secrets = [
            ("-user", "newuser=pass|word", "-user newuser"),
            ("-imapuser", "newuser@mail.test=" + "p" * 81, "-imapuser newuser@mail.test"),
            ("-password", "two\nlines", "-password"),
        ]
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        before = h.files()
        for option, value, said in [(o, v, "%s %s: %s" % (o, v, r)) for o, v, r in rows] + \
                [(o, v, "%s: %s" % (named, password)) for o, v, named in secrets]:
            with self.subTest(option=option, value=value):
                # Good options beside it are not taken either.
                code, out = h.call("-pop3port", "1111", "-user", "newuser", option, value, "-loglevel", "2")
                self.assertEqual(code, 2)
                self.assertEqual(out, "tvrinit: %s\n" % said)
                self.assertEqual(h.files(), before)
        # An option given last without its value is named as such, not as unknown.
        self.assertEqual(h.call("-pop3port", "1111", "-port"), (2, "tvrinit: -port: its value is missing\n"))
        self.assertEqual(h.files(), before)
        # A home never prepared stays empty.
        fresh = self.home()
        os.unlink(fresh.resolv)
        code, out = fresh.call("-port", "99999")
        self.assertEqual(code, 2)
        self.assertEqual(os.listdir(fresh.home), [])

    def test_a_name_its_record_cannot_hold_is_refused_before_anything_is_written(self):
        # Names each rule takes, whose records would not hold them: each
        # would have been stored cut.
        long_domain = "d" * 60 + "." + "e" * 59 + ".test"  # 125 characters
        known = "k" * 60 + "." + "k" * 61 + ".test"  # 127 characters, made beforehand with a mailbox that fits
        login = "a" * 60 + "@" + "b" * 30 + ".test"
        mailbox = "m" * 100 + "@" + "n" * 25 + ".test"
        member = "x" * 100 + "@" + "y" * 30 + ".test"
        list_name = "l" * 127 + "@" + known
        rows = [
            (("-user", login + "=pw"), "-user %s: Value too long: the login name %s takes at most 80 characters"
             % (login, login)),
            (("-imapuser", mailbox), "-imapuser %s: Value too long: the mailbox %s.test/%s takes at most 127 "
             "characters" % (mailbox, "n" * 25, "m" * 100)),
            (("-list", "team=" + member), "-list team=%s: Value too long: the member address %s takes at most 127 "
             "characters" % (member, member)),
            (("-list", list_name + "=a@b.test"), "-list %s=a@b.test: Value too long: the member file lists/%s_%s.mls "
             "takes at most 259 characters" % (list_name, known, "l" * 127)),
            (("-responder", "away@" + long_domain + "=Away"), "-responder away@%s: Value too long: the "
             "administrator's mailbox %s/admin/inbox takes at most 127 characters" % (long_domain, long_domain)),
            (("-domain", "h" * 70 + ".test"), "the admin user of %s: Value too long: the login name admin@%s takes "
             "at most 80 characters" % ("h" * 70 + ".test", "h" * 70 + ".test")),
        ]
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        h.tvruser("DOMAIN", "ADD", "-n", known, "-m", "admin")
        before = h.files()
        for args, said in rows:
            with self.subTest(args=args):
                code, out = h.call("-pop3port", "1111", "-user", "newuser", *args, "-loglevel", "2")
                self.assertEqual((code, out), (2, "tvrinit: %s\n" % said))
                self.assertEqual(h.files(), before)

    def test_a_refusal_about_a_record_or_a_data_source_writes_nothing(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        h.tvruser("USER", "ADD", "-a", "fwd", "-d", HOST, "-f", "E", "-m", "far@far.test")
        # A data source that does not answer, in an ODBC configuration of the test's own.
        odbc = tempfile.mkdtemp(prefix="tavrin-tvrinit-odbc-")
        self.addCleanup(shutil.rmtree, odbc, True)
        open(os.path.join(odbc, "odbc.ini"), "w").close()
        nowhere = {"ODBCSYSINI": odbc, "ODBCINI": os.path.join(odbc, "odbc.ini")}
        before = h.files()
        settings = ("-pop3port", "1111", "-loglevel", "2", "-nameserver", "192.0.2.53", "-user", "newuser")
        for args, env, said in (
                (("-user", "fwd=pw"), None, "tvrinit: fwd@%s forwards its mail and has no mailbox: not changed\n" % HOST),
                (("-imapuser", "fwd"), None, "tvrinit: fwd@%s forwards its mail and has no mailbox: not changed\n" % HOST),
                (("-odbc", "TavrinNowhere"), nowhere, "cannot reach the data source TavrinNowhere")):
            with self.subTest(args=args):
                code, out = h.call(*settings, *args, env=env)
                self.assertEqual(code, 1, out)
                self.assertIn(said, out)
                self.assertEqual(h.files(), before)

    def test_a_write_that_fails_names_what_was_written_before_it(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        os.mkdir(h.path("config", "tvrlist.dat"))  # the list table cannot be written
        code, out = h.call("-loglevel", "2", "-user", "amy=amy-pw", "-list", "team=amy@" + HOST)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines()[-2:], [
            # Its table cannot be read to judge the list against the others.
            "tvrinit: the list team@%s could not be written: the user database does not answer" % HOST,
            "tvrinit: written before it: the control settings, the SMTP settings, the IMAP4 settings, "
            "the POP3 settings, the user amy@%s" % HOST])
        self.assertEqual(get_dword(h, "control", "LogLevel"), 2)

    def test_a_password_the_administrator_gives_leaves_no_copy_in_the_clear(self):
        h = self.home()
        out = h.tvrinit("-user", "ok1", password=None)
        made = {name: h.path("config", name) for name in ("admin.password", "ok1@%s.password" % HOST)}
        for path in made.values():
            self.assertIn(path, out)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        out = h.tvrinit("-user", "ok1=NewPw1", "-user", "admin=NewAdminPw")
        for address, path in (("ok1@" + HOST, made["ok1@%s.password" % HOST]),
                              ("admin@" + HOST, made["admin.password"])):
            self.assertIn("tvrinit: the password of %s is set\ntvrinit: %s, which held the password made before, "
                          "is removed\n" % (address, path), out)
            self.assertFalse(os.path.exists(path))
        # As for a user made with the password given: no file.
        h.tvrinit("-user", "ok2=Given2")
        self.assertFalse(os.path.exists(h.path("config", "ok2@%s.password" % HOST)))
        # admin.password holding another password than the admin's is not his.
        with open(made["admin.password"], "w") as f:
            f.write("someone else's\n")
        out = h.tvrinit("-user", "admin=ThirdPw")
        self.assertNotIn("removed", out)
        self.assertTrue(os.path.exists(made["admin.password"]))

    def test_a_resolver_configuration_that_gives_no_name_server_is_refused(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)
        before = h.files()
        empty = h.path("no-servers.conf")
        with open(empty, "w") as f:
            f.write("search example.test\nnameserver ::1\n")
        rows = [(h.path("nonexistent.conf"), "No such file or directory"),
                (h.path("config"), "it is a folder, not a resolver configuration"),
                (empty, 'it names no IPv4 name server (no "nameserver" line with an IPv4 address)')]
        before[os.path.relpath(empty, h.home)] = open(empty, "rb").read()
        for path, why in rows:
            with self.subTest(path=path):
                code, out = h.call("-loglevel", "2", "-resolvconf", path)
                self.assertEqual((code, out), (2, "tvrinit: -resolvconf %s: %s; -nameserver none sets no name "
                                                  "server\n" % (path, why)))
                self.assertEqual(h.files(), before)
        # A new home is not made with it either.
        fresh = self.home()
        os.unlink(fresh.resolv)
        code, out = fresh.call("-resolvconf", fresh.path("nonexistent.conf"))
        self.assertEqual(code, 2, out)
        self.assertEqual(os.listdir(fresh.home), [])

    def test_a_later_run_leaves_what_no_option_names_as_it_was(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv, "-port", "2525")
        path = h.path(*KEYS["smtp"])
        with open(path, encoding="latin-1") as f:
            text = f.read()
        # A value whose line cannot be read, and one its rule refuses: each
        # loads as its default, which no option asked for.
        for good, bad in (('"Port"=dword:000009dd', '"Port"=dword:zz19'),
                          ('"ESMTPMaxMsgSize"=dword:001e8480', '"ESMTPMaxMsgSize"=dword:00000000')):
            self.assertIn(good, text)
            text = text.replace(good, bad)
        with open(path, "w", encoding="latin-1") as f:
            f.write(text)
        code, out = h.call("-loglevel", "2", "-pop3port", "1111")
        self.assertEqual(code, 0, out)
        self.assertIn('the value "Port" cannot be read (', out)
        with open(path, encoding="latin-1") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(get_dword(h, "control", "LogLevel"), 2)
        self.assertEqual(get_dword(h, "pop3", "Port"), 1111)
        # An option that names it writes it, also with the value the line
        # loads as.
        h.tvrinit("-port", "25", "-maxsize", "2000000")
        self.assertEqual(get_dword(h, "smtp", "Port"), 25)
        self.assertEqual(get_dword(h, "smtp", "ESMTPMaxMsgSize"), 2000000)
        with open(path, encoding="latin-1") as f:
            self.assertNotIn("zz19", f.read())

    def test_a_password_for_an_admin_who_exists_is_said_to_be_not_taken(self):
        h = self.home()
        h.tvrinit("-resolvconf", h.resolv)  # admin's password: pw
        note = ("tvrinit: -password not taken: admin@%s exists already and keeps his password (-user "
                "admin=PASSWORD sets it)\n" % HOST)
        self.assertIn(note, h.tvrinit("-loglevel", "2", password="other"))
        # Still pw: given again, there is nothing to say.
        self.assertNotIn("-password", h.tvrinit(password="pw"))
        # -user admin=PASSWORD in the same run sets it.
        out = h.tvrinit("-user", "admin=Third", password="other")
        self.assertNotIn("-password", out)
        self.assertIn("tvrinit: the password of admin@%s is set\n" % HOST, out)
        self.assertIn(note, h.tvrinit(password="pw"))
        self.assertNotIn("-password", h.tvrinit(password="Third"))

    def test_a_new_home_gets_the_page_templates_and_keeps_its_own(self):
        h = self.home()
        h.tvrinit()
        pages = sorted(p for p in os.listdir(HTML) if not p.startswith("."))
        self.assertEqual(sorted(os.listdir(h.path("html"))), pages)
        # An administrator's own page stays; a page gone is given again.
        with open(h.path("html", "default.html"), "w") as f:
            f.write("<p>mine</p>")
        os.unlink(h.path("html", "users.html"))
        h.tvrinit()
        with open(h.path("html", "default.html")) as f:
            self.assertEqual(f.read(), "<p>mine</p>")
        self.assertEqual(sorted(os.listdir(h.path("html"))), pages)


if __name__ == "__main__":
    unittest.main()
