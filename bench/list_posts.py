#!/usr/bin/python3
"""Posts to a big list beside everybody else's mail, for several builds
side by side on the same home: POSTS messages at once (one connection
each, from an outsider) to an open list of MEMBERS local users; while they
are distributed, a probe every PROBE_EVERY seconds - a new client is
greeted, another user sends a one-line message - times the greeting, the
message's 250 and its arrival in the user's mailbox, as the user sees them.

    /usr/bin/python3 bench/list_posts.py BUILD [OTHER_BUILD ...]
    POSTS=40 MEMBERS=10000 ROUNDS=1 PROBE_EVERY=2   (the defaults)

For each build in turn (the order turns from round to round) tvrsmtp is
started on the shared home (in /dev/shm where the machine has it), the
posts are sent, and the figures are printed with the load average before
and after: the posts' own 250s (median and last), the slowest probe's
greeting, 250 and arrival, and the time from the first post to the last
copy stored (the spool folder empty); then every member must hold one
copy of each post, and the copies are removed again. BENCH_PIN as in
bench/bench_env.py (the server on one set of processors, this client on
the other). Run by hand, never by CTest.
"""

import glob
import os
import shutil
import smtplib
import statistics
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

POSTS = int(os.environ.get("POSTS", "40"))
MEMBERS = int(os.environ.get("MEMBERS", "10000"))
ROUNDS = int(os.environ.get("ROUNDS", "1"))
PROBE_EVERY = float(os.environ.get("PROBE_EVERY", "2"))
HOST = bench_env.HOST


def load():
    return "%.1f" % bench_env.load()


def mailbox(home, user):
    return glob.glob(os.path.join(home, "mail", HOST, user, "*.in"))


def message(sender, to, subject):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nhello\r\n" % (sender, to, subject)).encode()


def post(port, i, t0, answered):
    with smtplib.SMTP("127.0.0.1", port, timeout=3600) as c:
        c.sendmail("out@far.test", ["big@" + HOST], message("out@far.test", "big@" + HOST, "post %d" % i))
        answered[i] = time.monotonic() - t0


def probe(server, n):
    """A new client's greeting, bob's message's 250 and its arrival, in
    seconds from the connection."""
    before = len(mailbox(server.home, "bob"))
    t = time.monotonic()
    c = smtplib.SMTP("127.0.0.1", server.port, timeout=3600)
    greeted = time.monotonic() - t
    c.sendmail("ann@far.test", ["bob@" + HOST], message("ann@far.test", "bob@" + HOST, "probe %d" % n))
    answered = time.monotonic() - t
    c.quit()
    while len(mailbox(server.home, "bob")) == before:
        time.sleep(0.01)
    return greeted, answered, time.monotonic() - t


def one_round(server):
    server.start()
    try:
        before = load()
        answered = {}
        t0 = time.monotonic()
        posts = [threading.Thread(target=post, args=(server.port, i, t0, answered)) for i in range(POSTS)]
        for t in posts:
            t.start()
        probes = []
        while True:
            probes.append(probe(server, len(probes)))
            if len(answered) == POSTS and not bench_env.spool_left(server.home):
                break
            time.sleep(PROBE_EVERY)
        while bench_env.spool_left(server.home):
            time.sleep(0.05)
        last_copy = time.monotonic() - t0
        for t in posts:
            t.join()
        after = load()
    finally:
        server.stop()
    wrong = []
    for i in range(MEMBERS):
        got = mailbox(server.home, "u%05d" % i)
        if len(got) != POSTS:
            wrong.append((i, len(got)))
        for name in got:
            os.unlink(name)
    for name in mailbox(server.home, "bob"):
        os.unlink(name)
    if wrong:
        raise RuntimeError("%s: members without one copy of each post: %s" % (server.build, wrong[:10]))
    post_answers = sorted(answered.values())
    return {
        "posts' 250 median": statistics.median(post_answers),
        "posts' 250 last": post_answers[-1],
        "probe greeting max": max(p[0] for p in probes),
        "probe 250 max": max(p[1] for p in probes),
        "probe stored max": max(p[2] for p in probes),
        "probes": len(probes),
        "last copy": last_copy,
        "load": "%s->%s" % (before, after),
    }


def main():
    builds = [os.path.abspath(b) for b in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    bench_env.on_clients()
    home = bench_env.big_list_home(os.path.join(builds[0], "bin"), "tavrin-posts-", MEMBERS, "bob=pw")
    try:
        servers = [bench_env.SmtpService(home, b) for b in builds]
        print("== %d posts at once to a list of %d local members, a probe every %.0f s (%s)"
              % (POSTS, MEMBERS, PROBE_EVERY, bench_env.describe()))
        figures = {b: [] for b in builds}
        for r in range(ROUNDS):
            order = servers[r % len(servers):] + servers[:r % len(servers)]
            for s in order:
                f = one_round(s)
                figures[s.build].append(f)
                print("round %d  %s" % (r + 1, s.build))
                for key, value in f.items():
                    print("    %-22s %s" % (key, "%.2f s" % value if isinstance(value, float) else value))
        print("-- medians of the last copy (load %s)" % load())
        base = statistics.median(f["last copy"] for f in figures[builds[0]])
        for build in builds:
            m = statistics.median(f["last copy"] for f in figures[build])
            print("%-44s %8.2f s (%.2f x the first)" % (build[-44:], m, m / base))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
