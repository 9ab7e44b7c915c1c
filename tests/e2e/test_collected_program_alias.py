"""Collected mail for a program alias that also keeps a copy in a mailbox
(-f M -m), when the collecting service's stop (or a crash) ends the
program: tvrpop3 and tvrimap4 collect from a private Dovecot, the program
blocks until the test has ended the service, and the run after the next
start completes the delivery - the program runs once more, the mailbox
holds one copy, every other part of the delivery was done once, and the
message is removed from the remote server only then.

The message reaches the program alias straight (a shared account whose
header names it) or through a user's copy address (a per-user account),
where the rest of that user's delivery must not be done again."""

import os
import unittest

from blocking_program import BlockingProgram
from collection import msg
from dovecot import Dovecot
from installation import HOST, ImapServer, Pop3Server, _alive, set_values
from waiting import wait_until

DONE = "Execution of 'Keeper' succesful; Return code 0"
STOPPED = "Execution of 'Keeper' not completed"


class CollectedProgramAlias:
    """Mixed into a unittest.TestCase ahead of it: the server under test
    (`server_class`, settings key `service`, log `log_name`, collecting
    Dovecot's `dovecot_port`, account flags with `protocol_flag`) has the
    program alias pa (its copy into kat's mailbox), the shared account "shr"
    and joe, who collects carl's account "own" and copies his mail to pa."""

    server_class = None
    service = None
    log_name = None
    dovecot_port = None
    protocol_flag = ""

    def setUp(self):
        self.dovecot = Dovecot({"shared": "shared-pw", "carl": "carl-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.server = self.server_class()
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it (0755).
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        set_values(self.server, self.service, {"PortEx": getattr(self.dovecot, self.dovecot_port)})
        flags = ("G %s D" % self.protocol_flag).replace("  ", " ")
        for args in (("USER", "ADD", "-a", "kat", "-d", HOST, "-p", "kat-pw"),
                     ("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.program.path,
                      "-f", "M", "-m", "%s/kat" % HOST),
                     ("USER", "ADD", "-a", "joe", "-d", HOST, "-p", "joe-pw", "-c", "own", "-i", "pa@" + HOST),
                     ("ACCOUNT", "ADD", "-n", "shr", "-h", "127.0.0.1", "-l", "shared", "-p", "shared-pw",
                      "-f", "S " + flags),
                     ("ACCOUNT", "ADD", "-n", "own", "-h", "127.0.0.1", "-l", "carl", "-p", "carl-pw",
                      "-f", flags)):
            code, out = self.server.tvruser(*args)
            self.assertEqual(code, 0, out)
        self.server.start()

    def log(self):
        return self.server.log(self.log_name)

    def stop(self):
        running = self.program.pids()[0]
        self.server.stop()
        self.assertTrue(wait_until(lambda: not _alive(running)), "program %d runs on" % running)
        self.assertIn(STOPPED, self.log())

    def crash(self):
        self.server.kill()

    def collect_until_the_program_ends(self, account, remote, end_service):
        """Collects `account` (whose messages are in `remote`'s inbox) until
        the program runs, ends the service with `end_service`, and collects
        once more after the next start, with the program let end: returns
        once the remote message is gone."""
        self.server.reload(account)
        self.assertTrue(wait_until(lambda: len(self.program.pids()) == 1), self.log()[-3000:])
        self.assertEqual(len(self.server.mailbox("kat")), 1)
        end_service()
        # Not let go: the message is still on the remote server.
        self.assertEqual(len(self.dovecot.inbox(remote)), 1)

        self.program.release()
        self.server.start()
        self.server.reload(account)
        self.assertTrue(wait_until(lambda: DONE in self.log() and self.dovecot.inbox(remote) == []),
                        self.log()[-3000:])
        # The program ran once after the start, and the mailbox holds the one copy.
        self.assertEqual(len(self.program.pids()), 2)
        self.assertEqual(self.log().count(DONE), 1)
        copies = self.server.mailbox("kat")
        self.assertEqual(len(copies), 1, [c[:300] for c in copies])
        self.assertIn(b"Subject: once", copies[0])
        # Nothing was handed to the SMTP service's queue on the way.
        self.assertEqual(self.server.queue_files(), [])

    def test_a_stop_during_the_program_of_an_address_the_header_names(self):
        self.dovecot.seed("shared", [msg("pa@%s" % HOST, "once")])
        self.collect_until_the_program_ends("shr", "shared", self.stop)

    def test_a_crash_during_the_program(self):
        self.dovecot.seed("shared", [msg("pa@%s" % HOST, "once")])
        self.collect_until_the_program_ends("shr", "shared", self.crash)

    def test_a_stop_during_the_program_of_a_users_copy_address(self):
        self.dovecot.seed("carl", [msg("carl@far.test", "once")])
        self.collect_until_the_program_ends("own", "carl", self.stop)
        # The rest of joe's delivery was done once: his own copy.
        got = self.server.mailbox("joe")
        self.assertEqual(len(got), 1, [c[:300] for c in got])


class Pop3CollectedProgramAliasTest(CollectedProgramAlias, unittest.TestCase):
    server_class = Pop3Server
    service = "pop3"
    log_name = "p"
    dovecot_port = "pop3_port"


class ImapCollectedProgramAliasTest(CollectedProgramAlias, unittest.TestCase):
    server_class = ImapServer
    service = "imap4"
    log_name = "i"
    dovecot_port = "imap_port"
    protocol_flag = "I"


if __name__ == "__main__":
    unittest.main()
