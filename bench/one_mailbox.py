#!/usr/bin/python3
"""A burst into ONE mailbox: messages per second by SMTP (20 sessions, the
clock stopped when the last message file is in the inbox) and by IMAP4
APPEND (10 sessions, stopped at the last tagged OK), against tvrsmtp and
tvrimap4 and, side by side, SMTP against a private Postfix delivering to
one Maildir (bench/postfix_peer.sh) and APPEND against a private Dovecot
(Maildir, both with their default fsyncs). Every round uses fresh
mailboxes and alternates which server of a pair goes first; each result is
checked for unique UIDs (Postfix's: one file per message). Prints the rates
per round with the load before and after each, their medians and the
ratios with the spread of the rounds. BENCH_PIN=0-3/4-7 (or 1: two halves)
runs the servers and the client sessions on processors apart
(bench/bench_env.py): quote figures of a quiet, pinned run first.

    /usr/bin/python3 bench/one_mailbox.py [build dir]     (default: build)
    MESSAGES=N ROUNDS=N                                   (defaults 200, 3)
    PROBE_SECONDS=N                                       (default 0: no probe)

A mailbox folder gives four names a second and runs at most a day ahead of
the clock, so a burst is taken at once however large; only a folder that
a flood kept ahead of the clock for a day takes four a second: SMTP
senders are then told to try again (450) and send again a moment later,
as a queueing sender would; APPEND waits its turn. One process per client
session, so the client is not what is timed.

With PROBE_SECONDS, first 16 SMTP senders flood one mailbox for that long
while a probe message goes to another mailbox every 3 s, then the same
senders spread over 16 mailboxes: the probe's worst arrival time in the
flood against in the spread load says whether one busy mailbox holds up
the others' mail.
Run by hand, never by CTest.
"""

import imaplib
import multiprocessing
import os
import shutil
import signal
import smtplib
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

bench_env.own_network()
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
BIN = os.path.join(BUILD, "bin")
os.environ["TAVRIN_BIN"] = BIN

from dovecot import Dovecot  # noqa: E402

