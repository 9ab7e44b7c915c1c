"""A scripted client of the control protocol, as the administration tools
speak it: one request at a time, each answer read up to the end its kind
has (a prompt, a line end, a stream's end marker)."""

import socket
import time

from waiting import LIMIT


class ControlClient:
    def __init__(self, port, host="127.0.0.1", source=None):
        # Before the connection is begun: the server's wait for the banner
        # starts later, when it accepts, however slow this side is.
        self.begun = time.monotonic()
        self.sock = socket.create_connection((host, port), timeout=LIMIT,
                                             source_address=(source, 0) if source else None)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def read_until(self, *endings):
        """Reads until what arrived ends with one of `endings`; returns it
        (the text that came before the server closed, if it did)."""
        while not any(self.buffer.endswith(e.encode("latin-1")) for e in endings):
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        out, self.buffer = self.buffer, b""
        return out.decode("latin-1")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def banner(self):
        """The greeting, with the time it took to come since the connection
        was begun (never less than the server's wait)."""
        text = self.read_until("Username: ")
        return text, time.monotonic() - self.begun

    def login(self, user, password):
        self.send(user + "\r\n")
        if self.read_until("Password: ", "Username: ") != "Password: ":
            raise AssertionError("no password prompt")
        self.send(password + "\r\n")
        return self.read_until(">", "Username: ", "Password: ")

    def command(self, text):
        """A command answered with a prompt (">")."""
        self.send(text + "\r\n")
        return self.read_until(">")

    def line(self, text):
        """A GETSTREAM answered with one line."""
        self.send(text + "\r\n")
        return self.read_until("\r\n")

    def stream(self, text):
        """A GETSTREAM answered with a stream and its end marker."""
        self.send(text + "\r\n")
        return self.read_until("\r\n.\r\n")

    def unterminated(self, text):
        """A GETSTREAM whose answer has no end of its own (OPTIONS, NTUSERS):
        a NOOP follows once something has come, and its answer marks the end."""
        self.send(text + "\r\n")
        first = self.sock.recv(65536)
        self.send("NOOP\r\n")
        rest = self.read_until("\r\n>")
        return (first.decode("latin-1") + rest)[:-3]

    def closed_by_server(self):
        """True when the server closes the connection (anything it still
        sends is kept)."""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return True
            self.buffer += chunk


def logged_in(test, port, user, password):
    """A session of the control service at `port` logged in as `user`,
    closed when `test` ends."""
    c = ControlClient(port)
    test.addCleanup(c.close)
    c.banner()
    test.assertIn("OK\r\n>", c.login(user, password))
    return c


def user_fields(session, alias, domain):
    """The fields of the USER line the service answers for alias@domain
    (every text empty for no such user)."""
    return session.line("GETSTREAM USER %s|%s" % (alias, domain)).rstrip("\r\n").split("|")
