"""Checks every mail-access service (tvrpop3, tvrimap4) passes the same
way: a burst of clients, a client the firewall refuses on accept, a start
on a port that another service holds, and a start whose settings cannot be
read."""

import os
import select
import shutil
import socket
import struct
import subprocess
import time

from installation import BIN, KEYS, START_LIMIT, set_values

FW_POP3 = 0x2
FW_IMAP4 = 0x4
FW_DENY = 0x10


def firewall_record(flags, ip, mask, address=""):
    def text(value, width):
        return value.encode().ljust(width, b"\0")[:width]
    return struct.pack("<ii", 0, flags) + text(ip, 16) + text(mask, 16) + text(address, 128)


def listen_backlog(port):
    """The accept queue's length of the socket listening on `port` (ss shows
    a listener's backlog as its Send-Q)."""
    out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], check=True,
                         stdout=subprocess.PIPE, timeout=30).stdout.decode()
    fields = out.split()
    if len(fields) < 3:
        raise AssertionError("no listener on port %d: %r" % (port, out))
    return int(fields[2])


def system_max_backlog():
    with open("/proc/sys/net/core/somaxconn") as f:
        return int(f.read())


class AcceptChecks:
    """Mixed into a unittest.TestCase ahead of it, whose setUp makes
    `self.server` (not yet started). The class names the service: its
    settings key `service`, program, state file, firewall flag, the line a
    refused client reads, the start of its greeting, and the kind of
    installation the second service runs in, and its log's name."""

    service = None
    program = None
    state_file = None
    firewall_flag = 0
    refusal = None
    greeting = None
    other_installation = None
    log_name = None

    BURST = 64  # below the connections one client address may hold

    def test_a_burst_of_clients_is_greeted_every_one(self):
        # Clients that connect all at once wait in the kernel's queue: one
        # whose handshake completed while a short queue was full would
        # believe it is connected and wait for its greeting for ever.
        self.server.start()
        if shutil.which("ss"):
            self.assertEqual(listen_backlog(self.server.port), system_max_backlog())
        socks = []
        try:
            for _ in range(self.BURST):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.server.port))
                socks.append(s)
            greeted, waiting = {}, list(socks)
            end = time.monotonic() + 120
            while waiting and time.monotonic() < end:
                ready, _, _ = select.select(waiting, [], [], 1)
                for s in ready:
                    try:
                        greeted[s] = greeted.get(s, b"") + s.recv(512)
                    except OSError:
                        greeted[s] = b""
                    if b"\r\n" in greeted[s] or not greeted[s]:
                        waiting.remove(s)
            self.assertEqual(len(waiting), 0, "clients never greeted")
            for s in socks:
                self.assertTrue(greeted[s].startswith(self.greeting), greeted[s])
        finally:
            for s in socks:
                s.close()

    def test_client_refused_by_the_firewall(self):
        self.server.start()
        path = self.server.path("config", "firewall.dat")
        with open(path, "wb") as f:
            f.write(firewall_record(self.firewall_flag | FW_DENY, "127.0.0.1", "255.255.255.255"))
        self.addCleanup(os.unlink, path)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            f = s.makefile("rb")
            self.assertEqual(f.readline(), self.refusal)
            self.assertEqual(f.read(), b"")  # closed by the server

    def test_port_taken_stops_with_an_error(self):
        self.server.start()
        other = self.other_installation()
        self.addCleanup(other.cleanup)
        set_values(other, self.service, {"Port": self.server.port})
        r = subprocess.run([os.path.join(BIN, self.program), "-noservice"], env=other.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_LIMIT)
        self.assertNotEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        with open(other.path("run", self.state_file)) as f:
            self.assertIn("State=1", f.read())
        # The first service still serves.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(self.greeting))

    def test_unreadable_settings_stop_the_start_with_the_reason(self):
        other = self.other_installation()
        self.addCleanup(other.cleanup)
        set_values(other, self.service, {"Port": 0})
        # A directory stands in the key file's place (root reads files
        # whatever their mode): the key is there but cannot be read.
        key = other.path(*KEYS[self.service])
        os.rename(key, key + ".aside")
        os.mkdir(key)
        r = subprocess.run([os.path.join(BIN, self.program), "-noservice"], env=other.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=START_LIMIT)
        said = r.stdout.decode(errors="replace")
        self.assertNotEqual(r.returncode, 0, said)
        self.assertIn("Cannot start: ", said)
        log = other.log(self.log_name)
        self.assertIn("Cannot start; ", log)
        self.assertNotIn("-Service started", log)