HOST = "mail.test"
PASSWORD = "bench-pw"
MESSAGES = int(os.environ.get("MESSAGES", "200"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
PROBE_SECONDS = int(os.environ.get("PROBE_SECONDS", "0"))
RETRY_PAUSE = 0.25
FLOOD_SENDERS = 16
PROBE_EVERY = 3.0
SMTP_SESSIONS = 20
APPEND_SESSIONS = 10
FLAGS = (None, r"(\Seen)", r"(\Flagged)", r"(\Answered \Seen)")


def message(kind, n, i):
    body = "All work and no play makes a benchmark a dull thing to read.\r\n" * 16
    return ("From: bench@far.test\r\nTo: box@%s\r\nSubject: %s %d/%d\r\n"
            "Message-Id: <%s.%d.%d@bench.test>\r\n\r\n%s" % (HOST, kind, n, i, kind, n, i, body))


def shares(total, parts):
    return [total // parts + (1 if p < total % parts else 0) for p in range(parts)]


def send_until_taken(s, rcpt, text):
    """Sends as a queueing sender would: a recipient told to try again (a
    mailbox out of names) is sent again a moment later. Returns the tries
    that were refused."""
    refused = 0
    while True:
        try:
            s.sendmail("bench@far.test", [rcpt], text)
            return refused
        except smtplib.SMTPRecipientsRefused as e:
            if any(code // 100 != 4 for code, _ in e.recipients.values()):
                raise
            refused += 1
            time.sleep(RETRY_PAUSE)


def smtp_session(port, rcpt, count, n, barrier, errors):
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=300) as s:
            barrier.wait()
            for i in range(count):
                send_until_taken(s, rcpt, message("smtp", n, i))
    except Exception as e:  # noqa: BLE001 - counted by the parent
        errors.put("smtp %d: %r" % (n, e))


def append_session(port, user, count, n, barrier, errors):
    try:
        c = imaplib.IMAP4("127.0.0.1", port, timeout=300)
        c.login(user, PASSWORD)
        barrier.wait()
        for i in range(count):
            while True:
                typ, data = c.append("INBOX", FLAGS[(n + i) % len(FLAGS)], None,
                                     message("append", n, i).encode())
                # A folder out of names with many sessions waiting already.
                if typ == "NO" and b"[UNAVAILABLE]" in data[0]:
                    time.sleep(RETRY_PAUSE)
                    continue
                break
            if typ != "OK":
                errors.put("APPEND %d/%d: %r" % (n, i, data))
        c.logout()
    except Exception as e:  # noqa: BLE001 - counted by the parent
        errors.put("append %d: %r" % (n, e))


def run_sessions(target, args_of, sessions, done=None):
    """Starts the sessions, releases them at once; returns the seconds until
    they ended (or until done() holds, when given)."""
    barrier = multiprocessing.Barrier(sessions + 1)
    errors = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=target, args=(*args_of(n), n, barrier, errors))
             for n in range(sessions)]
    for p in procs:
        p.start()
    barrier.wait()
    start = time.monotonic()
    for p in procs:
        p.join()
    while done is not None and not done():
        time.sleep(0.005)
    elapsed = time.monotonic() - start
    failures = []
    while not errors.empty():
        failures.append(errors.get())
    if failures:
        raise RuntimeError("; ".join(failures[:5]))
    return elapsed


def check_uids(port, user):
    c = imaplib.IMAP4("127.0.0.1", port, timeout=300)
    c.login(user, PASSWORD)
    typ, data = c.select("INBOX")
    exists = int(data[0])
    typ, data = c.uid("SEARCH", "ALL")
    uids = data[0].split()
    c.logout()
    if exists != MESSAGES or len(uids) != MESSAGES or len(set(uids)) != MESSAGES:
        raise RuntimeError("%s: %d messages, %d UIDs, %d distinct (want %d)"
                           % (user, exists, len(uids), len(set(uids)), MESSAGES))


def flood_sender(port, targets, n, stop, counts):
    """Sends to its target mailbox until told to stop, again after a pause
    when told to try again; reports (taken, refused)."""
    taken = refused = 0
    rcpt = targets[n % len(targets)]
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=300) as s:
            i = 0
            while not stop.is_set():
                try:
                    s.sendmail("bench@far.test", [rcpt], message("flood", n, i))
                    taken += 1
                    i += 1
                except smtplib.SMTPRecipientsRefused:
                    refused += 1
                    time.sleep(RETRY_PAUSE)
    finally:
        counts.put((taken, refused))


def probe_run(tavrin, targets, seconds):
    """FLOOD_SENDERS senders load `targets` while a probe message goes to
    another mailbox every PROBE_EVERY seconds; returns the probes' arrival
    times (seconds from their 250 to their file in the inbox), the messages
    the load got in per second and its refusals."""
    stop = multiprocessing.Event()
    counts = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=flood_sender, args=(tavrin.smtp_port, targets, n, stop, counts))
             for n in range(FLOOD_SENDERS)]
    for p in procs:
        p.start()
    time.sleep(PROBE_EVERY)
    delays = []
    start = time.monotonic()
    before = tavrin.inbox_count("probe")
    with smtplib.SMTP("127.0.0.1", tavrin.smtp_port, timeout=300) as s:
        k = 0
        while time.monotonic() - start < seconds:
            due = start + k * PROBE_EVERY
            if time.monotonic() < due:
                time.sleep(due - time.monotonic())
            s.sendmail("bench@far.test", ["probe@%s" % HOST], message("probe", 0, k))
            sent = time.monotonic()
            while tavrin.inbox_count("probe") <= before + k:
                time.sleep(0.005)
            delays.append(time.monotonic() - sent)
            k += 1
    elapsed = time.monotonic() - start
    stop.set()
    for p in procs:
        p.join()
    taken = refused = 0
    while not counts.empty():
        t, r = counts.get()
        taken += t
        refused += r
    return delays, taken / (elapsed + PROBE_EVERY), refused


