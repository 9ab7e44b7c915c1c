"""Another machine for a test: a network namespace of its own, joined to this
one by a pair of virtual Ethernet links with a /30 of 10.0.0.0/8 between
them. A client run there reaches the services over a real interface, from
an address that is neither loopback nor this machine's, as one on another
host would. Needs root (the tests run as root); close() removes the
namespace, which takes the links with it."""

import os
import random
import subprocess

SUPPORT = os.path.dirname(os.path.abspath(__file__))


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=check)


class RemoteHost:
    def __init__(self):
        # Names and a network of their own: other tests may make theirs at
        # the same time. An address already in use is tried again.
        for _ in range(20):
            tag = "%06x" % random.getrandbits(24)
            self.ns = "tvr" + tag
            self.host_link, self.peer_link = "tvh" + tag, "tvp" + tag
            base = "10.%d.%d.%d" % (random.randrange(200, 250), random.randrange(256), 4 * random.randrange(64))
            a, b, c, d = (int(x) for x in base.split("."))
            self.host_address = "%d.%d.%d.%d" % (a, b, c, d + 1)
            self.address = "%d.%d.%d.%d" % (a, b, c, d + 2)
            if _ip("netns", "add", self.ns, check=False).returncode != 0:
                continue
            try:
                _ip("link", "add", self.host_link, "type", "veth", "peer", "name", self.peer_link)
                _ip("link", "set", self.peer_link, "netns", self.ns)
                _ip("addr", "add", self.host_address + "/30", "dev", self.host_link)
                _ip("link", "set", self.host_link, "up")
                self.run("ip", "addr", "add", self.address + "/30", "dev", self.peer_link)
                self.run("ip", "link", "set", self.peer_link, "up")
                self.run("ip", "link", "set", "lo", "up")
                return
            except subprocess.CalledProcessError:
                self.close()
        raise RuntimeError("no network namespace could be made")

    def run(self, *args, timeout=120, env=None):
        """Runs a program on the other machine; returns the finished process
        (stdout and stderr together, as text)."""
        return subprocess.run(["ip", "netns", "exec", self.ns, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, check=True, env=env,
                              encoding="latin-1")

    def python(self, code, timeout=120):
        """Runs Python code on the other machine (the test support modules
        importable); returns what it printed."""
        env = dict(os.environ, PYTHONPATH=SUPPORT, PYTHONDONTWRITEBYTECODE="1")
        return self.run("/usr/bin/python3", "-c", code, timeout=timeout, env=env).stdout

    def curl(self, *args, timeout=120):
        """curl on the other machine: (status, body)."""
        out = self.run("curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "60", *args,
                       timeout=timeout).stdout
        body, _, status = out.rpartition("\n")
        return int(status), body

    def close(self):
        _ip("netns", "del", self.ns, check=False)
        _ip("link", "del", self.host_link, check=False)
