"""Shared steps of the remote-account collection tests (tvrpop3 and tvrimap4
collecting from a private Dovecot): a short message, proxies that cut a
connection in the middle of a message, the set-up of three local users each
bound to one remote account, tvrpop3 collecting one shared account, and
what both collectors promise."""

import re
import socket
import threading

from dovecot import Dovecot
from installation import HOST, Pop3Server, set_values
from waiting import wait_until


def msg(to, subject, body="Hello there.\r\n", cc=None):
    head = "From: sender@far.test\r\nTo: %s\r\n" % to
    if cc:
        head += "Cc: %s\r\n" % cc
    return (head + "Subject: %s\r\n\r\n%s" % (subject, body)).encode()


def collecting_pop3(test, home=None):
    """tvrpop3 collecting the account shared (password shared-pw) of a
    private Dovecot as its remote account shr (flags S G D), in `home` (that
    of another installation, which owns it) or a home of its own. Returns
    (dovecot, pop3): Dovecot started, tvrpop3 not yet; both end with
    `test`."""
    dovecot = Dovecot({"shared": "shared-pw"})
    test.addCleanup(dovecot.cleanup)
    dovecot.start()
    pop3 = Pop3Server(home=home)
    test.addCleanup(pop3.stop if home else pop3.cleanup)
    pop3.report_on_failure(test)
    set_values(pop3, "pop3", {"PortEx": dovecot.pop3_port})
    pop3.run_tool("tvruser", "ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                  "-p", "shared-pw", "-f", "S G D")
    return dovecot, pop3


class ConnectionServer:
    """Serves every connection accepted on `listener` (a bound socket it
    takes over) with `serve(client)` on a thread of its own: a client that
    lingers - one that left without a word, a stray one of another test -
    never holds up the next. close() stops the listening at once: a thread
    blocked in accept() keeps a socket listening after a mere close(), and
    a later connection to its port, another test's, would land here."""

    def __init__(self, listener, serve):
        self.listener = listener
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self._serve = serve
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(client,), daemon=True).start()

    def _one(self, client):
        with client:
            try:
                self._serve(client)
            except OSError:
                pass

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept()
        except OSError:
            pass
        self.listener.close()
        self._thread.join(60)


class CuttingProxy:
    """Forwards each connection to a port of Dovecot; while `cut` is set,
    the protocol's `_pump` drops a connection once `cut` bytes of a message
    have passed. It owns its port: bound to 0, or the socket given (bound
    already, see address_pair)."""

    def __init__(self, target_port, listener=None):
        self.target = target_port
        self.cut = 0
        if listener is None:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
        self._server = ConnectionServer(listener, self._connection)
        self.port = self._server.port

    def _connection(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self.target), timeout=60)
        except OSError:
            return  # Dovecot is gone (the test ends): so is the client's connection
        with server:
            self._pump(client, server)

    def _pump(self, client, server):
        raise NotImplementedError

    def close(self):
        self._server.close()


class StreamCuttingProxy(CuttingProxy):
    """Cuts once `cut` bytes of the server's side of one connection have
    passed, wherever they fall: inside a message, between two commands,
    after a DELE or STORE was answered."""

    counts_from_start = True

    def _restarts_count(self, command):
        """True when the bytes are to be counted afresh from `command` on."""
        return False

    def _client_sends(self, command):
        """Called with what the client sends, before it is passed on."""

    def _pump(self, client, server):
        client.settimeout(60)
        server.settimeout(60)
        counting = self.counts_from_start
        passed = 0
        done = threading.Event()

        def upstream():
            nonlocal counting, passed
            try:
                while not done.is_set():
                    data = client.recv(4096)
                    if not data:
                        break
                    if self._restarts_count(data):
                        counting, passed = True, 0
                    self._client_sends(data)
                    server.sendall(data)
            except OSError:
                pass
            done.set()
            # The client's end goes on to the server, which ends its side in
            # turn: the loop below never waits out its time-out for a client
            # that has left.
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=upstream, daemon=True)
        t.start()
        try:
            while not done.is_set():
                data = server.recv(4096)
                if not data:
                    break
                if counting and self.cut and passed + len(data) >= self.cut:
                    client.sendall(data[:self.cut - passed])
                    break
                passed += len(data)
                client.sendall(data)
        except OSError:
            pass
        done.set()
        client.shutdown(socket.SHUT_RDWR)
        t.join(60)


class ImapCuttingProxy(StreamCuttingProxy):
    """Cuts once `cut` bytes of the answer to a FETCH of a message body have
    passed: inside the literal."""

    counts_from_start = False

    def _restarts_count(self, command):
        return b"BODY[]" in command.upper()


class HoldingProxy(StreamCuttingProxy):
    """Passes everything on, but while `hold` is set it stops the first
    command that asks for a message's text (RETR, FETCH of BODY[]) until
    release(): `held` is set meanwhile, so a test can change the world
    while a collection is in the middle of its run."""

    def __init__(self, target_port, listener=None):
        self.hold = False
        self.held = threading.Event()
        self._go = threading.Event()
        super().__init__(target_port, listener)

    def _client_sends(self, command):
        upper = command.upper()
        if self.hold and (upper.startswith(b"RETR") or b"BODY[]" in upper):
            self.hold = False
            self.held.set()
            self._go.wait(600)

    def release(self):
        self._go.set()


