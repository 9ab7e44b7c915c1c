"""A wall clock that stands still for a service under test, until the test
moves it (libfaketime, preloaded into the service's process); or one that
runs as the real one does, set ahead or behind by a step the test changes.

What waits on the time of day (a folder's message names, which run at most a
minute ahead of it) then waits until the test says so, and a test can show
what happens meanwhile without racing the clock. Only the wall clock stands:
the monotonic clock the services time their waits with runs on. The clock is
read from a file that the library reads again at most every
FAKETIME_CACHE_DURATION seconds, so a move shows within that time.
"""

import glob
import os
import time

_LIBRARY = "libfaketime.so.1"


def library():
    """The path of the preloaded library, or None where it is not installed."""
    for pattern in ("/usr/lib/*/faketime/" + _LIBRARY, "/usr/lib/faketime/" + _LIBRARY):
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    return None


def _env(path):
    return {"LD_PRELOAD": library(), "FAKETIME_TIMESTAMP_FILE": path,
            "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_CACHE_DURATION": "1"}


class StoppedClock:
    """The clock of one service, kept in `path`; stands at `start` (seconds
    since 1970, default now) until set() moves it."""

    def __init__(self, path, start=None):
        self.path = path
        self.now = time.time() if start is None else start
        self.set(self.now)

    def set(self, t):
        self.now = t
        text = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)) + "\n"
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.path)

    def advance(self, seconds):
        self.set(self.now + seconds)

    def env(self):
        """The environment variables that put a program on this clock."""
        return _env(self.path)


class SteppedClock:
    """The clock of services, kept in `path`: the real time moved by a step
    (seconds, negative: back) that step() changes as they run."""

    def __init__(self, path):
        self.path = path
        self.step(0)

    def step(self, seconds):
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write("%+d\n" % seconds)
        os.replace(tmp, self.path)

    def env(self):
        """The environment variables that put a program on this clock."""
        return _env(self.path)
