"""A running service brought to its limit of open descriptors, for
end-to-end tests of what its clients are told then.

DescriptorLimit lowers the soft limit of the service's process to the
descriptors it holds now plus some room, for the rest of the test, and
fills that room with idle connections until the service can take no more;
clients connected before keep their sessions, and each command they send
then meets a process that cannot open a file. release() gives the room
back (the connections close) and waits until the service has closed its
ends of them; the limit itself is put back when the test ends.
"""

import os
import resource
import socket

from waiting import LIMIT, wait_until


class LineClient:
    """A bare connection: lines in, lines out, every wait bounded."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.buffer = b""

    def line(self):
        """The next line, or what came before the server closed (b"" when
        nothing did; a server that closes on what a client sent unread
        resets the connection)."""
        while b"\r\n" not in self.buffer:
            try:
                got = self.sock.recv(65536)
            except ConnectionResetError:
                got = b""
            if not got:
                rest, self.buffer = self.buffer, b""
                return rest
            self.buffer += got
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line + b"\r\n"

    def ask(self, text):
        """Sends a line; returns the first line of the answer."""
        self.sock.sendall(text + b"\r\n")
        return self.line()

    def close(self):
        self.sock.close()


class DescriptorLimit:
    """The service's process (an installation's Service, started) limited
    to the descriptors it holds now and `room` more, until `test` ends."""

    def __init__(self, test, service, room):
        self.room = room
        self.held = []
        pid = service.proc.pid
        # The soft limit: the one the service meets (and one a test may give
        # back).
        self.pid = pid
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        self.limit = self.open_count() + room
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (self.limit, hard))
        test.addCleanup(resource.prlimit, pid, resource.RLIMIT_NOFILE, (soft, hard))
        test.addCleanup(self.release)

    def set_room(self, room):
        """Lowers (or raises) the limit to the descriptors the service holds
        now and `room` more."""
        soft, hard = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)
        self.room = room
        self.limit = self.open_count() + room
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (self.limit, hard))

    def hold(self, client):
        """Keeps `client` (any object with close()) open until release()."""
        self.held.append(client)
        return client

    def fill(self, port, greeted, hello=None, each=None):
        """Connects to `port` until a client's first line is not a greeting
        (`greeted` of it is false): the service has no descriptor left for
        another. Returns that client's first line. With `hello` each client
        sends that first (a port that waits for its client to speak); `each`
        is called after each client (to keep another session from idling
        out)."""
        while True:
            assert len(self.held) < 4 * self.room + 16, "the limit was never reached"
            c = self.hold(LineClient(port))
            if hello is not None:
                c.sock.sendall(hello)
            first = c.line()
            if each is not None:
                each()
            if not greeted(first):
                return first

    def open_count(self):
        """How many descriptors the service's process holds (0 once it has
        ended)."""
        try:
            return len(os.listdir("/proc/%d/fd" % self.pid))
        except FileNotFoundError:
            return 0

    def release(self):
        """Closes every connection held, and returns once the service has
        closed its ends of most of them (it sees each end a moment later):
        at least half the room is the service's again."""
        if not self.held:
            return
        for c in self.held:
            c.close()
        self.held = []
        assert wait_until(lambda: self.open_count() <= self.limit - self.room // 2), \
            "the service kept the connections' descriptors"