class Pop3CuttingProxy(CuttingProxy):
    """Cuts once the answer to a RETR has sent `cut` bytes."""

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


def address_pair(second="127.0.0.2"):
    """Two listening sockets on one port number, on 127.0.0.1 and on
    `second`: a collecting service has one remote port for every account,
    so two remote hosts must share it. Both are bound before they are
    handed out; a port taken on one address is given up for another."""
    for _ in range(50):
        other = socket.socket()
        other.bind((second, 0))
        port = other.getsockname()[1]
        first = socket.socket()
        try:
            first.bind(("127.0.0.1", port))
        except OSError:
            first.close()
            other.close()
            continue
        return first, other
    raise RuntimeError("no port free on both addresses")


class RecordingServer:
    """A remote POP3 or IMAP4 server that holds no mail and says yes to
    everything; it keeps every line a client sends (`lines`) and counts the
    connections it ended (`served`). It owns the socket it is given."""

    def __init__(self, listener, imap):
        self.imap = imap
        self.lines = []
        self.served = 0
        self._count = threading.Lock()
        self._server = ConnectionServer(listener, self._serve)

    def _serve(self, client):
        client.settimeout(60)
        try:
            self._dialogue(client)
        finally:
            with self._count:
                self.served += 1

    def _dialogue(self, client):
        client.sendall(b"* OK ready\r\n" if self.imap else b"+OK ready\r\n")
        pending = b""
        while True:
            data = client.recv(4096)
            if not data:
                return
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                self.lines.append(line.decode("latin-1"))
                word = line.split(b" ")
                if self.imap:
                    client.sendall(b"* 0 EXISTS\r\n" + word[0] + b" OK done\r\n")
                    if len(word) > 1 and word[1].upper() == b"LOGOUT":
                        return
                else:
                    client.sendall(b"+OK 0 0\r\n")
                    if line.upper() == b"QUIT":
                        return

    def close(self):
        self._server.close()


def collect_now(test, server, log, account, done=lambda: True):
    """The run-now request for `account` to `server` (the account of that
    name of every domain that has one); `test` asserts that the run began
    and that `done` came to hold once a connection of it was closed (`log`:
    the service's log). A run gives its account back a moment after its
    last "Connection closed", and a request for an account being collected
    starts nothing: a request after which no connection began is made
    again."""
    closed = log().count("Connection closed")
    begun = log().count("Connecting to ")

    def began():
        return log().count("Connecting to ") > begun

    def asked():
        if began():
            return True
        server.reload(account)
        return wait_until(began, 5.0)

    test.assertTrue(wait_until(asked, 120, step=0), "no run of %s began\n%s" % (account, log()[-4000:]))
    test.assertTrue(wait_until(lambda: done() and log().count("Connection closed") > closed, 120),
                    log()[-4000:])


class CollectionSetup:
    """Mixed into a unittest.TestCase ahead of it. Dovecot holds alice,
    shared and carl; the server under test (`server_class`, settings key
    `service`, log `log_name`) has joe collecting alice ("far"), ann with the
    shared account ("shr"), and kim collecting carl ("cut"), each account
    with the flags in `account_flags`."""

    server_class = None
    service = None
    log_name = None
    dovecot_port = None  # the name of the Dovecot port the server collects from
    account_flags = {}

    def setUp(self):
        self.dovecot = Dovecot({"alice": "alice-pw", "shared": "shared-pw", "carl": "carl-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.server = self.server_class()
        self.addCleanup(self.server.cleanup)
        set_values(self.server, self.service, {"PortEx": getattr(self.dovecot, self.dovecot_port)})
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "joe", "-d", HOST, "-p", "pw", "-c", "far")
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "ann", "-d", HOST, "-p", "pw")
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "kim", "-d", HOST, "-p", "pw", "-c", "cut")
        self.server.run_tool("tvruser", "ACCOUNT", "ADD", "-n", "far", "-h", "127.0.0.1", "-l", "alice",
                "-p", "alice-pw", "-f", self.account_flags["far"])
        self.server.run_tool("tvruser", "ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared",
                "-p", "shared-pw", "-f", self.account_flags["shr"])
        self.server.run_tool("tvruser", "ACCOUNT", "ADD", "-n", "cut", "-h", "127.0.0.1", "-l", "carl",
                "-p", "carl-pw", "-f", self.account_flags["cut"])
        self.server.start()

    def log(self):
        return self.server.log(self.log_name)

    def count(self, text):
        return self.log().count(text)

    def collect(self, account, done):
        """The run-now request for `account`; waits until `done` holds and
        the run has closed its connection, so that a later count of
        "Connection closed" starts after this run's own line."""
        collect_now(self, self.server, self.log, account, done)

    def collect_through(self, proxy_class, cut):
        """A proxy of `proxy_class` in front of Dovecot, cutting at `cut`,
        made the server's remote port for the rest of the test."""
        proxy = proxy_class(getattr(self.dovecot, self.dovecot_port))
        self.addCleanup(proxy.close)
        proxy.cut = cut
        set_values(self.server, self.service, {"PortEx": proxy.port})
        return proxy


