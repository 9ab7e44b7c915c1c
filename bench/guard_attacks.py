#!/usr/bin/python3
"""The attacks on the login guard, made with real clients against the real
tvrpop3, tvrimap4 and tvrctrl of one temporary home (ports 0, read back
from run/), each from source addresses of its own on loopback (the whole
of 127.0.0.0/8 is this machine's, in a network namespace of the
benchmark's own). What each attack is checked for is the README's "Wrong
passwords"; the guard's counts are read from the services' logs, where
every counted failure stands with the user's count and its pause.

  1 flood     an attacker logs in to his own accounts (mallory@mail.test
              and dave@other.test, turn about) from FLOOD (60,000)
              addresses, as fast as the services take it, while frank@other.test's password is guessed from other
              addresses (his pause runs): frank, from the address he logged
              in from before, tries over POP3 and IMAP4 during the flood and
              after it, while the guesser is still paused.
  2 domain    a domain's administrator: 200 users of his domain (evil.test,
              or ATTACKER_DOMAIN=other.test: frank's) each log in from 300
              addresses (60,000 logins); then the
              server's administrator (admin@mail.test) and frank, both
              being guessed, get in from their known addresses.
  3 spelling  GUESS_SECONDS (30) of guessing at one user, from a fresh
              address per guess, in three ways: with logins to the same
              alias of another domain (the guesser's own) in between; a
              fresh spelling of the name per guess; POP3, IMAP4, the
              password port and the web pages at once. Checked guesses
              each (a guard that counts one user once: 5 in 30 s).
  4 burst     BURST (1,000) wrong passwords for one user sent at once from
              as many addresses (over POP3; again half over IMAP4; again
              over POP3, IMAP4, the password port and the web pages): how
              many were checked. Then the same with the services stopped
              (SIGSTOP) while the passwords arrive and let go at once, as a
              loaded machine may hold them: every guess is waiting when
              the services read, and the worker threads take them together.
  5 correct   40 correct logins at once (20 users, and one user from 20
              addresses; POP3 and IMAP4): all get in.
  6 web       a user who is no administrator gives his right password on
              the web pages 10 times; then his POP3 login from the same
              address, timed.

Every figure is printed with the 1-minute load average before and after it:
other work on the machine (builds, tests) shares its processors, and during
a flood most of the load is the flood's own (its clients and the services).

    /usr/bin/python3 bench/guard_attacks.py [build dir] [attack ...]
        attacks: flood domain spelling burst correct web (default: all)
    BENCH_PIN=1 or 0-3/4-7: the services and the clients on processors apart
    FLOOD=N (60000)  FLOOD_PROCS=N (6)  FLOOD_THREADS=N (4)
    ATTACKER_DOMAIN=evil.test|other.test (evil.test)
    DOMAIN_USERS=N (200: the users of evil.test and of other.test each, so
    the home holds 36 + 2N users; the services' processor time per login in
    a flood grows with the users)
    GUESS_SECONDS=N (30)  BURST=N (1000)  GUESSERS=N (8)

Run by hand (as root), never by CTest.
"""

import multiprocessing
import os
import re
import resource
import signal
import socket
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_env  # noqa: E402

bench_env.own_network()
ARGS = sys.argv[1:]
BUILD = os.path.join(TOP, "build")
if ARGS and os.path.isdir(ARGS[0]):
    BUILD = ARGS.pop(0)
BIN = os.path.join(os.path.abspath(BUILD), "bin")
os.environ["TAVRIN_BIN"] = BIN

from installation import HOST, ControlServer, ImapServer, Pop3Server, Services, set_values  # noqa: E402
import web_client  # noqa: E402

ATTACKS = ("flood", "domain", "spelling", "burst", "correct", "web")
FLOOD = int(os.environ.get("FLOOD", "60000"))
FLOOD_PROCS = int(os.environ.get("FLOOD_PROCS", "6"))
FLOOD_THREADS = int(os.environ.get("FLOOD_THREADS", "4"))
GUESS_SECONDS = float(os.environ.get("GUESS_SECONDS", "30"))
BURST = int(os.environ.get("BURST", "1000"))
GUESSERS = int(os.environ.get("GUESSERS", "8"))
OTHER = "other.test"
EVIL = os.environ.get("ATTACKER_DOMAIN", "evil.test")
DOMAIN_USERS = int(os.environ.get("DOMAIN_USERS", "200"))
TIMEOUT = 120
# "... failed; wrong password (failure 3 for boss@mail.test; the next check in 4 s)"
COUNTED = re.compile(r"\(failure (\d+) for (\S+); the next check in (\d+) s\)")

