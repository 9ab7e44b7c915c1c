"""A program alias that also stores the message into a mailbox (-f M -m),
reached where no SMTP session's recovery envelope owns the delivery: web
mail in tvrctrl (sent to the alias, or to a list it is a member of), and a
queued message that tvrsmtp delivers to itself as the best mail host of
the alias's domain. The program blocks until the test lets it end; the
service running it is stopped meanwhile (which ends the program), and the
delivery must still reach the program exactly once more and store exactly
one copy: the stopped service hands it to tvrsmtp as a pending message of
its own, with the copy marked done, and tvrsmtp's recovery finishes it -
also when tvrsmtp is stopped in its turn while it runs the program.
Nothing is lost, nothing stays queued or pending."""

import glob
import os
import unittest

from smtp_server import HOST, Dnsmasq, SmtpServer, get_dword, set_values, wait_until
from blocking_program import BlockingProgram
from installation import ControlServer, _alive
from web_client import post_unanswered

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
DONE = "Execution of 'Keeper' succesful; Return code 0"
STOPPED = "Execution of 'Keeper' not completed"
SMTP_FLAG_DNS_LOOKUP = 0x1


class ProgramAliasHandOver(unittest.TestCase):
    """tvrsmtp's home with the program alias pa (its copy into kat's
    mailbox) and the list club, whose one member is pa and to which anyone
    may send."""

    def setUp(self):
        self.smtp = SmtpServer()
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it (0755).
        os.chmod(self.smtp.home, 0o755)
        self.program = BlockingProgram(self)
        for args in (("USER", "ADD", "-a", "kat", "-d", HOST, "-p", "kat-pw"),
                     ("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.program.path,
                      "-f", "M", "-m", "%s/kat" % HOST),
                     ("LIST", "ADD", "-a", "club", "-d", HOST, "-n", "Club", "-w", "S",
                      "-b", self.smtp.path("config", "club.mls"), "-i", self.smtp.path("config", "club.mis")),
                     ("LISTMEM", "ADD", "-a", "club", "-d", HOST, "-p", "pa@" + HOST)):
            code, out = self.smtp.tvruser(*args)
            self.assertEqual(code, 0, out)

    def pending(self):
        """The messages waiting in the spool folder for tvrsmtp's recovery."""
        return glob.glob(self.smtp.path("temp", "*.spl.env"))

    def stop_during_the_run(self, service, runs, crash=False):
        """Once the program runs for the `runs`-th time, stops `service`
        (which ends the program), or kills it (`crash`)."""
        self.assertTrue(wait_until(lambda: len(self.program.pids()) == runs),
                        self.smtp.log()[-3000:] + self.smtp.log("c")[-3000:])
        running = self.program.pids()[-1]
        self.assertEqual(len(self.smtp.mailbox("kat")), 1)
        if crash:
            service.kill()
        else:
            service.stop()
            self.assertTrue(wait_until(lambda: not _alive(running)), "program %d runs on" % running)
            self.assertIn(STOPPED, service.log(service.log_prefix))
        # Not lost: the delivery waits for tvrsmtp, its copy stored once.
        self.assertEqual(len(self.pending()), 1, service.log(service.log_prefix)[-3000:])
        self.assertEqual(len(self.smtp.mailbox("kat")), 1)
        self.assertEqual(self.smtp.queue_files(), [])

    def finish_in_tvrsmtp(self, runs):
        """tvrsmtp takes the pending message up at its start and runs the
        program; its stop ends that run too, and the next start finishes
        the delivery: one more run, no second copy."""
        self.smtp.start()
        self.stop_during_the_run(self.smtp, runs + 1)
        self.program.release()
        self.smtp.start()
        self.assertTrue(wait_until(lambda: DONE in self.smtp.log() and not self.pending()),
                        self.smtp.log()[-3000:])
        self.assertEqual(len(self.program.pids()), runs + 2)
        self.assertEqual(self.smtp.log().count(DONE), 1)
        copies = self.smtp.mailbox("kat")
        self.assertEqual(len(copies), 1, [c[:300] for c in copies])
        self.assertIn(b"Subject: once", copies[0])
        self.assertEqual(self.smtp.queue_files(), [])