class CollectionPromises:
    """Mixed in after CollectionSetup: what both collectors promise alike -
    a per-user account in keep mode fetches only what is new on every run
    and keeps the remote mail (joe's account "far"), a shared account is
    distributed by the header's recipients and deleted, but for what
    reached nobody ("shr"), an address a collected header names is never
    relayed, nor is a display name taken for an address, a local user's
    forward is never lost, and delete mode delivers nothing twice however
    the connection is cut (kim's account "cut" is in delete mode)."""

    def test_per_user_account_keeps_mail_and_remembers_uids(self):
        dots = msg("alice@far.test", "dots", "before\r\n.\r\n.hidden\r\nafter\r\n")
        self.dovecot.seed("alice", [dots, msg("alice@far.test", "second")])
        self.collect("far", lambda: len(self.server.mailbox("joe")) == 2)
        got = self.server.mailbox("joe")
        self.assertTrue(any(b"\r\nbefore\r\n.\r\n.hidden\r\nafter\r\n" in m for m in got), got)
        self.assertEqual(len(self.dovecot.inbox("alice")), 2)  # keep mode

        # The next run fetches only what is new.
        self.dovecot.seed("alice", [msg("alice@far.test", "third")])
        closed = self.count("Connection closed")
        self.collect("far", lambda: self.count("Connection closed") > closed)
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 3, got)
        self.assertTrue(any(b"Subject: third" in m for m in got))
        self.assertNotIn("alice-pw", self.log())

    def test_shared_account_distributes_and_deletes(self):
        # The second and third messages reach nobody: the second names no
        # recipient at all, the third only one of another domain.
        self.dovecot.seed("shared", [msg("joe@mail.test", "to joe", cc="Ann <ann@mail.test>"),
                                     msg("undisclosed-recipients:;", "to nobody here"),
                                     msg("stranger@else.test", "to nobody here either")])
        self.collect("shr", lambda: self.server.mailbox("joe") and self.server.mailbox("ann")
                     and "Connection closed" in self.log())
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        # The messages that reached nobody stay on the server; the other is gone.
        left = self.dovecot.inbox("shared")
        self.assertEqual(len(left), 2)
        self.assertTrue(all(b"to nobody here" in m for m in left), left)

    def test_shared_account_relays_nothing_and_loses_no_forward(self):
        self.server.run_tool("tvruser", "USER", "ADD", "-a", "fw", "-d", HOST, "-p", "pw", "-f", "E",
                "-m", "ext@remote.test")
        self.dovecot.seed("shared", [msg("fw@mail.test", "for the forward"),
                                     msg("r@remote.test", "relay attempt", cc="joe@mail.test")])
        self.collect("shr", lambda: True)
        # The forward of the local user is queued, the outside address the
        # header names is not; both messages were delivered, so both are gone.
        queued = self.server.queue_files()
        self.assertEqual(len(queued), 1, queued)
        self.assertTrue(queued[0].startswith(b"To: ext@remote.test"), queued[0][:200])
        self.assertIn(b"Subject: for the forward", queued[0])
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 1)
        self.assertIn(b"Subject: relay attempt", got[0])
        self.assertIn("not delivered to <r@remote.test>", self.log())
        self.assertEqual(self.dovecot.inbox("shared"), [])

    def test_a_display_name_names_no_recipient(self):
        # The display name spells a local user's address; the address itself
        # is outside. Only joe, whose own address is in Cc, gets the message.
        self.dovecot.seed("shared", [msg('"ann@mail.test" <stranger@else.test>', "names",
                                         cc='"kim@mail.test" (ann@mail.test) <joe@mail.test>')])
        self.collect("shr", lambda: self.dovecot.inbox("shared") == [])
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assertEqual(self.server.mailbox("ann"), [])
        self.assertEqual(self.server.mailbox("kim"), [])
        self.assertEqual(self.server.queue_files(), [])

    def test_delete_mode_delivers_nothing_twice_after_a_cut(self):
        body = "".join("line %04d of a message long enough to be cut anywhere\r\n" % i for i in range(40))
        subjects = sorted(b"m%02d" % i for i in range(30))
        self.dovecot.seed("carl", [msg("carl@far.test", s.decode(), body) for s in subjects])
        # Two runs cut at different places of the stream, then one that ends.
        proxy = self.collect_through(StreamCuttingProxy, 40000)
        self.collect("cut", lambda: True)
        first = len(self.server.mailbox("kim"))
        self.assertTrue(0 < first < 30, first)
        proxy.cut = 30000
        self.collect("cut", lambda: True)
        self.assertLess(len(self.server.mailbox("kim")), 30)
        proxy.cut = 0
        self.collect("cut", lambda: True)
        got = sorted(re.search(rb"Subject: (m\d+)", m).group(1) for m in self.server.mailbox("kim"))
        self.assertEqual(got, subjects)
        self.assertTrue(wait_until(lambda: self.dovecot.inbox("carl") == []))
