"""One rule on every door of the real tvrctrl, tvruser and tvrpop3: a store
of a key that exists changes that record under its Id or is refused with
the reason - the web pages' "Add" forms, an Id of 0 or of another record,
a control-protocol EDIT of a new key under another record's Id, tvruser's
ADD - and never stores a second record, so an old password never goes on
logging in beside a new one. And no list or responder names a file outside
the configuration folder, whichever door stores it and whoever asks."""

import os
import poplib
import unittest

from installation import HOST, ControlServer, Installation, Pop3Server, Services
from web_client import post
from control_client import ControlClient

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
BOSS = "boss@" + HOST  # the administrator of mail.test alone


class OneRecordPerKeyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer(("-user", "joe=joepw", "-user", "ann=annpw")))
        cls.pop = services.add(Pop3Server(home=cls.control.home))
        services.start()
        status, _, _ = cls.form("/user.html", {"action": "user_save", "usr_alias": "boss", "usr_domain": HOST,
                                               "usr_password1": "bosspw", "usr_admindom": "on",
                                               "usr_admin": "on"})
        assert status == 200, status

    @classmethod
    def form(cls, page, fields, user=ADMIN, password=PASSWORD):
        return post(cls.control.port, page, fields, user, password)

    def control_session(self, user=ADMIN, password=PASSWORD):
        c = ControlClient(self.control.port)
        self.addCleanup(c.close)
        c.banner()
        self.assertIn("OK\r\n>", c.login(user, password))
        return c

    def user_line(self, alias):
        """The USER line the control service answers for alias@mail.test."""
        c = self.control_session()
        return c.line("GETSTREAM USER %s|%s" % (alias, HOST)).rstrip("\r\n").split("|")

    def count(self, kind, key):
        """How many records of `kind` tvruser lists under `key` in mail.test."""
        code, out = self.control.tvruser(kind, "SHOW", "ALL", "-d", HOST)
        self.assertEqual(code, 0, out)
        return sum(1 for line in out.splitlines() if line.split(", ")[0] == key)

    def logs_in(self, user, password):
        c = poplib.POP3("127.0.0.1", self.pop.port, timeout=60)
        try:
            c.user(user)
            c.pass_(password)
            c.quit()
            return True
        except poplib.error_proto:
            c.close()
            return False

    def test_adding_a_stored_user_again_changes_nothing_on_any_door(self):
        joe_id = self.user_line("joe")[15]
        boss_id = self.user_line("boss")[15]
        add = {"action": "user_save", "usr_alias": "joe", "usr_domain": HOST, "usr_name": "Joe again",
               "usr_type": "usr_pop3"}
        # The users page's "Add user" form, twice by the administrator and
        # once by the domain's administrator; then forms naming Id 0 or
        # another record's Id.
        attempts = [(ADMIN, PASSWORD, {"usr_password1": "second"}), (ADMIN, PASSWORD, {"usr_password1": "third"}),
                    (BOSS, "bosspw", {"usr_password1": "fourth"}),
                    (ADMIN, PASSWORD, {"usr_password1": "fifth", "usr_id": "0"}),
                    (ADMIN, PASSWORD, {"usr_password1": "sixth", "usr_id": boss_id})]
        for user, password, extra in attempts:
            with self.subTest(user=user, extra=extra):
                status, _, body = self.form("/user.html", dict(add, **extra), user, password)
                self.assertEqual(status, 400)
                self.assertIn(b"Nothing was saved: the user joe@mail.test is stored already (Id %s)"
                              % joe_id.encode(), body)
        # The control protocol and tvruser refuse the same.
        c = self.control_session()
        line = self.user_line("joe")
        line[2], line[15] = "seventh", "0"
        self.assertEqual(c.command("PUTSTREAM USER ADD|" + "|".join(line)),
                         "ERR the user joe@mail.test is stored already (Id %s): a save changes it only under that "
                         "Id, and never stores a second one\r\n>" % joe_id)
        code, out = self.control.tvruser("USER", "ADD", "-a", "joe", "-d", HOST, "-p", "eighth")
        self.assertEqual((code, out.splitlines()[-1]), (1, "User joe does already exist"))

        self.assertEqual(self.count("USER", "joe"), 1)
        self.assertEqual(self.user_line("joe")[2], "joepw")
        self.assertEqual(self.user_line("boss")[2], "bosspw", "the record another Id names is left alone")
        # Each failed login makes the next one wait (the login guard): two
        # of the passwords tried above stand for all.
        self.assertTrue(self.logs_in("joe", "joepw"))
        for password in ("second", "fourth"):
            self.assertFalse(self.logs_in("joe", password), password)

        # The user's own page (his Id) changes his password: the old one
        # stops working.
        status, _, _ = self.form("/user.html", {"action": "user_save", "usr_id": joe_id, "usr_alias": "joe",
                                                "usr_domain": HOST, "usr_password1": "joe-new"})
        self.assertEqual(status, 200)
        self.assertTrue(self.logs_in("joe", "joe-new"))
        self.assertFalse(self.logs_in("joe", "joepw"))
        self.assertEqual(self.count("USER", "joe"), 1)

    def test_lists_and_responders_added_again_are_refused(self):
        forms = [("/list.html", {"action": "list_save", "lst_alias": "crew", "lst_domain": HOST}, "LIST", "crew",
                  b"the list crew@mail.test is stored already"),
                 ("/auto.html", {"action": "auto_save", "ats_name": "away", "ats_domain": HOST, "ats_text": "Out"},
                  "AUTO", "away", b"the responder away@mail.test is stored already")]
        for page, fields, kind, key, said in forms:
            with self.subTest(kind=kind):
                self.assertEqual(self.form(page, fields)[0], 200)
                for user, password in ((ADMIN, PASSWORD), (BOSS, "bosspw")):
                    status, _, body = self.form(page, fields, user, password)
                    self.assertEqual(status, 400)
                    self.assertIn(said, body)
                self.assertEqual(self.count(kind, key), 1)

    def test_an_edit_of_a_new_key_under_another_records_id_is_refused(self):
        ann = self.user_line("ann")
        for user, password in ((ADMIN, PASSWORD), (BOSS, "bosspw")):
            with self.subTest(user=user):
                c = self.control_session(user, password)
                fresh = list(ann)
                fresh[0] = fresh[16] = "fresh"
                fresh[4] = HOST + "/fresh"
                answer = c.command("PUTSTREAM USER EDIT|" + "|".join(fresh))
                self.assertEqual(answer, "ERR Id %s names the user ann@mail.test, not the user fresh@mail.test: a save "
                                 "under an Id changes that record alone, under its own name\r\n>" % ann[15])
                self.assertEqual(self.user_line("fresh")[0], "")
                self.assertEqual(self.user_line("ann"), ann)
        self.assertTrue(self.logs_in("ann", "annpw"))

    def test_files_outside_the_configuration_folder_are_refused_on_every_door(self):
        config = self.control.path("config")
        other = Installation()
        self.addCleanup(other.cleanup)
        os.symlink("/etc", os.path.join(config, "etc-link"))
        paths = [("a name climbing out", "../../../../etc/shadow", False),
                 ("an absolute path outside", "/etc/shadow", False),
                 ("another home's file", other.path("config", "x.mls"), False),
                 ("a link in the folder leading out", "etc-link/shadow", False),
                 ("a name in the folder", "lists/ok.txt", True),
                 ("the same, absolute", os.path.join(config, "lists", "ok2.txt"), True)]
        c = self.control_session()
        n = 0
        for what, given, stored in paths:
            for door in ("control protocol", "web form", "tvruser"):
                for kind in ("LIST", "AUTO"):
                    n += 1
                    key = "f%d" % n
                    # A file stored is the record's own: a file serves one role.
                    path = given.replace("ok", "ok-" + key) if stored else given
                    with self.subTest(path=what, door=door, kind=kind):
                        if door == "control protocol":
                            if kind == "LIST":
                                line = "PUTSTREAM LIST ADD|%s|%s|x|%s|||0||||0|0|0|||0|0|0|" % (key, HOST, path)
                            else:
                                line = "PUTSTREAM AUTO ADD|%s|%s|0|||%s|x|0|0|0|0|0|" % (key, path, HOST)
                            answer = c.command(line)
                            self.assertEqual(answer.startswith("ERR"), not stored, answer)
                            if not stored:
                                self.assertIn("does not lie in the configuration folder", answer)
                        elif door == "web form":
                            fields = ({"action": "list_save", "lst_alias": key, "lst_domain": HOST,
                                       "lst_memberfile": path} if kind == "LIST" else
                                      {"action": "auto_save", "ats_name": key, "ats_domain": HOST,
                                       "ats_filename": path})
                            status, _, body = self.form("/%s.html" % kind.lower(), fields)
                            self.assertEqual(status, 200 if stored else 400, body)
                            if not stored:
                                self.assertIn(b"does not lie in the configuration folder", body)
                        else:
                            args = (("LIST", "ADD", "-a", key, "-d", HOST, "-b", path) if kind == "LIST" else
                                    ("AUTO", "ADD", "-n", key, "-d", HOST, "-i", path))
                            code, out = self.control.tvruser(*args)
                            self.assertEqual(code, 0 if stored else 1, out)
                            if not stored:
                                self.assertIn("does not lie in the configuration folder", out)
                        self.assertEqual(self.count(kind, key), 1 if stored else 0)


if __name__ == "__main__":
    unittest.main()
