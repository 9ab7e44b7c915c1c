"""A scripted IMAP4 conversation runner: each script names the commands a
client sends (string arguments may be literals, sent after the server's "+"
continuation) and what the server must answer. Untagged lines may come in
any order; every expected one must be among them, and the tagged result
must be the one expected.

Script lines (blank lines and lines starting with "#" are skipped):

  SESSION n            further lines talk over connection n (opened on first
                       use, its greeting read); connection 1 is the default
  MSG name ... END     a message: the lines between, joined with CRLF
  C: tag command ...   a command. "{{text}}" in it is sent as a synchronizing
                       literal of `text`, "{{+text}}" as a non-synchronizing
                       one, "{{@name}}" sends message `name` as a literal
  S: pattern           an untagged line the command must get (any order)
  !S: pattern          an untagged line the command must not get
  T: STATUS [pattern]  the tagged reply: OK, NO or BAD, then its text
                       (default: "T: OK ...")
  HOUSE: text          this server's own answer where a strict client might
                       expect another; stated, not checked

In patterns "..." stands for any text, "${name}" takes a word (up to a blank
or a parenthesis) into a variable, and "$name" is that variable's value, in
patterns and commands alike. $USER and $PASS are given by the caller.
Commands and literals may carry the escapes \\r, \\n, \\t, \\xNN and \\\\
(other backslashes, as in \\Seen, stand for themselves). A reply line is
matched with its CR, LF, other control bytes and 8-bit bytes written as
\\r, \\n, \\xNN: a literal the server sends inside a line reads "{n}\\r\\n"
followed by its bytes.
"""

import re
import socket

ESCAPES = re.compile(r"\\(x[0-9A-Fa-f]{2}|[rnt\\])")


def to_bytes(text):
    """Script text as bytes: characters in UTF-8, escapes as the byte they name."""
    out, pos = b"", 0
    for m in ESCAPES.finditer(text):
        out += text[pos:m.start()].encode("utf-8")
        e = m.group(1)
        out += bytes([int(e[1:], 16)]) if e[0] == "x" else {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\"}[e]
        pos = m.end()
    return out + text[pos:].encode("utf-8")


def shown(data):
    """A reply line as patterns are written: ASCII as it is, CR, LF, other
    control bytes and 8-bit bytes as escapes."""
    out = []
    for ch in data.decode("latin-1"):
        if ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) >= 0x7F:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


class Step:
    def __init__(self, line_no, session, command):
        self.line_no = line_no
        self.session = session
        self.command = command
        self.expect = []      # (line number, pattern)
        self.forbid = []
        self.tagged = None    # (line number, "OK ...")


class Script:
    def __init__(self, name, text):
        self.name = name
        self.steps = []
        self.messages = {}
        self.house = []
        session = 1
        lines = text.splitlines()
        i = 0
        while i < len(lines):
            raw = lines[i]
            i += 1
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("MSG "):
                name_ = line[4:].strip()
                body = []
                while i < len(lines) and lines[i].rstrip() != "END":
                    body.append(lines[i])
                    i += 1
                i += 1
                self.messages[name_] = "\r\n".join(body) + "\r\n"
            elif line.startswith("SESSION "):
                session = int(line[8:])
            elif line.startswith("C: "):
                self.steps.append(Step(i, session, line[3:]))
            elif line.startswith("S: "):
                self.steps[-1].expect.append((i, line[3:]))
            elif line.startswith("!S: "):
                self.steps[-1].forbid.append((i, line[4:]))
            elif line.startswith("T: "):
                self.steps[-1].tagged = (i, line[3:])
            elif line.startswith("HOUSE: "):
                self.house.append(line[7:])
            else:
                raise ValueError("%s:%d: unknown script line %r" % (name, i, raw))


class Connection:
    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""
        self.greeting = self.read_line()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("the server closed the connection")
        self.buf += data

    def _raw_line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _bytes(self, n):
        while len(self.buf) < n:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_line(self):
        """One response line with the literals it carries ("{n}" CRLF bytes)."""
        line = self._raw_line()
        while True:
            m = re.search(rb"\{(\d+)\}$", line)
            if not m:
                return line
            line += b"\r\n" + self._bytes(int(m.group(1)))
            line += self._raw_line()

    def send(self, data):
        self.sock.sendall(data)


