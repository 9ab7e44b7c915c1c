"""Waiting in tests: on an event, never on the clock.

A test waits until the thing it expects has happened; the time limit only
ends a wait that would otherwise never end, so it is generous (a loaded CI
machine can be slow by seconds) and no test asserts on it.
"""

import os
import time

# The limit of a wait that is expected to end soon. Only a broken build or a
# wedged machine reaches it.
LIMIT = 60.0


def wait_until(predicate, timeout=LIMIT, step=0.05):
    """Polls `predicate` until it is true; returns its last value (false once
    `timeout` seconds have passed)."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def waiting_on_lock(pid, path):
    """True while a process waits for a lock on the file at `path` (the
    kernel lists each waiter in /proc/locks with "->" and its pid)."""
    st = os.stat(path)
    inode = ":%d " % st.st_ino
    with open("/proc/locks") as f:
        return any(" -> " in line and " %d " % pid in line and inode in line for line in f)


def wait_while_moving(predicate, progress, timeout=LIMIT, step=0.05):
    """Polls `predicate` until it is true, for as long as work goes on:
    gives up only once `progress()` (a count the program's own work raises,
    such as its runs or its log) has stood still for `timeout` seconds. For
    a backlog whose size depends on the machine's load, where no fixed limit
    tells a slow machine from a stuck one."""
    last = progress()
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        now = progress()
        if now != last:
            last, end = now, time.monotonic() + timeout
        elif time.monotonic() >= end:
            return value
        time.sleep(step)
