"""A remote account belongs to its domain, on tvrpop3 and tvrimap4 alike,
collecting from a private Dovecot: the domain administrators of three
domains set their records up over the control protocol (tvrctrl) as an
attacker would, and the collector serves each user only from an account of
his own domain (or a global one) - another domain's account of the same
name is never used, nor one a user of another domain names. The files a
collection keeps of an account (UIDs, the removal ledger) are the
account's own, and those an earlier version kept under the name alone are
taken over, so an upgrade fetches and delivers nothing twice."""

import re
import unittest

from collection import RecordingServer, StreamCuttingProxy, address_pair, collect_now, msg
from control_client import ControlClient
from dovecot import Dovecot
from installation import ControlServer, ImapServer, Pop3Server, set_values
from waiting import wait_until

ADMIN_PASSWORD = "e2e-admin-pw"

# Places of the fields in the record lines of the control protocol.
USER_PLACES = {"alias": 0, "domain": 1, "password": 2, "name": 3, "mailbox": 4, "mail_account": 5,
               "flags": 6, "id": 15, "account": 16}
ACCOUNT_PLACES = {"name": 0, "host": 1, "login": 2, "password": 3, "schedule": 5, "flags": 7,
                  "domain": 8, "id": 11}
USER_FLAG_DOMAIN_ADMIN = 0x804
ACCOUNT_FLAGS = {"shared": 0x1, "user_login": 0x4, "global": 0x20, "imap4": 0x40, "delete": 0x80,
                 "unread": 0x100}


def line(op, places, count, **values):
    fields = [""] * count
    for name, value in values.items():
        fields[places[name]] = str(value)
    return op + "|" + "|".join(fields)


def user_line(op="ADD", **values):
    return line(op, USER_PLACES, 18, **values)


def account_line(op="ADD", *flags, **values):
    value = sum(ACCOUNT_FLAGS[f] for f in flags)
    return line(op, ACCOUNT_PLACES, 12, flags=value, **values)


