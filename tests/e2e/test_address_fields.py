"""An address a record holds is an address only, on the real tvrsmtp and
tvrctrl of one home. The router reads a recipient "[N]box@domain" as the
mailbox folder "box" of no user, so a user's CopyIn or CopyOut, a remote
user's forward address or a domain's ForwardUnknown holding
"[N]mail.test/boss@mail.test" would write a copy of every post into
another domain's mailbox.

- Every door refuses such a value with the field's reason and stores
  nothing: the control protocol for a domain's administrator and for the
  server's, the web form, tvruser; a post over SMTP then reaches nobody
  but its recipients.
- Records that hold such values already (written into the files before
  the rule) deliver through none of them: each is passed over with one
  line in the log naming the record and the field.
- The web form that adds a list member without a name says so, instead of
  storing nothing and answering that it was saved."""

import html
import os
import smtplib
import struct
import unittest

from control_client import logged_in
from installation import HOST, ControlServer, SmtpServer
from waiting import wait_until
from web_client import post

PASSWORD = "e2e-admin-pw"
ADMIN = "admin@" + HOST
OTHER = "other.test"
EVE, EVE_PW = "eve@" + OTHER, "evepw"
# The mailbox folder of boss@mail.test, named as a delivery kind of its own.
BOX = "[N]%s/boss@%s" % (HOST, HOST)
SHAPE = (' is no plain mail address (local@domain, without blanks, ",", ";", "|", quotes, a leading "[" or a "#" '
         'domain)')

# The flat files' record images: the size and the offsets of the fields.
USER_SIZE, DOMAIN_SIZE = 2234, 1560
USER_FIELDS = {"Alias": (4, 128), "Domain": (132, 128), "Mailbox": (469, 128), "CopyIn": (937, 255),
               "CopyOut": (1192, 255)}
USER_FLAGS, DOMAIN_FLAGS = 933, 1556
DOMAIN_FIELDS = {"Name": (4, 128), "ForwardUnknown": (1296, 260)}


def text_at(record, field):
    at, width = field
    return record[at:at + width].split(b"\0")[0].decode("latin-1")


