"""A real tvrsmtp for end-to-end tests.

SmtpServer prepares a temporary TAVRIN_HOME with tvrinit (plus the records a
test asks for), starts "tvrsmtp -noservice" on a free loopback port and stops
it by its pid - also when the test fails (register stop with addCleanup).
"""

import glob
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN = os.environ.get("TAVRIN_BIN") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin")
HOST = "mail.test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class SmtpServer:
    def __init__(self, init_args=(), home=None):
        self.home = home or tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.own_home = home is None
        self.port = free_port()
        self.proc = None
        self.env = dict(os.environ, TAVRIN_HOME=self.home, TAVRIN_BIN=BIN)
        self.run_tool("tvrinit", "-port", str(self.port), "-hostname", HOST,
                      "-loglevel", "5", "-password", "e2e-admin-pw", *init_args)

    def run_tool(self, name, *args):
        r = subprocess.run([os.path.join(BIN, name), *args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (name, r.stdout.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def start(self):
        self.output = open(os.path.join(self.home, "console.txt"), "ab")
        self.proc = subprocess.Popen([os.path.join(BIN, "tvrsmtp"), "-noservice"],
                                     env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        if not wait_until(self._accepts, 20):
            self.stop()
            raise RuntimeError("tvrsmtp did not start listening:\n" + self.log())
        return self

    def _accepts(self):
        if self.proc.poll() is not None:
            raise RuntimeError("tvrsmtp ended with %s:\n%s" % (self.proc.returncode, self.log()))
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                s.recv(512)
            return True
        except OSError:
            return False

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Stops the server by its pid; returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        code = self.proc.returncode
        self.proc = None
        self.output.close()
        return code

    def kill(self):
        return self.stop(signal.SIGKILL)

    def cleanup(self):
        self.stop()
        if os.environ.get("TAVRIN_E2E_KEEP"):
            print("kept home", self.home)
            return
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # ---- the mail store ----
    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def mailbox(self, alias, domain=HOST):
        """Contents of the *.in files of a user's mailbox, oldest first."""
        files = sorted(glob.glob(self.path("mail", domain, alias, "*.in")), key=os.path.getmtime)
        out = []
        for f in files:
            with open(f, "rb") as fh:
                out.append(fh.read())
        return out

    def queue_files(self):
        out = []
        for f in sorted(glob.glob(self.path("mail", "forward", "*.ou*"))):
            with open(f, "rb") as fh:
                out.append(fh.read())
        return out

    def log(self):
        text = ""
        for f in sorted(glob.glob(self.path("log", "s*.txt"))):
            with open(f, "rb") as fh:
                text += fh.read().decode("latin-1")
        return text


# Parameters keys of the emulated registry, as files below the home.
KEYS = {
    "smtp": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
             "TavrinSmtp", "Parameters", "key.reg"),
    "control": ("registry", "HKEY_LOCAL_MACHINE", "System", "CurrentControlSet", "Services",
                "TavrinControl", "Parameters", "key.reg"),
}


def set_values(server, key, values):
    """Sets text and number values of a Parameters key file."""
    path = server.path(*KEYS[key])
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
    with open(path, "w", encoding="latin-1") as f:
        f.write("\r\n".join(lines) + "\r\n")


def get_dword(server, key, name, default=0):
    """A number value of a Parameters key file, or `default` when it is missing."""
    with open(server.path(*KEYS[key]), encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line.startswith('"%s"=dword:' % name):
                return int(line.split(":", 1)[1], 16)
    return default


def message(sender, to, subject, body="Hello there.\r\n"):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s" % (sender, to, subject, body)).encode()
