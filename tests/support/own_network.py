"""A network of the test's own, for a test that frees a port it held so
that a service binds it next. In the machine's network the kernel may hand
a freed port to any program at all that binds port 0 or connects
somewhere, and the service would then wait for it for as long as that
program keeps it; in a network namespace of its own nothing but the test
and what it starts has a port.

own_network() is called first thing, at import: it runs the test's process
again (the same command, under the same process id) in a network
namespace of its own with its loopback up. Needs root, as the tests that
mount disks or make other hosts do; elsewhere it is a no-op."""

import os
import subprocess
import sys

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
