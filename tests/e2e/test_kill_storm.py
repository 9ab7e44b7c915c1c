"""A kill storm: the services that own deliveries are killed (SIGKILL) and
started again, round after round - tvrsmtp, tvrpop3 and tvrctrl in turn,
each while a list's distribution it owns is under way - while mixed real
traffic goes through the suite: SMTP mail to a list with its texts (a list
within it, a remote member, a program alias that keeps a copy, a program
alias that takes a moment) and to a user with an auto-responder, whose
reply goes back to the remote sender; web mail from tvrctrl to the list and
a remote recipient; and mail tvrpop3 collects from a remote shared account
for the list and a user. Remote mail goes to a recording SMTP peer.

Afterwards every message has reached every recipient (web mail whose page
the kill cut off too), and what reached one more than once was under way at
a kill: for each message, the copies, program runs and replies beyond the
first are at most one per kill that found its delivery unfinished, plus one
per kill that found one of its queue files being sent."""

import collections
import glob
import os
import random
import re
import shutil
import smtplib
import tempfile
import threading
import time
import unittest

from smtp_server import HOST, SmtpServer, SmtpSink, get_dword, set_values, wait_until
from collection import collecting_pop3, msg
from installation import ControlServer
from list_records import add_list
from web_client import post

ROUNDS = 9
PER_ROUND = 5
PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
SMTP_FLAG_EXCHANGE_HOST = 0x2
TAG = re.compile(rb"\b((?:storm|web|coll)-\d\d)\b")
TEAM_HEAD = b"-- team list --\r\n"
TEAM_FOOT = b"-- team footer --\r\n"
CLUB_FOOT = b"-- club footer --\r\n"
MEMBERS = ("u1", "u2", "u3", "u4", "kat")  # who the list's copies reach (kat: pa's copy)


def tag_of(content):
    found = TAG.search(content)
    return found.group(1).decode() if found else None


# An auto-reply holds no tag of its own: it counts for the message it
# answers, whose sender (sNN@sender.test) it goes to.
REPLY_TO = re.compile(rb"\bs(\d\d)@sender\.test\b")


def owner_tag(content):
    """The message a file at work serves: its own tag, or for an
    auto-reply the tag of the message it answers."""
    tag = tag_of(content)
    if tag is None:
        reply = REPLY_TO.search(content)
        tag = "storm-" + reply.group(1).decode() if reply else None
    return tag


