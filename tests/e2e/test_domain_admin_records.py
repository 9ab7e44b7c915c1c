"""A domain administrator's records on the real tvrctrl, as the server's
administrator's are: a list he adds on the web pages takes its members
there, over the control protocol and with tvrinit, and a form that names
one record's Id changes no other record of his domain."""

import re
import unittest

from control_client import logged_in, user_fields
from installation import HOST, ControlServer, Services
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
BOSS = "boss@" + HOST  # the administrator of mail.test alone
BOSS_PW = "bosspw"


def said(body):
    """The page's message, or its title when it has none."""
    found = re.search(rb"<p>(.*?)</p>", body) or re.search(rb"<title>(.*?)</title>", body)
    return found.group(1).decode("latin-1") if found else body[:200]


class DomainAdminRecordsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer(("-user", "joe=joepw", "-user", "ann=annpw")))
        services.start()
        status, _, _ = post(cls.control.port, "/user.html",
                            {"action": "user_save", "usr_alias": "boss", "usr_domain": HOST, "usr_password1": BOSS_PW,
                             "usr_admindom": "on", "usr_admin": "on"}, ADMIN, PASSWORD)
        assert status == 200, status

    def boss_form(self, page, fields):
        return post(self.control.port, page, fields, BOSS, BOSS_PW)

    def test_a_list_the_domain_administrator_adds_takes_members_on_every_door(self):
        status, _, body = self.boss_form("/list.html", {"action": "list_save", "lst_alias": "crew", "lst_domain": HOST})
        self.assertEqual(status, 200, said(body))
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        member_file = admin.line("GETSTREAM LIST crew|%s" % HOST).split("|")[3]
        self.assertTrue(member_file, "the list has a member file")

        status, _, body = self.boss_form("/list.html", {"action": "lmem_save", "lst_alias": "crew", "lst_domain": HOST,
                                                        "lmem_address": "m1@far.test", "lmem_name": "M1"})
        self.assertEqual(status, 200, said(body))
        boss = logged_in(self, self.control.port, BOSS, BOSS_PW)
        self.assertFalse(boss.command("PUTSTREAM LIST ADDMEMBER|%s|m2@far.test|M2" % member_file).startswith("ERR"))
        code, out = self.control.call_tool("tvrinit", "-list", "crew=m3@far.test")
        self.assertEqual(code, 0, out)
        members = [admin.line("GETSTREAM MEMBER %s|#%d" % (member_file, n)).split("|")[0] for n in range(4)]
        self.assertEqual(members, ["m1@far.test", "m2@far.test", "m3@far.test", ""])

    def test_a_form_naming_another_users_id_changes_neither_user(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        ann, joe = user_fields(admin, "ann", HOST), user_fields(admin, "joe", HOST)
        for named in (joe[15], "0", "999"):
            with self.subTest(id=named):
                status, _, body = self.boss_form("/user.html", {"action": "user_save", "usr_id": named, "usr_alias": "ann",
                                                                "usr_domain": HOST, "usr_password1": "taken-" + named})
                self.assertEqual(status, 400, said(body))
                self.assertEqual(user_fields(admin, "ann", HOST), ann)
                self.assertEqual(user_fields(admin, "joe", HOST), joe)
        # Under ann's own Id the same form changes her record.
        status, _, body = self.boss_form("/user.html", {"action": "user_save", "usr_id": ann[15], "usr_alias": "ann",
                                                        "usr_domain": HOST, "usr_password1": "ann-new"})
        self.assertEqual(status, 200, said(body))
        self.assertEqual(user_fields(admin, "ann", HOST)[2], "ann-new")


if __name__ == "__main__":
    unittest.main()
