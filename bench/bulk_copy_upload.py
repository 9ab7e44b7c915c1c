#!/usr/bin/python3
"""A folder takes a copy or an upload at once: one imaplib session APPENDs
UPLOAD messages of 5 KB into its INBOX (a user moving his mailbox here, as
mbsync or imapsync do it: one APPEND after the other, each answered before
the next), then COPY 1:COPY of them goes into a new folder as one command
(COPIES times, each into a folder of its own: the median counts), against
tvrimap4 and, side by side on the same machine, a private Dovecot
(Maildir, its default fsyncs). Prints each time with the load average
before and after it, the upload's slowest APPEND, and the ratios
tvrimap4 / Dovecot (below 1: tvrimap4 faster). Rounds alternate which
server goes first; every round uses fresh users. BENCH_PIN=0-3/4-7 (or 1:
two halves) runs the servers and the client on processors apart
(bench/bench_env.py): quote figures of a quiet, pinned run first.
With OTHERS=N (N > 0) it then asks whether a bulk mover slows anybody
else: SMTP mail to N other mailboxes (10 sessions, 2,000 messages) alone,
then while another session uploads into and copies within its own
mailbox, ROUNDS times; the ratio is during / alone (1: not slowed).

    /usr/bin/python3 bench/bulk_copy_upload.py [build dir]   (default: build)
    UPLOAD=N COPY=N COPIES=N ROUNDS=N OTHERS=N              (defaults 10000, 1000, 3, 1, 0)

Run by hand, never by CTest; for figures worth comparing build Release.
"""

import imaplib
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_mailbox import HOST, PASSWORD, Dovecot, Tavrin, bench_env  # noqa: E402

UPLOAD = int(os.environ.get("UPLOAD", "10000"))
COPY = int(os.environ.get("COPY", "1000"))
COPIES = int(os.environ.get("COPIES", "3"))
ROUNDS = int(os.environ.get("ROUNDS", "1"))
OTHERS = int(os.environ.get("OTHERS", "0"))


def message(n):
    body = ("Line of an uploaded mailbox, as a mail client keeps it: %08d.\r\n" % n) * 80
    return ("From: bench@far.test\r\nTo: mover@%s\r\nSubject: upload %d\r\nMessage-Id: <%d@bench.test>\r\n\r\n%s"
            % (HOST, n, n, body)).encode()


def upload(port, user):
    """Seconds for UPLOAD APPENDs on one session, and the slowest one's."""
    c = imaplib.IMAP4("127.0.0.1", port, timeout=600)
    c.login(user, PASSWORD)
    texts = [message(n) for n in range(UPLOAD)]
    dates = [imaplib.Time2Internaldate(1583056800 + 60 * n) for n in range(UPLOAD)]
    slowest = 0.0
    start = time.monotonic()
    for n in range(UPLOAD):
        before = time.monotonic()
        typ, data = c.append("INBOX", r"(\Seen)" if n % 3 else None, dates[n], texts[n])
        slowest = max(slowest, time.monotonic() - before)
        if typ != "OK":
            raise RuntimeError("APPEND %d: %r" % (n, data))
    elapsed = time.monotonic() - start
    c.logout()
    return elapsed, slowest


def copy(port, user, n):
    """Seconds for COPY 1:COPY of the INBOX into the new folder Moved<n>,
    the folder's message count checked."""
    c = imaplib.IMAP4("127.0.0.1", port, timeout=600)
    c.login(user, PASSWORD)
    folder = "Moved%d" % n
    if c.select("INBOX")[0] != "OK" or c.create(folder)[0] != "OK":
        raise RuntimeError("SELECT or CREATE failed")
    start = time.monotonic()
    typ, data = c.copy("1:%d" % COPY, folder)
    elapsed = time.monotonic() - start
    if typ != "OK":
        raise RuntimeError("COPY: %r" % data)
    typ, data = c.select(folder)
    if typ != "OK" or int(data[0]) != COPY:
        raise RuntimeError("%s holds %r messages, not %d" % (folder, data, COPY))
    c.logout()
    return elapsed


def send_to_others(tavrin, first):
    """Messages per second of SMTP mail to OTHERS mailboxes, delivered."""
    out = subprocess.run([os.path.join(os.environ["TAVRIN_BIN"], "tvrbench_smtp"), "send", "--port",
                          str(tavrin.smtp_port), "--store", "tavrin:" + tavrin.home, "--connections", "10",
                          "--messages", "2000", "--mailboxes", str(OTHERS), "--first", str(first)],
                         capture_output=True, text=True, timeout=3600).stdout
    m = re.search(r"([0-9.]+) messages/s", out)
    if not m:
        raise RuntimeError(out)
    return float(m.group(1))


