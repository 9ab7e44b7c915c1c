"""A form of the web pages that stores, deletes or sends nothing of what it
asked for is answered with the page that says so - never with the page of
the stored state, as after a save - on the real tvrctrl, for the server's
administrator, a domain administrator (boss, of mail.test) and web mail;
a field at fault is named by its label on the page. Nothing of it is
stored. A form that was carried out is answered as done, also where the
page it was posted to is not shown to the user."""

import html
import re
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, Services
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
BOSS, BOSS_PW = "boss@" + HOST, "bosspw"


def said(body):
    """The page's title and message."""
    title = re.search(rb"<title>(.*?)</title>", body)
    text = re.search(rb"<p>(.*?)</p>", body)
    return html.unescape(((title.group(1) if title else b"") + b" | " + (text.group(1) if text else b""))
                         .decode("latin-1"))


class FormsNotCarriedOutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        services = Services.for_class(cls)
        cls.control = services.add(ControlServer(("-user", "joe=joepw")))
        services.start()
        for page, fields in (
                ("/user.html", {"action": "user_save", "usr_alias": "boss", "usr_domain": HOST,
                                "usr_password1": BOSS_PW, "usr_admindom": "on"}),
                ("/domain.html", {"action": "dom_save", "dom_name": "other.test", "dom_ntdomain": ""}),
                ("/list.html", {"action": "list_save", "lst_alias": "crew", "lst_domain": "other.test"})):
            status, _, body = post(cls.control.port, page, fields, ADMIN, PASSWORD)
            assert status == 200, said(body)

    def form(self, who, page, fields):
        user, password = who
        return post(self.control.port, page, fields, user, password)

    def test_every_form_that_does_nothing_says_why(self):
        admin, boss = (ADMIN, PASSWORD), (BOSS, BOSS_PW)
        other = "Domain: other.test is another domain than this administrator's (%s)" % HOST
        cases = [
            (boss, "/domain.html", {"action": "dom_save", "dom_name": HOST, "dom_desc": "boss was here",
                                    "dom_ntdomain": ""}, "Domain records are the server administrator's"),
            (boss, "/list.html", {"action": "lmem_save", "lst_alias": "crew", "lst_domain": "other.test",
                                  "lmem_address": "spy@far.test", "lmem_name": "Spy"}, other),
            (boss, "/list.html", {"action": "lidx_save", "lst_alias": "crew", "lst_domain": "other.test",
                                  "lidx_name": "f", "lidx_path": "f.txt"}, other),
            (boss, "/list.html", {"action": "lmem_save", "lst_alias": "ghost", "lst_domain": HOST,
                                  "lmem_address": "m@far.test", "lmem_name": "M"},
             "the list ghost@%s does not exist" % HOST),
            (boss, "/user.html", {"action": "user_save", "usr_alias": "mole", "usr_domain": "other.test",
                                  "usr_password1": "pw"}, other),
            (boss, "/route.html", {"action": "route_save", "rts_name": "out", "rts_type": "rts_mailhost",
                                   "rts_dest": "relay.test"}, "Routes are the server administrator's"),
            (boss, "/system.html", {"action": "sys_save", "sys_hostname": "owned.test"},
             "the server's settings, schedules and firewall rules are the server administrator's"),
            (boss, "/user.html", {"action": "user_save", "usr_alias": "eve", "usr_domain": HOST,
                                  "usr_password1": "evepw", "usr_admin": "on"},
             "Administrator: the administrator right is given by the server's administrator only"),
            (admin, "/list.html", {"action": "lmem_save", "lst_alias": "ghost", "lst_domain": HOST,
                                   "lmem_address": "m@far.test", "lmem_name": "M"},
             "the list ghost@%s does not exist" % HOST),
            (admin, "/list.html", {"action": "lidx_save", "lst_alias": "ghost", "lst_domain": HOST,
                                   "lidx_name": "f", "lidx_path": "f.txt"}, "the list ghost@%s does not exist" % HOST),
            (admin, "/user.html", {"action": "user_save", "usr_domain": HOST, "usr_password1": "pw"},
             "Alias: empty"),
            (admin, "/user.html", {"action": "user_delete", "usr_alias": "nobody", "usr_domain": HOST},
             "nothing was deleted"),
            (admin, "/firewall.html", {"action": "firewall_save", "firewall_ipaddr": "ten.0.0.0",
                                       "firewall_domain": "255.0.0.0"}, "Address: \"ten.0.0.0\" is no IPv4 address"),
        ]
        for who, page, fields, reason in cases:
            with self.subTest(who=who[0], form=fields):
                status, _, body = self.form(who, page, fields)
                self.assertEqual(status, 400, said(body))
                self.assertIn("Nothing was saved: " + reason, said(body))

        admin_session = logged_in(self, self.control.port, ADMIN, PASSWORD)
        self.assertNotIn("boss was here", admin_session.line("GETSTREAM DOMAIN " + HOST))
        member_file = admin_session.line("GETSTREAM LIST crew|other.test").split("|")[3]
        self.assertEqual(admin_session.line("GETSTREAM MEMBER %s|#0" % member_file).split("|")[0], "")
        self.assertEqual(admin_session.line("GETSTREAM USER mole|other.test").split("|")[0], "")
        self.assertEqual(admin_session.line("GETSTREAM USER eve|" + HOST).split("|")[0], "")

    def test_a_form_carried_out_is_answered_done_where_its_page_is_not_shown(self):
        # Posted to a page the domain administrator may not open as asked
        # (a list of records naming no domain, the server's settings): the
        # record is stored, and the answer says so instead of "not found".
        cases = [
            ("/lists.html", {"action": "list_save", "lst_alias": "deck", "lst_domain": HOST}, "LIST deck|" + HOST),
            ("/system.html", {"action": "user_save", "usr_alias": "cook", "usr_domain": HOST, "usr_password1": "pw"},
             "USER cook|" + HOST),
        ]
        admin_session = logged_in(self, self.control.port, ADMIN, PASSWORD)
        for page, fields, record in cases:
            with self.subTest(page=page):
                status, _, body = self.form((BOSS, BOSS_PW), page, fields)
                self.assertEqual(status, 200, said(body))
                self.assertIn(b"<h1>The form was carried out</h1>", body)
                self.assertIn(b"Its page %s is not shown to this user as asked" % page.encode(), body)
                self.assertNotEqual(admin_session.line("GETSTREAM " + record).split("|")[0], "")

    def test_web_mail_that_reaches_nobody_is_not_sent(self):
        status, _, body = self.form((ADMIN, PASSWORD), "/sendmail.html",
                                    {"action": "mail_send", "mail_to": "nobody", "mail_subject": "s",
                                     "mail_body": "hi"})
        self.assertEqual(status, 400, said(body))
        self.assertIn("Message not sent | nobody: not sent, not a mail address", said(body))


if __name__ == "__main__":
    unittest.main()
