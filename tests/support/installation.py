"""A temporary TAVRIN installation with its real services, for end-to-end tests.

SmtpServer prepares a home of its own with tvrinit (plus the records a test
asks for) and runs "tvrsmtp -noservice" in it; ImapServer does the same with
"tvrimap4 -noservice" (and may share the home of an SmtpServer). The
services are configured with `Port` 0: the system gives each a free port
when it binds, and the service writes the port it got to
run/<service name>.port, so no other process can take the port between a
choice and the bind. The port is known once start() returns (and changes
with every start). The test stops the service by its pid, also when it
fails: register cleanup with addCleanup.
"""

import fcntl
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from waiting import wait_until

BIN = os.environ.get("TAVRIN_BIN") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin")
HOST = "mail.test"

# Parameters keys of the emulated registry, as files below the home.
KEYS = {
    "smtp": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
             "TavrinSmtp", "Parameters", "key.reg"),
    "control": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
                "TavrinControl", "Parameters", "key.reg"),
    "pop3": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
             "TavrinPop3", "Parameters", "key.reg"),
    "imap4": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
              "TavrinImap4", "Parameters", "key.reg"),
}

def home_env(home):
    """The environment of the programs of a test home. A service installed
    there writes its systemd unit into the home, never into the system's
    unit folder."""
    return dict(os.environ, TAVRIN_HOME=home, TAVRIN_BIN=BIN,
                TAVRIN_SYSTEMD_UNIT_DIR=os.path.join(home, "systemd"))


def home_in_memory(test):
    """A new folder for a home in memory where the machine has a file system
    there (every copy a delivery stores is synced as it is written: a big
    list's thousands of them would wait for a disk), removed when `test`
    ends; None elsewhere (the installation makes a home of its own)."""
    memory = "/dev/shm"
    if not os.path.isdir(memory):
        return None
    home = tempfile.mkdtemp(prefix="tavrin-e2e-", dir=memory)
    test.addCleanup(shutil.rmtree, home, True)
    return home


# How long a service may take to start or stop on a loaded machine.
START_LIMIT = 120.0
STOP_LIMIT = 60.0