# Source address blocks (127.<block>.x.y), one per use: no attack's
# addresses are known for anybody or failed in another's.
OWNERS = "127.0.9."         # frank .1, admin .2, clerk .3
FLOOD_BLOCK = 1             # attack 1, and 2's 300 addresses from 127.2
GUESS_BLOCK = 10            # guessers, one block per guessing run


def address(block, i):
    return "127.%d.%d.%d" % (block + (i >> 16), (i >> 8) & 255, i & 255)


def pw(user, domain=HOST):
    return "%s-%s-pw" % (user, domain)


def load():
    return bench_env.load()


# ---- clients, on raw sockets (cheap enough for 60,000 logins) ----

class Line:
    def __init__(self, port, source, timeout=TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout, source_address=(source, 0))
        self.file = self.sock.makefile("rb")

    def read(self):
        return self.file.readline().decode("latin-1")

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def close(self):
        self.file.close()
        self.sock.close()


def pop3_open(port, source, user):
    """A POP3 connection with USER sent and taken: the PASS still to come."""
    c = Line(port, source)
    c.read()
    c.send("USER %s\r\n" % user)
    answer = c.read()
    if not answer.startswith("+OK"):
        c.close()
        raise RuntimeError("USER %s: %r" % (user, answer))
    return c


def pop3_finish(c, password):
    c.send("PASS %s\r\n" % password)
    return pop3_answer(c)


def pop3_answer(c):
    answer = c.read().strip()
    if answer.startswith("+OK"):
        c.send("QUIT\r\n")
        c.read()
    c.close()
    return answer


def pop3_login(port, source, user, password):
    return pop3_finish(pop3_open(port, source, user), password)


def imap_quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def imap_open(port, source):
    c = Line(port, source)
    c.read()
    return c


def imap_finish(c, user, password):
    c.send("a1 LOGIN %s %s\r\n" % (imap_quote(user), imap_quote(password)))
    return imap_answer(c)


def imap_answer(c):
    while True:
        line = c.read()
        if not line or line.startswith("a1 "):
            break
    answer = line[3:].strip()
    if answer.startswith("OK"):
        c.send("a2 LOGOUT\r\n")
        while True:
            line = c.read()
            if not line or line.startswith("a2 "):
                break
    c.close()
    return answer


def imap_login(port, source, user, password):
    return imap_finish(imap_open(port, source), user, password)


def password_port(port, source, user, password):
    """The password port's check of a password (NEWPASS keeping it)."""
    c = Line(port, source)
    try:
        c.read()
        for line in ("USER " + user, "PASS " + password):
            c.send(line + "\r\n")
            answer = c.read()
            if not answer.startswith("200"):
                return answer.strip()
        c.send("NEWPASS %s\r\n" % password)
        return c.read().strip()
    finally:
        c.close()


def web(port, source, user, password):
    status, _, _ = web_client.request(port, "GET", "/", user, password, source=source)
    return str(status)


def kind_of(answer):
    """What a refusal says happened: the password checked (and wrong), or
    not checked (paused, busy), or a login."""
    a = answer.lower()
    if answer.startswith("+OK") or answer.startswith("OK") or answer in ("200", "200 OK"):
        return "in"
    if "too many failed" in a or answer == "429":
        return "paused"
    if "another login" in a:
        return "busy"
    return "checked"


# ---- the services ----

