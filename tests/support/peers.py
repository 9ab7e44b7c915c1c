"""Real peers on loopback that own their ports.

A port is ours only while a socket holds it: a number picked from a closed
socket can be taken by any other process (a client's ephemeral port, the
server of a test running beside) before our server binds it. So:
- SmtpSink (aiosmtpd) listens on a socket bound to port 0 that it keeps;
- programs that bind by themselves (dnsmasq) are started on a candidate
  port and started again on another one when theirs is taken
  (start_with_retry).

Run as a program, this module serves C++ tests (tests/support/smtp_sink.h):
    peers.py smtp-sink FD RECORD
runs an SmtpSink on the listening socket inherited as descriptor FD,
appends every message to RECORD ("RCPT <addresses>" line, the data, a
"." line), creates RECORD.ready once it serves and ends on SIGTERM.
"""

import os
import signal
import socket
import subprocess
import sys
import threading

from waiting import LIMIT, wait_until


def die_with_parent():
    """A Popen preexec_fn: the child is killed when the process that started
    it ends, even by a crash (tests run by CTest are also cleaned up after by
    tavrin_test_launcher; this covers a test run by hand). Start such a peer
    from the test's main thread: the kernel ties it to the starting thread."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def listening_socket(address="127.0.0.1"):
    """A TCP socket listening on a port the system chose."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.listen(64)
    return s


def swaks(port, sender, recipients, subject, body):
    """Sends one message with swaks, a real SMTP client, to a server on
    loopback; returns its exit code and what it printed (the dialogue)."""
    if not isinstance(recipients, str):
        recipients = ",".join(recipients)
    r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % port, "--from", sender, "--to", recipients,
                        "--header", "Subject: " + subject, "--body", body],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace")


class SmtpSink:
    """A recording SMTP server (aiosmtpd) on a loopback address.

    RCPT to "tempfail-N@..." is refused with 452 for its first N attempts,
    to "perm@..." with 550 always; everyone else is accepted. `messages`
    holds (recipients, content) of each accepted message."""

    def __init__(self, address="127.0.0.1", sock=None, record=None):
        # Imported here: the module also serves tests that need no aiosmtpd.
        from aiosmtpd.controller import Controller

        class OwnSocketController(Controller):
            def _create_server(self):
                return self.loop.create_server(self._factory_invoker, sock=sock,
                                               ssl=self.ssl_context)

        sock = sock or listening_socket(address)
        self.address, self.port = sock.getsockname()[:2]
        self.record = record
        self.messages = []
        self.tries = {}
        self.controller = OwnSocketController(self, hostname=self.address, port=self.port,
                                              ready_timeout=LIMIT)
        try:
            self.controller.start()
        except BaseException:
            sock.close()
            raise

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0]
        if local.startswith("tempfail-"):
            n = self.tries.get(address, 0)
            self.tries[address] = n + 1
            if n < int(local.split("-")[1]):
                return "452 4.2.2 Mailbox full, try later"
        if local == "perm":
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.record:
            with open(self.record, "ab") as f:
                f.write(b"RCPT " + " ".join(envelope.rcpt_tos).encode() + b"\n")
                f.write(envelope.original_content + b"\n.\n")
        self.messages.append((envelope.rcpt_tos, envelope.content))
        return "250 OK"

    def stop(self):
        self.controller.stop()

    def rcpts(self):
        return [r for tos, _ in self.messages for r in tos]


class PortTaken(Exception):
    """The program found its port taken: start it on another one."""


def candidate_port(kind=socket.SOCK_DGRAM, address="127.0.0.1"):
    """A port free at this moment: only for programs that must bind by
    themselves, started with start_with_retry."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def start_with_retry(start, attempts=20):
    """Calls start(port) with candidate ports until it does not raise
    PortTaken; returns what it returned."""
    for _ in range(attempts):
        try:
            return start(candidate_port())
        except PortTaken:
            continue
    raise RuntimeError("every port tried was taken")


class Dnsmasq:
    """dnsmasq in the foreground on loopback (UDP and TCP), answering for
    the "test" domain from `records` (dnsmasq options), stopped by its pid."""

    PROGRAM = "/usr/sbin/dnsmasq"

    def __init__(self, directory, records):
        self.directory = directory
        self.records = list(records)
        self.proc = None
        self.port = start_with_retry(self._start)

    def _start(self, port):
        log_path = os.path.join(self.directory, "dnsmasq.txt")
        with open(log_path, "ab") as log:
            start = log.tell()
            self.proc = subprocess.Popen(
                [self.PROGRAM, "-k", "-C", "/dev/null", "--port=%d" % port,
                 "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                 "--local=/test/", "--log-facility=-",
                 "--pid-file=" + os.path.join(self.directory, "dnsmasq.pid")] + self.records,
                stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

        def said():
            with open(log_path, "rb") as f:
                f.seek(start)
                return f.read().decode(errors="replace")

        # "started" comes once its sockets are bound: from then on the port
        # is its own, and whoever answers on it is this dnsmasq.
        if wait_until(lambda: self.proc.poll() is not None or "started, version" in said()) \
                and self.proc.poll() is None and wait_until(lambda: _answers_dns(port)):
            return port
        self.stop()
        if "Address already in use" in said():
            raise PortTaken()
        raise RuntimeError("dnsmasq did not answer:\n" + said())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(LIMIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        if self.proc is not None:
            self.proc.wait()


def _answers_dns(port):
    """True when a DNS server on 127.0.0.1:port answers a question."""
    query = (b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
             b"\x04nomx\x04test\x00\x00\x01\x00\x01")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        try:
            s.sendto(query, ("127.0.0.1", port))
            return s.recv(512)[:2] == b"\x12\x34"
        except OSError:
            return False


def _serve_smtp_sink(fd, record):
    sink = SmtpSink(sock=socket.socket(fileno=fd), record=record)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    open(record + ".ready", "w").close()
    while not done.wait(1.0):
        pass
    sink.stop()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "smtp-sink":
        _serve_smtp_sink(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit("usage: peers.py smtp-sink FD RECORD")
