#!/usr/bin/python3
"""Mail into a mailbox that keeps much mail, and what it does to the others,
against tvrsmtp and tvrimap4 (and, for APPEND, a private Dovecot beside).

    /usr/bin/python3 bench/big_mailbox.py [build dir]          (default: build)
    SECTIONS=burst,others,calls,switch,append                   (default: all)
    BIG=100000 SMALL=1000 BURST=200 ROUNDS=3 SWITCH=10000

burst   BURST messages (5 KB, 20 SMTP sessions) into a mailbox already
        holding BIG messages against the same into one holding SMALL, the
        clock stopped when the last message file is in the inbox; ROUNDS
        rounds, in turn. The ratio big / small is the figure.
others  mail to 900 other mailboxes (20 sessions, reused connections) alone,
        then while 20 more sessions flood the big mailbox (its senders told
        to try again reset and send again a quarter second later, as a
        queueing sender would); the ratio during / alone.
calls   tvrsmtp's system calls per message for a burst into the big mailbox
        (strace -f -c, one session): opens, file looks, directory reads.
switch  a POP3 user with SWITCH messages made an IMAP4 user: the seconds
        from the change until an IMAP4 login's SELECT lists all of them.
append  one imaplib session APPENDs BURST messages (imaplib sends a literal
        and its CRLF in two writes): messages a second and milliseconds per
        APPEND, tvrimap4 beside Dovecot.

The machine's load average is printed beside every figure. Run by hand,
never by CTest; for figures worth comparing build Release and run on a
quiet machine, pinned (taskset) if others share it.
"""

import imaplib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_mailbox import BIN, HOST, PASSWORD, Dovecot, Tavrin  # noqa: E402