class TaggedProgram:
    """A program alias's program that notes the subject it was given
    (%%Subject:%%) and ends, after `pause` seconds; in a folder every
    account may write (a service run as root runs programs as another
    account)."""

    def __init__(self, test, pause):
        drop = tempfile.mkdtemp(prefix="tavrin-storm-")
        os.chmod(drop, 0o777)
        test.addCleanup(shutil.rmtree, drop, True)
        self._runs = os.path.join(drop, "runs")
        self.path = os.path.join(drop, "program.sh")
        with open(self.path, "w") as f:
            f.write("#!/bin/sh\necho \"$1\" >> '%s'\n%sexit 0\n" % (self._runs, "sleep %s\n" % pause if pause else ""))
        os.chmod(self.path, 0o755)

    def runs(self):
        """The tags of its runs so far, in their order."""
        try:
            with open(self._runs, "rb") as f:
                return [tag_of(line) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []


class KillStormTest(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(72)
        self.sink = SmtpSink("127.0.0.1")
        self.addCleanup(self.sink.stop)
        self.smtp = SmtpServer(tuple(a for u in MEMBERS + ("amy", "joe") for a in ("-user", u)))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        # Programs run as another account: it reaches the home as tvrinit
        # leaves it (0755).
        os.chmod(self.smtp.home, 0o755)
        self.pa = TaggedProgram(self, 0)
        self.pz = TaggedProgram(self, 0.5)
        self.tvruser("EXEC", "ADD", "-a", "pa", "-d", HOST, "-n", "Keeper", "-i", self.pa.path, "-g", "%%Subject:%%",
                     "-f", "M", "-m", "%s/kat" % HOST)
        self.tvruser("EXEC", "ADD", "-a", "pz", "-d", HOST, "-n", "Slow", "-i", self.pz.path, "-g", "%%Subject:%%")
        add_list(self.smtp, "club", ("u3@" + HOST, "u4@" + HOST), "W", CLUB_FOOT)
        add_list(self.smtp, "team", ["%s@%s" % (m, HOST) for m in ("u1", "club")] + ["far@remote.test"]
                      + ["%s@%s" % (m, HOST) for m in ("pa", "pz", "u2")], "Y S", TEAM_FOOT, TEAM_HEAD)
        away = self.smtp.path("away.txt")
        with open(away, "wb") as f:
            f.write(b"I am away.\r\n")
        code, said = self.smtp.call_tool("holiday", "amy@" + HOST, away)
        self.assertEqual(code, 0, said)
        set_values(self.smtp, "smtp", {"ExchangeHost": "127.0.0.1", "PortEx": self.sink.port,
                                       "Flags": get_dword(self.smtp, "smtp", "Flags") | SMTP_FLAG_EXCHANGE_HOST})

        self.dovecot, self.pop3 = collecting_pop3(self, self.smtp.home)
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.control.report_on_failure(self)
        self.pop3.start()
        self.control.start()

    def tvruser(self, *args):
        code, said = self.smtp.tvruser(*args)
        self.assertEqual(code, 0, said)

    # ---- traffic ----
    def send(self, n):
        tag = "storm-%02d" % n
        text = ("From: s%02d@sender.test\r\nTo: team@%s, amy@%s\r\nSubject: %s\r\n\r\nBody of %s.\r\n"
                % (n, HOST, HOST, tag, tag)).encode()
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            self.assertEqual(c.sendmail("s%02d@sender.test" % n, ["team@" + HOST, "amy@" + HOST], text), {})

    def web_mail(self, n):
        self.web_status = None
        try:
            self.web_status = post(self.control.port, "/sendmail.html",
                                   {"action": "mail_send", "mail_to": "team@%s, w@remote.test" % HOST,
                                    "mail_subject": "web-%02d" % n, "mail_body": "Body of web-%02d.\r\n" % n},
                                   ADMIN, PASSWORD)[0]
        except OSError:
            pass  # the page a kill of tvrctrl cut off

    def collect(self, n):
        self.dovecot.seed("shared", [msg("team@" + HOST, "coll-%02d" % n, cc="joe@" + HOST)])
        self.pop3.reload("shr")

    # ---- what a kill finds ----
    def pending_tags(self):
        """The messages whose delivery tvrsmtp had not finished."""
        tags = []
        for env in glob.glob(self.smtp.path("temp", "*.spl.env")):
            try:
                with open(env[:-len(".env")], "rb") as f:
                    tags.append(owner_tag(f.read()))
            except FileNotFoundError:
                pass
        return tags

    def remote_tags(self):
        """The collected messages still on the remote server."""
        return [tag_of(m) for m in self.dovecot.inbox("shared")]

    def held_tags(self):
        """The messages of which a sender was sending a queue file."""
        tags = []
        for name in glob.glob(self.smtp.path("mail", "forward", "*.ou$")):
            with open(name, "rb") as f:
                tags.append(owner_tag(f.read()))
        return tags

    # ---- what arrived ----
    def arrived(self):
        """How often each (message, recipient) was served: a mailbox copy, a
        program's run, a message the peer received."""
        got = collections.Counter()
        for box in MEMBERS + ("amy", "joe"):
            for copy in self.smtp.mailbox(box):
                got[(tag_of(copy), box)] += 1
                if box in ("u1", "u2", "kat"):
                    self.assertEqual(copy.count(TEAM_FOOT), 1, copy[:1000])
                    self.assertEqual(copy.count(TEAM_HEAD), 1, copy[:1000])
                if box in ("u3", "u4"):
                    self.assertEqual(copy.count(CLUB_FOOT), 1, copy[:1000])
        for name, program in (("pa", self.pa), ("pz", self.pz)):
            for tag in program.runs():
                got[(tag, name)] += 1
        for rcpts, content in list(self.sink.messages):
            for rcpt in rcpts:
                # The auto-reply goes to the message's own sender.
                reply = re.match(r"s(\d\d)@sender\.test$", rcpt)
                got[("storm-" + reply.group(1) if reply else tag_of(content), rcpt)] += 1
        return got

    def expected(self, sent, webs, collected):
        team = MEMBERS + ("pa", "pz", "far@remote.test")
        want = set()
        for n in sent:
            want |= {("storm-%02d" % n, r) for r in team + ("amy", "s%02d@sender.test" % n)}
        for n in webs:
            want |= {("web-%02d" % n, r) for r in team + ("w@remote.test",)}
        for n in collected:
            want |= {("coll-%02d" % n, r) for r in team + ("joe",)}
        return want

    def test_nothing_is_lost_and_only_what_was_under_way_repeats(self):
        self.smtp.start()
        pending_at = collections.Counter()  # message -> kills that found its delivery unfinished
        held_at = collections.Counter()     # message -> queue files of it a kill found being sent
        sent, webs, collected = [], [], []
        # Each owner in turn: tvrsmtp (SMTP mail and what it was handed
        # over), tvrpop3 (collected mail), tvrctrl (web mail).
        owners = (("storm", self.smtp, self.pending_tags), ("coll", self.pop3, self.remote_tags),
                  ("web", self.control, self.pending_tags))
        killed = None
        for rnd in range(ROUNDS):
            prefix, owner, in_progress = owners[rnd % len(owners)]
            if killed:
                killed.start()
            # Queued mail leaves while the round goes on.
            self.smtp.run_queue()
            before = len(self.pz.runs())
            # Web mail and collection go on beside (their services run
            # their programs themselves), begun last where their service is
            # the one killed.
            web = threading.Thread(target=self.web_mail, args=(rnd,))
            if prefix == "storm":
                web.start()
                self.collect(rnd)
            for k in range(PER_ROUND):
                n = rnd * PER_ROUND + k
                self.send(n)
                sent.append(n)
            if prefix != "storm":
                web.start()
                self.collect(rnd)
            webs.append(rnd)
            collected.append(rnd)
            # Killed while a list's distribution it owns in this round is
            # under way (its slow program runs), at a moment chosen at
            # random. (A run-now request that meets the account's earlier
            # collection is dropped: it is asked for again.)
            own = "storm" if prefix == "storm" else "%s-%02d" % (prefix, rnd)
            asked = [time.monotonic()]

            def under_way():
                if any(t and t.startswith(own) for t in self.pz.runs()[before:]):
                    return True
                if prefix == "coll" and time.monotonic() - asked[0] > 1:
                    self.pop3.reload("shr")
                    asked[0] = time.monotonic()
                return False
            self.assertTrue(wait_until(under_way, step=0.01), owner.log(owner.log_prefix)[-3000:])
            time.sleep(self.rng.uniform(0, 0.3))
            owner.kill()
            killed = owner
            pending_at.update(in_progress())
            if owner is self.smtp:
                held_at.update(self.held_tags())
            web.join()
            if owner is not self.control:
                self.assertEqual(self.web_status, 200)

        killed.start()
        want = self.expected(sent, webs, collected)

        def all_served():
            if not self.dovecot.inbox("shared") == []:
                self.pop3.reload("shr")
                return False
            got = self.arrived()
            return (all(got[w] for w in want) and not self.pending_tags()
                    and not self.smtp.queue_files())
        self.assertTrue(self.smtp.run_queue_until(all_served, 300), self.smtp.log()[-4000:])

        got = self.arrived()
        lost = sorted(w for w in want if not got[w])
        self.assertEqual(lost, [])
        self.assertEqual(sorted(k for k in got if k not in want), [])
        extras = collections.Counter()
        for (tag, _), count in got.items():
            extras[tag] += count - 1
        for tag, extra in sorted(extras.items()):
            self.assertLessEqual(extra, pending_at[tag] + held_at[tag],
                                 "%s: %s" % (tag, sorted((r, c) for (t, r), c in got.items() if t == tag and c > 1)))
        # Each owner's kills were felt: some deliveries were cut off and
        # taken up again.
        for prefix, _, _ in owners:
            self.assertGreater(sum(n for tag, n in pending_at.items() if tag and tag.startswith(prefix)), 0, prefix)
        for log, name in ((self.smtp.log(), "s"), (self.pop3.log("p"), "p"), (self.control.log("c"), "c")):
            self.assertNotIn("is lost", log, name)
        self.assertEqual(glob.glob(self.smtp.path("temp", "*.copy")), [])


if __name__ == "__main__":
    unittest.main()