class Home:
    def __init__(self):
        self.services = Services()
        self.control = self.services.add(ControlServer())
        set_values(self.control, "control", {"MaxClientConnections": 1000})
        self.pop = self.services.add(Pop3Server(home=self.control.home))
        self.imap = self.services.add(ImapServer(home=self.control.home))
        lines = ["DOMAIN ADD -n %s" % OTHER, "DOMAIN ADD -n evil.test"]
        users = [(u, HOST) for u in ("mallory", "alice", "bob", "carol", "clerk")]
        users += [("d%d" % i, HOST) for i in range(6)]
        users += [("w%d" % i, HOST) for i in range(21)]
        users += [("frank", OTHER), ("alice", OTHER), ("dave", OTHER)]
        users += [("u%d" % i, d) for i in range(DOMAIN_USERS) for d in ("evil.test", OTHER)]
        for user, domain in users:
            # As tvrinit makes IMAP4 users (POP3 serves them too): the
            # login name is the address.
            lines.append("USER ADD -a %s -d %s -p %s -b %s@%s -f I" % (user, domain, pw(user, domain), user, domain))
        batch = self.control.path("users.txt")
        with open(batch, "w") as f:
            f.write("\n".join(lines) + "\n")
        code, out = self.control.tvruser(batch)
        if code != 0:
            raise RuntimeError("tvruser: %s" % out[-2000:])
        self.services.start()
        self.logs = LogTail(self.control.home)

    def stop(self):
        self.logs.stop()
        self.services.cleanup()


class LogTail:
    """The failures the services' logs say the guard counted, each with
    when this process saw it (a tenth of a second after it at most, on a
    quiet machine)."""

    def __init__(self, home):
        self.folder = os.path.join(home, "log")
        self.offsets = {}
        self.events = []  # (seen, user, count, pause)
        self.lock = threading.Lock()
        self.reading = threading.Lock()  # one reader at a time: each line is read once
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.1):
            self.poll()

    def poll(self):
        with self.reading:
            self._read()

    def _read(self):
        for name in sorted(os.listdir(self.folder)):
            if not name.endswith(".txt") or name[0] not in "pic":
                continue
            path = os.path.join(self.folder, name)
            with open(path, "rb") as f:
                f.seek(self.offsets.get(path, 0))
                data = f.read()
            end = data.rfind(b"\n") + 1
            self.offsets[path] = self.offsets.get(path, 0) + end
            now = time.monotonic()
            found = [(now, m.group(2), int(m.group(1)), int(m.group(3)))
                     for m in COUNTED.finditer(data[:end].decode("latin-1"))]
            with self.lock:
                self.events.extend(found)

    def stop(self):
        self.done.set()
        self.thread.join()

    def counted(self, user, since=0.0):
        with self.lock:
            return [e for e in self.events if e[1] == user and e[0] >= since]

    def paused(self, user, at):
        """Whether the user's pause ran at the moment `at`, as the last
        failure counted before it says (half a second's margin for the
        lag of the log and of this reader)."""
        with self.lock:
            last = [e for e in self.events if e[1] == user and e[0] <= at]
        return bool(last) and at < last[-1][0] + last[-1][3] - 0.5


# ---- the attackers ----

class Guesser:
    """Threads guessing passwords without a stop until stopped, each guess
    from an address of its own; the answers counted by kind."""

    def __init__(self, block, guess, threads=GUESSERS):
        self.block = block
        self.guess = guess  # (source, n) -> answer
        self.next = 0
        self.lock = threading.Lock()
        self.kinds = {}
        self.errors = []
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]
        for t in self.threads:
            t.start()

    def _run(self):
        while not self.done.is_set():
            with self.lock:
                n = self.next
                self.next += 1
            try:
                kind = kind_of(self.guess(address(self.block, n), n))
            except Exception as e:  # noqa: BLE001 - counted
                with self.lock:
                    self.errors.append(repr(e))
                time.sleep(0.1)
                continue
            with self.lock:
                self.kinds[kind] = self.kinds.get(kind, 0) + 1

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join()
        return self.kinds


def flood_part(port, items, threads, out):
    """One process of a flood: the POP3 logins `items` ((source, user)),
    over `threads` threads."""
    lock = threading.Lock()
    counts = {"in": 0, "other": 0, "samples": []}
    pos = [0]

    def run():
        while True:
            with lock:
                if pos[0] >= len(items):
                    return
                source, user, password = items[pos[0]]
                pos[0] += 1
            try:
                answer = pop3_login(port, source, user, password)
            except Exception as e:  # noqa: BLE001 - counted
                answer = repr(e)
            with lock:
                if answer.startswith("+OK"):
                    counts["in"] += 1
                else:
                    counts["other"] += 1
                    if len(counts["samples"]) < 5:
                        counts["samples"].append("%s %s: %s" % (source, user, answer))

    ts = [threading.Thread(target=run) for _ in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    out.put(counts)


def cpu_seconds(pid):
    """Processor time a process has used (user and system)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def flood(port, items):
    """The logins `items` over FLOOD_PROCS processes; (logins in, refused,
    samples of refusals, seconds, the clients' processor seconds)."""
    clients = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=flood_part, args=(port, items[k::FLOOD_PROCS], FLOOD_THREADS, out))
             for k in range(FLOOD_PROCS)]
    start = time.monotonic()
    for p in procs:
        p.start()
    results = [out.get() for _ in procs]
    for p in procs:
        p.join()
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (sum(r["in"] for r in results), sum(r["other"] for r in results),
            [s for r in results for s in r["samples"]], seconds,
            after.ru_utime + after.ru_stime - clients.ru_utime - clients.ru_stime)


