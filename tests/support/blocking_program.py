"""A program alias's program for tests that end a service while it runs:
each run notes its pid and blocks until the test lets the next runs end
(release), in a folder every account may write (a service run as root runs
programs as another account). Whatever still runs when the test ends is
ended by its pid."""

import os
import shutil
import signal
import tempfile


class BlockingProgram:
    def __init__(self, test, released_runs_end=False):
        """With `released_runs_end` the runs under way end too once the
        test releases them (each looks for the release as it waits)."""
        drop = tempfile.mkdtemp(prefix="tavrin-program-")
        os.chmod(drop, 0o777)
        test.addCleanup(shutil.rmtree, drop, True)
        test.addCleanup(self.end)
        self._pids = os.path.join(drop, "pids")
        self._release = os.path.join(drop, "release")
        self.path = os.path.join(drop, "program.sh")
        wait = ("while [ ! -e '%s' ]; do sleep 0.05; done\n" % self._release if released_runs_end
                else "exec sleep 3600\n")
        with open(self.path, "w") as f:
            f.write("#!/bin/sh\necho $$ >> '%s'\n[ -e '%s' ] && exit 0\n%s" % (self._pids, self._release, wait))
        os.chmod(self.path, 0o755)

    def pids(self):
        """The pids of its runs so far, in their order."""
        try:
            with open(self._pids) as f:
                return [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return []

    def release(self):
        """Runs from now on end at once (and those under way, with
        `released_runs_end`)."""
        with open(self._release, "w"):
            pass

    def end(self):
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