def probe_report(tavrin):
    """The probe during a flood of one mailbox against during the same load
    spread over FLOOD_SENDERS mailboxes."""
    load = os.getloadavg()[0]
    flood, flood_rate, flood_refused = probe_run(tavrin, ["flood@%s" % HOST], PROBE_SECONDS)
    spread, spread_rate, spread_refused = probe_run(
        tavrin, ["spread%d@%s" % (n, HOST) for n in range(FLOOD_SENDERS)], PROBE_SECONDS)
    for name, delays, rate, refused in (("one mailbox flooded", flood, flood_rate, flood_refused),
                                        ("load spread over %d" % FLOOD_SENDERS, spread, spread_rate,
                                         spread_refused)):
        print("%-24s probe worst %6.3f s  median %6.3f s  (%d probes); load took %6.1f msg/s, %d refused"
              % (name, max(delays), statistics.median(delays), len(delays), rate, refused))
    print("probe worst, flood / spread: %.2f   (load average %.1f before, %.1f after)"
          % (max(flood) / max(spread), load, os.getloadavg()[0]))


class Tavrin:
    """tvrsmtp and tvrimap4 on a home of their own, with IMAP4 `users` and
    POP3 `pop_users` (all with PASSWORD)."""

    def __init__(self, users, pop_users=()):
        self.home = tempfile.mkdtemp(prefix="tavrin-onebox-")
        self.env = dict(os.environ, TAVRIN_HOME=self.home, TAVRIN_BIN=BIN)
        args = [os.path.join(BIN, "tvrinit"), "-port", "0", "-imapport", "0", "-hostname", HOST,
                "-loglevel", "1", "-password", "bench-only", "-nameserver", "none"]
        for u in users:
            args += ["-imapuser", "%s=%s" % (u, PASSWORD)]
        for u in pop_users:
            args += ["-user", "%s=%s" % (u, PASSWORD)]
        subprocess.run(args, env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.procs = []
        self.smtp_port = self._start("tvrsmtp", "TavrinSmtp.port")
        self.imap_port = self._start("tvrimap4", "TavrinImap4.port")

    def _start(self, program, port_file):
        proc, port = bench_env.start_service([os.path.join(BIN, program), "-noservice"], self.env, self.home,
                                             port_file, os.path.join(self.home, "console-%s.txt" % program))
        self.procs.append(proc)
        return port

    def inbox_count(self, user):
        folder = os.path.join(self.home, "mail", HOST, user, "inbox")
        try:
            return sum(1 for n in os.listdir(folder) if not n.startswith(".") and ".i" in n)
        except FileNotFoundError:
            return 0

    def stop(self):
        for proc in self.procs:
            proc.send_signal(signal.SIGTERM)
            proc.wait(60)
        shutil.rmtree(self.home, ignore_errors=True)


class Postfix:
    """The SMTP peer: a private Postfix taking mail for mail.test on a port
    of the benchmark's own network, each user a Maildir."""

    PORT = 2525

    def __init__(self, users):
        self.dir = tempfile.mkdtemp(prefix="tavrin-onebox-postfix-")
        os.chmod(self.dir, 0o755)
        self.script = os.path.join(TOP, "bench", "postfix_peer.sh")
        subprocess.run([self.script, "start", self.dir, str(self.PORT), *users], check=True)
        self.smtp_port = self.PORT

    def inbox_count(self, user):
        box = os.path.join(self.dir, "maildirs", HOST, user)
        return sum(len(os.listdir(os.path.join(box, d))) for d in ("new", "cur") if os.path.isdir(os.path.join(box, d)))

    def stop(self):
        subprocess.run([self.script, "stop", self.dir], check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def smtp_burst(server, user):
    """SMTP_SESSIONS senders deliver MESSAGES to user@HOST of server;
    messages per second until the last is in the mailbox."""
    counts = shares(MESSAGES, SMTP_SESSIONS)
    t = run_sessions(smtp_session, lambda n: (server.smtp_port, "%s@%s" % (user, HOST), counts[n]),
                     SMTP_SESSIONS, done=lambda: server.inbox_count(user) >= MESSAGES)
    return MESSAGES / t


def append_burst(port, user):
    counts = shares(MESSAGES, APPEND_SESSIONS)
    return MESSAGES / run_sessions(append_session, lambda n: (port, user, counts[n]), APPEND_SESSIONS)


def main():
    smtp_users = ["s%d" % r for r in range(ROUNDS)]
    append_users = ["a%d" % r for r in range(ROUNDS)]
    dove_users = ["d%d" % r for r in range(ROUNDS)]
    postfix_users = ["p%d" % r for r in range(ROUNDS)]
    probe_users = ["flood", "probe"] + ["spread%d" % n for n in range(FLOOD_SENDERS)] if PROBE_SECONDS else []
    bench_env.on_servers()
    tavrin = Tavrin(smtp_users + append_users + probe_users)
    dovecot = Dovecot({u: PASSWORD for u in dove_users})
    postfix = None
    names = {"smtp": "TAVRIN SMTP", "postfix": "Postfix SMTP", "append": "TAVRIN APPEND",
             "dovecot": "Dovecot APPEND"}
    rates = {k: [] for k in names}
    try:
        dovecot.start(imap_port=1143)  # the benchmark's own network: its ports are free
        postfix = Postfix(postfix_users)
        bench_env.on_clients()
        if PROBE_SECONDS:
            probe_report(tavrin)
        print("load average %.1f; %s" % (bench_env.load(), bench_env.describe()))
        print("%d messages into one mailbox per run; %d SMTP sessions, %d APPEND sessions"
              % (MESSAGES, SMTP_SESSIONS, APPEND_SESSIONS))

        def smtp_tavrin(r):
            rate = smtp_burst(tavrin, smtp_users[r])
            check_uids(tavrin.imap_port, "%s@%s" % (smtp_users[r], HOST))
            return rate

        def smtp_postfix(r):
            rate = smtp_burst(postfix, postfix_users[r])
            if postfix.inbox_count(postfix_users[r]) != MESSAGES:
                raise RuntimeError("Postfix: %d files for %d messages"
                                   % (postfix.inbox_count(postfix_users[r]), MESSAGES))
            return rate

        def append_tavrin(r):
            user = "%s@%s" % (append_users[r], HOST)
            rate = append_burst(tavrin.imap_port, user)
            check_uids(tavrin.imap_port, user)
            return rate

        def append_dovecot(r):
            rate = append_burst(dovecot.imap_port, dove_users[r])
            check_uids(dovecot.imap_port, dove_users[r])
            return rate

        pairs = ((("smtp", smtp_tavrin), ("postfix", smtp_postfix)),
                 (("append", append_tavrin), ("dovecot", append_dovecot)))
        for r in range(ROUNDS):
            line = []
            for pair in pairs:
                for key, run in (pair if r % 2 == 0 else pair[::-1]):
                    before = bench_env.load()
                    rates[key].append(run(r))
                    line.append("%s %6.0f/s (load %.1f->%.1f)" % (names[key], rates[key][-1], before,
                                                                 bench_env.load()))
            print("round %d: %s" % (r + 1, "  ".join(line)), flush=True)
        med = {k: statistics.median(v) for k, v in rates.items()}
        print("median:  " + "  ".join("%s %6.0f/s" % (names[k], med[k]) for k in names))
        for a, b in (("smtp", "postfix"), ("append", "dovecot")):
            per = [x / y for x, y in zip(rates[a], rates[b])]
            print("ratio:   %s / %s %.2f (rounds %.2f-%.2f)"
                  % (names[a], names[b], med[a] / med[b], min(per), max(per)))
        print("UIDs unique in every run")
    finally:
        if postfix:
            postfix.stop()
        dovecot.cleanup()
        tavrin.stop()


if __name__ == "__main__":
    main()