class Owner:
    """A user trying from his known address now and then; each try: the
    port, whether he got in, how long it took, and whether his pause ran
    (someone guessing his password) all through it."""

    def __init__(self, home, user, domain, source, password=None, kinds=("pop3", "imap4")):
        self.home = home
        self.kinds = kinds
        self.user = "%s@%s" % (user, domain)
        self.password = password or pw(user, domain)
        self.source = source
        self.tries = []

    def attempt(self, kind=None):
        """One try: `kind`, or his next port in turn."""
        kind = kind or self.kinds[len(self.tries) % len(self.kinds)]
        h = self.home
        start = time.monotonic()
        try:
            if kind == "pop3":
                answer = pop3_login(h.pop.port, self.source, self.user, self.password)
            elif kind == "imap4":
                answer = imap_login(h.imap.port, self.source, self.user, self.password)
            else:
                answer = web(h.control.port, self.source, self.user, self.password)
        except Exception as e:  # noqa: BLE001 - a try that failed
            answer = repr(e)
        end = time.monotonic()
        h.logs.poll()
        paused = h.logs.paused(self.user, start) and h.logs.paused(self.user, end)
        self.tries.append((kind, kind_of(answer) == "in", end - start, paused, answer))
        return self.tries[-1]

    def failures(self):
        return ["%s: %s" % (t[0], t[4]) for t in self.tries if not t[1]]


