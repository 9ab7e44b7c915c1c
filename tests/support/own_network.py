"""A network of the test's own, for a test that frees a port it held so
that a service binds it next. In the machine's network the kernel may hand
a freed port to any program at all that binds port 0 or connects
somewhere, and the service would then wait for it for as long as that
program keeps it; in a network namespace of its own nothing but the test
and what it starts has a port.

own_network() is called first thing, at import: it runs the test's process
again (the same command, under the same process id) in a network
namespace of its own with its loopback up. Needs root, as the tests that
mount disks or make other hosts do; elsewhere it is a no-op, and taken_port()
skips the test."""

import os
import socket
import subprocess
import sys
import unittest

_MARK = "TAVRIN_TEST_OWN_NETWORK"


def own_network():
    if os.environ.get(_MARK) == str(os.getpid()):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        return
    # unshare runs the command in place of itself: the process id, and so
    # whatever waits for it or stops it by it, stays the same.
    os.environ[_MARK] = str(os.getpid())
    os.execvp("unshare", ["unshare", "--net", "--", *sys.orig_argv])


def taken_port():
    """A listening socket another program holds, on every address (where
    the services bind their ports), and its port: the test frees it for its
    service to bind next, which only a network of its own makes safe (a
    test that is not in one is skipped)."""
    if os.environ.get(_MARK) != str(os.getpid()):
        raise unittest.SkipTest("a freed port is safe only in a network of the test's own (needs root)")
    s = socket.socket()
    s.bind(("0.0.0.0", 0))
    s.listen(1)
    return s, s.getsockname()[1]