BIG = int(os.environ.get("BIG", "100000"))
SMALL = int(os.environ.get("SMALL", "1000"))
BURST = int(os.environ.get("BURST", "200"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SWITCH = int(os.environ.get("SWITCH", "10000"))
SECTIONS = os.environ.get("SECTIONS", "burst,others,calls,switch,append").split(",")
OTHERS = 900
SESSIONS = 20
LOAD = os.path.join(BIN, "tvrbench_smtp")


def load():
    return "load %.1f" % os.getloadavg()[0]


def packed_word(t, u):
    """The name a mailbox message stored at time `t` gets (uniquifier `u`)."""
    lt = time.localtime(t)
    w = ((lt.tm_year - 1997) & 15) << 28 | lt.tm_mon << 24 | lt.tm_mday << 19 | lt.tm_hour << 14 | \
        lt.tm_min << 8 | lt.tm_sec << 2 | u
    return w - (1 << 32) if w >= 1 << 31 else w


def fill(folder, count, ext="in"):
    """`count` messages of 2 KB in `folder`, named as the store names them,
    four a second, ending two minutes ago."""
    os.makedirs(folder, exist_ok=True)
    text = ("From: old@far.test\r\nSubject: kept\r\n\r\n" + "x" * 76 + "\r\n") * 24
    data = text.encode()
    start = int(time.time()) - 120 - count // 4
    for i in range(count):
        t = start + i // 4
        path = os.path.join(folder, "%d.%s" % (packed_word(t, i % 4), ext))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, data)
        os.close(fd)
        os.utime(path, (t, t))


def send(tavrin, *args):
    out = subprocess.run([LOAD, "send", "--port", str(tavrin.smtp_port), "--store", "tavrin:" + tavrin.home,
                          *map(str, args)], capture_output=True, text=True, timeout=3600).stdout
    m = re.search(r"([0-9.]+) messages/s", out)
    if not m:
        raise RuntimeError(out)
    return float(m.group(1)), out


def inbox(tavrin, user):
    return os.path.join(tavrin.home, "mail", HOST, user, "inbox")


def burst(tavrin):
    print("== %d messages into a mailbox holding %d against one holding %d (%d SMTP sessions)"
          % (BURST, BIG, SMALL, SESSIONS))
    rates = {BIG: [], SMALL: []}
    for r in range(ROUNDS):
        for size in ((BIG, SMALL) if r % 2 == 0 else (SMALL, BIG)):
            rate, _ = send(tavrin, "--user", "big%d/inbox" % size, "--connections", SESSIONS, "--messages", BURST)
            rates[size].append(rate)
            print("round %d: into %6d: %7.0f messages/s (%s)" % (r + 1, size, rate, load()))
    big, small = statistics.median(rates[BIG]), statistics.median(rates[SMALL])
    print("median: into %d %.0f/s, into %d %.0f/s: ratio %.2f (%s)" % (BIG, big, SMALL, small, big / small, load()))


def others(tavrin):
    print("== mail to %d other mailboxes (%d sessions) alone and while %d sessions flood big%d"
          % (OTHERS, SESSIONS, SESSIONS, BIG))
    alone, during = [], []
    for r in range(ROUNDS):
        rate, _ = send(tavrin, "--connections", SESSIONS, "--messages", 4000, "--mailboxes", OTHERS,
                       "--first", r * 8000)
        alone.append(rate)
        print("round %d: alone          %7.0f messages/s (%s)" % (r + 1, rate, load()))
        flood = subprocess.Popen([LOAD, "send", "--port", str(tavrin.smtp_port), "--store", "tavrin:" + tavrin.home,
                                  "--user", "big%d" % BIG, "--connections", str(SESSIONS), "--messages", "100000000",
                                  "--keep-going", "1", "--seconds", "600"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(3)
        rate, _ = send(tavrin, "--connections", SESSIONS, "--messages", 4000, "--mailboxes", OTHERS,
                       "--first", r * 8000 + 4000)
        during.append(rate)
        flood.terminate()
        flood.wait(60)
        print("round %d: during a flood %7.0f messages/s (%s)" % (r + 1, rate, load()))
    a, d = statistics.median(alone), statistics.median(during)
    print("median: alone %.0f/s, during the flood %.0f/s: ratio %.2f (%s)" % (a, d, d / a, load()))


def calls(tavrin):
    if shutil.which("strace") is None:
        print("== calls: strace is not installed")
        return
    print("== tvrsmtp system calls per message, %d messages into big%d (1 session)" % (BURST, BIG))
    trace = os.path.join(tavrin.home, "strace.txt")
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", trace, "-p", str(tavrin.procs[0].pid)],
                              stderr=subprocess.DEVNULL)
    time.sleep(1)
    send(tavrin, "--user", "big%d/inbox" % BIG, "--connections", 1, "--messages", BURST)
    tracer.send_signal(2)
    tracer.wait(60)
    for line in open(trace):
        f = line.split()
        if f and f[-1] in ("openat", "newfstatat", "statx", "getdents64", "flock", "fsync", "rename", "renameat2"):
            print("  %-11s %6.1f" % (f[-1], int(f[3]) / BURST))
    print("  (%s)" % load())


def switch(tavrin):
    print("== a POP3 user with %d messages made an IMAP4 user" % SWITCH)
    fill(os.path.join(tavrin.home, "mail", HOST, "switch"), SWITCH)
    start = time.monotonic()
    subprocess.run([os.path.join(BIN, "tvruser"), "USER", "EDIT", "-a", "switch", "-d", HOST, "-f", "I"],
                   env=tavrin.env, check=True, stdout=subprocess.DEVNULL)
    c = imaplib.IMAP4("127.0.0.1", tavrin.imap_port, timeout=600)
    c.login("switch@%s" % HOST, PASSWORD)
    typ, data = c.select("INBOX")
    listed = time.monotonic() - start
    c.logout()
    print("first login lists %s of %d messages %.2f s after the change (%s)" % (data[0].decode(), SWITCH, listed,
                                                                                load()))


def append_one_session(port, user):
    c = imaplib.IMAP4("127.0.0.1", port, timeout=300)
    c.login(user, PASSWORD)
    text = ("From: bench@far.test\r\nSubject: append\r\n\r\n" + "y" * 76 + "\r\n") * 64
    start = time.monotonic()
    for _ in range(BURST):
        typ, data = c.append("INBOX", None, None, text.encode())
        if typ != "OK":
            raise RuntimeError(data)
    elapsed = time.monotonic() - start
    c.logout()
    return BURST / elapsed


def append(tavrin):
    print("== one imaplib session APPENDs %d messages of 5 KB" % BURST)
    dovecot = Dovecot({"d%d" % r: PASSWORD for r in range(ROUNDS)}).start()
    try:
        ours, theirs = [], []
        for r in range(ROUNDS):
            ours.append(append_one_session(tavrin.imap_port, "app%d@%s" % (r, HOST)))
            theirs.append(append_one_session(dovecot.imap_port, "d%d" % r))
            print("round %d: tvrimap4 %6.0f/s (%.1f ms each)  Dovecot %6.0f/s (%.1f ms each) (%s)"
                  % (r + 1, ours[-1], 1000 / ours[-1], theirs[-1], 1000 / theirs[-1], load()))
        o, t = statistics.median(ours), statistics.median(theirs)
        print("median: tvrimap4 %.0f/s, Dovecot %.0f/s: ratio %.2f (%s)" % (o, t, o / t, load()))
    finally:
        dovecot.cleanup()


def main():
    users = ["big%d" % BIG, "big%d" % SMALL] + ["app%d" % r for r in range(ROUNDS)]
    tavrin = Tavrin(users, pop_users=["switch"] + ["user%04d" % i for i in range(1, OTHERS + 1)])
    try:
        print("%s; tvrsmtp pid %d" % (load(), tavrin.procs[0].pid))
        if {"burst", "others", "calls"} & set(SECTIONS):
            fill(inbox(tavrin, "big%d" % BIG), BIG)
            fill(inbox(tavrin, "big%d" % SMALL), SMALL)
            # The first delivery reads each folder once (its record is new).
            for size in (BIG, SMALL):
                send(tavrin, "--user", "big%d/inbox" % size, "--connections", 1, "--messages", 1)
            print("mailboxes filled (%s)" % load())
        for name, run in (("burst", burst), ("others", others), ("calls", calls), ("switch", switch),
                          ("append", append)):
            if name in SECTIONS:
                run(tavrin)
    finally:
        tavrin.stop()


if __name__ == "__main__":
    main()
