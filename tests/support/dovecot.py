"""A private Dovecot (Debian dovecot-imapd, dovecot-pop3d) as the remote
POP3 and IMAP4 server of collection tests: its own configuration, state and
mailboxes in a temporary directory, listening on loopback, stopped by its
process id.

Dovecot cannot be asked to bind port 0 and tell which port it got, but it
takes listening sockets handed over as systemd's socket activation hands
them (LISTEN_FDS, LISTEN_PID; it matches each to the listener configured
on its port): the fixture binds both ports itself and hands them over, so
the ports are the test's from the bind on, and nothing of another test is
ever taken for Dovecot, nor connected to while it starts. It is known ready
by a greeting of its own. Users are given at construction (name ->
password); messages are seeded with doveadm and looked at through the
mailbox directories (maildir).
"""

import fcntl
import glob
import os
import random
import shutil
import socket
import subprocess
import tempfile

from peers import die_with_parent
from waiting import wait_until

START_LIMIT = 60.0


def _listening(port):
    """A socket listening on 127.0.0.1 at `port` (0: one the system chooses)."""
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(128)
    except BaseException:
        s.close()
        raise
    return s


class Dovecot:
    def __init__(self, users):
        self.dir = tempfile.mkdtemp(prefix="tavrin-dovecot-")
        os.chmod(self.dir, 0o755)
        self.users = dict(users)
        self.proc = None
        self.imap_port = self.pop3_port = None
        with open(self.path("passwd"), "w") as f:
            for name, pw in self.users.items():
                f.write("%s:{PLAIN}%s::::::\n" % (name, pw))
        os.makedirs(self.path("mail"))
        shutil.chown(self.path("mail"), "dovecot", "dovecot")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _config(self, imap_port, pop3_port, greeting):
        d = self.dir
        return "\n".join([
            "login_greeting = %s" % greeting,
            "base_dir = %s/run" % d,
            "state_dir = %s/state" % d,
            "instance_name = tavrin-%d" % os.getpid(),
            "listen = 127.0.0.1",
            "protocols = imap pop3",
            "ssl = no",
            "disable_plaintext_auth = no",
            "auth_mechanisms = plain login",
            "first_valid_uid = 1",
            "mail_location = maildir:%s/mail/%%u" % d,
            "log_path = %s/dovecot.log" % d,
            "pop3_uidl_format = %08Xu%08Xv",
            "passdb {\n  driver = passwd-file\n  args = %s/passwd\n}" % d,
            "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=%s/mail/%%u\n}" % d,
            "service imap-login {\n  inet_listener imap {\n    port = %d\n  }\n"
            "  inet_listener imaps {\n    port = 0\n  }\n}" % imap_port,
            "service pop3-login {\n  inet_listener pop3 {\n    port = %d\n  }\n"
            "  inet_listener pop3s {\n    port = 0\n  }\n}" % pop3_port,
            "",
        ])

    def start(self, imap_port=None):
        """Starts Dovecot on ports the system chooses; given imap_port (its
        POP3 port the next one), on that pair, which the caller owns (a
        network namespace of its own)."""
        socks = [_listening(imap_port or 0), _listening(imap_port + 1 if imap_port else 0)]
        try:
            imap_port, pop3_port = (s.getsockname()[1] for s in socks)
            greeting = "peer-%d-%d" % (os.getpid(), random.getrandbits(48))
            with open(self.path("dovecot.conf"), "w") as f:
                f.write(self._config(imap_port, pop3_port, greeting))
            # Handed over as fds 3 and 4, from numbers above them, to the
            # process that reads LISTEN_PID (the shell's pid, kept by exec).
            fds = [fcntl.fcntl(s.fileno(), fcntl.F_DUPFD_CLOEXEC, 10) for s in socks]
            try:
                self.proc = subprocess.Popen(
                    ["bash", "-c", 'LISTEN_PID=$$ LISTEN_FDS=2 exec dovecot -F -c "$0" 3<&%d 4<&%d %d<&- %d<&-'
                     % (fds[0], fds[1], fds[0], fds[1]), self.path("dovecot.conf")],
                    pass_fds=fds, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            finally:
                for fd in fds:
                    os.close(fd)
        finally:
            # Dovecot holds them now: its stop frees the ports.
            for s in socks:
                s.close()
        if wait_until(lambda: self.proc.poll() is not None or
                      (self._greets(imap_port, b"* OK", greeting) and self._greets(pop3_port, b"+OK", greeting)),
                      START_LIMIT) and self.proc.poll() is None:
            self.imap_port, self.pop3_port = imap_port, pop3_port
            return self
        text = self.log()
        self.stop()
        raise RuntimeError("dovecot did not start:\n" + text[-3000:])

    @staticmethod
    def _greets(port, start, greeting):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                said = s.recv(512)
                return said.startswith(start) and greeting.encode() in said
        except OSError:
            return False

    def log(self):
        try:
            with open(self.path("dovecot.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""

    def seed(self, user, messages):
        """Stores each message (bytes, CRLF lines) in the user's INBOX."""
        for m in messages:
            r = subprocess.run(["doveadm", "-c", self.path("dovecot.conf"), "save", "-u", user],
                               input=m.replace(b"\r\n", b"\n"), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=60)
            if r.returncode != 0:
                raise RuntimeError("doveadm save failed: %s" % r.stdout.decode(errors="replace"))

    def inbox(self, user):
        """The messages left in the user's INBOX (contents, any order)."""
        # Dovecot renames a file when it moves it from new/ to cur/ or sets
        # a flag, and removes it at an expunge: a name listed a moment ago
        # may be gone when it is opened, so the folder is read again.
        while True:
            out = []
            try:
                for sub in ("new", "cur"):
                    for name in glob.glob(self.path("mail", user, sub, "*")):
                        with open(name, "rb") as f:
                            out.append(f.read())
            except FileNotFoundError:
                continue
            return out

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def cleanup(self):
        self.stop()
        if not os.environ.get("TAVRIN_E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
