"""What the event logs say, read from them as an administrator would: at
the default home's level 3 and at 5, a message delivered to local users over
SMTP stands in the SMTP log, POP3 and IMAP4 logins in theirs; a name server
that cannot be asked is named as the reason outgoing mail waits."""

import imaplib
import poplib
import smtplib
import unittest

from installation import HOST, ImapServer, Pop3Server, SmtpServer, set_values
from waiting import wait_until

MESSAGE = b"From: someone@far.test\r\nSubject: hi\r\n\r\nhello\r\n"


class EventLogTest(unittest.TestCase):
    def test_local_deliveries_and_logins_are_events(self):
        for level in (3, 5):
            with self.subTest(level=level):
                smtp = SmtpServer(("-user", "joe=joe-pw", "-imapuser", "kim=kim-pw"))
                self.addCleanup(smtp.cleanup)
                pop = Pop3Server(home=smtp.home)
                imap = ImapServer(home=smtp.home)
                set_values(smtp, "control", {"LogLevel": level})
                for service in (smtp, pop, imap):
                    service.start()
                    self.addCleanup(service.stop)
                with smtplib.SMTP("127.0.0.1", smtp.port, timeout=60) as c:
                    c.sendmail("someone@far.test", ["joe@" + HOST, "kim@" + HOST], MESSAGE)
                # Both are delivered once the client has its answer.
                self.assertTrue(wait_until(lambda: len(smtp.mailbox("joe")) == 1 and len(imap.inbox("kim")) == 1))
                c = poplib.POP3("127.0.0.1", pop.port, timeout=60)
                c.user("joe@" + HOST)
                c.pass_("joe-pw")
                c.quit()
                i = imaplib.IMAP4("127.0.0.1", imap.port, timeout=60)
                i.login("kim@" + HOST, "kim-pw")
                i.logout()
                lines = {"s": ["Saving mail for local user <joe@%s>" % HOST, "Saving mail for local user <kim@%s>" % HOST],
                         "p": ["POP3-User <joe@%s> logged in" % HOST],
                         "i": ["IMAP4-User <kim@%s> logged in" % HOST]}
                services = {"s": smtp, "p": pop, "i": imap}

                def found():
                    logs = {p: services[p].log(p) for p in lines}
                    return {line: line in logs[p] for p in lines for line in lines[p]}

                # A service may write its line a moment after the client has
                # its answer: wait for them, and name those missing.
                wait_until(lambda: all(found().values()))
                self.assertEqual(found(), {line: True for p in lines for line in lines[p]})
                # A refused login is a failure, logged at every level, not a login.
                i = imaplib.IMAP4("127.0.0.1", imap.port, timeout=60)
                with self.assertRaises(imaplib.IMAP4.error):
                    i.login("kim@" + HOST, "not-it")
                i.shutdown()
                self.assertEqual(imap.log("i").count("IMAP4-User <kim@%s> logged in" % HOST), 1)

    def test_the_log_names_a_name_server_that_cannot_be_asked(self):
        # As a hand or another tool may have written them (tvrinit takes
        # only addresses): a name that makes no address, and a host name no
        # resolver finds.
        for servers, at_start in (("999.1.1.1", True), ("ns.invalid", False)):
            with self.subTest(servers=servers):
                smtp = SmtpServer(("-user", "joe"))
                self.addCleanup(smtp.cleanup)
                set_values(smtp, "control", {"NameServer": servers, "LogLevel": 3})
                smtp.start()
                self.addCleanup(smtp.stop)
                why = ('Outgoing mail waits in %s: no usable name server (NameServer "%s": a name server is an '
                       "IPv4 address, or a host name this machine finds)" % (smtp.path("mail", "forward"), servers))
                # Its form alone tells at the start; a host name is looked up
                # when a delivery found no mail host.
                if at_start:
                    self.assertTrue(wait_until(lambda: why in smtp.log("s")), smtp.log("s")[-3000:])
                else:
                    self.assertNotIn(why, smtp.log("s"))
                with smtplib.SMTP("127.0.0.1", smtp.port, timeout=60) as c:
                    c.sendmail("joe@" + HOST, ["bob@remote.test"], MESSAGE)
                after = "There is no MX host available"

                def told():
                    log = smtp.log("s")
                    return after in log and why in log[log.index(after):]

                self.assertTrue(smtp.run_queue_until(told), smtp.log("s")[-3000:])
                # It waits, it is not lost (the sender may be renaming it
                # to wait for its next round meanwhile).
                self.assertTrue(wait_until(lambda: len(smtp.queue_files()) == 1), smtp.log("s")[-3000:])


if __name__ == "__main__":
    unittest.main()