class WebMailHandOverTest(ProgramAliasHandOver):
    def setUp(self):
        super().setUp()
        self.control = ControlServer(home=self.smtp.home)
        self.control.report_on_failure(self)
        self.addCleanup(self.control.stop)
        self.control.start()

    def send_web_mail(self, to):
        """Posts a web mail form as a browser does; the page is not waited
        for (the service stops while it delivers)."""
        s = post_unanswered(self.control.web_port, "/sendmail.html",
                            {"action": "mail_send", "mail_to": to, "mail_subject": "once", "mail_body": "text"},
                            ADMIN, PASSWORD)
        self.addCleanup(s.close)

    def test_to_the_program_alias(self):
        self.send_web_mail("pa@" + HOST)
        self.stop_during_the_run(self.control, 1)
        self.finish_in_tvrsmtp(1)

    def test_to_the_program_alias_when_tvrctrl_crashes(self):
        self.send_web_mail("pa@" + HOST)
        self.stop_during_the_run(self.control, 1, crash=True)
        self.finish_in_tvrsmtp(1)

    def test_to_a_list_the_program_alias_is_a_member_of(self):
        self.send_web_mail("club@" + HOST)
        self.stop_during_the_run(self.control, 1)
        self.finish_in_tvrsmtp(1)


@unittest.skipUnless(os.access(Dnsmasq.PROGRAM, os.X_OK), "dnsmasq (Debian dnsmasq-base) is missing")
class SelfDeliveryTest(ProgramAliasHandOver):
    """A queued message for pa@mail.test (as a service that could not route
    it wrote it), and the name server gives this server as the best mail
    host of mail.test: tvrsmtp delivers it to itself."""

    def setUp(self):
        super().setUp()
        self.dns = Dnsmasq(self.smtp.home, ["--mx-host=%s,mx.%s,10" % (HOST, HOST),
                                            "--host-record=mx.%s,127.0.0.6" % HOST])
        self.addCleanup(self.dns.stop)
        set_values(self.smtp, "control", {"NameServer": "127.0.0.1", "ConnectTimeout": 5, "DnsTimeout": 5})
        set_values(self.smtp, "smtp", {"DnsPort": self.dns.port,
                                       "Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_DNS_LOOKUP})
        self.smtp.put_queue_file("To: pa@%s\r\nFrom: ann@far.test\r\n"
                                 "Received: by %s for <pa@%s>; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                                 "From: ann@far.test\r\nTo: pa@%s\r\nSubject: once\r\n\r\ntext\r\n"
                                 % (HOST, HOST, HOST, HOST))

    def start_sending_to_itself(self):
        self.smtp.start()
        # The exchanger's address is one of this server's (it listens on
        # every address) at the port it sends to.
        set_values(self.smtp, "smtp", {"PortEx": self.smtp.port})
        self.smtp.reload()
        self.smtp.run_queue()

    def test_the_program_runs_and_its_copy_is_stored_once(self):
        self.program.release()
        self.start_sending_to_itself()
        # The program's line comes before its delivery lets the pending
        # message go: the end of the delivery is the envelope's removal.
        self.assertTrue(wait_until(lambda: DONE in self.smtp.log() and not self.smtp.queue_files()
                                   and not self.pending()),
                        self.smtp.log()[-3000:])
        self.assertEqual(len(self.program.pids()), 1)
        self.assertEqual(len(self.smtp.mailbox("kat")), 1)

    def test_a_stop_during_the_program(self):
        self.end_during_the_program(crash=False)

    def test_a_crash_during_the_program(self):
        self.end_during_the_program(crash=True)

    def end_during_the_program(self, crash):
        self.start_sending_to_itself()
        # Handed over, the queue file goes before the program runs on.
        self.assertTrue(wait_until(lambda: self.program.pids() and not self.smtp.queue_files()),
                        self.smtp.log()[-3000:])
        self.stop_during_the_run(self.smtp, 1, crash)
        self.program.release()
        self.smtp.start()
        self.assertTrue(wait_until(lambda: DONE in self.smtp.log() and not self.pending()),
                        self.smtp.log()[-3000:])
        self.assertEqual(len(self.program.pids()), 2)
        self.assertEqual(self.smtp.log().count(DONE), 1)
        self.assertEqual(len(self.smtp.mailbox("kat")), 1)
        self.assertEqual(self.smtp.queue_files(), [])


if __name__ == "__main__":
    unittest.main()
