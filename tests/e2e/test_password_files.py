"""A user's password changed through any door of the real programs -
tvruser, the password port (tvrpass), the control protocol, the web pages'
user form, POP3's NEWPASS - ends the file a tool kept his old password in
(config/ALIAS@DOMAIN.password), and leaves a file that holds another
password alone."""

import os
import poplib
import shutil
import subprocess
import tempfile
import unittest

from control_client import logged_in, user_fields
from installation import BIN, HOST, ControlServer, Pop3Server, Services
from web_client import post

ADMIN = "admin@" + HOST
ADMIN_PASSWORD = "e2e-admin-pw"


class PasswordFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer())
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        services.start()

    def file_of(self, alias):
        return self.control.path("config", "%s@%s.password" % (alias, HOST))

    def read(self, path):
        with open(path) as f:
            return f.read()

    def control_session(self):
        return logged_in(self, self.control.port, ADMIN, ADMIN_PASSWORD)

    def user_line(self, alias):
        return user_fields(self.control_session(), alias, HOST)

    # The doors: each sets the password of `alias` from `old` to `new`.
    def by_tvruser(self, alias, old, new):
        code, out = self.control.tvruser("USER", "EDIT", "-a", alias, "-d", HOST, "-p", new)
        self.assertEqual(code, 0, out)

    def by_password_port(self, alias, old, new):
        scratch = tempfile.mkdtemp(prefix="tvrpass-e2e-")
        self.addCleanup(shutil.rmtree, scratch, True)
        run = os.path.join(scratch, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_RUNTIME_DIR=run,
                   QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([os.path.join(BIN, "tvrpass"), "-h127.0.0.1", "-p%d" % self.control.password_port,
                            "%s@%s" % (alias, HOST), old, new, new], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)

    def by_control_protocol(self, alias, old, new):
        line = self.user_line(alias)
        line[2] = new
        self.assertEqual(self.control_session().command("PUTSTREAM USER EDIT|" + "|".join(line)),
                         "%s>" % line[15])

    def by_web_form(self, alias, old, new):
        line = self.user_line(alias)
        status, _, body = post(self.control.port, "/user.html",
                               {"action": "user_save", "usr_id": line[15], "usr_alias": alias, "usr_domain": HOST,
                                "usr_mailbox": line[4], "usr_accountname": line[16], "usr_password1": new},
                               ADMIN, ADMIN_PASSWORD)
        self.assertEqual(status, 200, body)

    def by_pop3(self, alias, old, new):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        try:
            c.user(alias)
            c.pass_(old)
            self.assertTrue(c._shortcmd("NEWPASS " + new).startswith(b"+OK"))
            c.quit()
        finally:
            c.close()

    def test_the_file_of_the_old_password_goes_on_every_door(self):
        doors = [("tvruser", self.by_tvruser), ("password port", self.by_password_port),
                 ("control protocol", self.by_control_protocol), ("web form", self.by_web_form),
                 ("POP3 NEWPASS", self.by_pop3)]
        for n, (door, change) in enumerate(doors):
            made, kept = "made%d" % n, "kept%d" % n
            # A user added without a password gets a made one in his file;
            # another's file holds something else than his password.
            code, out = self.control.tvruser("USER", "ADD", "-a", made, "-d", HOST)
            self.assertEqual(code, 0, out)
            self.assertIn(self.file_of(made), out)
            code, out = self.control.tvruser("USER", "ADD", "-a", kept, "-d", HOST, "-p", "kept-old")
            self.assertEqual(code, 0, out)
            with open(self.file_of(kept), "w") as f:
                f.write("not his password\n")
            with self.subTest(door=door):
                old = self.read(self.file_of(made)).strip()
                change(made, old, "Chosen-%d" % n)
                self.assertEqual(self.user_line(made)[2], "Chosen-%d" % n)
                self.assertFalse(os.path.exists(self.file_of(made)))
                change(kept, "kept-old", "Kept-new-%d" % n)
                self.assertEqual(self.user_line(kept)[2], "Kept-new-%d" % n)
                self.assertEqual(self.read(self.file_of(kept)), "not his password\n")
        self.assertNotIn("Chosen-", self.control.log("c"))

    def at_once(self, *args):
        """Two runs of the program of `args` on this home, started at once:
        each one's exit code and what it printed."""
        runs = [subprocess.Popen([os.path.join(BIN, args[0]), *args[1:]], env=dict(self.control.env, LC_ALL="C"),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT) for _ in range(2)]
        said = [(r.wait(120), r.stdout.read().decode("latin-1")) for r in runs]
        for r in runs:
            r.stdout.close()
        return said

    def made_files_left(self):
        return [f for f in os.listdir(self.control.path("config")) if f.startswith(".made.")]

    def test_of_two_runs_adding_one_user_the_stored_one_keeps_its_file(self):
        # Two tvruser processes add the same new user without a password,
        # at once, round after round: the user database stores one record,
        # and the file the run that stored it names holds that record's
        # password; the refused run leaves nothing behind, and never takes
        # away the other's file.
        session = self.control_session()
        for n in range(20):
            alias = "racer%d" % n
            with self.subTest(round=n):
                said = self.at_once("tvruser", "USER", "ADD", "-a", alias, "-d", HOST)
                stored = [out for code, out in said if code == 0]
                self.assertEqual(len(stored), 1, said)
                self.assertIn("The password of %s@%s is in %s\n" % (alias, HOST, self.file_of(alias)), stored[0])
                refused = [out for code, out in said if code != 0][0]
                self.assertNotIn("The password of", refused)
                self.assertEqual(self.read(self.file_of(alias)), user_fields(session, alias, HOST)[2] + "\n")
        self.assertEqual(self.made_files_left(), [])

    def test_of_two_tvrinit_runs_adding_one_user_the_stored_one_keeps_its_file(self):
        # The same with tvrinit -user ALIAS: both runs succeed, the one whose
        # save came second finding the user the other stored, as a later run
        # would; only the run that stored the record names a file, and that
        # file holds the stored password.
        session = self.control_session()
        for n in range(20):
            alias = "initracer%d" % n
            address = "%s@%s" % (alias, HOST)
            with self.subTest(round=n):
                said = self.at_once("tvrinit", "-user", alias)
                self.assertEqual([code for code, _ in said], [0, 0], said)
                told = "tvrinit: the password of %s is in %s\n" % (address, self.file_of(alias))
                stored = [out for _, out in said if told in out]
                self.assertEqual(len(stored), 1, said)
                other = [out for _, out in said if told not in out][0]
                self.assertNotIn("the password of", other)
                self.assertIn("tvrinit: the user %s exists already" % address, other)
                self.assertEqual(self.read(self.file_of(alias)), user_fields(session, alias, HOST)[2] + "\n")
        self.assertEqual(self.made_files_left(), [])


if __name__ == "__main__":
    unittest.main()
