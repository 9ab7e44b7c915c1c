"""Mail accepted for a mailbox that cannot take it is never dropped, on any
path into the store: tvrsmtp over smtplib, tvrctrl's web mail, and tvrpop3
collecting from a private Dovecot.

A folder no store can take (a record that names one outside the mail
store: written before the user database judged it, or edited by hand)
sends the message back to its sender with the reason. A folder that cannot
take it now (a file stands in its place) keeps the copy for a later
attempt, which stores it once the folder can take it - or, past the
queue's return time, sends it back. A program alias's copy is kept the
same way and its program runs once; web mail says per recipient what was
delivered, kept and returned; a collector leaves the message on the remote
server until its copy is stored. The log names the recipient each time."""

import glob
import os
import smtplib
import unittest

from blocking_program import BlockingProgram
from collection import collect_now, msg
from dovecot import Dovecot
from hand_edited_records import name_outside
from installation import ControlServer, HOST, Pop3Server, SmtpServer, message, set_values
from waiting import wait_until
from web_client import post

RETURNED = b"Subject: Delivery unsuccesful: Delivery problems"
PASSWORD = "e2e-admin-pw"


def block_folder(inst, folder):
    """A file where the mailbox folder `folder` (below the mail store) belongs."""
    path = inst.path("mail", *folder.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("in the way")
    return path


def stored(inst, folder):
    path = inst.path("mail", *folder.split("/"))
    return sorted(glob.glob(os.path.join(path, "*.in"))) if os.path.isdir(path) else []


def pending(inst):
    return glob.glob(inst.path("temp", "*.spl.env"))


def returns(inst, alias):
    return [m for m in inst.mailbox(alias) if RETURNED in m]


class SmtpStoresTest(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer(("-user", "ann", "-user", "joe"))
        self.addCleanup(self.server.cleanup)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it (0755).
        os.chmod(self.server.home, 0o755)
        self.server.report_on_failure(self)

    def tvruser(self, *args):
        code, out = self.server.tvruser(*args)
        self.assertEqual(code, 0, out)

    def send(self, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            refused = c.sendmail("ann@" + HOST, [rcpt], message("ann@" + HOST, rcpt, subject))
        self.assertEqual(refused, {})

    def test_a_folder_outside_the_store_returns_the_message_with_the_reason(self):
        self.tvruser("USER", "ADD", "-a", "boxbad", "-d", HOST, "-p", "X", "-m", "placeholder-box")
        name_outside(self.server, "tvruser", "placeholder-box")
        self.server.start()
        self.send("boxbad@" + HOST, "answered 250")
        self.assertTrue(wait_until(lambda: returns(self.server, "ann")), self.server.log()[-3000:])
        back = returns(self.server, "ann")[0]
        self.assertIn(b"boxbad@%s" % HOST.encode(), back)
        self.assertIn(b"Invalid mailbox directory", back)
        self.assertIn(b"Subject: answered 250", back)
        self.assertIn("Cannot save message file for local user boxbad@%s; Invalid mailbox directory" % HOST,
                      self.server.log())
        self.assertTrue(wait_until(lambda: not pending(self.server)))
        self.assertFalse(os.path.exists(os.path.join(self.server.home, "outside")))

    def test_a_program_alias_keeps_its_copy_for_later_and_runs_once(self):
        program = BlockingProgram(self)
        program.release()
        self.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", program.path,
                     "-f", "M", "-m", HOST + "/keep")
        in_the_way = block_folder(self.server, HOST + "/keep")
        self.server.start()
        self.send("pa@" + HOST, "copy kept")
        kept = "Message file for <pa@%s> kept for a later delivery attempt" % HOST
        self.assertTrue(wait_until(lambda: kept in self.server.log() and len(program.pids()) == 1),
                        self.server.log()[-3000:])
        self.assertEqual(len(pending(self.server)), 1)

        # The folder can take it again: the running service's retry stores
        # the copy once, and the program is not run again.
        os.unlink(in_the_way)
        self.assertTrue(wait_until(lambda: stored(self.server, HOST + "/keep") and not pending(self.server), 120),
                        self.server.log()[-3000:])
        copies = stored(self.server, HOST + "/keep")
        self.assertEqual(len(copies), 1)
        with open(copies[0], "rb") as f:
            self.assertIn(b"Subject: copy kept", f.read())
        self.assertEqual(len(program.pids()), 1)
        self.assertEqual(returns(self.server, "ann"), [])

    def test_a_copy_kept_past_the_return_time_goes_back_to_its_sender(self):
        set_values(self.server, "smtp", {"ReturnTimer": 1})
        block_folder(self.server, HOST + "/joe")
        self.server.start()
        self.send("joe@" + HOST, "never stored")
        self.assertTrue(wait_until(lambda: returns(self.server, "ann"), 120), self.server.log()[-3000:])
        back = returns(self.server, "ann")[0]
        self.assertIn(b"Cannot save message file for local user joe@%s; Cannot create message file" % HOST.encode(),
                      back)
        self.assertIn(b"Subject: never stored", back)
        # The service logs the return once it has stored it.
        said = "Message file for <joe@%s> could not be written within the return time" % HOST
        self.assertTrue(wait_until(lambda: said in self.server.log()), self.server.log()[-3000:])
        self.assertTrue(wait_until(lambda: not pending(self.server)))


class WebMailStoresTest(unittest.TestCase):
    """Web mail to a list whose members' mailboxes take it, refuse it for
    good (over the limit) and cannot take it now (a file in the place of
    the folder)."""

    def setUp(self):
        self.smtp = SmtpServer(("-user", "u1", "-user", "locked"))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        for args in (("USER", "ADD", "-a", "over", "-d", HOST, "-p", "over-pw", "-f", "S", "-s", "1"),
                     ("LIST", "ADD", "-a", "team", "-d", HOST, "-n", "Team", "-w", "S",
                      "-b", self.smtp.path("config", "team.mls")),
                     ("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", "u1@" + HOST),
                     ("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", "over@" + HOST),
                     ("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", "locked@" + HOST)):
            code, out = self.smtp.tvruser(*args)
            self.assertEqual(code, 0, out)
        os.makedirs(self.smtp.path("mail", HOST, "over"))
        with open(self.smtp.path("mail", HOST, "over", "100.in"), "wb") as f:
            f.write(b"x" * 2048)
        self.in_the_way = block_folder(self.smtp, HOST + "/locked")
        self.smtp.start()
        self.control.start()

    def test_the_page_says_what_became_of_each_copy_and_the_kept_one_arrives(self):
        status, _, page = post(self.control.port, "/sendmail.html",
                               {"action": "mail_send", "mail_to": "team@" + HOST, "mail_subject": "to the team",
                                "mail_body": "hello team"}, "admin@" + HOST, PASSWORD)
        self.assertEqual(status, 200)
        said = ("team@%s: delivered in part: 1 copy delivered, 1 copy kept for a later delivery attempt, "
                "1 copy went back to you with the reason" % HOST)
        self.assertIn(said.encode(), page)
        self.assertNotIn(b"not sent", page)
        self.assertEqual(len(stored(self.smtp, HOST + "/u1")), 1)

        # The locked member's copy was handed to the SMTP service, which
        # stores it once the folder can take it.
        os.unlink(self.in_the_way)
        self.assertTrue(wait_until(lambda: stored(self.smtp, HOST + "/locked") and not pending(self.smtp), 120),
                        self.smtp.log()[-3000:])
        self.assertEqual(len(stored(self.smtp, HOST + "/locked")), 1)
        self.assertEqual(len(stored(self.smtp, HOST + "/u1")), 1)
        self.assertEqual(len(stored(self.smtp, HOST + "/over")), 1)  # its old message alone
        # The admin (an IMAP4 user) got the over-limit member's copy back.
        inbox = glob.glob(self.smtp.path("mail", HOST, "admin", "inbox", "*"))
        texts = []
        for name in inbox:
            with open(name, "rb") as f:
                texts.append(f.read())
        self.assertTrue(any(RETURNED in t and b"over@" + HOST.encode() in t for t in texts), texts)


class CollectedStoresTest(unittest.TestCase):
    """A program alias with a copy (-f M) that a shared account's collected
    message names, its copy folder blocked: the program runs once, and the
    message stays on the remote server until the copy is stored."""

    def setUp(self):
        self.dovecot = Dovecot({"shared": "shared-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.server = Pop3Server()
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        self.program.release()
        set_values(self.server, "pop3", {"PortEx": self.dovecot.pop3_port})
        for args in (("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.program.path,
                      "-f", "M", "-m", HOST + "/keep"),
                     ("ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared", "-p", "shared-pw",
                      "-f", "S G D")):
            code, out = self.server.tvruser(*args)
            self.assertEqual(code, 0, out)
        self.in_the_way = block_folder(self.server, HOST + "/keep")
        self.server.start()

    def log(self):
        return self.server.log("p")

    def test_the_remote_message_stays_until_the_copy_is_stored(self):
        self.dovecot.seed("shared", [msg("pa@%s" % HOST, "collected once")])
        collect_now(self, self.server, self.log, "shr", lambda: len(self.program.pids()) == 1)
        self.assertEqual(len(self.dovecot.inbox("shared")), 1, self.log()[-3000:])
        self.assertEqual(stored(self.server, HOST + "/keep"), [])

        os.unlink(self.in_the_way)
        collect_now(self, self.server, self.log, "shr", lambda: not self.dovecot.inbox("shared"))
        copies = stored(self.server, HOST + "/keep")
        self.assertEqual(len(copies), 1, self.log()[-3000:])
        with open(copies[0], "rb") as f:
            self.assertIn(b"Subject: collected once", f.read())
        self.assertEqual(len(self.program.pids()), 1)


if __name__ == "__main__":
    unittest.main()