class Installation:
    """A TAVRIN_HOME of its own, prepared by tvrinit; removed by cleanup()
    unless TAVRIN_E2E_KEEP is set."""

    def __init__(self, init_args=(), home=None, hostname=HOST):
        self.home = home or tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.own_home = home is None
        self.env = home_env(self.home)
        # No name server and no queue schedule unless a test asks for them:
        # outgoing mail then leaves only when a test sends the run-now
        # request, never to the machine's own resolver.
        self.run_tool("tvrinit", "-port", "0", "-imapport", "0", "-webport", "0", "-hostname", hostname,
                      "-loglevel", "5", "-password", "e2e-admin-pw",
                      "-nameserver", "none", "-queueinterval", "0", *init_args)

    def call_tool(self, name, *args, timeout=START_LIMIT):
        """Runs a program of the suite on this home in the C locale (its
        texts as the test expects them, whatever the machine's language);
        returns its exit code and what it printed."""
        r = subprocess.run([os.path.join(BIN, name), *args], env=dict(self.env, LC_ALL="C"),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode, r.stdout.decode("latin-1")

    def run_tool(self, name, *args):
        """call_tool for a run that must succeed; returns what it printed."""
        code, out = self.call_tool(name, *args)
        if code != 0:
            raise RuntimeError("%s failed: %s" % (name, out))
        return out

    def tvruser(self, *args):
        """tvruser on this home: its exit code and what it printed."""
        return self.call_tool("tvruser", *args)

    def cleanup(self):
        if os.environ.get("TAVRIN_E2E_KEEP"):
            print("kept home", self.home)
            return
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    # ---- the mail store ----
    def mailbox(self, alias, domain=HOST):
        """Contents of the *.in files of a user's mailbox, oldest first. A
        session that removes or moves a message between the listing and the
        read takes its file away: the mailbox is then read again."""
        while True:
            try:
                files = sorted(glob.glob(self.path("mail", domain, alias, "*.in")), key=os.path.getmtime)
                return [_read(f) for f in files]
            except FileNotFoundError:
                continue

    def put_mailbox(self, alias, messages, domain=HOST):
        """Makes the user's mailbox hold just `messages` (*.in files), oldest
        first by their times; returns its folder."""
        box = self.path("mail", domain, alias)
        shutil.rmtree(box, ignore_errors=True)
        os.makedirs(box)
        now = time.time()
        for i, m in enumerate(messages):
            name = os.path.join(box, "%d.in" % (100 + i))
            with open(name, "wb") as f:
                f.write(m)
            os.utime(name, (now - 100 + i, now - 100 + i))
        return box

    def queue_files(self):
        """Contents of the queue files, held ones ("*.ou$") included. A
        sender that takes a file between the listing and the read has sent
        it or renamed it (held, or due again): the queue is then read
        again."""
        while True:
            try:
                return [_read(f) for f in sorted(glob.glob(self.path("mail", "forward", "*.ou*")))]
            except FileNotFoundError:
                continue

    def put_queue_file(self, text):
        """A file of the main queue holding `text` (its head lines and the
        message, as a writer lays them out), named by the time it is written
        as tvrsmtp names its own: its age decides when it goes back."""
        name = time.strftime("%y%m%d%H%M%S", time.localtime()) + "0000.out"
        os.makedirs(self.path("mail", "forward"), exist_ok=True)
        with open(self.path("mail", "forward", name), "wb") as f:
            f.write(text.encode())

    def log(self, prefix="s"):
        """The event logs of one service (by their prefix), oldest first."""
        return "".join(_read(f).decode("latin-1")
                       for f in sorted(glob.glob(self.path("log", prefix + "*.txt"))))


class Service:
    """A service program run in the console (-noservice); mixed into an
    Installation, whose home it runs in."""

    program = None     # file name below BIN
    args = ("-noservice",)  # how the program is run in the console
    port_file = None   # below run/: the port the service bound
    log_prefix = None

    proc = None
    output = None
    _port = None

    @property
    def port(self):
        if self._port is None:
            raise RuntimeError("%s has no port before it is started" % self.program)
        return self._port

    def start(self):
        port_file = self.path("run", self.port_file)
        if os.path.exists(port_file):
            os.unlink(port_file)  # left by an earlier run in this home
        self._port = None
        self.output = open(self.path("console-%s.txt" % self.program), "ab")
        self.proc = subprocess.Popen([os.path.join(BIN, self.program), *self.args],
                                     env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        try:
            if not wait_until(lambda: self._ended() or os.path.exists(port_file), START_LIMIT):
                raise RuntimeError("did not start listening")
            with open(port_file) as f:
                self._port = int(f.read())
            # Bound is not yet serving: the accept loop starts once the
            # start-up has taken up what an earlier run left. The greeting
            # says it serves.
            with socket.create_connection(("127.0.0.1", self._port), timeout=START_LIMIT) as s:
                if not s.recv(512):
                    raise RuntimeError("closed the first connection")
        except BaseException as e:
            detail = self.log(self.log_prefix)[-3000:]
            self.stop()
            raise RuntimeError("%s: %s\n%s" % (self.program, e, detail)) from None
        return self

    def _ended(self):
        if self.proc.poll() is not None:
            raise RuntimeError("ended with %s" % self.proc.returncode)
        return False

    def stop(self, sig=signal.SIGTERM, timeout=STOP_LIMIT):
        """Stops the service by its pid; returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        code = self.proc.returncode
        self.proc = None
        self.output.close()
        return code

    def kill(self):
        return self.stop(signal.SIGKILL)

    def report_on_failure(self, test):
        """Once `test` (a unittest.TestCase) has failed, its output ends with
        the end of this service's log and console: the home is removed after
        the test, and a fault seen once on a loaded machine must say what the
        service did. Registered after the cleanups that stop the service and
        remove its home, so that it runs before them."""
        def report():
            result = getattr(getattr(test, "_outcome", None), "result", None)
            failed = getattr(result, "failures", []) + getattr(result, "errors", [])
            if not any(t is test for t, _ in failed):
                return
            console = self.path("console-%s.txt" % self.program)
            text = _read(console).decode("latin-1") if os.path.exists(console) else ""
            sys.stderr.write("\n--- %s log (end) ---\n%s\n--- %s console (end) ---\n%s\n"
                             % (self.program, self.log(self.log_prefix)[-6000:], self.program, text[-2000:]))
        test.addCleanup(report)

    def cleanup(self):
        self.stop()
        Installation.cleanup(self)


class SmtpServer(Service, Installation):
    """An installation with its SMTP service (tvrsmtp)."""

    program = "tvrsmtp"
    port_file = "TavrinSmtp.port"
    log_prefix = "s"

    def reload(self):
        """The reload signal; returns once the service has read its settings
        again (it takes the empty run-now request left beside them)."""
        self._request(0)

    def run_queue(self):
        """The run-now request of the control panel: a queue pass (a pass at
        work makes one more round for it); run_queue_until waits for
        what a pass does."""
        self._request(1)

    def run_queue_until(self, predicate, timeout=START_LIMIT):
        """Asks for queue passes until `predicate` holds."""
        def asked():
            if predicate():
                return True
            self.run_queue()
            return wait_until(predicate, 5.0)
        return wait_until(asked, timeout, step=0)

    def _request(self, value):
        set_values(self, "smtp", {"Update": value})
        self.proc.send_signal(signal.SIGHUP)
        if not wait_until(lambda: self._ended() or get_dword(self, "smtp", "Update", None) is None):
            raise RuntimeError("tvrsmtp did not take the run-now request")


class Pop3Server(Service, Installation):
    """An installation with its POP3 service (tvrpop3), listening on a port
    the system chooses. With `home` it runs in the home of another
    installation (an SmtpServer's), which then owns the home."""

    program = "tvrpop3"
    port_file = "TavrinPop3.port"
    log_prefix = "p"

    def __init__(self, init_args=(), home=None):
        if home is None:
            Installation.__init__(self, init_args)
        else:
            self.home = home
            self.own_home = False
            self.env = home_env(home)
        path = self.path(*KEYS["pop3"])
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="latin-1") as f:
                f.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services"
                        "\\TavrinPop3\\Parameters]\r\n")
        set_values(self, "pop3", {"Port": 0})

    def reload(self, update=None):
        """The reload signal; with `update` the run-now request of the control
        panel (a remote account's name). Returns once the service has taken
        the request it leaves beside the settings."""
        set_values(self, "pop3", {"Update": update if update is not None else 0})
        self.proc.send_signal(signal.SIGHUP)
        if not wait_until(lambda: self._ended() or not _has_value(self, "pop3", "Update")):
            raise RuntimeError("tvrpop3 did not take the run-now request")


class ImapServer(Service, Installation):
    """An installation with its IMAP4 service (tvrimap4). With `home` it
    runs in the home of another installation (an SmtpServer's), which then
    owns the home."""

    program = "tvrimap4"
    port_file = "TavrinImap4.port"
    log_prefix = "i"

    def reload(self, update=None):
        """The reload signal; with `update` the run-now request of the control
        panel (a remote account's name). Returns once the service has taken
        the request it leaves beside the settings."""
        set_values(self, "imap4", {"Update": update if update is not None else 0})
        self.proc.send_signal(signal.SIGHUP)
        if not wait_until(lambda: self._ended() or not _has_value(self, "imap4", "Update")):
            raise RuntimeError("tvrimap4 did not take the run-now request")

    def inbox_names(self, alias, domain=HOST):
        """The names of the message files of an IMAP4 user's inbox, sorted
        (none before the first message made the folder)."""
        folder = self.path("mail", domain, alias, "inbox")
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if not n.startswith(".") and ".i" in n)

    def inbox(self, alias, domain=HOST):
        """Contents of the message files of an IMAP4 user's inbox, by name."""
        folder = self.path("mail", domain, alias, "inbox")
        return [_read(os.path.join(folder, n)) for n in self.inbox_names(alias, domain)]


