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
"""

import os
import sys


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
