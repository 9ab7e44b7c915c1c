"""What the Python benchmarks of bench/ share; bench_env.sh does the same
for the shell scripts (see there for the why).

own_network()     first thing a benchmark does: runs it again in a network
                  namespace of its own (root), where the peer servers'
                  fixed ports belong to the benchmark.
PIN               (servers, clients): processor sets from BENCH_PIN
                  (SERVERS/CLIENTS as taskset lists, e.g. 0-3/4-7, or 1 for
                  two halves), or None.
on_servers()      the processes started from now on run on the servers'
on_clients()      (or the clients') processors: children inherit them.
load()            the 1-minute load average now.
start_service()   starts a service of a home and waits for the port it
                  bound (its run/<name>.port file).
SmtpService       one build's tvrsmtp on a home, started and stopped
                  again round after round.
big_list_home()   a home whose open list big@HOST holds many local users.
spool_left()      the spool files of a home's messages not delivered yet.
"""

import glob
import os
import signal
import smtplib
import subprocess
import sys
import tempfile
import time

HOST = "mail.test"  # the host name of the homes made here
ROW_FIELD = 128     # a member row: the address and the name, each in 128 bytes


def own_network():
    if os.environ.get("TAVRIN_BENCH_NETNS"):
        os.system("ip link set lo up")
        return
    if os.geteuid() != 0:
        sys.exit("%s: needs root (a network namespace of its own for its ports)" % sys.argv[0])
    os.environ["TAVRIN_BENCH_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "--net", "--", sys.executable, *sys.argv])


def _cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def _pin():
    pin = os.environ.get("BENCH_PIN", "")
    if pin in ("", "0"):
        return None
    n = os.cpu_count()
    if pin == "1":
        return set(range(n // 2)), set(range(n // 2, n))
    servers, sep, clients = pin.partition("/")
    if not sep:
        sys.exit("BENCH_PIN: SERVERS/CLIENTS, e.g. 0-3/4-7, or 1")
    return _cpus(servers), _cpus(clients)


PIN = _pin()


def describe():
    if PIN is None:
        return "not pinned"
    return "servers on processors %s, clients on %s" % (sorted(PIN[0]), sorted(PIN[1]))


def on_servers():
    if PIN:
        os.sched_setaffinity(0, PIN[0])


def on_clients():
    if PIN:
        os.sched_setaffinity(0, PIN[1])


def load():
    return os.getloadavg()[0]


def start_service(command, env, home, port_file, console, seconds=120, pin=False):
    """Starts `command` (a service of `home` and its arguments) with its
    output appended to `console`, on the servers' processors when `pin`;
    returns (process, the port it bound), read from run/`port_file` once
    the service has written it."""
    path = os.path.join(home, "run", port_file)
    if os.path.exists(path):
        os.unlink(path)  # left by an earlier run in this home
    out = open(console, "ab")
    affinity = (lambda: os.sched_setaffinity(0, PIN[0])) if pin and PIN else None
    proc = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, preexec_fn=affinity)
    for _ in range(seconds * 10):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return proc, int(f.read())
        if proc.poll() is not None:
            raise RuntimeError("%s ended at its start" % command[0])
        time.sleep(0.1)
    raise RuntimeError("%s did not start" % command[0])


class SmtpService:
    """tvrsmtp of the build in folder `build` (its programs in bin/) on
    `home`, on the servers' processors, its output appended to the home's
    console.txt."""

    def __init__(self, home, build):
        self.home = home
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.proc = None
        self.port = 0

    def start(self, wrapper=()):
        """Starts it (run by the command `wrapper` when given, e.g. a
        profiler) and returns once it greets a client."""
        env = dict(os.environ, TAVRIN_HOME=self.home, TAVRIN_BIN=self.bin)
        command = list(wrapper) + [os.path.join(self.bin, "tvrsmtp"), "-noservice"]
        self.proc, self.port = start_service(command, env, self.home, "TavrinSmtp.port",
                                             os.path.join(self.home, "console.txt"), 600, pin=True)
        smtplib.SMTP("127.0.0.1", self.port, timeout=600).quit()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(3600)


def big_list_home(bin_dir, prefix, members, user):
    """A new home made by the tools of `bin_dir` (in /dev/shm where the
    machine has it: every copy is synced as it is written), named `prefix`
    and more: `members` local users u00000, u00001, ..., each with a mailbox
    of its own, an open list big@HOST of them all, and the user `user`
    ("name=password"). Returns its path."""
    memory = "/dev/shm"
    home = tempfile.mkdtemp(prefix=prefix, dir=memory if os.path.isdir(memory) else None)
    env = dict(os.environ, TAVRIN_HOME=home, TAVRIN_BIN=bin_dir)
    subprocess.run([os.path.join(bin_dir, "tvrinit"), "-port", "0", "-imapport", "0", "-webport", "0",
                    "-hostname", HOST, "-loglevel", "1", "-password", "bench-only", "-nameserver", "none",
                    "-queueinterval", "0", "-user", user], env=env, check=True, stdout=subprocess.DEVNULL)
    users = ["u%05d" % i for i in range(members)]
    commands = os.path.join(home, "users.txt")
    with open(commands, "w") as f:
        f.writelines("USER ADD -a %s -d %s -p pw\n" % (u, HOST) for u in users)
    subprocess.run([os.path.join(bin_dir, "tvruser"), commands], env=env, check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(home, "config", "big.mls")
    subprocess.run([os.path.join(bin_dir, "tvruser"), "LIST", "ADD", "-a", "big", "-d", HOST, "-n", "big",
                    "-w", "S", "-b", path], env=env, check=True, stdout=subprocess.DEVNULL)
    with open(path, "wb") as f:
        f.write(b"".join(("%s@%s" % (u, HOST)).encode().ljust(ROW_FIELD, b"\0") + b"\0" * ROW_FIELD
                         for u in users))
    return home


def spool_left(home):
    return glob.glob(os.path.join(home, "temp", "*.spl*"))