class AccountDomains:
    """Mixed in ahead of unittest.TestCase; `server_class`, `service`,
    `log_name`, `dovecot_port` and `imap` name the collecting service."""

    server_class = None
    service = None
    log_name = None
    dovecot_port = None
    imap = False
    ann_login = None  # how a per-user login of ann@local.test logs in

    def setUp(self):
        self.dovecot = Dovecot({"boss": "boss-pw", self.ann_login: "ann-pw", "shared": "shared-pw",
                                "carl": "carl-pw"})
        self.addCleanup(self.dovecot.cleanup)
        self.dovecot.start()
        self.control = ControlServer()
        self.addCleanup(self.control.cleanup)
        self.server = self.server_class(home=self.control.home)
        self.addCleanup(self.server.cleanup)
        # Dovecot behind 127.0.0.1 and a host that only records, on
        # 127.0.0.2: one remote port serves both.
        near, far = address_pair()
        self.proxy = StreamCuttingProxy(getattr(self.dovecot, self.dovecot_port), near)
        self.addCleanup(self.proxy.close)
        self.attacker = RecordingServer(far, self.imap)
        self.addCleanup(self.attacker.close)
        set_values(self.server, self.service, {"PortEx": self.proxy.port})
        self.control.start()
        self.server.start()

        self.root = self.session("admin@mail.test", ADMIN_PASSWORD)
        self.ids = {}
        for domain in ("local.test", "other.test", "aaa.test"):
            self.put(self.root, "DOMAIN", "ADD|%s|%s" % (domain, domain))
        for alias, domain in (("la", "local.test"), ("eve", "other.test"), ("mal", "aaa.test")):
            self.add_user(self.root, alias, domain, flags=USER_FLAG_DOMAIN_ADMIN)
        self.local = self.session("la@local.test", "la-pw")
        self.other = self.session("eve@other.test", "eve-pw")
        self.aaa = self.session("mal@aaa.test", "mal-pw")

    # ---- the control protocol ----

    def session(self, login, password):
        c = ControlClient(self.control.port)
        self.addCleanup(c.close)
        c.banner()
        self.assertTrue(c.login(login, password).endswith("OK\r\n>"), login)
        return c

    def put(self, session, kind, text):
        answer = session.command("PUTSTREAM %s %s" % (kind, text))
        self.assertRegex(answer, r"^[0-9]+>$", text)
        return int(answer[:-1])

    def add_user(self, session, alias, domain, mail_account="", flags=0, account=None):
        fields = dict(alias=alias, domain=domain, password=alias + "-pw", name=alias,
                      mailbox="%s/%s" % (domain, alias), mail_account=mail_account, flags=flags,
                      account=account or "%s@%s" % (alias, domain))
        self.ids[alias] = self.put(session, "USER", user_line(**fields))
        self.assertGreater(self.ids[alias], 0, alias)
        return fields

    def add_account(self, session, name, domain, host, login, password, *flags):
        if self.imap:
            flags += ("imap4",)
        account_id = self.put(session, "POPA", account_line("ADD", *flags, name=name, host=host, login=login,
                                                              password=password, domain=domain))
        self.assertGreater(account_id, 0, (name, domain))
        return account_id

    def stored_mail_account(self, alias, domain):
        return self.root.line("GETSTREAM USER %s|%s" % (alias, domain)).split("|")[5]

    # ---- collecting ----

    def log(self):
        return self.server.log(self.log_name)

    def collect(self, account, done):
        """The run-now request for `account` (every domain's of that name);
        waits until `done` holds and a connection of this run was closed."""
        collect_now(self, self.server, self.log, account, done)

    # ---- the promises ----

    def test_a_user_of_another_domain_never_collects_the_account(self):
        # local.test's administrator defines "acc" for its own user loc.
        self.add_account(self.local, "acc", "local.test", "127.0.0.1", "boss", "boss-pw")
        self.add_user(self.local, "loc", "local.test", "acc")
        # eve, administrator of other.test, names it on her own record: the
        # control service stores nothing and says why.
        eve = self.add_user(self.root, "eve2", "other.test")
        eve.update(id=self.ids["eve2"], mail_account="acc")
        answer = self.other.command("PUTSTREAM USER " + user_line("EDIT", **eve))
        self.assertRegex(answer, r"^ERR .*acc.*\r\n>$")
        self.assertEqual(self.stored_mail_account("eve2", "other.test"), "")
        # Named all the same (the server's administrator did, or a record
        # older than the rule): the collector does not serve her.
        self.put(self.root, "USER", user_line("EDIT", **eve))
        self.assertEqual(self.stored_mail_account("eve2", "other.test"), "acc")

        self.dovecot.seed("boss", [msg("boss@far.test", "for local.test only")])
        self.collect("acc", lambda: len(self.server.mailbox("loc", "local.test")) == 1)
        # The run says so when it comes to her, which may be after loc's
        # connection closed; she would have been served there.
        told = "User <eve2@other.test> names account 'acc' of domain local.test"
        self.assertTrue(wait_until(lambda: told in self.log()),
                        "the run never passed eve2 by; she holds %d messages\n%s"
                        % (len(self.server.mailbox("eve2", "other.test")), self.log()[-3000:]))
        self.assertEqual(self.server.mailbox("eve2", "other.test"), [])

    def test_another_domains_account_of_the_same_name_is_never_used(self):
        # aaa.test's administrator is first with an "isp" that logs each
        # user in with his own name and password, at his own host.
        self.add_account(self.aaa, "isp", "aaa.test", "127.0.0.2", "", "", "user_login")
        self.add_user(self.aaa, "m1", "aaa.test", "isp")
        self.add_account(self.local, "isp", "local.test", "127.0.0.1", "", "", "user_login")
        self.add_user(self.local, "ann", "local.test", "isp", account="ann@local.test")
        self.dovecot.seed(self.ann_login, [msg("ann@local.test", "ann's own mail")])

        served = self.attacker.served
        self.collect("isp", lambda: len(self.server.mailbox("ann", "local.test")) == 1
                     and self.attacker.served > served)
        # aaa.test's user went to aaa.test's host; ann's login never did.
        # Her turn in aaa.test's run may come after m1's connection: read
        # once that run has passed her by (it says so).
        passed = "User <ann@local.test> names account 'isp' of domain aaa.test"
        self.assertTrue(wait_until(lambda: passed in self.log()),
                        "aaa.test's run never passed ann by; it sent %s\n%s"
                        % (self.attacker.lines, self.log()[-3000:]))
        text = "\n".join(self.attacker.lines)
        self.assertIn("m1", text)
        self.assertNotIn("ann", text)
        self.assertNotIn("ann-pw", text)
        self.assertNotIn("ann-pw", self.log())

    def test_an_upgrade_takes_the_accounts_files_over(self):
        """Both accounts begin global, as an earlier version kept the files
        of every account: under its name alone. Moved into local.test, each
        one's files of its own start from those."""
        self.add_user(self.local, "ann", "local.test")
        self.add_user(self.local, "bob", "local.test")
        keep = self.add_account(self.root, "shr", "", "127.0.0.1", "shared", "shared-pw", "shared", "unread")
        cut = self.add_account(self.root, "cut", "", "127.0.0.1", "carl", "carl-pw", "shared", "delete")

        # Keep-unread mode: what was fetched before the move stays fetched.
        self.dovecot.seed("shared", [msg("ann@local.test", "a%d" % i) for i in range(2)])
        self.collect("shr", lambda: len(self.server.mailbox("ann", "local.test")) == 2)
        self.move_into_local("shr", keep, "shared", "shared-pw", "shared", "unread")
        self.dovecot.seed("shared", [msg("ann@local.test", "a2")])
        self.collect("shr", lambda: len(self.server.mailbox("ann", "local.test")) >= 3)
        got = sorted(re.search(rb"Subject: (a\d)", m).group(1) for m in self.server.mailbox("ann", "local.test"))
        self.assertEqual(got, [b"a0", b"a1", b"a2"])
        self.assertEqual(len(self.dovecot.inbox("shared")), 3)

        # Delete mode: a run cut before the server removed what it had
        # delivered leaves its ledger; after the move nothing is delivered
        # twice.
        body = "".join("line %04d of a message long enough to be cut anywhere\r\n" % i for i in range(40))
        subjects = sorted(b"m%02d" % i for i in range(20))
        self.dovecot.seed("carl", [msg("bob@local.test", s.decode(), body) for s in subjects])
        self.proxy.cut = 30000
        self.collect("cut", lambda: True)
        first = len(self.server.mailbox("bob", "local.test"))
        self.assertTrue(0 < first < 20, first)
        self.move_into_local("cut", cut, "carl", "carl-pw", "shared", "delete")
        self.proxy.cut = 0
        self.collect("cut", lambda: True)
        got = sorted(re.search(rb"Subject: (m\d+)", m).group(1) for m in self.server.mailbox("bob", "local.test"))
        self.assertEqual(got, subjects)
        self.assertTrue(wait_until(lambda: self.dovecot.inbox("carl") == []))

    def move_into_local(self, name, account_id, login, password, *flags):
        if self.imap:
            flags += ("imap4",)
        self.put(self.root, "POPA", account_line("EDIT", *flags, name=name, host="127.0.0.1", login=login,
                                                 password=password, domain="local.test", id=account_id))
        self.assertTrue(self.root.line("GETSTREAM POPA %s|local.test" % name).startswith(name + "|"))


class Pop3AccountDomainsTest(AccountDomains, unittest.TestCase):
    server_class = Pop3Server
    service = "pop3"
    log_name = "p"
    dovecot_port = "pop3_port"
    ann_login = "ann@local.test"  # the user's Account


class ImapAccountDomainsTest(AccountDomains, unittest.TestCase):
    server_class = ImapServer
    service = "imap4"
    log_name = "i"
    dovecot_port = "imap_port"
    imap = True
    ann_login = "ann"  # the user's Alias


if __name__ == "__main__":
    unittest.main()
