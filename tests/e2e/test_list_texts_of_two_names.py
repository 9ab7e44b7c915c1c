"""A list's header and footer texts that have become second names of the
server's own files (hard links of the user table and of a user's password
file, made after the list was stored) are not mailed with a post on the
real tvrsmtp: the members get the message without them, and the log says
why; the same texts as files of their own are added again."""

import os
import smtplib
import unittest

from list_records import add_list
from smtp_server import HOST, SmtpServer, wait_until

BODY = b"The post itself.\r\n"
HEAD = b"-- the list's header --\r\n"
FOOT = b"-- the list's footer --\r\n"


class ListTextsOfTwoNamesTest(unittest.TestCase):
    def setUp(self):
        # joe gets a password file of his own (no password given).
        self.server = SmtpServer(("-user", "ann=annpw", "-user", "joe"))
        self.addCleanup(self.server.cleanup)
        add_list(self.server, "team", ["ann@" + HOST], "", FOOT, HEAD)
        self.server.start()
        self.server.report_on_failure(self)

    def post(self):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            c.sendmail("someone@else.test", ["team@" + HOST],
                       b"From: someone@else.test\r\nTo: team@" + HOST.encode() + b"\r\nSubject: post\r\n\r\n" + BODY)
        self.assertTrue(wait_until(lambda: self.server.mailbox("ann")), self.server.log()[-3000:])
        copy = self.server.mailbox("ann")[-1]
        return copy.partition(b"\r\n\r\n")[2]

    def test_texts_that_are_the_servers_own_files_are_left_out(self):
        config = self.server.path("config")
        for text, own in (("team.head", "tvruser.dat"), ("team.foot", "joe@%s.password" % HOST)):
            os.remove(os.path.join(config, text))
            os.link(os.path.join(config, own), os.path.join(config, text))
        with open(os.path.join(config, "joe@%s.password" % HOST), "rb") as f:
            secret = f.read().strip()
        body = self.post()
        self.assertEqual(body, BODY)
        self.assertNotIn(secret, body)
        log = self.server.log()
        for text in ("team.head", "team.foot"):
            self.assertIn("List text '%s' is not used: it is no file a record may use there" % os.path.join(config, text),
                          log)

        # Files of their own under the same names are the list's texts again.
        for text, content in (("team.head", HEAD), ("team.foot", FOOT)):
            os.remove(os.path.join(config, text))
            with open(os.path.join(config, text), "wb") as f:
                f.write(content)
        self.server.put_mailbox("ann", [])
        self.assertEqual(self.post(), HEAD + BODY + FOOT)


if __name__ == "__main__":
    unittest.main()
