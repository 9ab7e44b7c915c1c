#!/usr/bin/python3
"""The first SELECT and the first SEARCH of a large folder after tvrimap4
starts ("cold"), for several builds side by side on the same folder: a
build against the ones before it.

    /usr/bin/python3 bench/cold_select.py BUILD OTHER_BUILD [...]
    MESSAGES=N ROUNDS=N DROP=1 CALLS=0          (defaults 100000, 5, 0, 1)

Each round starts each build's tvrimap4 in turn (the order turns from round
to round) on one home whose folder holds MESSAGES messages, logs in, and
times SELECT of the folder, then SEARCH FROM user42@ (which reads every
message's header). With DROP=1 the system's caches are dropped as well
before each command (root; it slows everything else on the machine for a
while): then "cold" also means the disk's. With CALLS=1 (the default, when
strace is there) one more cold SELECT per build runs under strace, which
counts the calls that look at a file's status (newfstatat, statx, fstat,
lstat, stat) and the directory readings (getdents64).

Every figure is printed with the load average before and after it; the
medians close with the ratios of each build's to the first's (above 1: the
first is faster). BENCH_PIN=0-3/4-7 (or 1: two halves) runs the servers
and this client on processors apart (bench/bench_env.py): quote figures of
a quiet, pinned run. Run by hand, never by CTest.
"""

import imaplib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

MESSAGES = int(os.environ.get("MESSAGES", "100000"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))
DROP = os.environ.get("DROP", "0") == "1"
CALLS = os.environ.get("CALLS", "1") == "1" and shutil.which("strace") is not None
HOST = "mail.test"
USER = "bench"
PASSWORD = "bench-pw"
FOLDER = "m%d" % MESSAGES
STATUS_CALLS = ("newfstatat", "statx", "fstat", "lstat", "stat")


def load():
    return "%.1f" % bench_env.load()


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


class Server:
    """tvrimap4 of one build on the shared home."""

    def __init__(self, home, build):
        self.home = home
        self.bin = os.path.join(build, "bin")
        self.proc = None
        self.port = 0

    def start(self):
        env = dict(os.environ, TAVRIN_HOME=self.home, TAVRIN_BIN=self.bin)
        self.proc, self.port = bench_env.start_service([os.path.join(self.bin, "tvrimap4"), "-noservice"], env,
                                                       self.home, "TavrinImap4.port",
                                                       os.path.join(self.home, "console.txt"), pin=True)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(120)


def timed(c, command, *args):
    if DROP:
        drop_caches()
    before = load()
    t0 = time.monotonic()
    typ, data = getattr(c, command)(*args)
    ms = (time.monotonic() - t0) * 1000
    if typ != "OK":
        raise RuntimeError("%s: %r" % (command, data))
    return ms, before


def cold_round(server):
    """(SELECT ms, its load, SEARCH ms, its load) of a server just started."""
    server.start()
    try:
        c = imaplib.IMAP4("127.0.0.1", server.port, timeout=600)
        c.login("%s@%s" % (USER, HOST), PASSWORD)
        select, select_load = timed(c, "select", FOLDER)
        search, search_load = timed(c, "search", None, "FROM", "user42@")
        c.logout()
        return select, "%s->%s" % (select_load, load()), search, "%s->%s" % (search_load, load())
    finally:
        server.stop()


def calls(server):
    """The status looks and directory readings of one cold SELECT."""
    server.start()
    trace = os.path.join(server.home, "strace.txt")
    try:
        c = imaplib.IMAP4("127.0.0.1", server.port, timeout=600)
        c.login("%s@%s" % (USER, HOST), PASSWORD)
        # Every thread of the process (helpers already started, too).
        threads = []
        for tid in os.listdir("/proc/%d/task" % server.proc.pid):
            threads += ["-p", tid]
        tracer = subprocess.Popen(["strace", "-f", "-c", "-o", trace, *threads], stderr=subprocess.DEVNULL)
        time.sleep(1)  # strace attaches to every thread before it counts
        c.select(FOLDER)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(60)
        c.logout()
    finally:
        server.stop()
    counts = {}
    for line in open(trace):
        f = line.split()
        if len(f) >= 5 and f[-1] in STATUS_CALLS + ("getdents64",):
            counts[f[-1]] = int(f[3])
    return sum(counts.get(n, 0) for n in STATUS_CALLS), counts.get("getdents64", 0)


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:]]
    if len(builds) < 1:
        sys.exit(__doc__)
    bench_env.on_clients()
    home = tempfile.mkdtemp(prefix="tavrin-coldselect-")
    try:
        first = os.path.join(builds[0], "bin")
        env = dict(os.environ, TAVRIN_HOME=home, TAVRIN_BIN=first)
        subprocess.run([os.path.join(first, "tvrinit"), "-port", "0", "-imapport", "0", "-hostname", HOST,
                        "-loglevel", "1", "-password", "bench-only", "-nameserver", "none",
                        "-imapuser", "%s=%s" % (USER, PASSWORD)], env=env, check=True, stdout=subprocess.DEVNULL)
        maildir = os.path.join(home, "maildir")
        subprocess.run([os.path.join(first, "tvrbench_imap"), "generate", "--tavrin",
                        os.path.join(home, "mail", HOST, USER, FOLDER), "--maildir", maildir,
                        "--messages", str(MESSAGES)], check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(maildir)
        servers = [Server(home, b) for b in builds]
        # Every build opens the folder once first: the folder's record (its
        # UIDVALIDITY) is made, and the rounds start alike.
        for s in servers:
            cold_round(s)
        print("== cold SELECT and SEARCH FROM of %d messages, tvrimap4 just started%s (%s)"
              % (MESSAGES, ", the system's caches dropped" if DROP else "", bench_env.describe()))
        figures = {b: ([], []) for b in builds}
        for r in range(ROUNDS):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for s in order:
                build = builds[servers.index(s)]
                select, select_load, search, search_load = cold_round(s)
                figures[build][0].append(select)
                figures[build][1].append(search)
                print("round %d  %-40s SELECT %8.1f ms (load %s)  SEARCH %8.1f ms (load %s)"
                      % (r + 1, build[-40:], select, select_load, search, search_load))
        print("-- medians (load %s)" % load())
        base = [statistics.median(v) for v in figures[builds[0]]]
        for build in builds:
            m = [statistics.median(v) for v in figures[build]]
            print("%-44s SELECT %8.1f ms (%.2f x the first)  SEARCH %8.1f ms (%.2f x the first)"
                  % (build[-44:], m[0], m[0] / base[0], m[1], m[1] / base[1]))
        if CALLS:
            print("-- one cold SELECT under strace (load %s)" % load())
            for s, build in zip(servers, builds):
                status, readings = calls(s)
                print("%-44s %7d file-status calls, %5d directory readings" % (build[-44:], status, readings))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
