"""An IMAP4 connection that reads line by line and sends exactly what it is
given, so a test sees what the server says before it sends more (an APPEND
announced and its literal held back, a reply read before the next command).
`source` binds the client's own end to another loopback address, for a
test of what the server counts per client address."""

import socket


class ImapLines:
    def __init__(self, port, source=None, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""
        self.line()  # the greeting

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("closed after %r" % self.buf[-200:])
            self.buf += data
        text, self.buf = self.buf.split(b"\r\n", 1)
        return text.decode("latin-1")

    def command(self, tag, text):
        """Sends a command; its lines up to the tagged one."""
        self.send("%s %s\r\n" % (tag, text))
        lines = []
        while True:
            lines.append(self.line())
            if lines[-1].startswith(tag + " "):
                return lines

    def login(self, user, password):
        lines = self.command("l", "LOGIN %s %s" % (user, password))
        assert lines[-1] == "l OK LOGIN completed", lines
