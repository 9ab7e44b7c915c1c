"""tvrspy's checks against the real tvrpop3 and tvrimap4, holding mail
that the real tvrsmtp delivered: the POP3 count of all messages, the
IMAP4 sum of recent messages over the chosen mailboxes, the mailbox names
for the chooser, and the refusals the user is shown."""

import base64
import os
import poplib
import shutil
import smtplib
import subprocess
import tempfile
import unittest

from installation import BIN, HOST, ImapServer, Pop3Server, Services, SmtpServer, message
from waiting import wait_until


def scrambled(password):
    """The stored form of a password (the suite's scramble, Base64)."""
    return base64.b64encode(bytes((256 - b) % 256 for b in password.encode("latin-1"))).decode()


class TvrspyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.smtp = services.add(SmtpServer(("-user", "joe=pop-pw", "-imapuser", "ima=imap-pw")))
        cls.imap = services.add(ImapServer(home=cls.smtp.home))
        cls.pop3 = services.add(Pop3Server(home=cls.smtp.home))
        services.start()
        with smtplib.SMTP("127.0.0.1", cls.smtp.port, timeout=60) as c:
            for i in range(3):
                c.sendmail("ann@far.test", ["joe@%s" % HOST], message("ann@far.test", "joe@%s" % HOST, "pop %d" % i))
            for i in range(2):
                c.sendmail("ann@far.test", ["ima@%s" % HOST], message("ann@far.test", "ima@%s" % HOST, "imap %d" % i))
        inbox = cls.smtp.path("mail", HOST, "ima", "inbox")
        assert wait_until(lambda: len(cls.smtp.mailbox("joe")) == 3 and os.path.isdir(inbox)
                          and len([n for n in os.listdir(inbox) if ".i" in n]) == 2), cls.smtp.log()[-2000:]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvrspy-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), QT_QPA_PLATFORM="offscreen",
                        XDG_DATA_HOME=os.path.join(self.dir, "data"), XDG_DATA_DIRS=os.path.join(self.dir, "none"))
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)

    def configure(self, pop3, user, password, mailboxes=()):
        folder = os.path.join(self.dir, "config", "tavrin")
        os.makedirs(folder, exist_ok=True)
        lines = ["[TvrSpy]", "POP3/IMAP4 Server=127.0.0.1", "User=%s@%s" % (user, HOST),
                 "PassUser=%s" % scrambled(password), "Pop3=%s" % ("TRUE" if pop3 else "FALSE"),
                 "POP3Port=%d" % self.pop3.port, "IMAP4Port=%d" % self.imap.port, "Mailer=none"]
        if mailboxes:
            lines += ["[TvrSpyMailBox]"] + ["%s=" % m for m in mailboxes]
        with open(os.path.join(folder, "tvrtools.ini"), "w") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def tvrspy(self, *args):
        r = subprocess.run([os.path.join(BIN, "tvrspy"), *args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1").strip()

    def test_pop3_counts_every_message_read_or_not(self):
        self.configure(True, "joe", "pop-pw")
        self.assertEqual(self.tvrspy("-check"), (0, "3\n", ""))
        c = poplib.POP3("127.0.0.1", self.pop3.port, timeout=60)
        c.user("joe@%s" % HOST)
        c.pass_("pop-pw")
        c.retr(1)
        c.quit()
        self.assertEqual(self.tvrspy("-check"), (0, "3\n", ""))

    def test_pop3_wrong_password_is_shown(self):
        self.configure(True, "joe", "not-it")
        code, out, said = self.tvrspy("-check")
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(said.startswith("Error !: The Spy delivery is valid with following error message:\n-ERR"),
                        said)
        self.assertNotIn("not-it", self.smtp.log("p"))

    def test_imap4_adds_recent_messages_of_the_chosen_mailboxes(self):
        self.configure(False, "ima", "imap-pw", ("INBOX", "Missing"))
        code, out, said = self.tvrspy("-check")
        self.assertEqual((code, out), (0, "2\n"), said)
        # The mailbox the server does not have is named, the others counted.
        self.assertIn("Information !: ", said)
        self.assertTrue(said.endswith("\nUnknwon server:\nMissing"), said)
        # EXAMINE leaves the messages recent: the next check counts them again.
        self.assertEqual(self.tvrspy("-check")[:2], (0, "2\n"))

    def test_imap4_mailbox_names_and_a_wrong_password(self):
        self.configure(False, "ima", "imap-pw")
        code, out, said = self.tvrspy("-list")
        self.assertEqual(code, 0, said)
        self.assertIn("inbox", [n.lower() for n in out.split("\n")])
        self.configure(False, "ima", "wrong")
        code, out, said = self.tvrspy("-check")
        self.assertEqual(code, 1)
        self.assertIn("Error !: The Spy delivery is valid with following error message:\n2 NO", said)


if __name__ == "__main__":
    unittest.main()
