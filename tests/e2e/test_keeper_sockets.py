"""No child of tvrsmtp ever holds its listening socket - neither the
program of a program alias or a dial-up command, nor its keeper, nor the
process the keeper is forked from - and every socket of the service is
close-on-exec from its making: so a start right after a kill -9 finds its
own dead run's port free, also when the kill came while a program alias was
starting. Shown by the descriptors of every process below the service while
programs run, and by kill -9 and an immediate start on the same port, again
and again, aimed at moments when keepers are being started."""

import os
import re
import shutil
import signal
import smtplib
import socket
import tempfile
import unittest

from blocking_program import BlockingProgram
from installation import parent_of
from smtp_server import HOST, SmtpServer, get_dword, message, set_values, wait_until
from waiting import wait_while_moving

O_CLOEXEC = 0o2000000
SYS_FLAG_DIAL_UP = 0x2


def listening_inodes():
    """The inodes of every TCP socket of the machine that listens."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) > 9 and fields[3] == "0A":
                inodes.add(fields[9])
    return inodes


def sockets_of(pid):
    """{descriptor: socket inode} of process `pid` (empty once it is gone)."""
    found = {}
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return found
    for name in names:
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            found[int(name)] = target[8:-1]
    return found


def alive(pid):
    """Running: neither gone nor a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def descendants(root):
    """Every process below `root`, as the machine's process table says now."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            parents[int(name)] = parent_of(int(name))
    below, grew = set(), True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if pid not in below and (parent == root or parent in below):
                below.add(pid)
                grew = True
    return below


class KeeperSocketsTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "joe"))
        self.addCleanup(self.server.cleanup)
        # A service run as root runs programs as another account: it reaches
        # the home as tvrinit leaves it.
        os.chmod(self.server.home, 0o755)
        self.server.report_on_failure(self)

    def add_program(self, alias, path):
        code, said = self.server.tvruser("EXEC", "ADD", "-a", alias, "-d", HOST, "-i", path)
        self.assertEqual(code, 0, said)

    def send(self, recipients, subject, sender="ann@far.test"):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            self.assertEqual(c.sendmail(sender, recipients, message(sender, recipients[0], subject)), {})

    def assert_runs_hold_no_listening_socket(self, runs):
        """`runs` (pids of programs the service started) and every other
        process below the service hold no listening socket, and no keeper of
        them was forked from the service itself; returns the processes below
        it."""
        service = self.server.proc.pid
        listening = listening_inodes()
        own = set(sockets_of(service).values()) & listening
        self.assertTrue(own, "the service holds no listening socket")

        below = descendants(service)
        for run in runs:
            keeper = parent_of(run)
            # The program, its keeper and the process the keeper was forked
            # from are all below the service, and none is the service.
            self.assertIn(run, below)
            self.assertIn(keeper, below)
            self.assertIn(parent_of(keeper), below, "the keeper was forked from the service itself")
        for pid in below:
            held = set(sockets_of(pid).values()) & listening
            self.assertEqual(held, set(), "process %d below the service holds a listening socket" % pid)
        return below

    def test_no_process_below_the_service_holds_a_listening_socket(self):
        program = BlockingProgram(self)
        self.add_program("pz", program.path)
        self.server.start()
        service = self.server.proc.pid
        self.send(["pz@" + HOST], "one")
        self.send(["pz@" + HOST], "two")
        self.assertTrue(wait_until(lambda: len(program.pids()) == 2), self.server.log()[-3000:])
        below = self.assert_runs_hold_no_listening_socket(program.pids())

        # Every socket of the service is close-on-exec.
        for fd in sockets_of(service):
            try:
                with open("/proc/%d/fdinfo/%d" % (service, fd)) as f:
                    flags = int(dict(line.split(":", 1) for line in f.read().splitlines())["flags"].strip(), 8)
            except (OSError, KeyError):
                continue  # closed meanwhile
            self.assertTrue(flags & O_CLOEXEC, "socket %d of the service is not close-on-exec" % fd)

        # Killed, the service leaves nothing running below it: the
        # launcher, the keepers and their programs end with it.
        self.server.kill()
        self.assertTrue(wait_until(lambda: not [p for p in below if alive(p)]), [p for p in below if alive(p)])

    def test_a_killed_launcher_is_replaced_by_one_that_holds_no_listening_socket(self):
        # The launcher killed on its own (by hand, by the system short of
        # memory): the next program is started through the launchers left,
        # never by a keeper forked from the service, and the log says what
        # became of it.
        program = BlockingProgram(self)
        self.add_program("pz", program.path)
        self.server.start()
        self.send(["pz@" + HOST], "one")
        self.assertTrue(wait_until(lambda: len(program.pids()) == 1), self.server.log()[-3000:])
        launcher = parent_of(parent_of(program.pids()[0]))
        self.assertIn(launcher, descendants(self.server.proc.pid))
        os.kill(launcher, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not alive(launcher)))

        self.send(["pz@" + HOST], "two")
        self.assertTrue(wait_until(lambda: len(program.pids()) == 2), self.server.log()[-3000:])
        self.assert_runs_hold_no_listening_socket(program.pids()[1:])
        self.assertNotEqual(parent_of(parent_of(program.pids()[1])), launcher)
        # The run is handed on first, the launcher replaced and the log
        # written after: the lines may follow the program's start.
        gone = "The program launcher (process %d) is gone" % launcher
        new = re.compile(r"A new program launcher \(process \d+\) was started by the program launcher "
                         r"\(process \d+\): programs are started from it")
        self.assertTrue(wait_until(lambda: gone in self.server.log() and new.search(self.server.log())),
                        self.server.log()[-3000:])

    def test_a_dial_up_command_is_no_child_of_the_service(self):
        # Outgoing mail over a dial-up link whose dial command blocks, as one
        # waiting for a modem does; the link is down until it is dialled.
        dial = BlockingProgram(self)
        peers = tempfile.mkdtemp(prefix="tavrin-peers-")
        self.addCleanup(shutil.rmtree, peers, True)
        with open(os.path.join(peers, "isp"), "w") as f:
            f.write("linkname isp\n")
        self.server.env.update({"TAVRIN_RAS_PEERS": peers, "TAVRIN_RAS_DIAL": dial.path,
                                "TAVRIN_RAS_HANGUP": "true", "TAVRIN_RAS_STATUS": "false"})
        set_values(self.server, "control", {
            "Flags": get_dword(self.server, "control", "Flags") | SYS_FLAG_DIAL_UP, "RASEntry": "isp"})
        self.server.start()
        self.send(["bob@far.test"], "over the line", "joe@" + HOST)
        self.assertTrue(self.server.run_queue_until(lambda: dial.pids()), self.server.log()[-3000:])
        below = self.assert_runs_hold_no_listening_socket(dial.pids()[:1])
        # Killed, the service leaves its dial command's keeper and the
        # command running no longer.
        self.server.kill()
        self.assertTrue(wait_until(lambda: not [p for p in below if alive(p)]), [p for p in below if alive(p)])

    def test_a_start_right_after_a_kill_finds_its_port_free(self):
        # Programs that end at once, each run noted: a message to all of
        # them starts keeper after keeper.
        drop = tempfile.mkdtemp(prefix="tavrin-keepers-")
        os.chmod(drop, 0o777)
        self.addCleanup(shutil.rmtree, drop, True)
        runs = os.path.join(drop, "runs")
        path = os.path.join(drop, "quick.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho $$ >> '%s'\n" % runs)
        os.chmod(path, 0o755)
        aliases = ["q%d@%s" % (i, HOST) for i in range(12)]
        for a in aliases:
            self.add_program(a.split("@")[0], path)

        def ran():
            try:
                with open(runs) as f:
                    return len(f.read().split())
            except FileNotFoundError:
                return 0

        self.server.start()
        port = self.server.port
        set_values(self.server, "smtp", {"Port": port})
        for n in range(25):
            # Killed once the next programs begin to run: amid keeper starts.
            before = ran()
            self.send(aliases, "round %d" % n)
            self.assertTrue(wait_until(lambda: ran() > before, step=0), self.server.log()[-3000:])
            self.server.kill()
            # At once on the same port: the start fails if anything holds it.
            self.server.start()
            self.assertEqual(self.server.port, port)
        # What the kills left owed is delivered in the end: rounds of up to
        # twelve runs each, as fast as the machine runs them.
        self.assertTrue(wait_while_moving(lambda: not [n for n in os.listdir(self.server.path("temp"))
                                                       if n.endswith(".spl.env")], ran),
                        self.server.log()[-3000:])
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"220 "))


if __name__ == "__main__":
    unittest.main()
