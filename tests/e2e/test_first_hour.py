"""The first hour of a new administrator with the real tvrsmtp and tvrinit:
the switches say what they did and exit accordingly, removing and installing
the service keeps its settings, settings that cannot be read at a reload do
not fall back to the defaults, and the home tvrinit prepares sends outgoing
mail (name servers from the resolver configuration, a queue schedule) or
says in the log why it waits."""

import glob
import os
import signal
import smtplib
import socket
import subprocess
import tempfile
import unittest

from smtp_server import BIN, KEYS, Dnsmasq, SmtpServer, SmtpSink, get_dword, message, set_values, \
    wait_until

SMTP_FLAG_MAX_SIZE = 0x100
SWITCH_OK, SWITCH_FAILED, SWITCH_ALREADY = 0, 1, 2


def get_text(inst, key, name):
    """A text value of a Parameters key file, or None when it is missing."""
    with open(inst.path(*KEYS[key]), encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith('"%s"="' % name):
                return line.split('="', 1)[1][:-1]
    return None


def remove_value(inst, key, name):
    path = inst.path(*KEYS[key])
    with open(path, encoding="latin-1") as f:
        lines = [l for l in f.read().splitlines() if not l.startswith('"%s"=' % name)]
    with open(path + ".new", "w", encoding="latin-1") as f:
        f.write("\r\n".join(lines) + "\r\n")
    os.replace(path + ".new", path)


class SwitchTest(unittest.TestCase):
    """tvrsmtp's switches in a home of its own; a service the test starts is
    stopped by its pid from the state file."""

    def setUp(self):
        self.server = SmtpServer(("-maxsize", "12345"))
        self.addCleanup(self.server.cleanup)
        self.addCleanup(self.stop_started_service)

    def switch(self, word, **env):
        r = subprocess.run([os.path.join(BIN, "tvrsmtp"), word], env=dict(self.server.env, **env),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        text = r.stdout.decode(errors="replace")
        # The seven usage lines come first; what the switch said follows.
        return r.returncode, "".join(text.splitlines(True)[7:])

    def stop_started_service(self):
        state = self.server.path("run", "TavrinSmtp.state")
        try:
            with open(state) as f:
                pid = int(dict(l.split("=", 1) for l in f.read().split()).get("Pid", "0"))
        except (OSError, ValueError):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        def ended():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    return f.read().split()[2] == "Z"
            except OSError:
                return True
        wait_until(ended)

    def test_remove_then_install_keeps_every_setting(self):
        unit = self.server.path("systemd", "tavrinsmtp.service")
        self.assertEqual(self.switch("-install"), (SWITCH_OK, "TAVRIN Smtp-Service installed.\n"
                                                   "systemd unit %s written (not enabled).\n" % unit))
        code, said = self.switch("-install")
        self.assertEqual((code, said), (SWITCH_ALREADY, "TAVRIN Smtp-Service is already installed.\n"))
        set_values(self.server, "smtp", {"ExchangeHost": "relay.example.test"})
        remove_value(self.server, "smtp", "WarnTimer")
        self.assertEqual(self.switch("-remove")[0], SWITCH_OK)
        self.assertEqual(self.switch("-remove")[0], SWITCH_ALREADY)
        self.assertEqual(self.switch("-install")[0], SWITCH_OK)
        # What the administrator set is still there; a missing value has its
        # default again.
        self.assertEqual(get_dword(self.server, "smtp", "ESMTPMaxMsgSize"), 12345)
        self.assertEqual(get_dword(self.server, "smtp", "Port"), 0)
        self.assertTrue(get_dword(self.server, "smtp", "Flags") & SMTP_FLAG_MAX_SIZE)
        self.assertEqual(get_text(self.server, "smtp", "ExchangeHost"), "relay.example.test")
        self.assertEqual(get_dword(self.server, "smtp", "WarnTimer", None), 172800)

    def test_start_and_stop_say_why_they_failed(self):
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_FAILED)
        self.assertIn("Reason: TAVRIN Smtp-Service is not installed", said)
        self.assertEqual(self.switch("-install")[0], SWITCH_OK)
        self.assertEqual(self.switch("-stop"), (SWITCH_ALREADY, "TAVRIN Smtp-Service is not running.\n"))
        # The port is taken by another program.
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            set_values(self.server, "smtp", {"Port": port})
            code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_FAILED, said)
        self.assertIn("TAVRIN Smtp-Service failed to start.\nReason: port %d is already in use" % port, said)
        # A free port: started, then already running, then stopped.
        set_values(self.server, "smtp", {"Port": 0})
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said + self.server.log()[-2000:])
        self.assertEqual(self.switch("-start"), (SWITCH_ALREADY, "TAVRIN Smtp-Service is already running.\n"))
        code, said = self.switch("-stop")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertIn("TAVRIN Smtp-Service stopped.", said)


    def start_type(self):
        """The registration's start type: 2 at boot, 3 when asked."""
        path = self.server.path("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
                                "TavrinSmtp", "key.reg")
        with open(path, encoding="latin-1") as f:
            return [int(l.split(":", 1)[1], 16) for l in f.read().splitlines() if l.startswith('"Start"=dword:')][0]

    def test_autoinst_turns_start_at_boot_on_for_an_installed_service(self):
        unit = self.server.path("systemd", "tavrinsmtp.service")
        link = self.server.path("systemd", "multi-user.target.wants", "tavrinsmtp.service")
        self.assertEqual(self.switch("-install")[0], SWITCH_OK)
        self.assertEqual((self.start_type(), os.path.exists(link)), (3, False))
        self.assertEqual(self.switch("-autoinst"),
                         (SWITCH_OK, "TAVRIN Smtp-Service is already installed; start at boot is turned on.\n"
                          "systemd unit %s written and enabled: the system starts the service at boot.\n" % unit))
        self.assertEqual((self.start_type(), os.path.realpath(link)), (2, unit))
        self.assertEqual(self.switch("-autoinst"),
                         (SWITCH_ALREADY, "TAVRIN Smtp-Service is already installed for start at boot.\n"))
        # -install asks for nothing about the boot: it changes nothing.
        self.assertEqual(self.switch("-install")[0], SWITCH_ALREADY)
        self.assertEqual(self.start_type(), 2)

    def test_without_systemd_autoinst_says_that_nothing_starts_the_service_at_boot(self):
        program = os.path.realpath(os.path.join(BIN, "tvrsmtp"))
        nothing = ("No systemd runs here: nothing will start TAVRIN Smtp-Service at boot. Start it from the "
                   "machine's own boot scripts (\"%s -start\").\n" % program)
        self.assertEqual(self.switch("-autoinst", TAVRIN_SYSTEMD_UNIT_DIR="none"),
                         (SWITCH_OK, "TAVRIN Smtp-Service installed.\n" + nothing))
        self.assertEqual(self.switch("-autoinst", TAVRIN_SYSTEMD_UNIT_DIR="none"),
                         (SWITCH_ALREADY, "TAVRIN Smtp-Service is already installed, its registration marked for "
                                          "start at boot.\n" + nothing))
        # Installed without it first: only the registration is marked, and
        # no answer says that start at boot is on.
        self.assertEqual(self.switch("-remove", TAVRIN_SYSTEMD_UNIT_DIR="none")[0], SWITCH_OK)
        self.assertEqual(self.switch("-install", TAVRIN_SYSTEMD_UNIT_DIR="none"),
                         (SWITCH_OK, "TAVRIN Smtp-Service installed.\n"))
        self.assertEqual(self.switch("-autoinst", TAVRIN_SYSTEMD_UNIT_DIR="none"),
                         (SWITCH_OK, "TAVRIN Smtp-Service is already installed; its registration is marked for start "
                                     "at boot now.\n" + nothing))
        self.assertEqual(self.start_type(), 2)
        self.assertFalse(os.path.exists(self.server.path("systemd")))

    def test_remove_leaves_a_running_service_running_until_stop(self):
        # Nothing registered: each switch gives its reason alone.
        not_installed = "Reason: TAVRIN Smtp-Service is not installed (install it with -install).\n"
        for word, answer in (("-start", (SWITCH_FAILED, not_installed)),
                             ("-stop", (SWITCH_ALREADY, "TAVRIN Smtp-Service is not running.\n")),
                             ("-remove", (SWITCH_ALREADY, not_installed))):
            self.assertEqual(self.switch(word), answer, word)
        self.assertEqual(self.switch("-install")[0], SWITCH_OK)
        code, said = self.switch("-start")
        self.assertEqual(code, SWITCH_OK, said + self.server.log()[-2000:])
        code, said = self.switch("-remove")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertTrue(said.startswith("TAVRIN Smtp-Service removed.\n"), said)
        self.assertIn("It is still running (process ", said)
        with open(self.server.path("run", "TavrinSmtp.port")) as f:
            port = int(f.read())
        with socket.create_connection(("127.0.0.1", port)) as c:
            self.assertTrue(c.recv(512).startswith(b"220 "))
        # The way to ask whether it runs answers so, registered or not.
        self.assertEqual(self.switch("-start"), (SWITCH_ALREADY, "TAVRIN Smtp-Service is already running.\n"))
        code, said = self.switch("-stop")
        self.assertEqual(code, SWITCH_OK, said)
        self.assertIn("TAVRIN Smtp-Service stopped.", said)
        self.assertEqual(self.switch("-stop"), (SWITCH_ALREADY, "TAVRIN Smtp-Service is not running.\n"))
        self.assertEqual(self.switch("-start"), (SWITCH_FAILED, not_installed))


