#!/usr/bin/python3
"""What a limited mailbox costs, this build against an older one, side by
side (each in a home of its own, with the same messages):

delivery  DELIVERIES SMTP deliveries one after the other (one session,
          tvrbench_smtp) into an IMAP4 inbox holding SIZES messages under a
          limit it never reaches: milliseconds and tvrsmtp's processor
          milliseconds per delivered message (the process's own processor
          clock, before and after). The first delivery into each inbox,
          which reads it, is made before anything is timed.
imap      warm FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE) and SEARCH FROM over a
          folder of the largest size (the messages of bench/imap_load.cpp):
          tvrimap4's processor milliseconds (median and least) and the
          milliseconds per command, RUNS of each per round after one warm-up.

Rounds alternate which build goes first; the machine's load average is
printed beside every figure, then the medians and the ratios this / older.
BENCH_PIN=0-3/4-7 (or 1: two halves) runs the servers and the clients on
processors apart (bench/bench_env.py): quote figures of a quiet, pinned
run first.

    OLD_BIN=<older build>/bin /usr/bin/python3 bench/limited_mailbox.py [build dir]
    SIZES="1000 100000" DELIVERIES=100 ROUNDS=4 RUNS=5 SECTIONS=delivery,imap

OLD_BIN holds the older build's tvrinit, tvruser, tvrsmtp and tvrimap4
(THIS_BIN, when given, another build's in place of this one's); the clients
are this build's. Run by hand, never by CTest.
"""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_mailbox import fill  # noqa: E402  (also takes the benchmark into a network of its own)
import bench_env  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
NEW_BIN = os.path.join(BUILD, "bin")
OLD_BIN = os.environ.get("OLD_BIN", "")
THIS_BIN = os.environ.get("THIS_BIN", NEW_BIN)
SIZES = [int(n) for n in os.environ.get("SIZES", "1000 100000").split()]
DELIVERIES = int(os.environ.get("DELIVERIES", "100"))
ROUNDS = int(os.environ.get("ROUNDS", "4"))
RUNS = int(os.environ.get("RUNS", "5"))
SECTIONS = os.environ.get("SECTIONS", "delivery,imap").split(",")
HOST = "mail.test"
PASSWORD = "bench-pw"
LIMIT_KB = 4000000  # never reached


def load():
    return "load %.1f" % bench_env.load()


def cpu_seconds(pid):
    """A process's processor time so far, all its threads' (those ended
    too), to the nanosecond: the clock of the process, as
    clock_getcpuclockid() names it."""
    return time.clock_gettime_ns(((~pid) << 3) | 2) / 1e9


class Home:
    """One build's services in a home of their own: IMAP4 users big<N> (a
    limited inbox of N messages each) and bench (folder m<largest>)."""

    def __init__(self, label, bin_dir, work):
        self.label, self.bin = label, bin_dir
        self.home = os.path.join(work, label)
        os.makedirs(self.home)
        self.env = dict(os.environ, TAVRIN_HOME=self.home, TAVRIN_BIN=bin_dir)
        users = ["big%d" % n for n in SIZES] + ["bench"]
        args = [os.path.join(bin_dir, "tvrinit"), "-port", "0", "-imapport", "0", "-hostname", HOST, "-loglevel",
                "1", "-password", "bench-only", "-nameserver", "none"]
        for u in users:
            args += ["-imapuser", "%s=%s" % (u, PASSWORD)]
        subprocess.run(args, env=self.env, check=True, stdout=subprocess.DEVNULL)
        for n in SIZES:
            subprocess.run([os.path.join(bin_dir, "tvruser"), "USER", "EDIT", "-a", "big%d" % n, "-d", HOST, "-f",
                            "I S", "-s", str(LIMIT_KB)], env=self.env, check=True, stdout=subprocess.DEVNULL)
            fill(self.inbox("big%d" % n), n)
        if "imap" in SECTIONS:
            scratch = os.path.join(work, label + "-maildir")
            subprocess.run([os.path.join(NEW_BIN, "tvrbench_imap"), "generate", "--tavrin",
                            os.path.join(self.home, "mail", HOST, "bench", "m%d" % max(SIZES)), "--maildir", scratch,
                            "--messages", str(max(SIZES))], check=True, stdout=subprocess.DEVNULL)
            shutil.rmtree(scratch)
        self.procs = {}
        self.ports = {}
        for program, port_file in (("tvrsmtp", "TavrinSmtp.port"), ("tvrimap4", "TavrinImap4.port")):
            proc, port = bench_env.start_service([os.path.join(bin_dir, program), "-noservice"], self.env, self.home,
                                                 port_file, os.path.join(self.home, "console-%s.txt" % program),
                                                 pin=True)
            self.procs[program], self.ports[program] = proc, port

    def inbox(self, user):
        return os.path.join(self.home, "mail", HOST, user, "inbox")

    def send(self, user, messages):
        """`messages` deliveries into `user`'s inbox, one after the other:
        (milliseconds, tvrsmtp processor milliseconds) per message."""
        pid = self.procs["tvrsmtp"].pid
        before = cpu_seconds(pid)
        out = subprocess.run([os.path.join(NEW_BIN, "tvrbench_smtp"), "send", "--port", str(self.ports["tvrsmtp"]),
                              "--store", "tavrin:" + self.home, "--user", user + "/inbox", "--connections", "1",
                              "--messages", str(messages)], capture_output=True, text=True, timeout=3600,
                             preexec_fn=bench_env.on_clients).stdout
        used = cpu_seconds(pid) - before
        m = re.search(r"([0-9]+) copies delivered in ([0-9.]+) s", out)
        if not m or int(m.group(1)) != messages:
            raise RuntimeError(out)
        return 1000 * float(m.group(2)) / messages, 1000 * used / messages

    def stop(self):
        for proc in self.procs.values():
            proc.terminate()
            proc.wait(60)