def plant(path, size, fields, key, values, flags_at, flags):
    """Overwrites fields of the stored record whose key fields hold `key`
    in the flat file `path`, as a program of an older version wrote them,
    and ORs `flags` into its Flags."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for at in range(0, len(data) - size + 1, size):
            record = data[at:at + size]
            if all(text_at(record, fields[k]) == v for k, v in key.items()):
                for name, value in values.items():
                    offset, width = fields[name]
                    data[at + offset:at + offset + width] = value.encode().ljust(width, b"\0")
                old = struct.unpack_from("<i", data, at + flags_at)[0]
                struct.pack_into("<i", data, at + flags_at, old | flags)
                f.seek(0)
                f.write(data)
                return
    raise AssertionError("no record %r in %s" % (key, path))


def refused(answer):
    assert answer.startswith("ERR "), answer
    return answer[4:].split("\r\n")[0]


def page(body):
    return html.unescape(body.decode("latin-1"))


class AddressFieldsTest(unittest.TestCase):
    def start(self, plant_first=None):
        self.smtp = SmtpServer(("-user", "joe=joepw", "-user", "boss=bosspw", "-user", "dan@%s=danpw" % OTHER,
                                "-user", "fwd@%s=fwdpw" % OTHER))
        self.addCleanup(self.smtp.cleanup)
        self.smtp.report_on_failure(self)
        if plant_first:
            plant_first()
        self.control = ControlServer(home=self.smtp.home)
        self.addCleanup(self.control.stop)
        self.smtp.start()
        self.control.start()
        self.admin = logged_in(self, self.control.port, ADMIN, PASSWORD)

    def boss_files(self):
        top = self.smtp.path("mail", HOST, "boss")
        return [f for _, _, files in os.walk(top) for f in files]

    def send(self, sender, recipients, subject):
        with smtplib.SMTP("127.0.0.1", self.smtp.port, timeout=60) as c:
            return c.sendmail(sender, recipients, ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nbody\r\n"
                                                   % (sender, ", ".join(recipients), subject)).encode())

    def stored_line(self, kind, key):
        return self.admin.line("GETSTREAM %s %s" % (kind, key)).rstrip("\r\n").split("|")

    def eve(self):
        """A session of eve, who administers other.test alone."""
        eve_line = self.stored_line("USER", "dan|" + OTHER)
        eve_line[0], eve_line[2], eve_line[4], eve_line[6] = "eve", EVE_PW, OTHER + "/eve", str(0x4 | 0x800)
        eve_line[15], eve_line[16] = "0", EVE
        self.assertRegex(self.admin.command("PUTSTREAM USER ADD|" + "|".join(eve_line)), r"^[1-9][0-9]*\r?\n?>$")
        return logged_in(self, self.control.port, EVE, EVE_PW)

    def test_every_door_refuses_an_address_field_that_is_no_plain_address(self):
        self.start()
        eve = self.eve()

        dan = self.stored_line("USER", "dan|" + OTHER)
        for place, field in ((7, "CopyIn"), (8, "CopyOut")):
            for who, session in (("domain administrator", eve), ("server administrator", self.admin)):
                with self.subTest(door="control protocol EDIT", field=field, who=who):
                    line = list(dan)
                    line[place] = "copy@%s; %s" % (OTHER, BOX)
                    self.assertEqual(refused(session.command("PUTSTREAM USER EDIT|" + "|".join(line))),
                                     '%s: "%s"%s' % (field, BOX, SHAPE))
        domain = self.stored_line("DOMAIN", OTHER)
        domain[7], domain[8] = BOX, str(int(domain[8]) | 0x4)
        with self.subTest(door="control protocol EDIT", field="ForwardUnknown"):
            self.assertEqual(refused(eve.command("PUTSTREAM DOMAIN EDIT|" + "|".join(domain))),
                             'ForwardUnknown: "%s"%s' % (BOX, SHAPE))
        remote = list(dan)
        remote[0], remote[4], remote[6], remote[15], remote[16] = "far", BOX, "1", "0", "far@" + OTHER
        with self.subTest(door="control protocol ADD", field="forward address"):
            self.assertEqual(refused(self.admin.command("PUTSTREAM USER ADD|" + "|".join(remote))),
                             'Mailbox: "%s"%s' % (BOX, SHAPE))
        for who, user, password in (("domain administrator", EVE, EVE_PW), ("server administrator", ADMIN,
                                                                               PASSWORD)):
            with self.subTest(door="web form", who=who):
                status, _, body = post(self.control.port, "/user.html",
                                       {"action": "user_save", "usr_alias": "webby", "usr_domain": OTHER,
                                        "usr_password1": "pw", "usr_copyout": BOX}, user, password)
                self.assertEqual(status, 400, page(body))
                self.assertIn('Nothing was saved: Copy outgoing mail to: "%s"%s' % (BOX, SHAPE), page(body))
        with self.subTest(door="tvruser"):
            code, out = self.smtp.tvruser("USER", "ADD", "-a", "tooly", "-d", OTHER, "-p", "X", "-i", BOX)
            self.assertEqual(code, 1, out)
            self.assertIn('CopyIn: "%s"%s' % (BOX, SHAPE), out)

        # Nothing of it was stored: dan's post and the post to him reach
        # their recipients alone (joe's copy comes after dan's in the
        # delivery, and the copy-out after both).
        self.assertEqual(self.stored_line("USER", "dan|" + OTHER)[7:9], ["", ""])
        for alias in ("far", "webby", "tooly"):
            self.assertEqual(self.stored_line("USER", "%s|%s" % (alias, OTHER))[0], "", alias)
        self.assertEqual(self.send("dan@" + OTHER, ["dan@" + OTHER, "joe@" + HOST], "a post"), {})
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe")) == 1, 120), self.smtp.log()[-3000:])
        self.assertEqual(self.boss_files(), [])

    def test_stored_values_deliver_through_none_of_these_fields(self):
        def plant_values():
            config = self.smtp.path("config")
            plant(os.path.join(config, "tvruser.dat"), USER_SIZE, USER_FIELDS, {"Alias": "dan", "Domain": OTHER},
                  {"CopyIn": "joe@%s %s" % (HOST, BOX), "CopyOut": "<%s>" % BOX}, USER_FLAGS, 0)
            plant(os.path.join(config, "tvruser.dat"), USER_SIZE, USER_FIELDS, {"Alias": "fwd", "Domain": OTHER},
                  {"Mailbox": BOX}, USER_FLAGS, 0x1)
            plant(os.path.join(config, "tvrdom.dat"), DOMAIN_SIZE, DOMAIN_FIELDS, {"Name": OTHER},
                  {"ForwardUnknown": BOX}, DOMAIN_FLAGS, 0x4)

        self.start(plant_values)
        refusals = self.send("dan@" + OTHER, ["dan@" + OTHER, "fwd@" + OTHER, "nobody@" + OTHER, "joe@" + HOST],
                             "a post")
        self.assertEqual(list(refusals), ["nobody@" + OTHER])
        lines = ['Field CopyIn of the user dan@%s holds "%s", which is no plain mail address; passed over'
                 % (OTHER, BOX),
                 'Field CopyOut of the user dan@%s holds "<%s>", which is no plain mail address; passed over'
                 % (OTHER, BOX),
                 'Field Mailbox of the user fwd@%s holds "%s", which is no plain mail address; passed over'
                 % (OTHER, BOX),
                 'Field ForwardUnknown of the domain %s holds "%s", which is no plain mail address; passed over'
                 % (OTHER, BOX)]
        self.assertTrue(wait_until(lambda: all(line in self.smtp.log() for line in lines), 120),
                        self.smtp.log()[-3000:])
        # joe is named twice (in the envelope and by dan's CopyIn): one copy.
        self.assertTrue(wait_until(lambda: len(self.smtp.mailbox("joe")) == 1, 120), self.smtp.log()[-3000:])
        self.assertEqual(len(self.smtp.mailbox("dan", OTHER)), 1)
        self.assertEqual(self.boss_files(), [])
        self.assertEqual(self.smtp.queue_files(), [])

    def test_no_text_names_a_member_file_a_file_index_or_a_log(self):
        """A list's header, footer or welcome text and a responder's reply
        text are sent whole: naming another list's member file, one would
        mail its members' addresses out with every post."""
        self.start()
        eve = self.eve()

        def list_line(alias, **texts):
            values = {0: alias, 1: OTHER, 2: alias, 3: "other.test/%s.mls" % alias, 6: "0",
                      7: texts.get("welcome", ""), 8: "other.test/%s.log" % alias, 9: "other.test/%s.mis" % alias,
                      10: "127", 11: "127", 12: "127", 13: texts.get("header", ""), 14: texts.get("footer", "")}
            return "PUTSTREAM LIST ADD|" + "|".join(values.get(i, "") for i in range(18))

        self.assertRegex(eve.command(list_line("crew")), r"^[1-9][0-9]*\r?\n?>$")
        role = " of the list crew@%s already: a file serves one role" % OTHER
        for field, name, kind in (("header", "HeaderFile", "member file"), ("footer", "FooterFile", "file index"),
                                  ("welcome", "Responder", "log")):
            with self.subTest(door="control protocol", field=field):
                path = "other.test/crew." + {"member file": "mls", "file index": "mis", "log": "log"}[kind]
                self.assertEqual(refused(eve.command(list_line("leak", **{field: path}))),
                                 '%s: "%s" is the %s%s' % (name, path, kind, role))
        with self.subTest(door="web form", record="list"):
            status, _, body = post(self.control.port, "/list.html",
                                   {"action": "list_save", "lst_alias": "leak", "lst_domain": OTHER,
                                    "lst_memberfile": "other.test/leak.mls", "lst_headerfile": "other.test/crew.mls"},
                                   EVE, EVE_PW)
            self.assertEqual(status, 400, page(body))
            self.assertIn('Nothing was saved: Header file: "other.test/crew.mls" is the member file' + role,
                          page(body))
        with self.subTest(door="web form", record="responder"):
            status, _, body = post(self.control.port, "/auto.html",
                                   {"action": "auto_save", "ats_name": "leak", "ats_domain": OTHER,
                                    "ats_filename": "other.test/crew.mls"}, EVE, EVE_PW)
            self.assertEqual(status, 400, page(body))
            self.assertIn('Nothing was saved: File: "other.test/crew.mls" is the member file' + role, page(body))
        self.assertEqual(self.stored_line("LIST", "leak|" + OTHER)[0], "")
        code, out = self.smtp.tvruser("AUTO", "SHOW", "ALL", "-d", OTHER)
        self.assertNotIn("leak", out)

    def test_a_list_member_without_a_name_is_refused_on_the_web_form(self):
        self.start()
        values = {0: "team", 1: HOST, 2: "team", 3: "lists/team.mls", 4: "postmaster", 5: HOST, 6: "0",
                  9: "lists/team.mis", 10: "127", 11: "127", 12: "127"}
        self.assertRegex(self.admin.command("PUTSTREAM LIST ADD|" + "|".join(values.get(i, "") for i in range(18))),
                         r"^[1-9][0-9]*\r?\n?>$")
        member_file = self.stored_line("LIST", "team|" + HOST)[3]
        cases = [
            ("lmem_save", {"lmem_address": "ann@x.test", "lmem_name": ""}, "Nothing was saved: Name: a member is "
                                                                          "added with a name"),
            ("lidx_save", {"lidx_name": "", "lidx_path": "lists/faq.txt"}, "Nothing was saved: Name: a file is "
                                                                         "offered by a name"),
            ("lidx_save", {"lidx_name": "faq", "lidx_path": ""}, "Nothing was saved: Path: a file is offered from a "
                                                                "path"),
        ]
        for action, fields, reason in cases:
            with self.subTest(action=action, fields=fields):
                status, _, body = post(self.control.port, "/list.html",
                                       dict({"action": action, "lst_alias": "team", "lst_domain": HOST}, **fields),
                                       ADMIN, PASSWORD)
                self.assertEqual(status, 400, page(body))
                self.assertIn(reason, page(body))
        self.assertEqual(self.admin.line("GETSTREAM MEMBER %s|#0" % member_file).split("|")[0], "")
        # With its name the member is stored.
        status, _, body = post(self.control.port, "/list.html",
                               {"action": "lmem_save", "lst_alias": "team", "lst_domain": HOST,
                                "lmem_address": "ann@x.test", "lmem_name": "Ann"}, ADMIN, PASSWORD)
        self.assertEqual(status, 200, page(body))
        self.assertEqual(self.admin.line("GETSTREAM MEMBER %s|#0" % member_file).split("|")[0], "ann@x.test")


if __name__ == "__main__":
    unittest.main()
