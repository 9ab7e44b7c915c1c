"""tvrimap4 collects remote IMAP4 accounts of a private Dovecot: a per-user
account with its UIDs remembered across runs, a shared account distributed
by its header and deleted, and a connection cut inside a message's literal
(a proxy in the test drops it), which loses nothing and deletes nothing."""

import os
import socket
import subprocess
import threading
import unittest

from dovecot import Dovecot
from installation import BIN, HOST, ImapServer, set_values
from waiting import wait_until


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
    """Forwards IMAP4 connections to Dovecot; while `cut` is set it drops a
    connection once `cut` bytes of the answer to a FETCH of a message body
    have passed. It owns its port (bound to 0)."""

    def __init__(self, target_port):
        self.target = target_port
        self.cut = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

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
        body = False
        passed = 0
        done = threading.Event()

        def upstream():
            nonlocal body, passed
            try:
                while not done.is_set():
                    data = client.recv(4096)
                    if not data:
                        break
                    if b"BODY[]" in data.upper():
                        body, passed = True, 0
                    server.sendall(data)
            except OSError:
                pass
            done.set()

        t = threading.Thread(target=upstream, daemon=True)
        t.start()
        try:
            while not done.is_set():
                data = server.recv(4096)
                if not data:
                    break
                if body and self.cut and passed + len(data) >= self.cut:
                    client.sendall(data[:self.cut - passed])
                    break  # cut inside the literal
                passed += len(data)
                client.sendall(data)
        except OSError:
            pass
        done.set()
        client.shutdown(socket.SHUT_RDWR)

    def close(self):
        self.listener.close()


class ImapCollectionTest(unittest.TestCase):
    def setUp(self):
        self.dovecot = Dovecot({"alice": "alice-pw", "shared": "shared-pw", "carl": "carl-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.server = ImapServer()
        self.addCleanup(self.server.cleanup)
        set_values(self.server, "imap4", {"PortEx": self.dovecot.imap_port})
        tvruser(self.server, "USER", "ADD", "-a", "joe", "-d", HOST, "-p", "pw", "-c", "far")
        tvruser(self.server, "USER", "ADD", "-a", "ann", "-d", HOST, "-p", "pw")
        tvruser(self.server, "USER", "ADD", "-a", "kim", "-d", HOST, "-p", "pw", "-c", "cut")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "far", "-h", "127.0.0.1", "-l", "alice",
                "-p", "alice-pw", "-f", "G I U")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                "-p", "shared-pw", "-f", "S G I D")
        tvruser(self.server, "ACCOUNT", "ADD", "-n", "cut", "-h", "127.0.0.1", "-l", "carl",
                "-p", "carl-pw", "-f", "G I D")
        self.server.start()

    def count(self, text):
        return self.server.log("i").count(text)

    def collect(self, account, done):
        self.server.reload(account)
        self.assertTrue(wait_until(done, 120), self.server.log("i")[-4000:])

    def test_per_user_account_remembers_uids(self):
        dots = msg("alice@far.test", "dots", "before\r\n.\r\n.hidden\r\nafter\r\n")
        self.dovecot.seed("alice", [dots, msg("alice@far.test", "second")])
        self.collect("far", lambda: len(self.server.mailbox("joe")) == 2)
        got = self.server.mailbox("joe")
        self.assertTrue(any(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n" in m for m in got), got)
        self.assertEqual(len(self.dovecot.inbox("alice")), 2)

        self.dovecot.seed("alice", [msg("alice@far.test", "third")])
        closed = self.count("Connection closed")
        self.collect("far", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 3, got)
        self.assertNotIn("alice-pw", self.server.log("i"))

    def test_shared_account_distributes_and_deletes(self):
        # The second message names no recipient at all: it reaches nobody.
        self.dovecot.seed("shared", [msg("joe@mail.test", "to joe", cc="Ann <ann@mail.test>"),
                                     msg("undisclosed-recipients:;", "to nobody here")])
        self.collect("shr", lambda: self.server.mailbox("joe") and self.server.mailbox("ann")
                     and "Connection closed" in self.server.log("i"))
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 1)
        self.assertIn(b"to nobody here", left[0])

    def test_cut_inside_a_literal_loses_nothing_and_deletes_nothing(self):
        big = msg("carl@far.test", "big", "line of text\r\n" * 2000)
        self.dovecot.seed("carl", [big])
        proxy = CuttingProxy(self.dovecot.imap_port)
        self.addCleanup(proxy.close)
        proxy.cut = 5000
        set_values(self.server, "imap4", {"PortEx": proxy.port})
        self.collect("cut", lambda: "did not arrive whole" in self.server.log("i"))
        self.assertEqual(self.server.mailbox("kim"), [])
        self.assertEqual(len(self.dovecot.inbox("carl")), 1)

        proxy.cut = 0
        closed = self.count("Connection closed")
        self.collect("cut", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("kim")
        self.assertEqual(len(got), 1)
        self.assertTrue(got[0].endswith(b"line of text\r\n"))
        self.assertTrue(wait_until(lambda: self.dovecot.inbox("carl") == []))


if __name__ == "__main__":
    unittest.main()