class Imap:
    """A logged-in IMAP4 connection that reads each reply through without
    parsing or keeping it, so the client costs little beside the server."""

    def __init__(self, port, user):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.n = 0
        greeting = b""
        while b"\r\n" not in greeting:
            greeting += self.sock.recv(4096)
        self.command("LOGIN %s@%s %s" % (user, HOST, PASSWORD))

    def command(self, text):
        self.n += 1
        tag = b"\r\nb%d " % self.n
        self.sock.sendall(tag[2:] + text.encode() + b"\r\n")
        window = b"\r\n"  # the tagged line starts a line
        while True:
            at = window.find(tag)
            end = window.find(b"\r\n", at + 2) if at >= 0 else -1
            if end >= 0:
                line = window[at + 2:end]
                if not line.startswith(tag[2:] + b"OK"):
                    raise RuntimeError(line)
                return
            data = self.sock.recv(1 << 20)
            if not data:
                raise EOFError(window[-200:])
            window = (window if at >= 0 else window[-len(tag):]) + data


def delivery(homes, rounds, figures):
    for n in SIZES:
        for h in homes:
            h.send("big%d" % n, 1)  # the first reads the inbox
    for r in range(rounds):
        for n in SIZES:
            for h in (homes if r % 2 == 0 else homes[::-1]):
                ms, cpu = h.send("big%d" % n, DELIVERIES)
                figures.setdefault(("delivery into %d: ms" % n, h.label), []).append(ms)
                figures.setdefault(("delivery into %d: cpu ms" % n, h.label), []).append(cpu)
                print("round %d: %-5s into %6d: %8.2f ms, %8.2f processor ms per delivery (%s)"
                      % (r + 1, h.label, n, ms, cpu, load()), flush=True)


def imap(homes, rounds, figures):
    folder = "m%d" % max(SIZES)
    commands = (("FETCH ENVELOPE", "FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)"), ("SEARCH FROM", "SEARCH FROM user42@"))
    clients = {}
    for h in homes:
        c = Imap(h.ports["tvrimap4"], "bench")
        c.command("SELECT %s" % folder)
        for _, text in commands:
            c.command(text)  # warm-up
        clients[h.label] = c
    for r in range(rounds):
        for h in (homes if r % 2 == 0 else homes[::-1]):
            c, pid = clients[h.label], h.procs["tvrimap4"].pid
            for name, text in commands:
                wall, cpu = [], []
                for _ in range(RUNS):
                    before, started = cpu_seconds(pid), time.monotonic()
                    c.command(text)
                    wall.append(1000 * (time.monotonic() - started))
                    cpu.append(1000 * (cpu_seconds(pid) - before))
                ms, used, least = statistics.median(wall), statistics.median(cpu), min(cpu)
                figures.setdefault(("%s over %d: ms" % (name, max(SIZES)), h.label), []).append(ms)
                figures.setdefault(("%s over %d: cpu ms" % (name, max(SIZES)), h.label), []).append(used)
                figures.setdefault(("%s over %d: least cpu ms" % (name, max(SIZES)), h.label), []).append(least)
                print("round %d: %-5s %-15s %8.1f ms, %8.1f processor ms (median of %d; least %.1f) (%s)"
                      % (r + 1, h.label, name, ms, used, RUNS, least, load()), flush=True)


def main():
    if not OLD_BIN:
        sys.exit("OLD_BIN: the older build's bin folder (tvrinit, tvruser, tvrsmtp, tvrimap4)")
    print("this build %s against %s; %s; %s" % (THIS_BIN, OLD_BIN, bench_env.describe(), load()), flush=True)
    work = tempfile.mkdtemp(prefix="tavrin-limited-")
    homes = []
    try:
        homes = [Home("this", THIS_BIN, work), Home("older", OLD_BIN, work)]
        os.sync()  # the messages just made are not written out under the figures
        print("homes ready (%s)" % load(), flush=True)
        figures = {}
        if "delivery" in SECTIONS:
            delivery(homes, ROUNDS, figures)
        if "imap" in SECTIONS:
            imap(homes, ROUNDS, figures)
        print("== medians of %d rounds; ratio this / older (%s)" % (ROUNDS, load()))
        for what in dict.fromkeys(k for k, _ in figures):
            this = statistics.median(figures[(what, "this")])
            older = statistics.median(figures[(what, "older")])
            print("%-34s this %9.2f  older %9.2f  ratio %.2f" % (what, this, older, this / older if older else 0))
    finally:
        for h in homes:
            h.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
