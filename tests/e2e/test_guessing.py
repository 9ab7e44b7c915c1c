"""Password guessing as an attacker tries it, against the real tvrpop3 and
tvrctrl: from addresses of its own on loopback (127.0.0.0/8 is all this
machine's, so one host has millions), with an account of its own to log in
with between guesses, with many connections at once from one address, and
with many addresses at once on one name. The pause after each failure
holds however the guesses are spread, and the owner of the name is not
locked out meanwhile."""

import collections
import poplib
import socket
import threading
import time
import unittest

from control_client import ControlClient
from installation import HOST, ControlServer, Pop3Server, Services, set_values
from waiting import wait_until
import web_client

UNCHECKED = "[SYS/TEMP] Too many failed logins"
WRONG = "Login failed"


class Pop3From(poplib.POP3):
    """poplib's client, connected from a source address of the test's choice."""

    def __init__(self, port, source):
        self.source = source
        super().__init__("127.0.0.1", port, timeout=120)

    def _create_socket(self, timeout):
        return socket.create_connection((self.host, self.port), timeout, source_address=(self.source, 0))


class GuessingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        # Room for the 90 connections of one address the tests open at once.
        set_values(cls.control, "control", {"MaxClientConnections": 300})
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        for user in ("boss", "ceo", "cfo", "cto", "mallory"):
            code, out = cls.pop.tvruser("USER", "ADD", "-a", user, "-d", HOST, "-p", user + "-pw")
            assert code == 0, out
        services.start()

    def pop3(self, source, user, password):
        """One login on a connection of its own: the server's answer ("+OK"
        or the -ERR text) and the seconds it took."""
        begin = time.monotonic()
        c = Pop3From(self.pop.port, source)
        try:
            c.user(user)
            try:
                said = c.pass_(password).decode()
            except poplib.error_proto as e:
                said = e.args[0].decode()
        finally:
            c.close()
        return said, time.monotonic() - begin

    def at_once(self, logins):
        """The logins (source, user, password) on as many connections, their
        passwords sent together once every connection is ready; the answers.
        A client told to try again later may start again on its connection
        with a new USER, as after any refused PASS (RFC 1939)."""
        ready = threading.Barrier(len(logins))
        answers = [None] * len(logins)
        restarts = {}

        def one(i, source, user, password):
            c = Pop3From(self.pop.port, source)
            try:
                c.user(user)
                ready.wait()
                try:
                    answers[i] = c.pass_(password).decode()
                except poplib.error_proto as e:
                    answers[i] = e.args[0].decode()
                if UNCHECKED in answers[i]:
                    try:
                        restarts[i] = c.user(user).decode()
                    except poplib.error_proto as e:
                        restarts[i] = e.args[0].decode()
            finally:
                c.close()

        threads = [threading.Thread(target=one, args=(i, *l)) for i, l in enumerate(logins)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(restarts), [i for i, a in enumerate(answers) if UNCHECKED in a])
        for i, said in restarts.items():
            self.assertTrue(said.startswith("+OK"), (logins[i], said))
        return answers

    def failures_logged(self, user):
        return self.pop.log("p").count("POP3 login of <%s> failed; wrong password" % user)

    def guess_until_the_longest_pause(self, user, sources):
        """Wrong passwords for `user` from `sources`, one after another (each
        answered when the pause it began is over), until the name's next
        failure brings the longest pause, 16 seconds: what a test then does
        within that pause has all of it, however slow the machine."""
        for source in sources:
            if self.failures_logged(user) >= 4:
                break
            self.assertIn(WRONG, self.pop3(source, user, "one-more")[0])
        self.assertGreaterEqual(self.failures_logged(user), 4)

    def test_an_attacker_who_logs_in_as_himself_between_guesses_keeps_his_pause(self):
        pauses = []
        for i in range(3):
            said, took = self.pop3("127.0.0.2", "boss", "guess-%d" % i)
            self.assertIn(WRONG, said)
            pauses.append(took)
            # His own account works, and forgives nothing of his guesses.
            self.assertTrue(self.pop3("127.0.0.2", "mallory", "mallory-pw")[0].startswith("+OK"))
        self.assertGreaterEqual(pauses[1], 2.0, pauses)
        self.assertGreaterEqual(pauses[2], 4.0, pauses)

    def test_many_connections_of_one_address_get_one_guess_per_pause(self):
        first = self.at_once([("127.0.0.3", "cfo", "guess-%d" % i) for i in range(90)])
        checked = sum(WRONG in a for a in first)
        self.assertGreaterEqual(checked, 1)
        self.assertLessEqual(checked, 8, collections.Counter(first))  # a mail client's connections at once
        self.assertEqual(checked + sum(UNCHECKED in a for a in first), 90, collections.Counter(first))
        # The refused ones are answered when the pause is over; 90 more
        # guesses sent together then have one of them checked, the others
        # refused within the longest pause it brings.
        self.guess_until_the_longest_pause("cfo", ["127.0.0.3"] * 4)
        second = self.at_once([("127.0.0.3", "cfo", "again-%d" % i) for i in range(90)])
        self.assertEqual(sum(WRONG in a for a in second), 1, collections.Counter(second))
        self.assertEqual(sum(UNCHECKED in a for a in second), 89, collections.Counter(second))

    def test_many_addresses_guessing_one_name_share_its_pause_and_its_owner_still_gets_in(self):
        # The owner logs in from his machine before the guessing starts.
        self.assertTrue(self.pop3("127.0.0.4", "ceo", "ceo-pw")[0].startswith("+OK"))
        answers = self.at_once([("127.0.1.%d" % i, "ceo", "guess-%d" % i) for i in range(1, 91)])
        self.assertLessEqual(sum(WRONG in a for a in answers), 8, collections.Counter(answers))
        self.assertEqual(sum(UNCHECKED in a for a in answers), 90 - sum(WRONG in a for a in answers))

        # While the name's pause runs (a guess from yet another address was
        # just checked, and brought the longest pause), its owner gets in
        # from his own machine; from a machine he never used, even his
        # password waits.
        self.guess_until_the_longest_pause("ceo", ["127.0.3.%d" % i for i in range(1, 5)])
        before = self.failures_logged("ceo")
        guess = threading.Thread(target=self.pop3, args=("127.0.2.1", "ceo", "one-more"))
        guess.start()
        self.addCleanup(guess.join)
        self.assertTrue(wait_until(lambda: self.failures_logged("ceo") > before))
        self.assertTrue(self.pop3("127.0.0.4", "ceo", "ceo-pw")[0].startswith("+OK"))
        self.assertIn(UNCHECKED, self.pop3("127.0.2.2", "ceo", "ceo-pw")[0])

    def test_an_exchange_on_the_password_port_opens_no_web_guess(self):
        """On the control port's web pages a guess waits its pause; a change
        of one's own password on the password port in between, from the same
        address, forgives none of the guesses."""
        pauses = []
        for i in range(3):
            begin = time.monotonic()
            status, _, _ = web_client.request(self.control.port, "GET", "/", "cto@" + HOST, "guess-%d" % i,
                                              source="127.0.0.5")
            pauses.append(time.monotonic() - begin)
            self.assertEqual(status, 401)
            c = ControlClient(self.control.password_port, source="127.0.0.5")
            try:
                self.assertTrue(c.read_until("\r\n").startswith("200 "))
                for line in ("USER mallory@" + HOST, "PASS mallory-pw", "NEWPASS mallory-pw"):
                    c.send(line + "\r\n")
                    self.assertEqual(c.read_until("\r\n"), "200 OK\r\n", line)
            finally:
                c.close()
        self.assertGreaterEqual(pauses[1], 2.0, pauses)
        self.assertGreaterEqual(pauses[2], 4.0, pauses)
        log = self.control.log("c")
        self.assertIn("Failed login of 'cto@%s' on the web port" % HOST, log)
        self.assertNotIn("guess-", log)


if __name__ == "__main__":
    unittest.main()
