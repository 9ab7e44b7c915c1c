"""A list's rewrites ("To:", "Reply-To:", its header and footer texts) are
made on the list's own copy of a message: the other recipients of the same
SMTP transaction - a plain local user, a remote recipient, the members of a
second list - get the message as it was sent, and a delivery that tvrsmtp
takes up again after a stop or a crash distributes the message as it
arrived, never a text the list rewrote already (a footer twice). A disk
that fills after the list made its copy loses no member: the accepted
message keeps him owed until there is room again."""

import glob
import os
import smtplib
import unittest

from smtp_server import HOST, SmtpServer, wait_until
from blocking_program import BlockingProgram
from list_records import add_list
from small_disk import DiskFillingProgram, fill_disk, mount_small_disk

TEAM_HEAD = b"-- team list --\r\n"
TEAM_FOOT = b"-- team footer: leave by mail to listserv --\r\n"
CLUB_FOOT = b"-- club footer --\r\n"
BODY = b"The body, as it was sent.\r\n"
# Larger than what the accept journal keeps a copy of (1 MiB): after a
# crash the next start delivers such a message from its spool alone.
LARGE_BODY = b"".join(b"line %06d of a large message, as it was sent\r\n" % i for i in range(25000))


def sent(body):
    return ("From: Someone <someone@else.test>\r\n"
            "To: team@{h}, joe@{h}, club@{h}\r\n"
            "Reply-To: someone@home.test\r\n"
            "Subject: one transaction\r\n"
            "Message-ID: <one.transaction@else.test>\r\n"
            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
            "\r\n").format(h=HOST).encode() + body


def shown(copy):
    """A copy as a failure shows it: its header and the ends of its body."""
    head, _, body = copy.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n" + (body if len(body) < 600 else body[:200] + b" ... " + body[-300:])


DONE = "Execution of 'Keeper' succesful; Return code 0"


def header_and_body(copy):
    head, _, body = copy.partition(b"\r\n\r\n")
    return head + b"\r\n", body


def fields(head, name):
    """The values of header field `name` (unfolded lines are enough here)."""
    prefix = name.lower() + b":"
    return [line[len(prefix):].strip() for line in head.split(b"\r\n") if line.lower().startswith(prefix)]


class ListCopies(unittest.TestCase):
    def make_server(self, records=(), home=None):
        self.server = SmtpServer(("-user", "joe", "-user", "ann", "-user", "bob", "-user", "cat", "-user", "dan")
                                 + tuple(records), home=home)
        self.addCleanup(self.server.cleanup)
        self.server.report_on_failure(self)

    def tvruser(self, *args):
        code, out = self.server.tvruser(*args)
        self.assertEqual(code, 0, out)

    def add_list(self, alias, members, flags, footer, head=None):
        add_list(self.server, alias, [m + "@" + HOST for m in members], flags, footer, head)

    body = BODY

    def send(self, rcpts):
        with smtplib.SMTP("127.0.0.1", self.server.port, timeout=60) as c:
            # A local sender: a remote recipient is taken too.
            self.assertEqual(c.sendmail("joe@" + HOST, [r if "@" in r else "%s@%s" % (r, HOST) for r in rcpts],
                                        sent(self.body)), {})

    def assert_as_sent(self, copy):
        """`copy` is the message as it was sent, below the trace lines the
        server put on top of it."""
        whole = sent(self.body)
        self.assertTrue(copy.endswith(whole), shown(copy))
        for line in copy[:-len(whole)].split(b"\r\n")[:-1]:
            self.assertTrue(line.startswith(b"Received:") or line[:1] in (b" ", b"\t"), shown(copy))

    def assert_team_copy(self, copy):
        head, body = header_and_body(copy)
        self.assertEqual(body.count(TEAM_FOOT), 1, shown(copy))
        self.assertEqual(body.count(TEAM_HEAD), 1, shown(copy))
        self.assertTrue(body == TEAM_HEAD + self.body + TEAM_FOOT, shown(copy))
        self.assertEqual(fields(head, b"To"), [b"team@" + HOST.encode()])
        self.assertEqual(fields(head, b"Reply-To"), [b"team@" + HOST.encode()])

    def temp_copies(self):
        """The copies of messages that mail processing made in the spool
        folder (the lists' copies, the files their rewrites go through) and
        has not removed."""
        return glob.glob(self.server.path("temp", "*.copy")) + glob.glob(self.server.path("temp", "*.tmp"))

    def pending(self):
        return glob.glob(self.server.path("temp", "*.spl.env"))


