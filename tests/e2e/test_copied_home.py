"""A home copied with cp -a is an installation of its own: tvrinit stores the
folders of a home relative to it, so holiday, tvconvert, tvruser and the SMTP
service run with TAVRIN_HOME set to the copy change the copy's files, and the
original's stay as they were. A home whose settings an older set-up wrote
with absolute paths gets them relative from tvrinit; a copy of such a home
names the folders of the original, and the tools say so instead of working
on them, until tvrinit -ownfolders gives the copy its own."""

import hashlib
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

from smtp_server import BIN, HOST, SmtpServer, set_values, swaks, wait_until
from installation import ControlServer, get_string, home_env
from control_client import ControlClient

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "maintenance", "convert",
                                "testdata"))
import old_tables  # noqa: E402

FOLDERS = ("MailPath", "TempPath", "LogPath", "ConfigPath", "CachePath", "HTMLPath")
PASSWORD = "e2e-admin-pw"
# The list records of the flat files: their size, and where the alias and
# the fields that name files (MemberFile, IndexFile, Responder, LogFile,
# HeaderFile, FooterFile) lie, with their widths.
LIST_RECORD = 2096
LIST_ALIAS = (4, 128)
LIST_FILES = ((388, 260), (648, 260), (1180, 128), (1308, 260), (1568, 260), (1828, 260))