class UsageTest(unittest.TestCase):
    """-?, -h and --help print a service program's usage; a switch it does
    not know (a typo) is named before it; nothing else is done."""

    def test_unknown_switches_print_the_usage(self):
        server = SmtpServer()
        self.addCleanup(server.cleanup)
        for program, name in (("tvrsmtp", "TVRSMTP"), ("tvrpop3", "TVRPOP3"), ("tvrimap4", "TVRIMAP"),
                              ("tvrctrl", "TVRCTRL")):
            for words, code in ((["-h"], 0), (["--help"], 0), (["-?"], 0), (["-instal"], 2), (["-start", "-bogus"], 2)):
                with self.subTest(program=program, switch=words):
                    r = subprocess.run([os.path.join(BIN, program), *words], env=server.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                    self.assertEqual(r.returncode, code)
                    self.assertEqual(r.stderr.decode(), '%s: unknown switch "%s"\n' % (name, words[-1]) if code else "")
                    usage = r.stdout.decode()
                    self.assertTrue(usage.startswith("%s -?           this information\n" % name), usage)
                    self.assertEqual(len(usage.splitlines()), 7, usage)
        self.assertFalse(os.path.exists(server.path("run", "TavrinSmtp.state")))


class UnpreparedHomeTest(unittest.TestCase):
    """A service run or switch on a home tvrinit never prepared names the
    home, says to run tvrinit, and creates nothing there."""

    def test_every_service_refuses_a_home_tvrinit_never_prepared(self):
        with tempfile.TemporaryDirectory() as parent:
            home = os.path.join(parent, "home")
            os.mkdir(home)
            env = dict(os.environ, TAVRIN_HOME=home, TAVRIN_SYSTEMD_UNIT_DIR=os.path.join(parent, "systemd"))
            why = ("the home %s was never prepared: it holds no settings (run tvrinit with TAVRIN_HOME=%s first)\n"
                   % (home, home))
            for program, name in (("tvrsmtp", "Smtp"), ("tvrpop3", "POP3"), ("tvrimap4", "IMAP4"),
                                  ("tvrctrl", "Control")):
                for word, said in (("-noservice", "Cannot start: " + why),
                                   ("-install", "TAVRIN %s-Service: nothing done.\nReason: %s" % (name, why)),
                                   ("-start", "TAVRIN %s-Service: nothing done.\nReason: %s" % (name, why))):
                    with self.subTest(program=program, switch=word):
                        r = subprocess.run([os.path.join(BIN, program), word], env=env, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, timeout=120)
                        self.assertEqual(r.returncode, 1)
                        self.assertEqual("".join(r.stdout.decode().splitlines(True)[7:]), said)
            self.assertEqual(sorted(os.listdir(parent)), ["home"])
            self.assertEqual(os.listdir(home), [])


class DatabaseAwayTest(unittest.TestCase):
    """A home whose user database is a PostgreSQL data source whose server
    is down: every program that needs it names the data source."""

    DSN = "TavrinAway"
    SYS_FLAG_ODBC_USERS = 0x20

    def setUp(self):
        drivers = sorted(glob.glob("/usr/lib/*/odbc/psqlodbcw.so"))
        if not drivers:
            self.skipTest("PostgreSQL ODBC driver not found (Debian package odbc-postgresql)")
        self.server = SmtpServer()
        self.addCleanup(self.server.cleanup)
        self.addCleanup(self.stop_started_service)
        # A port that refuses connections for as long as the test runs:
        # bound, never listening.
        self.closed = socket.socket()
        self.addCleanup(self.closed.close)
        self.closed.bind(("127.0.0.1", 0))
        odbc = self.server.path("odbc")
        os.mkdir(odbc)
        with open(os.path.join(odbc, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % drivers[0])
        with open(os.path.join(odbc, "odbc.ini"), "w") as f:
            f.write("[%s]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%d\nDatabase=tavrin\n"
                    % (self.DSN, self.closed.getsockname()[1]))
        self.server.env.update(ODBCSYSINI=odbc, ODBCINI=os.path.join(odbc, "odbc.ini"))
        flags = get_dword(self.server, "control", "Flags")
        set_values(self.server, "control", {"Flags": flags | self.SYS_FLAG_ODBC_USERS, "ODBCUserSource": self.DSN})
        self.reason = "cannot reach the data source %s of the user database" % self.DSN

    stop_started_service = SwitchTest.stop_started_service

    def run_program(self, *args):
        r = subprocess.run([os.path.join(BIN, args[0]), *args[1:]], env=self.server.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return r.returncode, r.stdout.decode(errors="replace")

    def test_the_services_name_the_data_source(self):
        for program in ("tvrsmtp", "tvrpop3", "tvrimap4"):
            with self.subTest(program=program):
                code, said = self.run_program(program, "-noservice")
                self.assertEqual(code, 1, said)
                self.assertIn("Cannot start: " + self.reason + "\n", said)
        self.assertEqual(self.run_program("tvrsmtp", "-install")[0], SWITCH_OK)
        code, said = self.run_program("tvrsmtp", "-start")
        self.assertEqual(code, SWITCH_FAILED, said)
        self.assertIn("TAVRIN Smtp-Service failed to start.\nReason: " + self.reason, said)
        self.assertIn("Cannot start; " + self.reason, self.server.log())

    def test_tvruser_names_the_data_source(self):
        code, said = self.run_program("tvruser", "DOMAIN", "SHOW", "ALL", "-n", "x")
        self.assertEqual(code, 1, said)
        self.assertIn("Error: The Database is not installed\nReason: " + self.reason + "\n", said)


class ReloadTest(unittest.TestCase):
    """tvrsmtp limiting messages to 2,000 bytes: a larger one is refused
    with 552 while that setting runs."""

    def setUp(self):
        self.server = SmtpServer(("-user", "joe", "-maxsize", "2000"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def refused(self):
        """The answer to a message over the limit; None when it is taken."""
        big = message("ann@else.test", "joe@mail.test", "big", "x" * 3000 + "\r\n")
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=30) as c:
            try:
                c.sendmail("ann@else.test", ["joe@mail.test"], big)
            except smtplib.SMTPException as e:
                return str(e)
        return None

    def test_unreadable_settings_at_a_reload_keep_the_running_ones(self):
        server = self.server
        self.assertIn("552", self.refused())
        # The key's file cannot be read any more (a directory stands in its
        # place: root reads files whatever their mode).
        key = server.path(*KEYS["smtp"])
        os.rename(key, key + ".aside")
        os.mkdir(key)
        try:
            # The reload signal alone: the run-now request would be written
            # into that key.
            server.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_until(lambda: "Settings not reloaded; the running settings stay" in server.log()),
                            server.log()[-2000:])
            self.assertIn("552", self.refused())
        finally:
            os.rmdir(key)
            os.rename(key + ".aside", key)
        server.reload()
        self.assertIn("552", self.refused())
        self.assertEqual(server.mailbox("joe"), [])

    def test_a_mistyped_value_keeps_its_running_value_and_is_named(self):
        server = self.server
        self.assertIn("552", self.refused())
        flags = get_dword(server, "smtp", "Flags")
        self.assertTrue(flags & SMTP_FLAG_MAX_SIZE)
        key = server.path(*KEYS["smtp"])
        with open(key, encoding="latin-1") as f:
            lines = f.read().splitlines()
        at = next(i for i, l in enumerate(lines) if l.startswith('"Flags"='))
        lines[at] = '"Flags"=dwrd:%08x' % flags
        with open(key + ".new", "w", encoding="latin-1") as f:
            f.write("\r\n".join(lines) + "\r\n")
        os.replace(key + ".new", key)
        server.reload()
        note = 'Settings file %s, line %d: the value "Flags" cannot be read ("Flags"=dwrd:%08x); ' \
               'the running value is kept' % (key, at + 1, flags)
        self.assertTrue(wait_until(lambda: note in server.log()), server.log()[-2000:])
        # Still the size limit (a flag of that value), and still ESMTP.
        self.assertIn("552", self.refused())
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as c:
            self.assertEqual(c.ehlo()[0], 250)
        # Said once, not at every load.
        server.reload()
        self.assertEqual(server.log().count(note), 1)


class MalformedLineTest(unittest.TestCase):
    """tvrsmtp handing outgoing mail to an exchange host, a recording SMTP
    sink on the port PortEx names: a PortEx line that loses a quote before
    a reload keeps the port that runs, through every later reload."""

    SMTP_FLAG_EXCHANGE_HOST = 0x2

    def test_a_line_missing_a_quote_keeps_the_running_outgoing_port(self):
        sink = SmtpSink("127.0.0.1")
        self.addCleanup(sink.stop)
        server = SmtpServer(("-user", "joe"))
        self.addCleanup(server.cleanup)
        set_values(server, "smtp", {"ExchangeHost": "127.0.0.1", "PortEx": sink.port,
                                    "Flags": get_dword(server, "smtp", "Flags") | self.SMTP_FLAG_EXCHANGE_HOST})
        server.start()
        key = server.path(*KEYS["smtp"])
        with open(key, encoding="latin-1") as f:
            lines = f.read().splitlines()
        at = next(i for i, l in enumerate(lines) if l.startswith('"PortEx"='))
        lines[at] = '"PortEx=dword:%08x' % sink.port
        with open(key + ".new", "w", encoding="latin-1") as f:
            f.write("\r\n".join(lines) + "\r\n")
        os.replace(key + ".new", key)
        server.reload()
        note = 'Settings file %s, line %d: the value "PortEx" cannot be read (%s); the running value is kept' \
               % (key, at + 1, lines[at])
        self.assertTrue(wait_until(lambda: note in server.log()), server.log()[-2000:])

        joe = "joe@mail.test"
        for rcpt in ("bob@remote.test", "ann@remote.test"):
            with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as c:
                c.sendmail(joe, [rcpt], message(joe, rcpt, "goes out"))
            # Every queue pass is asked for with a reload.
            self.assertTrue(server.run_queue_until(lambda: rcpt in sink.rcpts()), server.log()[-3000:])
        # The service wrote the key meanwhile (it took the run-now
        # requests from it): the administrator's line is still there.
        with open(key, encoding="latin-1") as f:
            self.assertIn(lines[at], f.read().splitlines())


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class OutgoingMailTest(unittest.TestCase):
    def test_the_home_tvrinit_prepares_sends_outgoing_mail(self):
        server = SmtpServer(("-user", "joe"))
        self.addCleanup(server.cleanup)
        # As an administrator's first run would find it: name servers from
        # the resolver configuration (IPv4 only), and a queue schedule (the
        # test home was made without both, which a later run keeps unless
        # its options name them).
        resolv = server.path("resolv.conf")
        with open(resolv, "w") as f:
            f.write("# generated\nsearch example.test\nnameserver ::1\nnameserver 127.0.0.1\n")
        out = server.run_tool("tvrinit", "-resolvconf", resolv, "-queueinterval", "5")
        self.assertIn("name servers 127.0.0.1; queue schedule set", out)
        with open(server.path(*KEYS["control"]), encoding="latin-1") as f:
            self.assertIn('"NameServer"="127.0.0.1"', f.read())
        for name in ("SMTPSchedule", "SMTPScheduleHigh", "SMTPScheduleLow"):
            self.assertTrue(get_text(server, "smtp", name), name)

        dns = Dnsmasq(server.home, ["--mx-host=remote.test,mx.remote.test,10",
                                     "--host-record=mx.remote.test,127.0.0.3"])
        self.addCleanup(dns.stop)
        sink = SmtpSink("127.0.0.3")
        self.addCleanup(sink.stop)
        set_values(server, "control", {"ConnectTimeout": 5, "CommandTimeout": 30, "DnsTimeout": 5})
        set_values(server, "smtp", {"PortEx": sink.port, "DnsPort": dns.port})
        server.start()
        joe = "joe@mail.test"
        with smtplib.SMTP("127.0.0.1", server.port, timeout=30) as c:
            c.sendmail(joe, ["bob@remote.test"], message(joe, "bob@remote.test", "goes out"))
        # No run-now request: the schedule sends it.
        self.assertTrue(wait_until(lambda: sink.rcpts() == ["bob@remote.test"], 180), server.log()[-4000:])
        self.assertIn("Sending SMTP-Mail forward to <bob@remote.test>", server.log())
        self.assertTrue(wait_until(lambda: not server.queue_files()))

    def test_the_log_says_why_outgoing_mail_waits(self):
        server = SmtpServer(("-user", "joe"))
        self.addCleanup(server.cleanup)
        server.start()
        self.assertIn("Outgoing mail waits in %s: no name server is configured (NameServer)"
                      % server.path("mail", "forward"), server.log())


if __name__ == "__main__":
    unittest.main()
