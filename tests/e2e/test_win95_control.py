"""The desktop programs' usage, and the desktop build of the control service
(tvctrl95): its banner and login,
the password port, the web administration for a browser whose request
comes in pieces or late (on the web port), and the stop
and reload of the desktop SMTP program through the control protocol (the
service manager reaches the desktop programs through their state files)."""

import os
import signal
import socket
import subprocess
import time
import unittest

import smtp_server  # noqa: F401  (makes tests/support importable)
from control_client import ControlClient
from desktop_shells import ControlShell, SmtpShell, started
from installation import BIN, HOST, START_LIMIT, _alive, get_dword, set_values
from service_checks import FW_DENY, firewall_record
from waiting import wait_until
from web_client import CONTROL_BANNER, auth_header, read_to_end
from own_network import own_network, taken_port

# A port these tests free is bound next by the service they started, never
# by another program of the machine.
own_network()


FW_CONFIG = 0x8
PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST


class ControlShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shell = ControlShell()
        cls.shell = started(shell)

    @classmethod
    def tearDownClass(cls):
        cls.shell.cleanup()

    def control(self):
        c = ControlClient(self.shell.port)
        self.addCleanup(c.close)
        return c

    def test_banner_login_and_commands(self):
        c = self.control()
        banner, _ = c.banner()
        self.assertRegex(banner, r"^TAVRIN Control-Service \(v3\.10\.09 \S+\) for Windows 95 ready at .*\r\n"
                                 r"Username: $")
        self.assertEqual(c.login(ADMIN, PASSWORD), "Login OK\r\n>")
        self.assertEqual(c.command("VERS"), "310\r\n>")

    def test_password_port_banner(self):
        with socket.create_connection(("127.0.0.1", self.shell.password_port), timeout=60) as s:
            self.assertEqual(s.makefile("rb").readline(), b"200 TAVRIN Password service for Windows 95 ready\r\n")

    def password_exchange(self, lines):
        """Sends each line, returns the replies and whether the port then
        closed the connection."""
        with socket.create_connection(("127.0.0.1", self.shell.password_port), timeout=60) as s:
            f = s.makefile("rb")
            f.readline()
            replies = []
            for line in lines:
                s.sendall(line.encode() + b"\r\n")
                replies.append(f.readline().decode())
            return replies, f.read() == b""

    def test_password_port_speaks_the_session_form(self):
        # Commands known by four letters in any case, out of turn refused;
        # the session ends after NEWPASS or QUIT.
        cases = [
            (["user " + ADMIN, "pass " + PASSWORD, "NewPass " + PASSWORD], ["200 OK\r\n"] * 3),
            (["USER " + ADMIN, "USER " + ADMIN, "QUIT"], ["200 OK\r\n", "500 Syntax error\r\n", "200 OK\r\n"]),
            (["PASS " + PASSWORD, "HELO", "QUIT"], ["500 Syntax error\r\n"] * 2 + ["200 OK\r\n"]),
            (["USER " + ADMIN, "PASS wrong", "NEWPASS other"], ["200 OK\r\n"] * 2 + ["500 Invalid password\r\n"]),
        ]
        for lines, replies in cases:
            with self.subTest(lines=lines):
                self.assertEqual(self.password_exchange(lines), (replies, True))
        # The password is still the one the control port takes.
        self.assertEqual(self.control().login(ADMIN, PASSWORD), "Login OK\r\n>")

    def browse(self, path, login=None, port=None, pause=0):
        """A request sent line by line, as a slow browser's packets arrive
        (the first `pause` seconds after it connected); the answer read to
        the end of the connection (HTTP/1.0 closes)."""
        for attempt in range(5):
            s = socket.create_connection(("127.0.0.1", port or self.shell.port), timeout=60)
            self.addCleanup(s.close)
            time.sleep(pause)
            s.sendall(b"GET %s HTTP/1.0\r\n" % path.encode())
            s.sendall(b"Host: 127.0.0.1\r\n")
            if login:
                s.sendall(auth_header(*login).encode())
            s.sendall(b"\r\n")
            answer = read_to_end(s)
            # The control port greets a client that has not spoken half a
            # second after the accept, and serves it no page: a test kept
            # off the processor that long asks again.
            if port or not answer.startswith(CONTROL_BANNER.encode()):
                break
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertNotIn(b"Username", answer)
        self.assertIn(b"Content-Length: %d\r\n" % len(body), head + b"\r\n")  # one whole answer
        return head.split(b"\r\n")[0], body

    def test_browser_request_in_pieces_is_answered_once_whole(self):
        status, body = self.browse("/system.html")
        self.assertEqual(status, b"HTTP/1.0 401 Access denied")
        self.assertNotIn(b"Host name and address", body)
        status, body = self.browse("/system.html", ("nobody@" + HOST, PASSWORD))
        self.assertEqual(status, b"HTTP/1.0 401 Access denied")
        status, body = self.browse("/system.html", (ADMIN, PASSWORD))
        self.assertEqual(status, b"HTTP/1.0 200 OK")
        self.assertIn(b"Host name and address", body)
        self.assertIn(HOST.encode(), body)
        # A log page is streamed from its file: it shows the failed login.
        logs = sorted(n for n in os.listdir(self.shell.path("log")) if n.startswith("c"))
        self.assertTrue(logs)
        status, body = self.browse("/~log/" + logs[-1], (ADMIN, PASSWORD))
        self.assertEqual(status, b"HTTP/1.0 200 OK")
        self.assertIn(b"Failed login of 'nobody@%s' on the web port" % HOST.encode(), body)

    def test_the_web_port_serves_a_browser_that_speaks_late(self):
        # As Chromium does with the connection it opened for the next click.
        status, body = self.browse("/system.html", (ADMIN, PASSWORD), port=self.shell.web_port, pause=1.5)
        self.assertEqual(status, b"HTTP/1.0 200 OK")
        self.assertIn(b"Host name and address", body)

    def test_firewall_refuses_on_the_control_the_web_and_the_password_port(self):
        path = self.shell.path("config", "firewall.dat")
        with open(path, "wb") as f:
            f.write(firewall_record(FW_CONFIG | FW_DENY, "127.0.0.1", "255.255.255.255"))
        self.addCleanup(os.unlink, path)
        for port, refusal in ((self.shell.port, b"You have no permissions to config the software\r\nUsername: "),
                              (self.shell.web_port, b"HTTP/1.0 401 Access denied\r\nX-Content-Type-Options: nosniff\r\n"
                                                    b"X-Frame-Options: DENY\r\n"
                                                    b"Content-Security-Policy: frame-ancestors 'none'\r\n"
                                                    b"Content-Length: 35\r\n"
                                                    b"Content-Type: text/html\r\n\r\n<body><h1>Access denied</h1></body>"),
                              (self.shell.password_port, b"500 Permission denied\r\n")):
            with self.subTest(port=port), socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                self.assertEqual(s.makefile("rb").read(), refusal)  # and closed by the server