class OneTransactionTest(ListCopies):
    """team rewrites "To:" and "Reply-To:" to the list and adds a header
    and a footer text; club adds its footer and sets "Reply-To:" to its
    owner. One transaction names team, the plain user joe, club and a
    remote recipient."""

    def setUp(self):
        self.make_server()
        self.add_list("team", ("ann", "bob"), "Y S", TEAM_FOOT, TEAM_HEAD)
        self.add_list("club", ("cat", "dan"), "W", CLUB_FOOT)
        self.server.start()

    def test_each_recipient_gets_only_what_its_own_way_adds(self):
        self.send(("team", "joe", "club", "friend@remote.test"))
        boxes = ("joe", "ann", "bob", "cat", "dan")
        self.assertTrue(wait_until(lambda: all(len(self.server.mailbox(b)) == 1 for b in boxes)
                                   and self.server.queue_files()), self.server.log()[-3000:])

        self.assert_as_sent(self.server.mailbox("joe")[0])
        # The queue file: its envelope lines, then the message as sent.
        queued = self.server.queue_files()
        self.assertEqual(len(queued), 1)
        self.assertTrue(queued[0].startswith(b"To: friend@remote.test"), shown(queued[0]))
        self.assertTrue(queued[0].endswith(sent(self.body)), shown(queued[0]))
        for member in ("ann", "bob"):
            with self.subTest(member=member):
                self.assert_team_copy(self.server.mailbox(member)[0])
        for member in ("cat", "dan"):
            with self.subTest(member=member):
                copy = self.server.mailbox(member)[0]
                head, body = header_and_body(copy)
                self.assertEqual(body, BODY + CLUB_FOOT, shown(copy))
                self.assertEqual(fields(head, b"Reply-To"), [b"Postmaster@" + HOST.encode()])
                # The router names each member in its copy's "To:".
                self.assertEqual(fields(head, b"To"), [("<%s@%s>" % (member, HOST)).encode()])
        # The lists' copies go when their distribution ends.
        self.assertTrue(wait_until(lambda: not self.temp_copies()), self.temp_copies())


class RestartDuringAListTest(ListCopies):
    """team's members are ann and the program alias pa, which keeps a copy
    in kat's mailbox and whose program blocks until the test lets it end.
    The service ends while the program runs; its next start finishes the
    delivery from the message as it arrived."""

    body = LARGE_BODY

    def setUp(self):
        self.make_server(("-user", "kat"))
        # The program runs as another account: it reaches the home as
        # tvrinit leaves it (0755).
        os.chmod(self.server.home, 0o755)
        self.program = BlockingProgram(self)
        self.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.program.path,
                     "-f", "M", "-m", "%s/kat" % HOST)
        self.add_list("team", ("ann", "pa"), "Y S", TEAM_FOOT, TEAM_HEAD)
        self.server.start()

    def test_a_stop(self):
        # The stop ends the program; the rest of the delivery goes on, and
        # pa waits for the next start with the list's copy.
        self.end_during_the_program(self.server.stop, self.assert_team_copy)

    def test_a_crash(self):
        # The whole delivery waits for the next start, with the message as
        # it arrived.
        self.end_during_the_program(self.server.kill, self.assert_as_sent)

    def end_during_the_program(self, end_service, assert_pending):
        self.send(("joe", "team"))
        self.assertTrue(wait_until(lambda: len(self.program.pids()) == 1), self.server.log()[-3000:])
        self.assertEqual(len(self.server.mailbox("kat")), 1)
        end_service()
        pending = self.pending()
        self.assertEqual(len(pending), 1, pending)
        with open(pending[0][:-len(".env")], "rb") as f:
            assert_pending(f.read())

        self.program.release()
        self.server.start()
        self.assertTrue(wait_until(lambda: DONE in self.server.log() and not self.pending()),
                        self.server.log()[-3000:])
        # Whoever was served before the end is not served again; every copy
        # is the one its way makes.
        self.assertEqual(len(self.server.mailbox("ann")), 1)
        self.assert_team_copy(self.server.mailbox("ann")[0])
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        self.assert_as_sent(self.server.mailbox("joe")[0])
        # The program ran once more, and its copy was stored once.
        self.assertEqual(len(self.program.pids()), 2)
        self.assertEqual(self.server.log().count(DONE), 1)
        copies = self.server.mailbox("kat")
        self.assertEqual(len(copies), 1, copies)
        self.assert_team_copy(copies[0])
        # Nothing is left of the list's copy the ended service made (a
        # crash left it; the start removed it).
        self.assertEqual(self.temp_copies(), [])