def _has_value(inst, key, name):
    with open(inst.path(*KEYS[key]), encoding="latin-1") as f:
        return any(line.startswith('"%s"=' % name) for line in f.read().splitlines())


class ControlServer(Service, Installation):
    """An installation with its control service (tvrctrl) on its three ports
    (control, web, password) at ports the system chooses (the bound ones are
    in run/)."""

    program = "tvrctrl"
    port_file = "TavrinControl.port"
    log_prefix = "c"

    def __init__(self, init_args=(), home=None, hostname=HOST):
        Installation.__init__(self, init_args, home, hostname)
        set_values(self, "control", {"Port": 0, "PasswordPort": 0, "WebPort": 0})

    @property
    def password_port(self):
        with open(self.path("run", "TavrinControl.password.port")) as f:
            return int(f.read())

    @property
    def web_port(self):
        """The port of the web pages (bound before the control port serves)."""
        with open(self.path("run", "TavrinControl.web.port")) as f:
            return int(f.read())

    def register(self, program):
        """Registers a service program of the suite with the home's service
        manager, so the control service can start and stop it."""
        self.run_tool(program, "-install")

    def service_pid(self, name):
        """The pid a service's state file names while the process lives, else None."""
        try:
            with open(self.path("run", name + ".state")) as f:
                fields = dict(line.split("=", 1) for line in f.read().split())
        except OSError:
            return None
        pid = int(fields.get("Pid", "0"))
        return pid if pid > 0 and _alive(pid) else None

    def stop_service(self, name):
        """Stops a service that was started through the service manager, by
        the pid of its state file (also when a test failed half-way)."""
        pid = self.service_pid(name)
        if pid is None:
            return
        os.kill(pid, signal.SIGTERM)
        if not wait_until(lambda: not _alive(pid), STOP_LIMIT):
            os.kill(pid, signal.SIGKILL)
            wait_until(lambda: not _alive(pid), STOP_LIMIT)