def others(tavrin, movers):
    """Mail to other mailboxes alone and while a mover uploads and copies."""
    print("SMTP to %d other mailboxes (10 sessions, 2,000 messages) alone and while one session uploads and copies"
          % OTHERS)
    alone, during = [], []
    for r in range(ROUNDS):
        before = bench_env.load()
        alone.append(send_to_others(tavrin, r * 4000))
        print("round %d: alone            %6.0f messages/s (load %.1f->%.1f)"
              % (r + 1, alone[-1], before, bench_env.load()), flush=True)
        started, stop = threading.Event(), threading.Event()

        def mover():
            c = imaplib.IMAP4("127.0.0.1", tavrin.imap_port, timeout=600)
            c.login("%s@%s" % (movers[r], HOST), PASSWORD)
            n = 0
            while not stop.is_set():
                c.append("INBOX", None, None, message(n))
                n += 1
                if n == 200:
                    started.set()
                if n % 1000 == 0:
                    c.select("INBOX")
                    c.create("Kept%d" % n)
                    c.copy("1:1000", "Kept%d" % n)
            c.logout()

        thread = threading.Thread(target=mover)
        thread.start()
        started.wait(600)
        before = bench_env.load()
        during.append(send_to_others(tavrin, r * 4000 + 2000))
        print("round %d: beside the mover %6.0f messages/s (load %.1f->%.1f)"
              % (r + 1, during[-1], before, bench_env.load()), flush=True)
        stop.set()
        thread.join()
    a, d = statistics.median(alone), statistics.median(during)
    print("others median alone %.0f/s, beside the mover %.0f/s: ratio %.2f (rounds %s)"
          % (a, d, d / a, " ".join("%.2f" % (y / x) for x, y in zip(alone, during))))


def main():
    if COPY > UPLOAD:
        sys.exit("COPY must not exceed UPLOAD")
    ours = ["mover%d" % r for r in range(ROUNDS)]
    theirs = ["d%d" % r for r in range(ROUNDS)]
    bench_env.on_servers()
    movers = ["busy%d" % r for r in range(ROUNDS)]
    tavrin = Tavrin(ours + movers, pop_users=["user%04d" % i for i in range(1, OTHERS + 1)])
    dovecot = Dovecot({u: PASSWORD for u in theirs})
    times = {k: [] for k in ("upload tavrin", "upload dovecot", "copy tavrin", "copy dovecot")}
    try:
        dovecot.start(imap_port=1143)  # the benchmark's own network: its ports are free
        bench_env.on_clients()
        print("load average %.1f; %s" % (bench_env.load(), bench_env.describe()))
        print("one session APPENDs %d messages of 5 KB, then COPY 1:%d into a new folder (%d times)"
              % (UPLOAD, COPY, COPIES))
        servers = (("tavrin", "tvrimap4", tavrin.imap_port, ours), ("dovecot", "Dovecot", dovecot.imap_port, theirs))
        for r in range(ROUNDS):
            for key, name, port, users in (servers if r % 2 == 0 else servers[::-1]):
                user = "%s@%s" % (users[r], HOST) if key == "tavrin" else users[r]
                before = bench_env.load()
                seconds, slowest = upload(port, user)
                times["upload " + key].append(seconds)
                print("round %d: %-8s upload %6.2f s (%5.0f/s, slowest APPEND %5.1f ms) (load %.1f->%.1f)"
                      % (r + 1, name, seconds, UPLOAD / seconds, slowest * 1000, before, bench_env.load()),
                      flush=True)
                before = bench_env.load()
                each = [copy(port, user, n) for n in range(COPIES)]
                times["copy " + key].append(statistics.median(each))
                print("round %d: %-8s COPY 1:%d %7.3f s, median of %s (load %.1f->%.1f)"
                      % (r + 1, name, COPY, times["copy " + key][-1], " ".join("%.3f" % t for t in each), before,
                         bench_env.load()), flush=True)
        for what in ("upload", "copy"):
            t, d = times[what + " tavrin"], times[what + " dovecot"]
            per = [x / y for x, y in zip(t, d)]
            print("%-6s median tvrimap4 %.3f s, Dovecot %.3f s: ratio %.2f (rounds %.2f-%.2f)"
                  % (what, statistics.median(t), statistics.median(d), statistics.median(t) / statistics.median(d),
                     min(per), max(per)))
        if OTHERS > 0:
            others(tavrin, movers)
        print("load average %.1f" % bench_env.load())
    finally:
        dovecot.cleanup()
        tavrin.stop()


if __name__ == "__main__":
    main()