class KillDuringADistributionTest(ListCopies):
    """team's members: joe, the list club (cat, dan), a remote member, pa (a
    program alias that ends at once and keeps a copy in kat's mailbox), pz
    (a program alias whose program runs until the test lets it end) and
    ann. tvrsmtp is killed while pz runs: its next start runs pz once more
    and serves ann; nobody else gets the message again, and every copy
    holds its lists' texts once."""

    def setUp(self):
        self.make_server(("-user", "kat"))
        os.chmod(self.server.home, 0o755)
        self.pa = BlockingProgram(self)
        self.pa.release()  # its runs end at once
        self.pz = BlockingProgram(self)
        self.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.pa.path,
                     "-f", "M", "-m", "%s/kat" % HOST)
        self.tvruser("EXEC", "ADD", "-a", "pz", "-d", HOST, "-n", "Sleeper", "-i", self.pz.path)
        self.add_list("club", ("cat", "dan"), "W", CLUB_FOOT)
        add_list(self.server, "team", ["joe@" + HOST, "club@" + HOST, "far@remote.test"]
                 + [m + "@" + HOST for m in ("pa", "pz", "ann")], "Y S", TEAM_FOOT, TEAM_HEAD)
        self.server.start()

    def test_only_the_member_under_way_is_served_again(self):
        self.send(("team",))
        self.assertTrue(wait_until(lambda: len(self.pz.pids()) == 1), self.server.log()[-3000:])
        self.assertEqual(len(self.server.mailbox("kat")), 1)
        self.assertEqual(self.server.mailbox("ann"), [])
        self.server.kill()

        self.pz.release()
        self.server.start()
        self.assertTrue(wait_until(lambda: self.server.mailbox("ann") and not self.pending()),
                        self.server.log()[-3000:])
        for member in ("joe", "ann", "kat"):
            with self.subTest(member=member):
                copies = self.server.mailbox(member)
                self.assertEqual(len(copies), 1, copies)
                self.assert_team_copy(copies[0])
        for member in ("cat", "dan"):
            with self.subTest(member=member):
                copies = self.server.mailbox(member)
                self.assertEqual(len(copies), 1, copies)
                body = header_and_body(copies[0])[1]
                self.assertEqual(body, TEAM_HEAD + BODY + TEAM_FOOT + CLUB_FOOT, shown(copies[0]))
        queued = self.server.queue_files()
        self.assertEqual(len(queued), 1, queued)
        self.assertTrue(queued[0].startswith(b"To: far@remote.test"), shown(queued[0]))
        self.assertEqual(len(self.pa.pids()), 1)
        # pz was under way: it ran once more.
        self.assertEqual(len(self.pz.pids()), 2)
        self.assertEqual(self.temp_copies(), [])


