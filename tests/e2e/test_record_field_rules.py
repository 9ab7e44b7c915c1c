"""The user database judges every field of what it saves, so every door
of the real programs refuses alike, says why and stores nothing:

- one role per file: a domain administrator's list whose member file is
  its file index (members anybody may subscribe would be read back as the
  rows of files GET sends: config/tvruser.dat, byte for byte), or whose
  member file or file index is another list's file index or member file,
  stored before or after it - over the control protocol (ADD and EDIT) and
  the web forms of a domain administrator and of the server's one;
- no record names a password file, nor a row goes into a file of another
  role;
- a mailbox folder lies in the mail store - tvruser, tvrinit, the web form
  and the control protocol;
- a new user is named by an alias (a web form opened for a user that does
  not exist posts its placeholder)."""

import html
import os
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, Services
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
OTHER = "other.test"
EVE = "eve@" + OTHER  # the administrator of other.test alone
EVE_PW = "evepw"
ROLE = " already: a file serves one role"


def list_line(alias, member, index, domain=OTHER, id_=0):
    """A LIST record line (the fields in their line places)."""
    return "|".join([alias, domain, "x", member, "", "", "0", "", "", index, "127", "127", "127", "", "", "0", "0",
                     str(id_)]) + "|"


def user_line(alias, mailbox, domain=HOST):
    return "|".join([alias, domain, "pw", "Name", mailbox, "", "0", "", "", "", "", "0", "0", "", "0", "0",
                     alias + "@" + domain, "0"])


def refused(answer):
    """The reason of an "ERR" answer."""
    assert answer.startswith("ERR "), answer
    return answer[4:].split("\r\n")[0]


class RecordFieldRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        # carl gets a generated password, kept in config/carl@mail.test.password.
        cls.control = services.add(ControlServer(("-user", "carl", "-user", "dan@%s=danpw" % OTHER)))
        services.start()
        status, _, _ = post(cls.control.port, "/user.html",
                            {"action": "user_save", "usr_alias": "eve", "usr_domain": OTHER, "usr_password1": EVE_PW,
                             "usr_admindom": "on", "usr_admin": "on"}, ADMIN, PASSWORD)
        assert status == 200, status

    def session(self, user=ADMIN, password=PASSWORD):
        return logged_in(self, self.control.port, user, password)

    def stored_list(self, alias):
        """The LIST line of alias@other.test (empty fields when there is none)."""
        return self.session().line("GETSTREAM LIST %s|%s" % (alias, OTHER)).rstrip("\r\n").split("|")

    def form(self, page, fields, user=ADMIN, password=PASSWORD):
        status, _, body = post(self.control.port, page, fields, user, password)
        return status, html.unescape(body.decode("latin-1"))

    def test_a_file_serves_one_role_on_every_door(self):
        config = self.control.path("config")
        crew = list_line("crew", "other.test/crew.mls", "other.test/crew.mis")
        self.assertFalse(self.session(EVE, EVE_PW).command("PUTSTREAM LIST ADD|" + crew).startswith("ERR"))
        crew_id = self.stored_list("crew")[17]
        cases = [
            ("member file and file index one file", "grab", "other.test/grab.mls", "other.test/grab.mls",
             'IndexFile: "other.test/grab.mls" is the member file of the list grab@other.test'),
            ("the file index another list's member file", "grab", "other.test/grab.mls", "other.test/crew.mls",
             'IndexFile: "other.test/crew.mls" is the member file of the list crew@other.test'),
            ("the member file another list's file index", "grab", "other.test/crew.mis", "other.test/grab.mis",
             'MemberFile: "other.test/crew.mis" is the file index of the list crew@other.test'),
        ]
        for what, alias, member, index, reason in cases:
            for user, password in ((EVE, EVE_PW), (ADMIN, PASSWORD)):
                with self.subTest(what=what, user=user, door="control protocol"):
                    answer = self.session(user, password).command("PUTSTREAM LIST ADD|" + list_line(alias, member,
                                                                                                   index))
                    self.assertEqual(refused(answer), reason + ROLE)
                    self.assertEqual(self.stored_list(alias)[0], "")
                with self.subTest(what=what, user=user, door="web form"):
                    status, body = self.form("/list.html", {"action": "list_save", "lst_alias": alias,
                                                            "lst_domain": OTHER, "lst_memberfile": member,
                                                            "lst_indexfile": index}, user, password)
                    self.assertEqual(status, 400, body)
                    # The page names the field by its label.
                    label = reason.replace("IndexFile:", "File index:").replace("MemberFile:", "Member file:")
                    self.assertIn("Nothing was saved: " + label + ROLE, body)
                    self.assertEqual(self.stored_list(alias)[0], "")

        # An EDIT of the stored list that makes its file index its member file.
        for user, password in ((EVE, EVE_PW), (ADMIN, PASSWORD)):
            with self.subTest(user=user, door="control protocol EDIT"):
                answer = self.session(user, password).command(
                    "PUTSTREAM LIST EDIT|" + list_line("crew", "other.test/crew.mls", "other.test/crew.mls",
                                                       id_=crew_id))
                self.assertEqual(refused(answer), 'IndexFile: "other.test/crew.mls" is the member file of the list '
                                                  'crew@other.test' + ROLE)
        self.assertEqual(self.stored_list("crew")[9], os.path.join(config, "other.test", "crew.mis"))

        # A list stored first whose file index a later list names as its
        # member file: the later one is refused, whichever came first.
        news = list_line("news", "other.test/news.mls", "other.test/later.mls")
        self.assertFalse(self.session().command("PUTSTREAM LIST ADD|" + news).startswith("ERR"))
        self.assertEqual(refused(self.session().command(
            "PUTSTREAM LIST ADD|" + list_line("later", "other.test/later.mls", "other.test/later.mis"))),
            'MemberFile: "other.test/later.mls" is the file index of the list news@other.test' + ROLE)

        # No row goes into a file of another role: members into a file
        # index, nor an index row offering the user database.
        admin = self.session()
        index = os.path.join(config, "other.test", "crew.mis")
        self.assertEqual(refused(admin.command("PUTSTREAM LIST ADDMEMBER|%s|grabme@x.test|Grab" % index)),
                         'the file "%s" is the file index of the list crew@other.test, not a member file: a file '
                         'serves one role' % index)
        self.assertFalse(os.path.exists(index))
        self.assertEqual(refused(admin.command("PUTSTREAM LIST ADDLFILE|%s|grabme|tvruser.dat|x|0" % index)),
                         'Path: "tvruser.dat" is a file of the user database')
        self.assertEqual(admin.line("GETSTREAM LFILE %s|#0" % index), "|||0|\r\n")

    def test_no_record_names_a_password_file(self):
        password_file = "carl@%s.password" % HOST
        self.assertTrue(os.path.exists(self.control.path("config", password_file)))
        reason = 'FileName: "%s" is a password file' % password_file
        answer = self.session().command("PUTSTREAM AUTO ADD|leak|%s|0|||%s|x|0|0|0|0|0|" % (password_file, HOST))
        self.assertEqual(refused(answer), reason)
        status, body = self.form("/auto.html", {"action": "auto_save", "ats_name": "leak2", "ats_domain": HOST,
                                                "ats_filename": password_file})
        self.assertEqual(status, 400, body)
        self.assertIn('Nothing was saved: File: "%s" is a password file.' % password_file, body)
        code, out = self.control.tvruser("AUTO", "ADD", "-n", "leak3", "-d", HOST, "-i", password_file)
        self.assertEqual(code, 1, out)
        self.assertIn(reason, out)
        code, out = self.control.tvruser("AUTO", "SHOW", "ALL", "-d", HOST)
        self.assertNotIn("leak", out)

    def test_a_mailbox_folder_lies_in_the_mail_store(self):
        os.symlink("/tmp", self.control.path("mail", "vm"))
        code, out = self.control.tvruser("USER", "ADD", "-a", "boxbad", "-d", HOST, "-p", "X", "-m", "../outside")
        self.assertEqual(code, 1, out)
        self.assertIn('Mailbox: "../outside" does not lie in the mail folder', out)
        for mailbox in ("../outside", "vm/../../../tmp/x", "vm/box"):
            with self.subTest(door="web form", mailbox=mailbox):
                status, body = self.form("/user.html", {"action": "user_save", "usr_alias": "boxweb",
                                                        "usr_domain": HOST, "usr_password1": "pw",
                                                        "usr_mailbox": mailbox})
                self.assertEqual(status, 400, body)
                self.assertIn('Nothing was saved: Mailbox folder: "%s" does not lie in the mail folder.' % mailbox,
                              body)
        answer = self.session().command("PUTSTREAM USER ADD|" + user_line("boxctl", "../outside"))
        self.assertEqual(refused(answer), 'Mailbox: "../outside" does not lie in the mail folder')
        # tvrinit makes a domain's administrator mailbox and a user's below
        # the domain's folder: through a link leading out, neither.
        code, out = self.control.call_tool("tvrinit", "-user", "boxinit@vm=pw")
        self.assertNotEqual(code, 0, out)
        self.assertIn('AdminMailbox: "vm/admin/inbox" does not lie in the mail folder', out)
        admin = self.session()
        for alias in ("boxbad", "boxweb", "boxctl"):
            self.assertEqual(admin.line("GETSTREAM USER %s|%s" % (alias, HOST)).split("|")[0], "", alias)
        self.assertEqual(admin.line("GETSTREAM DOMAIN vm").split("|")[0], "")
        self.assertEqual(admin.line("GETSTREAM USER boxinit|vm").split("|")[0], "")

    def test_a_new_user_is_named_by_an_alias(self):
        status, body = self.form("/user.html", {"action": "user_save", "usr_alias": "%%usr_alias%%",
                                                "usr_domain": HOST, "usr_password1": "pw"})
        self.assertEqual(status, 400, body)
        self.assertIn('Nothing was saved: Alias: "%%usr_alias%%" is no alias: an alias is 1 to 127 letters', body)
        code, out = self.control.tvruser("USER", "SHOW", "ALL", "-d", HOST)
        self.assertNotIn("usr_alias", out)


if __name__ == "__main__":
    unittest.main()