class Runner:
    def __init__(self, port, variables):
        self.port = port
        self.vars = dict(variables)
        self.conns = {}
        self.failures = []

    def close(self):
        for c in self.conns.values():
            c.close()

    def conn(self, n):
        if n not in self.conns:
            self.conns[n] = Connection(self.port)
        return self.conns[n]

    def substitute(self, text):
        return re.sub(r"\$([A-Za-z_][A-Za-z0-9_]*)",
                      lambda m: self.vars.get(m.group(1), m.group(0)), text)

    def regex(self, pattern):
        out, names = [], []
        pos = 0
        for m in re.finditer(r"\.\.\.|\$\{([A-Za-z_]\w*)\}|\$([A-Za-z_]\w*)", pattern):
            out.append(re.escape(pattern[pos:m.start()]))
            if m.group(0) == "...":
                out.append(".*")
            elif m.group(1):
                out.append("(?P<%s>[^ ()]+)" % m.group(1))
                names.append(m.group(1))
            else:
                out.append(re.escape(self.vars.get(m.group(2), m.group(0))))
            pos = m.end()
        out.append(re.escape(pattern[pos:]))
        return re.compile("".join(out) + r"\Z", re.S), names

    def match(self, pattern, line):
        rx, names = self.regex(pattern)
        m = rx.match(line)
        if m:
            for n in names:
                self.vars[n] = m.group(n)
        return m is not None

    def pieces(self, script, command):
        """The command as byte pieces; each but the last ends with a literal
        announcement and waits for the continuation when it is synchronizing."""
        pieces, current = [], b""
        pos = 0
        for m in re.finditer(r"\{\{(\+?)(.*?)\}\}", command):
            current += to_bytes(self.substitute(command[pos:m.start()]))
            data = m.group(2)
            if data.startswith("@"):
                data = to_bytes(script.messages[data[1:]])
            else:
                data = to_bytes(self.substitute(data))
            sync = m.group(1) != "+"
            current += b"{%d%s}\r\n" % (len(data), b"" if sync else b"+")
            pieces.append((current, sync))
            current = data
            pos = m.end()
        current += to_bytes(self.substitute(command[pos:])) + b"\r\n"
        pieces.append((current, False))
        return pieces

    def run(self, script):
        try:
            for step in script.steps:
                self.step(script, step)
        except (OSError, ConnectionError) as e:
            self.failures.append("%s: connection failed: %s" % (script.name, e))
        finally:
            self.close()
        return self.failures

    def step(self, script, step):
        c = self.conn(step.session)
        tag = step.command.split(" ", 1)[0]
        where = "%s:%d %s" % (script.name, step.line_no, step.command)
        untagged, tagged = [], None
        for data, sync in self.pieces(script, step.command):
            c.send(data)
            if not sync:
                continue
            line = c.read_line()
            while line.startswith(b"* "):
                untagged.append(shown(line))
                line = c.read_line()
            if line.startswith(b"+"):
                continue
            tagged = shown(line)  # refused before the literal was sent
            break
        while tagged is None:
            line = shown(c.read_line())
            if line.startswith(tag + " "):
                tagged = line
            else:
                untagged.append(line)
        left = list(untagged)
        for line_no, pattern in step.expect:
            for i, got in enumerate(left):
                if self.match(pattern, got):
                    del left[i]
                    break
            else:
                self.failures.append("%s\n  line %d: no untagged %r among %r" % (where, line_no, pattern, untagged))
        for line_no, pattern in step.forbid:
            for got in untagged:
                if self.match(pattern, got):
                    self.failures.append("%s\n  line %d: untagged %r must not come" % (where, line_no, got))
        line_no, want = step.tagged or (step.line_no, "OK ...")
        if not self.match(tag + " " + want, tagged):
            self.failures.append("%s\n  line %d: tagged %r, expected %r" % (where, line_no, tagged, want))


def run_script(path, port, variables):
    """Runs one script file against the server on `port`; returns the
    failures (empty when every answer was as expected) and the script."""
    with open(path, encoding="utf-8") as f:
        script = Script(path.rsplit("/", 1)[-1], f.read())
    runner = Runner(port, variables)
    return runner.run(script), script
