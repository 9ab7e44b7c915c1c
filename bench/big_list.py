#!/usr/bin/python3
"""One message to a list of many thousand local members, for several builds
side by side on the same home: how long tvrsmtp takes from the 250 of the
message to the end of its delivery (its spool gone), and - with
CALLGRIND=1 - how many instructions the distribution itself takes under
valgrind's callgrind (repeatable however loaded the machine is).

    /usr/bin/python3 bench/big_list.py BUILD OTHER_BUILD [...]
    MEMBERS=25000,50000 ROUNDS=3 CALLGRIND=0          (the defaults)

For each member count a home (in /dev/shm where the machine has it: every
copy is synced as it is written) gets that many users, each with a
mailbox of its own, and a list of them all. Each round starts each
build's tvrsmtp in turn (the order turns from round to round), sends one
message to the list, times it, checks that every member got one copy and
removes the copies again. Every figure is printed with the load average
before and after it; the medians close with the ratios of each build's
to the first's (above 1: the first is faster). BENCH_PIN as in
bench/bench_env.py. Run by hand, never by CTest.
"""

import glob
import os
import shutil
import smtplib
import statistics
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

MEMBERS = [int(n) for n in os.environ.get("MEMBERS", "25000,50000").split(",")]
ROUNDS = int(os.environ.get("ROUNDS", "3"))
CALLGRIND = os.environ.get("CALLGRIND", "0") == "1"
HOST = bench_env.HOST


def load():
    return "%.1f" % bench_env.load()


def copies(home):
    return glob.glob(os.path.join(home, "mail", HOST, "u*", "*.in"))


def one_message(server, members, callgrind_out=None):
    """Seconds from the message's 250 to the end of its delivery, and the
    load before and after."""
    server.start(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + callgrind_out,
                  "--toggle-collect=DistributeListMessage*"] if callgrind_out else ())
    try:
        before = load()
        with smtplib.SMTP("127.0.0.1", server.port, timeout=3600) as c:
            c.sendmail("ann@" + HOST, ["big@" + HOST],
                       b"From: ann@mail.test\r\nTo: big@mail.test\r\nSubject: to all\r\n\r\nhello\r\n")
            t0 = time.monotonic()
        while bench_env.spool_left(server.home):
            time.sleep(0.02)
        seconds = time.monotonic() - t0
        after = load()
    finally:
        server.stop()
    got = copies(server.home)
    if len(got) != members:
        raise RuntimeError("%s: %d copies for %d members" % (server.build, len(got), members))
    for name in got:
        os.unlink(name)
    return seconds, "%s->%s" % (before, after)


def instructions(callgrind_out):
    """The instructions callgrind counted (within the distribution)."""
    for line in open(callgrind_out):
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    raise RuntimeError("no summary in " + callgrind_out)


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:]]
    if len(builds) < 1:
        sys.exit(__doc__)
    bench_env.on_clients()
    for members in MEMBERS:
        home = bench_env.big_list_home(os.path.join(builds[0], "bin"), "tavrin-biglist-", members, "ann=pw")
        try:
            servers = [bench_env.SmtpService(home, b) for b in builds]
            print("== one message to a list of %d local members (%s)" % (members, bench_env.describe()))
            figures = {b: [] for b in builds}
            for r in range(ROUNDS):
                order = servers[r % len(servers):] + servers[:r % len(servers)]
                for s in order:
                    seconds, loads = one_message(s, members)
                    figures[s.build].append(seconds)
                    print("round %d  %-40s %8.2f s (load %s)" % (r + 1, s.build[-40:], seconds, loads))
            print("-- medians (load %s)" % load())
            base = statistics.median(figures[builds[0]])
            for build in builds:
                m = statistics.median(figures[build])
                print("%-44s %8.2f s (%.2f x the first)" % (build[-44:], m, m / base))
            if CALLGRIND:
                print("-- the distribution's instructions under callgrind")
                for s in servers:
                    # One file per process: the service's and those of
                    # the program launchers it forks.
                    one_message(s, members, os.path.join(home, "callgrind.out.%p"))
                    out = os.path.join(home, "callgrind.out.%d" % s.proc.pid)
                    counted = instructions(out)
                    print("%-44s %16d instructions (%.0f per member)" % (s.build[-44:], counted, counted / members))
                    for name in glob.glob(os.path.join(home, "callgrind.out.*")):
                        os.unlink(name)
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