class TakenSidePortsTest(unittest.TestCase):
    """The web port and the password port taken by another program when
    tvctrl95 starts: as with the control service, the control port serves,
    each missing port is named in the log and in run/, and it is served as
    soon as the other program lets it go."""

    def read_run(self, name):
        try:
            with open(self.shell.path("run", name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def test_both_ports_are_served_once_free(self):
        web, web_port = taken_port()
        password, password_port = taken_port()
        for holder in (web, password):
            self.addCleanup(holder.close)
        self.shell = ControlShell()
        self.addCleanup(self.shell.cleanup)
        set_values(self.shell, "control", {"WebPort": web_port, "PasswordPort": password_port})
        self.shell.start()
        # The side ports are tried once the control port is bound: the last
        # word of the start is the password port's.
        said = "The password port %d is tried again every 2 seconds" % password_port
        self.assertTrue(wait_until(lambda: said in self.shell.log("c")), self.shell.log("c")[-3000:])
        log = self.shell.log("c")
        for what, port in (("web", web_port), ("password", password_port)):
            self.assertIn("Cannot listen on the %s port %d; " % (what, port), log)
            self.assertIn("The %s port %d is tried again every 2 seconds; the control port serves meanwhile"
                          % (what, port), log)
            self.assertRegex(self.read_run("TavrinControl.%s.unbound" % what), r"^%d .*in use\n$" % port)
            self.assertIsNone(self.read_run("TavrinControl.%s.port" % what))
        c = ControlClient(self.shell.port)
        self.addCleanup(c.close)
        c.banner()
        self.assertEqual(c.login(ADMIN, PASSWORD), "Login OK\r\n>")

        # The other program ends: each port is served where it was asked for.
        web.close()
        password.close()
        for what, port in (("web", web_port), ("password", password_port)):
            self.assertTrue(wait_until(lambda: self.read_run("TavrinControl.%s.port" % what) == "%d\n" % port),
                            self.shell.log("c")[-3000:])
            self.assertIsNone(self.read_run("TavrinControl.%s.unbound" % what))
            self.assertIn("Listening on the %s port %d now; it could not be bound at the start" % (what, port),
                          self.shell.log("c"))
        with socket.create_connection(("127.0.0.1", password_port), timeout=60) as s:
            self.assertEqual(s.makefile("rb").readline(), b"200 TAVRIN Password service for Windows 95 ready\r\n")
        with socket.create_connection(("127.0.0.1", web_port), timeout=60) as s:
            s.sendall(b"GET /default.html HTTP/1.0\r\n" + auth_header(ADMIN, PASSWORD).encode() + b"\r\n")
            self.assertEqual(s.makefile("rb").readline(), b"HTTP/1.0 200 OK\r\n")


class DesktopUsageTest(unittest.TestCase):
    """The desktop programs take no switches: -?, -h and --help print what
    they do, any other argument is named before it, and neither starts the
    program."""

    def test_switches_print_the_usage_and_start_nothing(self):
        home = SmtpShell()
        self.addCleanup(home.cleanup)
        env = dict(home.env, QT_QPA_PLATFORM="offscreen")
        for program in ("tvsmtp95", "tvpop395", "tvimap95", "tvctrl95"):
            for word, code in (("-?", 0), ("-h", 0), ("--help", 0), ("-noservice", 2)):
                with self.subTest(program=program, switch=word):
                    r = subprocess.run([os.path.join(BIN, program), word], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=START_LIMIT)
                    self.assertEqual(r.returncode, code)
                    self.assertEqual(r.stderr.decode(), "" if code == 0 else
                                     '%s: unknown switch "%s"\n' % (program, word))
                    self.assertEqual(r.stdout.decode(), "%s -?           this information\n"
                                     "%s              run the service as a desktop program until it is stopped\n"
                                     % (program, program))
        self.assertEqual(os.listdir(home.path("run")) if os.path.isdir(home.path("run")) else [], [])


class DesktopProgramsControlledTest(unittest.TestCase):
    """ControlSuiteService (behind SAVE and STOP) reaches tvsmtp95."""

    def setUp(self):
        self.smtp = SmtpShell(("-user", "joe"))
        self.addCleanup(self.smtp.cleanup)
        self.control = ControlShell(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.smtp.start()
        self.control.start()

    def test_save_reloads_and_stop_ends_the_desktop_smtp_program(self):
        c = ControlClient(self.control.port)
        self.addCleanup(c.close)
        c.banner()
        self.assertEqual(c.login(ADMIN, PASSWORD), "Login OK\r\n>")
        set_values(self.smtp, "smtp", {"Update": 0})
        self.assertEqual(c.command("SAVE"), "New values saved to service.\r\n>")
        # The reload took the request beside the settings.
        self.assertTrue(wait_until(lambda: get_dword(self.smtp, "smtp", "Update", None) is None))
        # Installed as a service, the stopped program reads as stopped.
        self.control.register("tvrsmtp")
        pid = self.smtp.proc.pid
        self.assertEqual(self.smtp.window_pid(), pid)
        self.assertEqual(c.command("STOP smtp"), "TavrinSmtp service stopped.\r\n>")
        self.assertTrue(wait_until(lambda: self.smtp.proc.poll() is not None))
        self.assertEqual(self.smtp.proc.returncode, 0)
        self.assertIsNone(self.smtp.window_pid())


class DesktopWatchdogTest(unittest.TestCase):
    """tvctrl95 probes tvsmtp95 every WatchInterval minutes; a program that
    does not answer is ended and its desktop program started again."""

    def setUp(self):
        self.smtp = SmtpShell(("-user", "joe"))
        self.addCleanup(self.smtp.cleanup)
        set_values(self.smtp, "smtp", {"Flags": get_dword(self.smtp, "smtp", "Flags") | 0x10000})
        self.control = ControlShell(home=self.smtp.home)
        self.addCleanup(self.stop_programs)
        set_values(self.control, "control", {"WatchInterval": 1, "CommandTimeout": 2})
        self.smtp.start()
        self.control.start()

    def state(self):
        with open(self.smtp.path("run", "TavrinSmtp.state")) as f:
            fields = dict(line.split("=", 1) for line in f.read().split())
        return int(fields["State"]), int(fields["Pid"])

    def stop_programs(self):
        """The control program first (its watchdog then starts nothing
        more), then an SMTP program it started; the test's own one is
        stopped by the installation's cleanup."""
        self.control.stop()
        own = self.smtp.proc.pid if self.smtp.proc else None
        if own and _alive(own):
            os.kill(own, signal.SIGCONT)
        pid = self.smtp.window_pid()
        if pid and pid != own:
            os.kill(pid, signal.SIGTERM)
            if not wait_until(lambda: not _alive(pid)):
                os.kill(pid, signal.SIGKILL)

    def test_a_program_that_does_not_answer_is_restarted(self):
        old = self.smtp.proc.pid
        os.kill(old, signal.SIGSTOP)  # listens, but answers nobody
        self.assertTrue(wait_until(lambda: self.smtp.window_pid() not in (None, old), START_LIMIT * 2),
                        self.smtp.log("s")[-2000:])
        new = self.smtp.window_pid()
        self.assertIn("Trying to restart service", self.smtp.log("s"))
        self.assertTrue(wait_until(lambda: self.smtp.proc.poll() is not None))
        # Serving once it reports running (the port file is written before).
        self.assertTrue(wait_until(lambda: self.state() == (4, new), START_LIMIT))
        with open(self.smtp.path("run", "TavrinSmtp.port")) as f:
            port = int(f.read())
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"220 "))


if __name__ == "__main__":
    unittest.main()
