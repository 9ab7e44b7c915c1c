"""Two real tvrsmtp servers and ETRN in both directions: the exchange host
keeps the mail for far.test in a route queue; the far.test server, on its
schedule, asks for it with ETRN; the exchange host releases the queue to it
and the user's mailbox gets the message."""

import unittest

from smtp_server import HOST, SmtpServer, message, wait_until
from test_etrn_routequeue import (ROUTE_FLAG_WAIT_ETRN, SMTP_FLAG_EXCHANGE_HOST, route_files,
                                  send, set_smtp_values, smtp_value, write_routes)

# A periodic schedule entry: every minute, all day, every weekday, with its
# flag set and the node text after "!".
EVERY_MINUTE_FOR_FAR = "5000001271!far.test"


class EtrnExchangeTest(unittest.TestCase):
    def setUp(self):
        self.exchange = SmtpServer(("-user", "joe"))
        self.addCleanup(self.exchange.cleanup)
        self.far = SmtpServer(("-domain", "far.test", "-user", "bob@far.test"))
        self.addCleanup(self.far.cleanup)
        # The exchange host keeps the mail for far.test until it is asked.
        write_routes(self.exchange, [
            dict(name="far", destination="127.0.0.1", flags=ROUTE_FLAG_WAIT_ETRN,
                 rule="Recip:=*@far.test", etrn_node="far.test"),
        ])

    def test_scheduled_etrn_fetches_the_queued_mail_into_the_mailbox(self):
        self.exchange.start()
        joe = "joe@%s" % HOST
        send(self.exchange, joe, ["bob@far.test"],
             message(joe, "bob@far.test", "via etrn", "Held for far.test\r\n"))
        self.assertTrue(wait_until(lambda: len(route_files(self.exchange, "far")) == 1),
                        self.exchange.log()[-3000:])

        # Each server learns the other's port once that one listens: the
        # exchange host sends released mail to the far.test server, which
        # is told only then to ask the exchange host for its mail.
        self.far.start()
        set_smtp_values(self.exchange, {"PortEx": self.far.port})
        self.exchange.reload()
        set_smtp_values(self.far, {
            "PortEx": self.exchange.port,
            "ExchangeHost": "127.0.0.1",
            "Flags": smtp_value(self.far, "Flags") | SMTP_FLAG_EXCHANGE_HOST,
            "SMTPSchedule": EVERY_MINUTE_FOR_FAR,
        })
        self.far.reload()
        # The schedule is looked at once a minute.
        self.assertTrue(wait_until(lambda: self.far.mailbox("bob", "far.test"), timeout=180),
                        "far:\n" + self.far.log()[-3000:] + "\nexchange:\n" + self.exchange.log()[-3000:])
        self.assertIn(b"Held for far.test", self.far.mailbox("bob", "far.test")[0])

        # The release may deliver before the asking side has read its
        # answers and closed: its lines are waited for.
        lines = ("Connecting to exchange host '127.0.0.1'", "<-- ETRN far.test",
                 "--> 250 Queuing for node far.test started", "Connection closed")
        self.assertTrue(wait_until(lambda: all(line in self.far.log() for line in lines)),
                        "missing %s\n%s" % ([line for line in lines if line not in self.far.log()],
                                             self.far.log()[-3000:]))
        self.assertTrue(wait_until(lambda: not route_files(self.exchange, "far")))


if __name__ == "__main__":
    unittest.main()
