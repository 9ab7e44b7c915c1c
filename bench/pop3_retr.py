#!/usr/bin/python3
"""POP3 RETR benchmark, tvrpop3 side by side with a private Dovecot holding
the same messages, in one run. Each session logs in, reads every message of
its mailbox (1,000 of 5 KB) and quits without deleting.

    /usr/bin/python3 bench/pop3_retr.py [build dir] [rounds]   (default: build, 3)

Modes, each with 1 and 20 sessions:
  single     one RETR at a time: the next is sent when the answer is in
  pipelined  RETRs sent in batches of 20 before the answers are read
  shared     as single, but all sessions read the same mailbox
Apart from shared, each session has a mailbox of its own. POP3_BENCH_MODES
(e.g. "single:20,shared:20") runs only the modes named. BENCH_PIN=0-3/4-7
(or 1: two halves) runs the servers and the clients on processors apart
(bench/bench_env.py): quote figures of a quiet, pinned run first.

The sessions are those of a C client (tvrbench_pop3, bench/pop3_load.cpp),
one thread each, so the client is not the limit. What is counted is what a
client reading its mail sees: every session logs in first, outside the
timed part (the same for both servers), then from the first RETR to the
last answer, messages read divided by elapsed time; the machine's load
average is printed before and after each run beside its figure. Both servers are warmed
before anything is timed (every mailbox read once, so Dovecot has built its
index and moved new mail, and both have the files in the page cache), both
log at their defaults, the runs of the two servers alternate and the
medians of the rounds are printed with their ratio (tvrpop3 / Dovecot;
above 1 means tvrpop3 is faster). Run by hand, never by CTest. Needs root
(Dovecot's mail belongs to its own user): scripts/deps.sh bench.
"""

import os
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

bench_env.own_network()
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
os.environ["TAVRIN_BIN"] = os.path.join(BUILD, "bin")
LOAD = os.path.join(BUILD, "bin", "tvrbench_pop3")

from dovecot import Dovecot  # noqa: E402
from installation import HOST, Pop3Server  # noqa: E402

COUNT = 1000
SIZE = 5 * 1024
BATCH = 20  # RETRs in flight per pipelined session
MANY = 20   # sessions of the concurrent runs
PASSWORD = "bench-pw"


class BenchDovecot(Dovecot):
    """Dovecot allowing the shared mode's sessions on one mailbox (its
    default is 10 per user and address)."""

    def _config(self, *args):
        return super()._config(*args) + "mail_max_userip_connections = 100\n"


def message(i):
    head = ("From: bench@far.test\r\nTo: joe@mail.test\r\nSubject: message %d\r\n"
            "Message-Id: <%d@bench.test>\r\n\r\n" % (i, i)).encode()
    line = b"All work and no play makes a benchmark a dull thing to read.\r\n"
    body = (line * (SIZE // len(line) + 1))[:SIZE - len(head) - 2] + b"\r\n"
    return head + body


def measure(port, users, batch):
    """One run of the C client (tvrbench_pop3): messages per second."""
    out = subprocess.run([LOAD, "--port", str(port), "--users", ",".join(users), "--password", PASSWORD,
                          "--messages", str(COUNT), "--batch", str(batch)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600, check=False)
    text = out.stdout.decode("latin-1")
    if out.returncode != 0:
        raise RuntimeError("tvrbench_pop3 failed: " + text)
    return float(text.rsplit(": ", 1)[1].split()[0])


def user_name(i):
    return "user%02d" % i


def fill(tavrin, dove, messages):
    """Every user's mailbox on both servers, each message a file of its own:
    the services serve no message file that has a second link (another
    name could change it under them), so copies, not hard links."""
    now = time.time()
    for u in range(MANY):
        name = user_name(u)
        subprocess.run([os.path.join(BUILD, "bin", "tvruser"), "USER", "ADD", "-a", name, "-d", HOST,
                        "-p", PASSWORD], env=tavrin.env, check=True, stdout=subprocess.DEVNULL)
        box = tavrin.path("mail", HOST, name)
        os.makedirs(box, exist_ok=True)
        maildir = dove.path("mail", name)
        for d in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(maildir, d), exist_ok=True)
        for i, m in enumerate(messages):
            tname = os.path.join(box, "%d.in" % (1000 + i))
            dname = os.path.join(maildir, "new", "%d.M%dP1.bench" % (int(now) - COUNT + i, i))
            with open(tname, "wb") as f:
                f.write(m)
            os.utime(tname, (now - COUNT + i, now - COUNT + i))
            with open(dname, "wb") as f:
                f.write(m.replace(b"\r\n", b"\n"))
    subprocess.run(["chown", "-R", "dovecot:dovecot", dove.path("mail")], check=True)


def main():
    messages = [message(i) for i in range(COUNT)]
    # The level the service runs at when its settings name none.
    tavrin = Pop3Server(("-loglevel", "4"))
    dove = BenchDovecot({user_name(u): PASSWORD for u in range(MANY)})
    modes = []
    for sessions in (1, MANY):
        own = [user_name(u) for u in range(sessions)]
        modes.append(("single", sessions, own, 1))
        modes.append(("pipelined", sessions, own, BATCH))
    modes.append(("shared", MANY, [user_name(0)] * MANY, 1))
    only = os.environ.get("POP3_BENCH_MODES")  # e.g. "single:20,shared:20"
    if only:
        modes = [m for m in modes if "%s:%d" % (m[0], m[1]) in only.split(",")]
    try:
        fill(tavrin, dove, messages)
        bench_env.on_servers()
        tavrin.start()
        dove.start(imap_port=1143)  # the benchmark's own network: its ports are free
        bench_env.on_clients()
        servers = (("tvrpop3", tavrin.port), ("dovecot", dove.pop3_port))
        rates = {}
        for _, port in servers:  # warm: every mailbox read once
            measure(port, [user_name(u) for u in range(MANY)], BATCH)
        print("POP3 RETR of %d messages of %d bytes per session, %d rounds, %d processors, %s" %
              (COUNT, SIZE, ROUNDS, os.cpu_count(), bench_env.describe()))
        print("load average before: %.1f %.1f %.1f" % os.getloadavg())
        for r in range(ROUNDS):
            for mode, sessions, users, batch in modes:
                order = servers if r % 2 == 0 else servers[::-1]
                for name, port in order:
                    before = bench_env.load()
                    rate = measure(port, users, batch)
                    rates.setdefault((mode, sessions), {}).setdefault(name, []).append(rate)
                    print("  round %d %-9s %2d session(s) %-8s %8.0f msg/s   load %.1f->%.1f" %
                          (r + 1, mode, sessions, name, rate, before, bench_env.load()), flush=True)
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
        print("\nMedians (messages per second as the clients saw them):")
        for mode, sessions, _, _ in modes:
            by = rates[(mode, sessions)]
            t, d = statistics.median(by["tvrpop3"]), statistics.median(by["dovecot"])
            pairs = [a / b for a, b in zip(by["tvrpop3"], by["dovecot"])]
            print("  %-9s %2d session(s): tvrpop3 %8.0f   dovecot %8.0f   ratio %.2f (rounds %.2f-%.2f)" %
                  (mode, sessions, t, d, t / d, min(pairs), max(pairs)))
    finally:
        dove.cleanup()
        tavrin.cleanup()


if __name__ == "__main__":
    main()
