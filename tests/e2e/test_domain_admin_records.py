"""A domain administrator's records on the real tvrctrl, as the server's
administrator's are: a list he adds on the web pages takes its members
there, over the control protocol and with tvrinit (whatever the spelling
of its member file, the member joins the file the list reads), a list
others made for his domain is his to edit, its owner an address of his
domain, and a form that names
one record's Id changes no other record of his domain - users, lists,
responders and remote accounts alike, on the web pages and over the
control protocol."""

import os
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
        cls.control = services.add(ControlServer(("-user", "joe=joepw", "-user", "ann=annpw",
                                                  "-user", "alice@other.test=alicepw",
                                                  "-list", "team=m1@far.test")))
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

    # The kinds a domain administrator keeps besides users: its page, the
    # form's key, Id and domain fields, a text field it changes and that
    # field's and the Id's places in the control protocol's record line.
    KINDS = [("LIST", "/list.html", "list_save", "lst_alias", "lst_id", "lst_domain", "lst_name", 2, 17),
             ("AUTO", "/auto.html", "auto_save", "ats_name", "ats_id", "ats_domain", "ats_text", 6, 7),
             ("POPA", "/account.html", "account_save", "acc_name", "acc_id", "acc_domain", "acc_host", 1, 11)]

    def test_a_store_naming_another_records_id_changes_neither_record_on_any_door(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        boss = logged_in(self, self.control.port, BOSS, BOSS_PW)
        for kind, page, action, key, id_field, domain, text, text_at, id_at in self.KINDS:
            def form(name, value, **more):
                fields = {"action": action, key: name, domain: HOST, text: value}
                fields.update(more)
                return self.boss_form(page, fields)

            def line(name):
                return admin.line("GETSTREAM %s %s|%s" % (kind, name, HOST)).rstrip("\r\n").split("|")

            target, other = "t" + kind.lower(), "o" + kind.lower()
            for name in (target, other):
                status, _, body = form(name, "first")
                self.assertEqual(status, 200, said(body))
            own = line(target)[id_at]
            for door in ("web form", "control protocol"):
                for named in (line(other)[id_at], "0", "999"):
                    with self.subTest(kind=kind, door=door, id=named):
                        before = {name: line(name) for name in (target, other)}
                        if door == "web form":
                            status, _, body = form(target, "taken", **{id_field: named})
                            self.assertEqual(status, 400, said(body))
                            answer = said(body)
                        else:
                            fields = list(before[target])
                            fields[text_at], fields[id_at] = "taken", named
                            answer = boss.command("PUTSTREAM %s EDIT|%s" % (kind, "|".join(fields)))
                            self.assertTrue(answer.startswith("ERR"), answer)
                        self.assertIn("%s@%s is stored already (Id %s)" % (target, HOST, own), answer)
                        self.assertEqual({name: line(name) for name in before}, before)
            # Under the record's own Id its page changes it, and it alone.
            kept = line(other)
            status, _, body = form(target, "changed", **{id_field: own})
            self.assertEqual(status, 200, said(body))
            self.assertEqual(line(target)[text_at], "changed", kind)
            self.assertEqual(line(other), kept)

    # The places of a LIST line's fields.
    NAME, MEMBER_FILE, OWNER_ALIAS, OWNER_DOMAIN, FLAGS, INDEX_FILE, LIST_ID = 2, 3, 4, 5, 6, 9, 17

    def test_a_list_of_the_domain_is_owned_by_an_address_of_the_domain_on_every_door(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        boss = logged_in(self, self.control.port, BOSS, BOSS_PW)
        status, _, body = self.boss_form("/list.html", {"action": "list_save", "lst_alias": "club", "lst_domain": HOST})
        self.assertEqual(status, 200, said(body))
        stored = admin.line("GETSTREAM LIST club|%s" % HOST).rstrip("\r\n").split("|")
        # Copies sent from a user of another domain, his rights on the list:
        # refused on the web page (a new list and the stored one) and over
        # the control protocol.
        for alias, ownertofrom in (("alice", "on"), ("alice", None), ("postmaster", "on")):
            owner = {"lst_owneralias": alias, "lst_ownerdomain": "other.test"}
            if ownertofrom:
                owner["lst_ownertofrom"] = ownertofrom
            for named in ("", stored[self.LIST_ID]):
                with self.subTest(door="web form", owner=owner, id=named):
                    fields = {"action": "list_save", "lst_alias": "club", "lst_domain": HOST, "lst_id": named}
                    status, _, body = self.boss_form("/list.html", dict(fields, **owner))
                    self.assertEqual(status, 400, said(body))
                    self.assertIn("%s@other.test" % alias, said(body))
            line = list(stored)
            line[self.OWNER_ALIAS], line[self.OWNER_DOMAIN] = alias, "other.test"
            line[self.FLAGS] = "1" if ownertofrom else "0"
            with self.subTest(door="control protocol", owner=owner):
                answer = boss.command("PUTSTREAM LIST EDIT|" + "|".join(line))
                self.assertTrue(answer.startswith("ERR OwnerDomain: \"%s@other.test\" is no address of %s"
                                                  % (alias, HOST)), answer)
        self.assertEqual(admin.line("GETSTREAM LIST club|%s" % HOST).rstrip("\r\n").split("|"), stored)
        # An owner of the domain sends the copies.
        line = list(stored)
        line[self.OWNER_ALIAS], line[self.OWNER_DOMAIN], line[self.FLAGS] = "joe", HOST, "1"
        self.assertFalse(boss.command("PUTSTREAM LIST EDIT|" + "|".join(line)).startswith("ERR"))
        self.assertEqual(admin.line("GETSTREAM LIST club|%s" % HOST).rstrip("\r\n").split("|")[4:7],
                         ["joe", HOST, "1"])

    def test_the_domain_administrator_edits_the_lists_others_made_for_his_domain(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        boss = logged_in(self, self.control.port, BOSS, BOSS_PW)
        # tvrinit's list keeps its files in lists/ of the configuration
        # folder, the server administrator's in the folder itself.
        status, _, body = post(self.control.port, "/list.html", {"action": "list_save", "lst_alias": "board",
                                                                 "lst_domain": HOST}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, said(body))
        for name in ("team", "board"):
            stored = admin.line("GETSTREAM LIST %s|%s" % (name, HOST)).rstrip("\r\n").split("|")
            files = (stored[self.MEMBER_FILE], stored[self.INDEX_FILE])
            with self.subTest(list=name, door="web form"):
                # The page sends the fields it shows, the files as stored.
                status, _, body = self.boss_form("/list.html", {
                    "action": "list_save", "lst_id": stored[self.LIST_ID], "lst_alias": name, "lst_domain": HOST,
                    "lst_name": "renamed on the page", "lst_memberfile": files[0], "lst_indexfile": files[1],
                    "lst_owneralias": stored[self.OWNER_ALIAS], "lst_ownerdomain": stored[self.OWNER_DOMAIN]})
                self.assertEqual(status, 200, said(body))
            with self.subTest(list=name, door="control protocol"):
                line = admin.line("GETSTREAM LIST %s|%s" % (name, HOST)).rstrip("\r\n").split("|")
                line[self.NAME] = "renamed over the control port"
                answer = boss.command("PUTSTREAM LIST EDIT|" + "|".join(line))
                self.assertFalse(answer.startswith("ERR"), answer)
                # Another file outside his domain's folder is still his to
                # refuse.
                line[self.MEMBER_FILE] = files[0] + ".other"
                answer = boss.command("PUTSTREAM LIST EDIT|" + "|".join(line))
                self.assertTrue(answer.startswith("ERR MemberFile: "), answer)
            now = admin.line("GETSTREAM LIST %s|%s" % (name, HOST)).rstrip("\r\n").split("|")
            self.assertEqual((now[self.NAME], now[self.MEMBER_FILE], now[self.INDEX_FILE]),
                             ("renamed over the control port",) + files)

    def test_a_member_added_under_another_spelling_of_the_member_file_joins_the_list(self):
        admin = logged_in(self, self.control.port, ADMIN, PASSWORD)
        member_file = admin.line("GETSTREAM LIST team|%s" % HOST).split("|")[self.MEMBER_FILE]
        config = self.control.path("config")
        spelled = config + member_file[len(config):].upper()
        self.assertNotEqual(spelled, member_file)
        answer = admin.command("PUTSTREAM LIST ADDMEMBER|%s|upper@far.test|Upper" % spelled)
        self.assertFalse(answer.startswith("ERR"), answer)
        members = [admin.line("GETSTREAM MEMBER %s|#%d" % (member_file, n)).split("|")[0] for n in range(3)]
        self.assertIn("upper@far.test", members)
        self.assertFalse(os.path.exists(spelled), "no second member file")
        answer = admin.command("PUTSTREAM LIST DELETEMEMBER|%s|upper@far.test|" % spelled)
        self.assertFalse(answer.startswith("ERR"), answer)
        members = [admin.line("GETSTREAM MEMBER %s|#%d" % (member_file, n)).split("|")[0] for n in range(3)]
        self.assertNotIn("upper@far.test", members)


if __name__ == "__main__":
    unittest.main()