class Services:
    """The services of a test class, stopped together whatever happened.
    add() takes each as it is made (an installation with its service, not
    yet started), start() starts them in that order, and cleanup() stops
    them in the reverse order and removes their homes: the owner of a
    shared home is made first, so its home goes last. cleanup() is for
    failures half-way too (made but not started, or some started)."""

    def __init__(self):
        self.all = []

    @classmethod
    def for_class(cls, test_class):
        """Services that are cleaned up once `test_class` (a
        unittest.TestCase) has run, or when its setUpClass fails."""
        services = cls()
        test_class.addClassCleanup(services.cleanup)
        return services

    def add(self, service):
        self.all.append(service)
        return service

    def start(self):
        for service in self.all:
            service.start()

    def cleanup(self):
        for service in reversed(self.all):
            service.cleanup()
        self.all = []


def _alive(pid):
    """True while the process runs (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def parent_of(pid):
    """The parent of process `pid` as the process table says now; 0 once it
    is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def set_values(inst, key, values):
    """Sets text and number values of a Parameters key file."""
    path = inst.path(*KEYS[key])
    folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        _set_values_locked(path, values)
    finally:
        os.close(folder)


def _set_values_locked(path, values):
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    for name, value in values.items():
        if isinstance(value, int):
            line = '"%s"=dword:%08x' % (name, value & 0xFFFFFFFF)
        else:
            line = '"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"'))
        for i, old in enumerate(lines):
            if old.startswith('"%s"=' % name):
                lines[i] = line
                break
        else:
            lines.append(line)
    # As the service writes a key: whole (readers take no lock) and under
    # the lock on its folder (the service changes values too).
    tmp = os.path.join(os.path.dirname(path), ".tmp.e2e")
    with open(tmp, "w", encoding="latin-1") as f:
        f.write("\r\n".join(lines) + "\r\n")
    os.replace(tmp, path)


def get_string(inst, key, name, default=None):
    """A text value of a Parameters key file, or `default` when it is missing."""
    try:
        with open(inst.path(*KEYS[key]), encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError:
        return default
    for line in lines:
        if line.startswith('"%s"="' % name):
            return line.split('="', 1)[1][:-1].replace('\\"', '"').replace("\\\\", "\\")
    return default


def get_path(inst, key, name):
    """A path value as the programs of the home read it: one stored
    relative to the home lies below it."""
    stored = get_string(inst, key, name)
    return stored if stored is None else os.path.normpath(os.path.join(inst.home, stored))


def get_dword(inst, key, name, default=0):
    """A number value of a Parameters key file, or `default` when it is missing."""
    with open(inst.path(*KEYS[key]), encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith('"%s"=dword:' % name):
                return int(line.split(":", 1)[1], 16)
    return default


def message(sender, to, subject, body="Hello there.\r\n"):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s" % (sender, to, subject, body)).encode()


def _read(path):
    with open(path, "rb") as f:
        return f.read()
