"""A value longer than its record field holds is refused with the reason on
every door of the real programs that stores records - the control
protocol, the web pages' forms, tvruser - and nothing is stored: cut, a
password would lock its user out and a mailbox, address or key would name
another one."""

import unittest

from control_client import logged_in, user_fields
from installation import HOST, ControlServer, Services
from web_client import post

ADMIN = "admin@" + HOST
ADMIN_PASSWORD = "e2e-admin-pw"


class OverlongValuesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer(("-list", "team=amy@" + HOST)))
        services.start()

    def control_session(self):
        return logged_in(self, self.control.port, ADMIN, ADMIN_PASSWORD)

    def user_line(self, alias):
        return user_fields(self.control_session(), alias, HOST)

    def members(self):
        code, out = self.control.tvruser("LISTMEM", "SHOW", "ALL", "-a", "team", "-d", HOST)
        self.assertEqual(code, 0, out)
        return out

    def test_every_door_refuses_a_value_its_field_cannot_hold(self):
        # (what, the record field and its most characters, the value; per
        # door how it is given)
        password, mailbox, member = "p" * 81, "m" * 128, "x" * 116 + "@example.net"
        doors = {
            "control protocol": {
                "password": ("PUTSTREAM USER ADD|pw1|%s|%s|pw1|%s/pw1" % (HOST, password, HOST),
                             "Password takes at most 80 characters"),
                "mailbox": ("PUTSTREAM USER ADD|mb1|%s|pw|mb1|%s" % (HOST, mailbox),
                            "Mailbox takes at most 127 characters"),
                "member": ("PUTSTREAM LIST ADDMEMBER|%s|%s|X" % (self.control.path("config", "lists",
                                                                                 "mail.test_team.mls"), member),
                           "Address takes at most 127 characters"),
            },
            "web form": {
                "password": ({"action": "user_save", "usr_alias": "pw2", "usr_domain": HOST,
                              "usr_password1": password}, "Password takes at most 80 characters"),
                "mailbox": ({"action": "user_save", "usr_alias": "mb2", "usr_domain": HOST, "usr_mailbox": mailbox,
                             "usr_password1": "pw"}, "Mailbox folder takes at most 127 characters"),
                "member": ({"action": "lmem_save", "lst_alias": "team", "lst_domain": HOST, "lmem_address": member,
                            "lmem_name": "X"}, "Address takes at most 127 characters"),
            },
            "tvruser": {
                "password": (("USER", "ADD", "-a", "pw3", "-d", HOST, "-p", password), "-p takes at most 80 characters"),
                "mailbox": (("USER", "ADD", "-a", "mb3", "-d", HOST, "-p", "pw", "-m", mailbox),
                            "-m takes at most 127 characters"),
                "member": (("LISTMEM", "ADD", "-a", "team", "-d", HOST, "-p", member),
                           "-p takes at most 127 characters"),
            },
        }
        before = self.members()
        for door, values in doors.items():
            for what, (given, reason) in values.items():
                with self.subTest(door=door, value=what):
                    said = "Value too long: " + reason
                    if door == "control protocol":
                        self.assertEqual(self.control_session().command(given), "ERR %s\r\n>" % said)
                    elif door == "web form":
                        status, _, body = post(self.control.port, "/%s.html" % ("list" if what == "member" else
                                                                                  "user"), given, ADMIN,
                                               ADMIN_PASSWORD)
                        self.assertEqual(status, 400, body)
                        self.assertIn(said.encode(), body)
                    else:
                        code, out = self.control.tvruser(*given)
                        self.assertEqual(code, 1, out)
                        self.assertIn(said, out)
        for alias in ("pw1", "mb1", "pw2", "mb2", "pw3", "mb3"):
            self.assertEqual(self.user_line(alias)[0], "", alias)
        self.assertEqual(self.members(), before)
        self.assertNotIn(password, self.control.log("c"))


if __name__ == "__main__":
    unittest.main()