def wait_for_pause(home, user, count, since, limit=120):
    """Until the guard has counted, since `since`, a failure of the user that
    was his `count`th or later (his longest pause runs)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        home.logs.poll()
        if any(e[2] >= count for e in home.logs.counted(user, since)):
            return True
        time.sleep(0.1)
    return False


def report(name, text):
    print("%-10s %s" % (name, text), flush=True)


# ---- the attacks ----

def guess_pop3(home, user):
    return lambda source, n: pop3_login(home.pop.port, source, user, "guess-%d" % n)


def flood_while_guessed(home, name, items, owners, guess_block):
    """The flood `items` while the owners' passwords are guessed: each owner
    tries during the flood (POP3, IMAP4, and the web pages when he may use
    them) and four more times after it while his pause still runs."""
    start = time.monotonic()
    guessers = [Guesser(guess_block + k, guess_pop3(home, o.user), threads=max(2, GUESSERS // len(owners)))
                for k, o in enumerate(owners)]
    for o in owners:
        if not wait_for_pause(home, o.user, 5, start):
            raise RuntimeError("%s: the guesser never brought the longest pause" % o.user)
    before = load()
    result = {}
    server_cpu = cpu_seconds(home.pop.proc.pid)
    runner = threading.Thread(target=lambda: result.update(zip(("in", "other", "samples", "seconds", "clients"),
                                                              flood(home.pop.port, items))))
    runner.start()
    while runner.is_alive():
        for o in owners:
            o.attempt()
        runner.join(3.0)
    during = {o.user: len(o.tries) for o in owners}
    after = load()
    server_cpu = cpu_seconds(home.pop.proc.pid) - server_cpu
    # Four more tries each, with the pause running.
    for o in owners:
        want = during[o.user] + 4
        while sum(1 for t in o.tries[during[o.user]:] if t[3]) < 4 and len(o.tries) < want + 20:
            o.attempt()
            time.sleep(0.5)
    kinds_seen = [g.stop() for g in guessers]
    home.logs.poll()
    elapsed = time.monotonic() - start
    report(name, "%d logins in %.1f s (%.0f/s) from %d addresses, %d refused%s; processor time: tvrpop3 %.0f s "
           "(%.1f ms a login), the %d client processes %.0f s   (load %.1f->%.1f)"
           % (result["in"], result["seconds"], result["in"] / result["seconds"], len({i[0] for i in items}),
              result["other"], (": " + "; ".join(result["samples"])) if result["samples"] else "", server_cpu,
              1000 * server_cpu / max(1, len(items)), FLOOD_PROCS, result["clients"], before, after))
    for o, kinds_of in zip(owners, kinds_seen):
        counts = home.logs.counted(o.user, start)
        ok_during = sum(1 for t in o.tries[:during[o.user]] if t[1])
        paused_during = [t for t in o.tries[:during[o.user]] if t[3]]
        later = o.tries[during[o.user]:]
        report("", "%s: during the flood %d/%d in (%d of them while his pause ran, %d in); after it %s; "
               "slowest %.3f s" % (o.user, ok_during, during[o.user], len(paused_during),
                                   sum(1 for t in paused_during if t[1]),
                                   "%d/%d in, %d while paused" % (sum(1 for t in later if t[1]), len(later),
                                                                  sum(1 for t in later if t[3])),
                                   max(t[2] for t in o.tries)))
        report("", "  guesser at %s: %d guesses checked in %.0f s (failure counts %s), answers %s"
               % (o.user, len(counts), elapsed, ",".join(str(c[2]) for c in counts), kinds_of))
        if o.failures():
            report("", "  FAILED: %s" % "; ".join(o.failures()[:5]))
    print("   load %.1f at the end" % load())


def attack_flood(home):
    frank = Owner(home, "frank", OTHER, OWNERS + "1")
    if not frank.attempt()[1]:
        raise RuntimeError("frank's first login: %s" % frank.tries[-1][4])
    frank.tries.clear()
    own = (("mallory@" + HOST, pw("mallory")), ("dave@" + OTHER, pw("dave", OTHER)))
    items = [(address(FLOOD_BLOCK, i),) + own[i % 2] for i in range(FLOOD)]
    flood_while_guessed(home, "1 flood", items, [frank], GUESS_BLOCK)


def attack_domain(home):
    frank = Owner(home, "frank", OTHER, OWNERS + "1")
    admin = Owner(home, "admin", HOST, OWNERS + "2", password="e2e-admin-pw", kinds=("pop3", "web"))
    for o in (frank, admin):
        if not o.attempt()[1]:
            raise RuntimeError("%s's first login: %s" % (o.user, o.tries[-1][4]))
        o.tries.clear()
    per = max(1, FLOOD // max(1, DOMAIN_USERS))
    items = [(address(FLOOD_BLOCK + 1, a), "u%d@%s" % (u, EVIL), pw("u%d" % u, EVIL))
             for a in range(per) for u in range(DOMAIN_USERS)]
    flood_while_guessed(home, "2 domain", items, [frank, admin], GUESS_BLOCK + 2)


SPELLINGS = ("{a}", "<{a}@{d}>", "{A}@{D}", "{a}@{D}", "{A}", "<{A}@{d}>")


def spelling(alias, domain, n):
    """A spelling of alias@domain not given before: a form of SPELLINGS, with
    the letters of the name in a case of their own."""
    form = SPELLINGS[n % len(SPELLINGS)]
    name = "%s@%s" % (alias, domain)
    bits = n // len(SPELLINGS)
    mixed = "".join(ch.upper() if ch.isalpha() and (bits >> (k % 20)) & 1 else ch for k, ch in enumerate(name))
    a, _, d = mixed.partition("@")
    return form.format(a=a, d=d, A=a.upper() if n % 2 else a, D=d.upper() if n % 3 else d)


def guess_for(home, seconds, block, guess, user, threads=GUESSERS):
    before = load()
    start = time.monotonic()
    g = Guesser(block, guess, threads)
    time.sleep(seconds)
    kinds = g.stop()
    home.logs.poll()
    counted = [e for e in home.logs.counted(user, start) if e[0] <= start + seconds + 0.5]
    return counted, kinds, g.errors, before


def attack_spelling(home):
    # The guesser's own alice@other.test between guesses at alice@mail.test,
    # from the same address.
    def own_then_guess(source, n):
        own = pop3_login(home.pop.port, source, "alice@" + OTHER, pw("alice", OTHER))
        if not own.startswith("+OK"):
            return "own login: " + own
        return pop3_login(home.pop.port, source, ("alice@%s", "ALICE@%s", "<alice@%s>")[n % 3] % HOST, "guess-%d" % n)

    def spelled(source, n):
        return pop3_login(home.pop.port, source, spelling("bob", HOST, n), "guess-%d" % n)

    ports = ("pop3", "imap4", "password", "web")

    def every_port(source, n):
        name = spelling("carol", HOST, n)
        kind = ports[n % len(ports)]
        if kind == "pop3":
            return pop3_login(home.pop.port, source, name, "guess-%d" % n)
        if kind == "imap4":
            return imap_login(home.imap.port, source, name, "guess-%d" % n)
        if kind == "password":
            return password_port(home.control.password_port, source, name, "guess-%d" % n)
        return web(home.control.port, source, name, "guess-%d" % n)

    for k, (what, guess, user) in enumerate((
            ("own login to alice@%s between guesses" % OTHER, own_then_guess, "alice@" + HOST),
            ("a fresh spelling of bob per guess", spelled, "bob@" + HOST),
            ("carol over POP3, IMAP4, the password port and the web", every_port, "carol@" + HOST))):
        counted, kinds, errors, before = guess_for(home, GUESS_SECONDS, GUESS_BLOCK + 4 + k, guess, user)
        report("3 spelling" if k == 0 else "", "%s: %d guesses checked in %.0f s (counts %s), answers %s%s"
               "   (load %.1f->%.1f)" % (what, len(counted), GUESS_SECONDS, ",".join(str(c[2]) for c in counted),
                                         kinds, ("; errors " + "; ".join(errors[:3])) if errors else "", before,
                                         load()))


def password_open(port, source, user, password):
    """A password port exchange up to its check: USER and PASS taken."""
    c = Line(port, source)
    c.read()
    for line in ("USER " + user, "PASS " + password):
        c.send(line + "\r\n")
        answer = c.read()
        if not answer.startswith("200"):
            c.close()
            raise RuntimeError("%s: %r" % (line, answer))
    return c


def password_answer(c):
    answer = c.read().strip()
    c.close()
    return answer


def web_open(port, source, user, password):
    """A web request sent but for its last line end: the control port
    takes a client that speaks within 500 ms for a browser."""
    sock = socket.create_connection(("127.0.0.1", port), TIMEOUT, source_address=(source, 0))
    sock.sendall(("GET / HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n%s" % (port, web_client.auth_header(user, password)))
                 .encode("latin-1"))
    return sock


def web_answer(sock):
    with sock:
        return str(web_client.read_reply(sock)[0])


def attack_burst(home):
    everywhere = ("pop3", "imap4", "password", "web")
    for k, (user, ports, held) in enumerate((("d0", ("pop3",), False), ("d1", ("pop3", "imap4"), False),
                                             ("d2", everywhere, False), ("d3", ("pop3",), True),
                                             ("d4", everywhere, True))):
        name = "%s@%s" % (user, HOST)
        before = load()
        conns = []
        # The password port ends a connection after ten seconds of silence:
        # its clients (and the web's) are made last.
        for i in sorted(range(BURST), key=lambda i: ports[i % len(ports)] in ("password", "web")):
            source = address(GUESS_BLOCK + 8 + k, i)
            kind = ports[i % len(ports)]
            guess = "burst-%d" % i
            if kind == "pop3":
                conns.append((kind, pop3_open(home.pop.port, source, name), "PASS %s\r\n" % guess))
            elif kind == "imap4":
                conns.append((kind, imap_open(home.imap.port, source),
                              "a1 LOGIN %s %s\r\n" % (imap_quote(name), imap_quote(guess))))
            elif kind == "password":
                conns.append((kind, password_open(home.control.password_port, source, name, guess),
                              "NEWPASS %s\r\n" % guess))
            else:
                conns.append((kind, web_open(home.control.port, source, name, guess), "\r\n"))
        procs = [home.pop.proc, home.imap.proc, home.control.proc]
        if held:
            for p in procs:
                p.send_signal(signal.SIGSTOP)
        start = time.monotonic()
        try:
            for kind, c, text in conns:
                (c.sendall if kind == "web" else c.send)(text.encode("latin-1") if kind == "web" else text)
            sent = time.monotonic() - start
            if held:
                time.sleep(0.5)  # the last bytes in the services' sockets
        finally:
            if held:
                for p in procs:
                    p.send_signal(signal.SIGCONT)
        kinds = {}
        checked = []
        lock = threading.Lock()

        def collect(part):
            for kind, c, _ in part:
                try:
                    answer = {"pop3": pop3_answer, "imap4": imap_answer, "password": password_answer,
                              "web": web_answer}[kind](c)
                except Exception as e:  # noqa: BLE001 - counted
                    answer = "error " + repr(e)
                with lock:
                    kinds[kind_of(answer)] = kinds.get(kind_of(answer), 0) + 1
                    if kind_of(answer) == "checked":
                        checked.append("%s %s" % (kind, answer))

        ts = [threading.Thread(target=collect, args=(conns[j::32],)) for j in range(32)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        home.logs.poll()
        counted = home.logs.counted(name)
        # The seconds from the burst to each check, as the log reader saw it.
        counted = ["%d at %.1f s" % (c[2], c[0] - start) for c in counted]
        report("4 burst" if k == 0 else "", "%d wrong passwords for %s at once (sent in %.3f s, %s%s): %s checked, "
               "answers %s %s   (load %.1f->%.1f)" % (BURST, name, sent, "+".join(ports),
                                                     ", services held while they came" if held else "",
                                                     "%d (%s)" % (len(counted), ", ".join(counted)), kinds,
                                                     checked[:3], before, load()))


def attack_correct(home):
    before = load()
    plan = [("w%d@%s" % (i, HOST), pw("w%d" % i), address(GUESS_BLOCK + 12, i)) for i in range(20)]
    plan += [("w20@" + HOST, pw("w20"), address(GUESS_BLOCK + 12, 100 + i)) for i in range(20)]
    conns = []
    for i, (user, password, source) in enumerate(plan):
        if i % 2:
            conns.append(("imap4", imap_open(home.imap.port, source), user, password))
        else:
            conns.append(("pop3", pop3_open(home.pop.port, source, user), user, password))
    answers = [None] * len(conns)
    times = [0.0] * len(conns)
    ready = threading.Barrier(len(conns))

    def login(i):
        kind, c, user, password = conns[i]
        ready.wait()
        start = time.monotonic()
        try:
            answers[i] = pop3_finish(c, password) if kind == "pop3" else imap_finish(c, user, password)
        except Exception as e:  # noqa: BLE001 - counted
            answers[i] = repr(e)
        times[i] = time.monotonic() - start

    ts = [threading.Thread(target=login, args=(i,)) for i in range(len(conns))]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    ok = sum(1 for a in answers if kind_of(a) == "in")
    report("5 correct", "40 correct logins at once (20 users, and w20@%s from 20 addresses; POP3 and IMAP4): "
           "%d/40 in, slowest %.3f s%s   (load %.1f->%.1f)"
           % (HOST, ok, max(times), "" if ok == 40 else "; refused: %s" % [a for a in answers if kind_of(a) != "in"][:5],
              before, load()))


def attack_web(home):
    before = load()
    clerk = "clerk@" + HOST
    source = OWNERS + "3"
    statuses = []
    start = time.monotonic()
    for _ in range(10):
        statuses.append(web(home.control.port, source, clerk, pw("clerk")))
    web_seconds = time.monotonic() - start
    t = time.monotonic()
    answer = pop3_login(home.pop.port, source, clerk, pw("clerk"))
    pop_seconds = time.monotonic() - t
    home.logs.poll()
    report("6 web", "clerk's right password on the web 10 times (answers %s, %.1f s): then his POP3 login %s "
           "in %.3f s; failures counted for him: %d   (load %.1f->%.1f)"
           % (",".join(sorted(set(statuses))), web_seconds, "got in" if answer.startswith("+OK") else answer,
              pop_seconds, len(home.logs.counted(clerk)), before, load()))


def main():
    chosen = ARGS or list(ATTACKS)
    for a in chosen:
        if a not in ATTACKS:
            sys.exit("unknown attack %r (of %s)" % (a, " ".join(ATTACKS)))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = max(hard, 4 * BURST + 1024)
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))  # the services inherit it
    bench_env.on_servers()
    home = Home()
    bench_env.on_clients()
    try:
        print("guard attacks on %s (%d processors, %s); load average %.1f"
              % (home.control.home, os.cpu_count(), bench_env.describe(), load()), flush=True)
        for a in chosen:
            globals()["attack_" + a](home)
    finally:
        home.stop()


if __name__ == "__main__":
    main()
