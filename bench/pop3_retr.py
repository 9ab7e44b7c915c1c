#!/usr/bin/python3
"""POP3 RETR benchmark: one mailbox of 1,000 messages of 5 KB, read whole
(login, RETR of every message, QUIT without deleting) by one session and by
20 sessions at once, against tvrpop3 and, side by side, against a private
Dovecot holding the same messages. Prints messages per second and the ratio.

    /usr/bin/python3 bench/pop3_retr.py [build dir]     (default: build)

The clients are the same for both servers (one process per session, raw
sockets, pipelined RETRs in batches), so the ratio compares the servers.
Run by hand, never by CTest.
"""

import multiprocessing
import os
import socket
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
os.environ["TAVRIN_BIN"] = os.path.join(BUILD, "bin")

from dovecot import Dovecot  # noqa: E402
from installation import HOST, Pop3Server  # noqa: E402

COUNT = 1000
SIZE = 5 * 1024
BATCH = 20  # RETRs in flight per session


def message(i):
    head = ("From: bench@far.test\r\nTo: joe@mail.test\r\nSubject: message %d\r\n"
            "Message-Id: <%d@bench.test>\r\n\r\n" % (i, i)).encode()
    line = b"All work and no play makes a benchmark a dull thing to read.\r\n"
    body = (line * (SIZE // len(line) + 1))[:SIZE - len(head) - 2] + b"\r\n"
    return head + body


def read_until(sock, buf, marker):
    while marker not in buf:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("connection closed")
        buf += data
    cut = buf.index(marker) + len(marker)
    return buf[:cut], buf[cut:]


def session(args):
    port, user, password = args
    s = socket.create_connection(("127.0.0.1", port))
    buf = b""
    line, buf = read_until(s, buf, b"\r\n")
    for cmd in (b"USER " + user.encode(), b"PASS " + password.encode()):
        s.sendall(cmd + b"\r\n")
        line, buf = read_until(s, buf, b"\r\n")
        assert line.startswith(b"+OK"), line
    got = 0
    for first in range(1, COUNT + 1, BATCH):
        last = min(first + BATCH, COUNT + 1)
        s.sendall(b"".join(b"RETR %d\r\n" % n for n in range(first, last)))
        for _ in range(first, last):
            answer, buf = read_until(s, buf, b"\r\n.\r\n")
            assert answer.startswith(b"+OK"), answer[:80]
            got += 1
    s.sendall(b"QUIT\r\n")
    s.close()
    return got


def measure(port, user, password, sessions):
    with multiprocessing.Pool(sessions) as pool:
        start = time.monotonic()
        done = sum(pool.map(session, [(port, user, password)] * sessions))
        elapsed = time.monotonic() - start
    assert done == COUNT * sessions
    return done / elapsed


def main():
    messages = [message(i) for i in range(COUNT)]
    tavrin = Pop3Server(("-loglevel", "1"))
    dove = Dovecot({"joe": "bench-pw"})
    try:
        subprocess.run([os.path.join(BUILD, "bin", "tvruser"), "USER", "ADD", "-a", "joe", "-d", HOST,
                        "-p", "bench-pw"], env=tavrin.env, check=True, stdout=subprocess.DEVNULL)
        box = tavrin.path("mail", HOST, "joe")
        os.makedirs(box, exist_ok=True)
        new = dove.path("mail", "joe", "new")
        os.makedirs(new, exist_ok=True)
        for d in ("cur", "tmp"):
            os.makedirs(dove.path("mail", "joe", d), exist_ok=True)
        now = time.time()
        for i, m in enumerate(messages):
            name = os.path.join(box, "%d.in" % (1000 + i))
            with open(name, "wb") as f:
                f.write(m)
            os.utime(name, (now - COUNT + i, now - COUNT + i))
            with open(os.path.join(new, "%d.M%dP1.bench" % (int(now) - COUNT + i, i)), "wb") as f:
                f.write(m.replace(b"\r\n", b"\n"))
        subprocess.run(["chown", "-R", "dovecot:dovecot", dove.path("mail")], check=True)
        tavrin.start()
        dove.start()
        print("POP3 RETR of %d messages of %d bytes" % (COUNT, SIZE))
        for sessions in (1, 20):
            t = measure(tavrin.port, "joe", "bench-pw", sessions)
            d = measure(dove.pop3_port, "joe", "bench-pw", sessions)
            print("%2d session(s): tvrpop3 %8.0f msg/s   dovecot %8.0f msg/s   ratio %.2f" %
                  (sessions, t, d, t / d))
    finally:
        dove.cleanup()
        tavrin.cleanup()


if __name__ == "__main__":
    main()