def tree(folder):
    """Every file below `folder` with the digest of its content."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return files


class CopiedSmtp(SmtpServer):
    """The SMTP service of a home that is already there (a copy): no tvrinit."""

    def __init__(self, home):
        self.home = home
        self.own_home = True
        self.env = home_env(home)


class CopiedHomeTest(unittest.TestCase):
    def setUp(self):
        self.original = SmtpServer(("-user", "bob=bob-pw",))
        self.addCleanup(self.original.cleanup)
        with open(self.original.path("away.txt"), "wb") as f:
            f.write(b"I am away this week.\r\n")

    def copy_home(self):
        parent = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        copy = os.path.join(parent, "copy")
        subprocess.run(["cp", "-a", self.original.home, copy], check=True)
        server = CopiedSmtp(copy)
        self.addCleanup(server.cleanup)
        return server

    def home_line(self, inst, program, *args):
        """What `program` says on a terminal as its standard error."""
        controller, terminal = pty.openpty()
        with os.fdopen(controller, "rb", buffering=0) as said:
            r = subprocess.run([os.path.join(BIN, program), *args], env=dict(inst.env, LC_ALL="C"),
                               stdout=subprocess.DEVNULL, stderr=terminal, stdin=subprocess.DEVNULL, timeout=120)
            os.close(terminal)
            text = b""
            try:
                while chunk := said.read(4096):
                    text += chunk
            except OSError:  # the terminal is closed once everything is read
                pass
        return r.returncode, text.decode("latin-1")

    def test_the_copy_works_on_its_own_folders(self):
        for name in FOLDERS:
            self.assertFalse(get_string(self.original, "control", name).startswith("/"), name)
        original_files = tree(self.original.home)
        copy = self.copy_home()

        code, said = copy.call_tool("holiday", "bob@" + HOST, copy.path("away.txt"))
        self.assertEqual(code, 0, said)
        self.assertTrue(os.path.exists(copy.path("config", "holiday.bob@" + HOST + ".txt")), said)

        code, said = copy.tvruser("USER", "ADD", "-a", "amy", "-d", HOST, "-p", "amy-pw")
        self.assertEqual(code, 0, said)

        # The service logs into the copy and delivers into its mail folder.
        logged = copy.log()
        copy.start()
        code, said = swaks(copy.port, "friend@remote.test", ["bob@" + HOST], "hello copy", "Hello Bob")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: any(b"Hello Bob" in m for m in copy.mailbox("bob"))), copy.log())
        self.assertGreater(len(copy.log()), len(logged))
        copy.stop()

        # The converted tables replace the copy's.
        os.makedirs(copy.path("old", "data"))
        old_tables.write_tables(copy.path("old", "data"), {
            "user": [{"alias": "olduser", "domain": "old.test", "password": "Old-Secret",
                      "name": "Old User", "mailbox": "old.test/olduser"}]})
        code, said = copy.call_tool("tvconvert", copy.path("old"), copy.path("old", "data"), copy.home,
                                    copy.path("config"))
        self.assertEqual(code, 0, said)
        with open(copy.path("config", "tvruser.dat"), "rb") as f:
            self.assertIn(b"olduser", f.read())

        # On a terminal each tool says which home it works on.
        for program, args in (("holiday", ("bob@" + HOST,)), ("tvruser", ("USER", "SHOW", "-a", "bob", "-d", HOST)),
                              ("tvconvert", (copy.path("old"), copy.path("old", "data")))):
            self.assertIn("%s: home %s\r\n" % (program, copy.home), self.home_line(copy, program, *args)[1])
        self.assertEqual(tree(self.original.home), original_files)

    def test_a_copy_of_a_home_with_absolute_folders_says_whose_they_are(self):
        # As an older tvrinit wrote them.
        set_values(self.original, "control", {name: self.original.path(name[:-4].lower()) for name in FOLDERS})
        copy = self.copy_home()
        original_files = tree(self.original.home)
        copy_files = tree(copy.home)
        fault = "MailPath %s lies in the home %s, not in this home %s" % (
            self.original.path("mail"), self.original.home, copy.home)

        # Every program that works on a home: the services and their desktop
        # builds before their event log, the window tools before a window
        # (offscreen here: the line on stderr), the console tools.
        desktop = tempfile.mkdtemp(prefix="tavrin-e2e-desktop-")
        self.addCleanup(shutil.rmtree, desktop, ignore_errors=True)
        copy.env = dict(copy.env, QT_QPA_PLATFORM="offscreen", HOME=desktop, XDG_RUNTIME_DIR=desktop)
        for program, args, exit_code in (("holiday", ("bob@" + HOST, copy.path("away.txt")), 1),
                                         ("tvruser", ("USER", "SHOW", "-a", "bob", "-d", HOST), 1),
                                         ("tvreorg", ("U",), 1),
                                         ("tvrinit", (), 2),
                                         ("tvrsmtp", ("-noservice",), None),
                                         ("tvrpop3", ("-noservice",), None),
                                         ("tvrimap4", ("-noservice",), None),
                                         ("tvrctrl", ("-noservice",), None),
                                         ("tvrsmtp", ("-install",), None),
                                         ("tvsmtp95", (), 1),
                                         ("tvpop395", (), 1),
                                         ("tvimap95", (), 1),
                                         ("tvctrl95", (), 1),
                                         ("tvusrmgr", (), 1),
                                         ("tvrconfig", (), 1),
                                         ("tvrmon", (), 1),
                                         ("tvconvert", (copy.path("old"), copy.path("old")), 2),
                                         ("tvrinst", ("CreateDomain", copy.path("config"), "new.test", ""), 2)):
            with self.subTest(program=program, args=args):
                code, said = copy.call_tool(program, *args)
                if exit_code is None:
                    self.assertNotEqual(code, 0, said)
                else:
                    self.assertEqual(code, exit_code, said)
                self.assertIn(fault, said)
        self.assertEqual(tree(copy.home), copy_files)
        self.assertEqual(tree(self.original.home), original_files)

        said = copy.run_tool("tvrinit", "-ownfolders")
        self.assertIn("tvrinit: ConfigPath %s (in the home %s) is %s now" % (
            self.original.path("config"), self.original.home, copy.path("config")), said)
        for name in FOLDERS:
            self.assertEqual(get_string(copy, "control", name), name[:-4].lower())
        code, said = copy.call_tool("holiday", "bob@" + HOST, copy.path("away.txt"))
        self.assertEqual(code, 0, said)
        self.assertTrue(os.path.exists(copy.path("config", "holiday.bob@" + HOST + ".txt")))
        self.assertEqual(tree(self.original.home), original_files)

        # The original's own absolute folders become relative at its next run.
        self.original.run_tool("tvrinit")
        for name in FOLDERS:
            self.assertEqual(get_string(self.original, "control", name), name[:-4].lower())


def record(places, values):
    """A record line of the control protocol: "ADD", then `places` fields."""
    return "ADD|" + "|".join(values.get(i, "") for i in range(places))


class CopiedListsTest(unittest.TestCase):
    """Lists made by every writer - the web pages, the control protocol,
    tvruser with the absolute names the user manager proposes, tvrinit -
    name their files relative to the home's config folder, so the tools and
    the SMTP service run on a copy change the copy's member files, never
    the original's."""

    def setUp(self):
        self.original = ControlServer(("-user", "bob=bob-pw", "-list", "team=bob@" + HOST))
        self.addCleanup(self.original.cleanup)

    def web_form(self, fields):
        """A form of the web pages posted with curl, as the pages' own form does."""
        args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "admin@%s:%s" % (HOST, PASSWORD),
                "-H", "Origin: http://127.0.0.1:%d" % self.original.port]
        for name, value in fields:
            args += ["--data-urlencode", "%s=%s" % (name, value)]
        r = subprocess.run(args + ["http://127.0.0.1:%d/lists.html" % self.original.port],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(r.stdout, b"200", fields)

    def make_lists(self):
        config = self.original.path("config")
        self.original.start()
        self.addCleanup(self.original.stop)
        self.original.report_on_failure(self)
        self.web_form([("action", "list_save"), ("lst_alias", "web"), ("lst_domain", HOST), ("lst_name", "Web")])
        self.web_form([("action", "lmem_save"), ("lst_alias", "web"), ("lst_domain", HOST),
                       ("lmem_address", "bob@" + HOST), ("lmem_name", "Bob")])
        c = ControlClient(self.original.port)
        self.addCleanup(c.close)
        c.banner()
        c.login("admin@" + HOST, PASSWORD)
        self.assertRegex(c.command("PUTSTREAM LIST " + record(18, {
            0: "proto", 1: HOST, 2: "Proto", 3: os.path.join(config, "proto.mls"),
            9: os.path.join(config, "proto.mis")})), r"^[1-9][0-9]*>$")
        members = c.line("GETSTREAM LIST proto|" + HOST).split("|")[3]
        self.assertEqual(members, os.path.join(config, "proto.mls"))
        self.assertEqual(c.command("PUTSTREAM LIST ADDMEMBER|%s|bob@%s|Bob" % (members, HOST)), "1>")
        self.original.stop()
        # The user manager proposes <ConfigPath>/<alias>_<domain>.mls.
        manager = os.path.join(config, "mgr_mail_test.mls")
        code, said = self.original.tvruser("LIST", "ADD", "-a", "mgr", "-d", HOST, "-n", "Manager", "-b", manager,
                                           "-i", os.path.join(config, "mgr_mail_test.mis"))
        self.assertEqual(code, 0, said)
        code, said = self.original.tvruser("LISTMEM", "ADD", "-a", "mgr", "-d", HOST, "-p", "bob@" + HOST)
        self.assertEqual(code, 0, said)
        self.assertTrue(os.path.exists(manager))

    def test_the_copy_adds_members_and_delivers_to_its_own_lists(self):
        self.make_lists()
        original_files = tree(self.original.home)

        parent = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        copy = CopiedSmtp(os.path.join(parent, "copy"))
        subprocess.run(["cp", "-a", self.original.home, copy.home], check=True)
        self.addCleanup(copy.cleanup)
        for alias, members in (("web", "web.mls"), ("proto", "proto.mls"), ("mgr", "mgr_mail_test.mls"),
                               ("team", "lists/mail.test_team.mls")):
            code, said = copy.tvruser("LISTMEM", "ADD", "-a", alias, "-d", HOST, "-p", "new@remote.test")
            self.assertEqual(code, 0, said)
            with open(copy.path("config", members), "rb") as f:
                self.assertIn(b"new@remote.test", f.read(), alias)
        away = os.path.join(parent, "away.txt")
        with open(away, "w") as f:
            f.write("Away until Monday.\n")
        code, said = copy.call_tool("holiday", "bob@" + HOST, away)
        self.assertEqual(code, 0, said)
        code, said = copy.call_tool("tvrinit")
        self.assertEqual(code, 0, said)

        # A started service on the copy delivers to a list and to a user.
        copy.start()
        code, said = swaks(copy.port, "friend@remote.test", ["team@" + HOST], "to the list", "Hello list")
        self.assertEqual(code, 0, said)
        code, said = swaks(copy.port, "friend@remote.test", ["bob@" + HOST], "to bob", "Hello Bob")
        self.assertEqual(code, 0, said)
        self.assertTrue(wait_until(lambda: sum(b"Hello" in m for m in copy.mailbox("bob")) >= 2), copy.log())
        copy.stop()
        changed = sorted(name for name, digest in tree(self.original.home).items() if original_files.get(name) != digest)
        self.assertEqual(changed, [])
        self.assertEqual(tree(self.original.home), original_files)


    def list_files(self, home):
        """The files each list record of `home` names, as stored: {alias: [names]}."""
        with open(os.path.join(home, "config", "tvrlist.dat"), "rb") as f:
            data = f.read()
        lists = {}
        for at in range(0, len(data) - LIST_RECORD + 1, LIST_RECORD):
            text = lambda offset, width: data[at + offset:at + offset + width].split(b"\0")[0].decode("latin-1")
            lists[text(*LIST_ALIAS)] = [text(*field) for field in LIST_FILES if text(*field)]
        return lists

    def make_absolute(self, home):
        """Rewrites the list records of `home` with absolute names, as the
        previous version stored them."""
        path = os.path.join(home, "config", "tvrlist.dat")
        with open(path, "rb") as f:
            data = bytearray(f.read())
        for at in range(0, len(data) - LIST_RECORD + 1, LIST_RECORD):
            for offset, width in LIST_FILES:
                name = bytes(data[at + offset:at + offset + width]).split(b"\0")[0]
                if name and not name.startswith(b"/"):
                    full = os.path.join(home, "config", name.decode()).encode()
                    data[at + offset:at + offset + width] = full.ljust(width, b"\0")
        with open(path, "wb") as f:
            f.write(data)

    def test_records_an_older_version_wrote_are_converted_and_a_copy_of_them_is_told(self):
        config = self.original.path("config")
        code, said = self.original.tvruser("LIST", "ADD", "-a", "mgr", "-d", HOST, "-b",
                                           os.path.join(config, "mgr_mail_test.mls"))
        self.assertEqual(code, 0, said)
        code, said = self.original.tvruser("LISTMEM", "ADD", "-a", "mgr", "-d", HOST, "-p", "bob@" + HOST)
        self.assertEqual(code, 0, said)
        self.assertEqual(self.list_files(self.original.home)["mgr"], ["mgr_mail_test.mls", "mgr.mis"])
        self.make_absolute(self.original.home)
        self.assertEqual(self.list_files(self.original.home)["team"],
                         [os.path.join(config, "lists/mail.test_team.mls"),
                          os.path.join(config, "lists/mail.test_team.mis")])

        parent = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        copy = CopiedSmtp(os.path.join(parent, "copy"))
        subprocess.run(["cp", "-a", self.original.home, copy.home], check=True)
        self.addCleanup(copy.cleanup)
        original_files = tree(self.original.home)

        # The copy's records name the original's files: no member is
        # written there, and tvruser and tvrinit say whose they are. Neither
        # writes anything into the copy either: tvrinit judges every record
        # before it saves the settings its options name.
        copy_files = tree(copy.home)
        code, said = copy.tvruser("LISTMEM", "ADD", "-a", "mgr", "-d", HOST, "-p", "new@remote.test")
        self.assertNotEqual(code, 0, said)
        self.assertIn("Could not write list member: new@remote.test\nthe file %s lies in the home %s, not in this "
                      "home %s\n" % (os.path.join(config, "mgr_mail_test.mls"), self.original.home, copy.home), said)
        for options in ((), ("-port", "2626", "-loglevel", "2", "-nameserver", "192.0.2.53", "-hostname",
                             "other.test")):
            with self.subTest(options=options):
                code, said = copy.call_tool("tvrinit", *options)
                self.assertEqual(code, 2, said)
                self.assertEqual("tvrinit: the list mgr@%s: MemberFile %s lies in the home %s, not in this home %s; "
                                 "-ownfolders sets it to the same file of this home\n" % (
                                     HOST, os.path.join(config, "mgr_mail_test.mls"), self.original.home,
                                     copy.home), said)
                self.assertEqual(tree(copy.home), copy_files)
        self.assertEqual(tree(self.original.home), original_files)

        said = copy.run_tool("tvrinit", "-ownfolders")
        self.assertIn("tvrinit: the list mgr@%s: MemberFile %s (in the home %s) is %s now" % (
            HOST, os.path.join(config, "mgr_mail_test.mls"), self.original.home,
            copy.path("config", "mgr_mail_test.mls")), said)
        self.assertEqual(self.list_files(copy.home)["mgr"], ["mgr_mail_test.mls", "mgr.mis"])
        code, said = copy.tvruser("LISTMEM", "ADD", "-a", "mgr", "-d", HOST, "-p", "new@remote.test")
        self.assertEqual(code, 0, said)
        with open(copy.path("config", "mgr_mail_test.mls"), "rb") as f:
            self.assertIn(b"new@remote.test", f.read())
        self.assertEqual(tree(self.original.home), original_files)

        # The original's own absolute names become relative at its next run.
        self.original.run_tool("tvrinit")
        self.assertEqual(self.list_files(self.original.home), {
            "team": ["lists/mail.test_team.mls", "lists/mail.test_team.mis"],
            "mgr": ["mgr_mail_test.mls", "mgr.mis"]})

    def test_a_copy_whose_own_file_would_not_fit_the_record_is_refused(self):
        # A copy deep enough below the original's folder: the same file of
        # the copy has a name longer than the record's field.
        code, said = self.original.tvruser("LIST", "ADD", "-a", "mgr", "-d", HOST, "-b",
                                           self.original.path("config", "mgr_mail_test.mls"))
        self.assertEqual(code, 0, said)
        self.make_absolute(self.original.home)
        parent = tempfile.mkdtemp(prefix="tavrin-e2e-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        # Its configuration folder itself stays within what the user
        # database takes (259 characters).
        home = os.path.join(parent, "d" * 200, "copy")
        home += "e" * (235 - len(home))
        os.makedirs(os.path.dirname(home))
        copy = CopiedSmtp(home)
        subprocess.run(["cp", "-a", self.original.home, copy.home], check=True)
        self.addCleanup(copy.cleanup)
        copy_files = tree(copy.home)
        code, said = copy.call_tool("tvrinit", "-ownfolders", "-loglevel", "2")
        self.assertEqual(code, 2, said)
        self.assertRegex(said, r"^tvrinit: the list \w+@%s: Value too long: MemberFile %s/config/\S+ \(the same "
                               r"file of this home\) takes at most 259 characters\n$" % (HOST, copy.home))
        self.assertEqual(tree(copy.home), copy_files)


if __name__ == "__main__":
    unittest.main()
