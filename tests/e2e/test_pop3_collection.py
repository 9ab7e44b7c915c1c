"""tvrpop3 collects remote POP3 accounts of a private Dovecot: a per-user
account in keep-unread mode (remembering UIDs across runs), a shared account
in delete mode that distributes by the header's recipients, and a
connection cut in the middle of a message (a proxy in the test drops it),
which loses nothing and deletes nothing."""

import os
import socket
import subprocess
import threading
import unittest

from dovecot import Dovecot
from installation import BIN, HOST, Pop3Server, set_values
from waiting import wait_until

BANNER = "TAVRIN User Configuration Utility (Version 3.0)\n\n"


def tvruser(server, *args):
    r = subprocess.run([os.path.join(BIN, "tvruser"), *args], env=dict(server.env, LC_ALL="C"),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert r.returncode == 0, r.stdout
    return r.stdout.decode("latin-1")


def msg(to, subject, body="Hello there.\r\n", cc=None):
    head = "From: sender@far.test\r\nTo: %s\r\n" % to
    if cc:
        head += "Cc: %s\r\n" % cc
    return (head + "Subject: %s\r\n\r\n%s" % (subject, body)).encode()


class CuttingProxy:
    """Forwards one POP3 connection at a time to Dovecot; while `cut` is set
    it drops the connection once the answer to a RETR has sent `cut` bytes.
    It owns its port (bound to 0)."""

    def __init__(self, target_port):
        self.target = target_port
        self.cut = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with client, socket.create_connection(("127.0.0.1", self.target)) as server:
                self._pump(client, server)

    def _pump(self, client, server):
        client.settimeout(60)
        server.settimeout(60)
        try:
            self._answer(client, server, False)  # the greeting
            while True:
                command = client.recv(4096)
                if not command:
                    return
                server.sendall(command)
                if not self._answer(client, server, command.upper().startswith(b"RETR")):
                    return
        except OSError:
            return

    def _answer(self, client, server, retr):
        """Forwards one answer (a line; for RETR up to its end marker).
        False once the connection is to end."""
        got = b""
        while True:
            data = server.recv(4096)
            if not data:
                return False
            if retr and self.cut and len(got) + len(data) >= self.cut:
                client.sendall(data[:self.cut - len(got)])
                return False  # cut in the middle of the message
            client.sendall(data)
            got += data
            if not got.endswith(b"\r\n"):
                continue
            if not retr or got.startswith(b"-ERR") or got.endswith(b"\r\n.\r\n"):
                return True

    def close(self):
        self.listener.close()


class Pop3CollectionTest(unittest.TestCase):
    def setUp(self):
        self.dovecot = Dovecot({"alice": "alice-pw", "shared": "shared-pw", "carl": "carl-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.server = Pop3Server()
        self.addCleanup(self.server.cleanup)
        set_values(self.server, "pop3", {"PortEx": self.dovecot.pop3_port})
        tvruser(self.server, "USER", "ADD", "-a", "joe", "-d", HOST, "-p", "pw", "-c", "far")
        tvruser(self.server, "USER", "ADD", "-a", "ann", "-d", HOST, "-p", "pw")
        tvruser(self.server, "USER", "ADD", "-a", "kim", "-d", HOST, "-p", "pw", "-c", "cut")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "far", "-h", "127.0.0.1", "-l", "alice",
                "-p", "alice-pw", "-f", "G U")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                "-p", "shared-pw", "-f", "S G D")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "cut", "-h", "127.0.0.1", "-l", "carl",
                "-p", "carl-pw", "-f", "G D")
        self.server.start()

    def runs_of(self, account_text):
        return self.server.log("p").count(account_text)

    def collect(self, account, done):
        """The run-now request for `account`; waits until `done` holds."""
        self.server.reload(account)
        self.assertTrue(wait_until(done, 120), self.server.log("p")[-4000:])

    def test_per_user_account_keeps_mail_and_remembers_uids(self):
        dots = msg("alice@far.test", "dots", "before\r\n.\r\n.hidden\r\nafter\r\n")
        self.dovecot.seed("alice", [dots, msg("alice@far.test", "second")])
        self.collect("far", lambda: len(self.server.mailbox("joe")) == 2)
        got = self.server.mailbox("joe")
        self.assertTrue(any(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n" in m for m in got), got)
        self.assertEqual(len(self.dovecot.inbox("alice")), 2)  # keep mode

        # The next run fetches only what is new.
        self.dovecot.seed("alice", [msg("alice@far.test", "third")])
        closed = self.runs_of("Connection closed")
        self.collect("far", lambda: self.runs_of("Connection closed") > closed)
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 3, got)
        self.assertTrue(any(b"Subject: third" in m for m in got))
        self.assertNotIn("alice-pw", self.server.log("p"))

    def test_shared_account_distributes_and_deletes(self):
        self.dovecot.seed("shared", [msg("joe@mail.test", "to joe", cc="Ann <ann@mail.test>"),
                                     msg("stranger@else.test", "to nobody here")])
        self.collect("shr", lambda: self.server.mailbox("joe") and self.server.mailbox("ann")
                     and "Connection closed" in self.server.log("p"))
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        # The message that reached nobody stays on the server; the other is gone.
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 1)
        self.assertIn(b"to nobody here", left[0])

    def test_cut_connection_loses_nothing_and_deletes_nothing(self):
        big = msg("carl@far.test", "big", "line of text\r\n" * 2000)
        self.dovecot.seed("carl", [msg("carl@far.test", "small"), big])
        proxy = CuttingProxy(self.dovecot.pop3_port)
        self.addCleanup(proxy.close)
        proxy.cut = 5000
        set_values(self.server, "pop3", {"PortEx": proxy.port})
        self.collect("cut", lambda: "did not arrive whole" in self.server.log("p"))
        # Delete mode, but the dialogue was broken off before QUIT: the
        # message that did arrive is delivered, nothing is deleted remotely.
        self.assertTrue(wait_until(lambda: len(self.server.mailbox("kim")) == 1))
        self.assertEqual(len(self.dovecot.inbox("carl")), 2)

        proxy.cut = 0
        closed = self.runs_of("Connection closed")
        self.collect("cut", lambda: self.runs_of("Connection closed") > closed)
        got = self.server.mailbox("kim")
        self.assertTrue(any(b"Subject: big" in m and m.endswith(b"line of text\r\n") for m in got), len(got))
        self.assertEqual(self.dovecot.inbox("carl"), [])


if __name__ == "__main__":
    unittest.main()