class FullDiskDuringAListTest(ListCopies):
    """The home is on a small disk. team's first member is the program
    alias pa, its second ann: the disk fills between their deliveries, after
    team made its copy, so that ann's copy can be neither written nor
    handed over as a message of its own. The accepted message keeps her
    owed; once there is room she gets team's copy, its texts once."""

    def setUp(self):
        disk = mount_small_disk(self, 32)
        # Programs run as another account: it reaches the home and the
        # folder it fills the disk from.
        os.chmod(os.path.dirname(disk), 0o755)
        drop = os.path.join(disk, "drop")
        os.mkdir(drop)
        os.chmod(drop, 0o777)
        os.mkdir(os.path.join(disk, "home"))
        self.make_server(("-user", "kat"), home=os.path.join(disk, "home"))
        os.chmod(self.server.home, 0o755)
        self.drop = drop

    def add_team(self, program, flags=()):
        self.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", program.path, *flags)
        self.add_list("team", ("pa", "ann"), "Y S", TEAM_FOOT, TEAM_HEAD)
        self.server.start()

    def assert_delivered_once(self):
        self.assert_as_sent(self.server.mailbox("joe")[0])
        self.assertEqual(len(self.server.mailbox("joe")), 1)
        copies = self.server.mailbox("ann")
        self.assertEqual(len(copies), 1, copies)
        self.assert_team_copy(copies[0])
        self.assertNotIn("Message is lost", self.server.log())
        self.assertEqual(self.temp_copies(), [])

    def test_the_running_service_delivers_her_once_there_is_room(self):
        # pa's program fills the disk.
        filler = DiskFillingProgram(self, self.drop)
        self.add_team(filler)
        self.send(("joe", "team"))
        self.assertTrue(wait_until(lambda: len(filler.pids()) == 1 and not self.temp_copies()),
                        self.server.log()[-3000:])
        self.assertTrue(filler.ballast())
        self.assertEqual(self.server.mailbox("ann"), [])
        self.assertEqual(len(self.pending()), 1)

        for ballast in filler.ballast():
            os.unlink(ballast)
        # The retry of kept deliveries comes within a quarter of a minute.
        self.assertTrue(wait_until(lambda: self.server.mailbox("ann") and not self.pending(), 120),
                        self.server.log()[-3000:])
        self.assert_delivered_once()
        self.assertEqual(len(filler.pids()), 1)

    def test_a_stop_on_a_full_disk(self):
        # pa keeps a copy in kat's mailbox and blocks; the test fills the
        # disk, then stops the service, which ends the program: pa and ann
        # wait for the next start, with the accepted message.
        program = BlockingProgram(self)
        self.add_team(program, ("-f", "M", "-m", "%s/kat" % HOST))
        self.send(("joe", "team"))
        self.assertTrue(wait_until(lambda: len(program.pids()) == 1), self.server.log()[-3000:])
        self.assertEqual(len(self.server.mailbox("kat")), 1)
        ballast = os.path.join(self.drop, "ballast")
        fill_disk(ballast)
        self.server.stop()
        pending = self.pending()
        self.assertEqual(len(pending), 1, pending)
        with open(pending[0][:-len(".env")], "rb") as f:
            self.assert_as_sent(f.read())
        self.assertEqual(self.server.mailbox("ann"), [])

        os.unlink(ballast)
        program.release()
        self.server.start()
        self.assertTrue(wait_until(lambda: DONE in self.server.log() and not self.pending()),
                        self.server.log()[-3000:])
        self.assert_delivered_once()
        # The program ran once more, with team's copy; its copy was stored
        # once.
        self.assertEqual(len(program.pids()), 2)
        self.assertEqual(self.server.log().count(DONE), 1)
        copies = self.server.mailbox("kat")
        self.assertEqual(len(copies), 1, copies)
        self.assert_team_copy(copies[0])


if __name__ == "__main__":
    unittest.main()
