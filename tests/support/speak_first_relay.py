"""A relay on loopback for a browser in front of the control port.

The control port tells a browser from a control-protocol client by who
speaks first: a client that has sent nothing half a second after the accept
is greeted with the protocol's banner. A browser may open a connection well
before it has a request for it (Chromium connects ahead of a navigation, and
opens a second connection when the first is slow to come up on a loaded
machine); such a connection gets the banner and the page then fails with an
invalid response. That is the port's rule, not the page's fault, so the
browser tests go through this relay: it connects to the port only once the
browser has sent its first bytes, and hands them over at once. Everything
else passes through unchanged, both ways, the Host header included (the
page's origin is then the relay's, for the browser and the server alike).

    relay = SpeakFirstRelay(control_port)
    browser.goto(relay.url + "/")
    relay.stop()
"""

import socket
import threading


class SpeakFirstRelay:
    def __init__(self, port, host="127.0.0.1"):
        self.target = (host, port)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.sockets = set()
        self.threads = []
        self.stopped = False
        self._start(self._accept)

    def stop(self):
        with self.lock:
            self.stopped = True
            open_sockets = list(self.sockets)
        # shutdown wakes a thread blocked in accept or recv; close alone does not.
        for s in [self.listener] + open_sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in list(self.threads):
            t.join()
        self.listener.close()

    def _start(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        with self.lock:
            self.threads.append(t)
        t.start()

    def _keep(self, s):
        """Tracks `s` for stop(); False (and `s` closed) once stopped."""
        with self.lock:
            if not self.stopped:
                self.sockets.add(s)
                return True
        s.close()
        return False

    def _forget(self, s):
        with self.lock:
            self.sockets.discard(s)
        s.close()

    def _accept(self):
        while True:
            try:
                browser, _ = self.listener.accept()
            except OSError:
                return
            if not self._keep(browser):
                return
            self._start(self._serve, browser)

    def _serve(self, browser):
        server = None
        try:
            first = browser.recv(65536)
            if not first:
                return
            server = socket.create_connection(self.target)
            if not self._keep(server):
                server = None
                return
            server.sendall(first)
            # The answers flow back on a thread of their own.
            back = threading.Thread(target=self._pump, args=(server, browser), daemon=True)
            back.start()
            self._pump(browser, server)
            back.join()
        except OSError:
            pass
        finally:
            if server is not None:
                self._forget(server)
            self._forget(browser)

    @staticmethod
    def _pump(source, sink):
        """Copies until `source` ends, then passes the end on."""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def browser_base(test, port):
    """The base URL a test's browser reaches the control port at `port`
    through: a relay of its own, stopped at the test's cleanup."""
    relay = SpeakFirstRelay(port)
    test.addCleanup(relay.stop)
    return relay.url
