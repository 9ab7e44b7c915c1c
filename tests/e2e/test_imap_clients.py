"""tvrimap4 with real IMAP4 clients: Python's imaplib, mbsync synchronising
a Maildir both ways, curl, and a message sent with swaks through tvrsmtp
and read back over IMAP4."""

import email
import glob
import imaplib
import os
import socket
import subprocess
import unittest

from smtp_server import HOST, swaks, wait_until
from imap_case import ImapTestCase
from mbsync import Mbsync

USER = "ima@%s" % HOST
PASSWORD = "s3cret pw"
BINARY = (b"From: Ann <ann@else.test>\r\nTo: ima@mail.test\r\nSubject: binary\r\n\r\n"
          b"NUL here:\x00 and 8-bit: \xe9\xff\r\n.\r\nlast line\r\n")


def text_message(subject, body="Hello there.\r\n", sender="ann@else.test"):
    return ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMessage-ID: <%s@else.test>\r\n\r\n%s"
            % (sender, USER, subject, subject.replace(" ", "."), body)).encode()


class ImapClientsCase(ImapTestCase):
    init_args = ("-imapuser", "ima=" + PASSWORD, "-imapuser", "bo=other")
    user = USER
    password = PASSWORD

    def fresh_folder(self, c, name):
        c.delete(name)
        self.assertEqual(c.create(name)[0], "OK")
        return name


class ImaplibTest(ImapClientsCase):
    def test_greeting_and_login(self):
        c = self.session()
        self.assertTrue(c.welcome.startswith(b"* OK TAVRIN IMAP4-Server (v3.10.14 "), c.welcome)
        self.assertEqual(c.capability(), ("OK", [b"IMAP4rev1 UIDPLUS"]))
        with self.assertRaises(imaplib.IMAP4.error):
            c.login(USER, "Xy9-not-it")
        self.assertEqual(c.login(USER, PASSWORD)[0], "OK")
        # The failure is logged; neither password reaches the log.
        log = self.imap.log("i")
        self.assertIn("IMAP4 login of <%s> failed" % USER, log)
        self.assertNotIn("Xy9-not-it", log)
        self.assertNotIn(PASSWORD, log)

    def test_mailbox_session(self):
        c = self.login()
        folder = self.fresh_folder(c, "Work")
        typ, listing = c.list()
        self.assertEqual(typ, "OK")
        self.assertIn(b'() "/" "Work"', listing)
        self.assertEqual(c.subscribe(folder)[0], "OK")
        self.assertIn(b'() "/" "Work"', c.lsub()[1])

        # APPEND: an 8-bit message with a NUL, flags and a date.
        date = imaplib.Time2Internaldate(1796637600)
        typ, data = c.append(folder, r"(\Flagged)", date, BINARY)
        self.assertEqual(typ, "OK", data)
        for i in range(3):
            self.assertEqual(c.append(folder, None, None, text_message("note %d" % i))[0], "OK")

        typ, data = c.select(folder)
        self.assertEqual((typ, data), ("OK", [b"4"]))
        typ, data = c.fetch("1", "(FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        head, body = data[0]
        self.assertEqual(body, BINARY)
        self.assertIn(b"RFC822.SIZE %d" % len(BINARY), head)
        self.assertIn(b"\\Flagged", head)
        self.assertIn(date.strip('"').encode(), head)

        # SEARCH, STORE, UID forms.
        self.assertEqual(c.search(None, "SUBJECT", '"note 1"'), ("OK", [b"3"]))
        typ, uids = c.uid("SEARCH", None, "ALL")
        uids = uids[0].split()
        self.assertEqual(len(uids), 4)
        self.assertEqual(c.uid("STORE", uids[1], "+FLAGS", r"(\Seen)")[0], "OK")
        typ, data = c.uid("FETCH", uids[1], "(FLAGS)")
        self.assertIn(b"\\Seen", data[0])
        self.assertEqual(c.search(None, "SEEN"), ("OK", [b"2"]))

        # COPY and UID COPY into another folder: new UIDs, flags kept.
        other = self.fresh_folder(c, "Work/Copies")
        self.assertEqual(c.copy("1:2", other)[0], "OK")
        self.assertEqual(c.uid("COPY", uids[3], other)[0], "OK")
        typ, data = c.status(other, "(MESSAGES)")
        self.assertIn(b"MESSAGES 3", data[0])
        typ, data = c.copy("1", "Nowhere")
        self.assertEqual(typ, "NO")
        self.assertIn(b"[TRYCREATE]", data[0])

        # EXPUNGE: numbers valid when sent; the next FETCH names the rest.
        self.assertEqual(c.store("1,3", "+FLAGS", r"(\Deleted)")[0], "OK")
        typ, data = c.expunge()
        self.assertEqual((typ, data), ("OK", [b"1", b"2"]))
        typ, data = c.fetch("1:*", "(UID)")
        self.assertEqual([d for d in data], [b"1 (UID %s)" % uids[1], b"2 (UID %s)" % uids[3]])

        # EXAMINE and CLOSE delete nothing, even with \Deleted set.
        self.assertEqual(c.store("1", "+FLAGS", r"(\Deleted)")[0], "OK")
        self.assertEqual(c.select(folder, readonly=True), ("OK", [b"2"]))
        self.assertEqual(c.close()[0], "OK")
        self.assertEqual(c.select(folder)[1], [b"2"])
        self.assertEqual(c.close()[0], "OK")
        self.assertEqual(c.status(folder, "(MESSAGES)")[1], [b'"Work" (MESSAGES 1)'])

    def test_search_text_as_a_literal(self):
        """imaplib sends 8-bit search text as a literal with CHARSET UTF-8:
        the server asks for it and searches with it."""
        c = self.login()
        folder = self.fresh_folder(c, "Accents")
        body = "Un caf\u00e9 cr\u00e8me.\r\n".encode()
        message = (b"From: Ann <ann@else.test>\r\nTo: " + USER.encode() +
                   b"\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + body)
        self.assertEqual(c.append(folder, None, None, message)[0], "OK")
        self.assertEqual(c.append(folder, None, None, text_message("plain"))[0], "OK")
        self.assertEqual(c.select(folder)[0], "OK")
        for key in ("BODY", "SUBJECT"):
            c.literal = "caf\u00e9".encode()
            self.assertEqual(c.search("UTF-8", key), ("OK", [b"1"]), key)
        c.literal = "cr\u00e8me".encode()
        self.assertEqual(c.uid("SEARCH", "CHARSET", "UTF-8", "NOT", "BODY"), ("OK", [c.uid("SEARCH", "2")[1][0]]))

    def test_append_literal_in_pieces_then_next_command(self):
        """Over the wire: a literal in several writes, the line end after it,
        and a command in the same write as the literal's end."""
        s = socket.create_connection(("127.0.0.1", self.imap.port), timeout=60)
        self.addCleanup(s.close)
        f = s.makefile("rb")
        f.readline()
        s.sendall(b'a LOGIN "%s" "%s"\r\n' % (USER.encode(), PASSWORD.encode()))
        self.assertEqual(f.readline(), b"a OK LOGIN completed\r\n")
        s.sendall(b"b APPEND inbox {%d}\r\n" % len(BINARY))
        self.assertEqual(f.readline(), b"+ Send data now\r\n")
        s.sendall(BINARY[:10])
        s.sendall(BINARY[10:40])
        s.sendall(BINARY[40:] + b"\r\nc NOOP\r\n")
        line = f.readline()
        self.assertTrue(line.startswith(b"b OK ") and line.endswith(b"APPEND completed\r\n"), line)
        self.assertEqual(f.readline(), b"c OK NOOP completed\r\n")
        self.assertIn(BINARY, self.imap.inbox("ima"))

    def test_a_literal_over_the_bound_ends_the_connection_before_its_bytes_run(self):
        """A client that sends the bytes of a refused literal anyway - having
        waited or not - must not have them read as commands."""
        for announced in (b"{70000}", b"{70000+}"):
            s = socket.create_connection(("127.0.0.1", self.imap.port), timeout=60)
            self.addCleanup(s.close)
            def line():
                got = b""
                while not got.endswith(b"\r\n"):
                    chunk = s.recv(1)
                    if not chunk:
                        break
                    got += chunk
                return got
            line()
            s.sendall(b'a LOGIN "%s" "%s"\r\n' % (USER.encode(), PASSWORD.encode()))
            self.assertEqual(line(), b"a OK LOGIN completed\r\n")
            s.sendall(b"b CREATE " + announced + b"\r\nzz LOGOUT\r\nyy CREATE smuggled\r\n")
            said = b""
            try:
                while True:  # up to the end of the connection
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    said += chunk
            except ConnectionResetError:
                pass  # the server may close before it read the bytes that followed
            # The refusal, as far as it arrived; nothing answers the bytes after it.
            expected = b"b BAD literal too long\r\n* BYE literal too long\r\n"
            self.assertTrue(expected.startswith(said), said)
        self.assertNotIn("smuggled", [n.lower() for n in os.listdir(self.imap.path("mail", HOST, "ima"))])

    def test_user_sees_only_his_mailbox(self):
        c = self.login("bo@%s" % HOST, "other")
        for name in ("../ima", "/etc", "../../config"):
            self.assertEqual(c.select(name)[0], "NO", name)
        self.assertEqual(c.select("INBOX")[0], "OK")


class MbsyncTest(ImapClientsCase):
    """mbsync (isync) synchronising a local Maildir with the server, both ways."""

    def setUp(self):
        self.mbsync = Mbsync(self.imap.port, USER, PASSWORD)
        self.addCleanup(self.mbsync.cleanup)
        self.maildir = self.mbsync.maildir

    def sync(self):
        code, out = self.mbsync.sync()
        self.assertEqual(code, 0, out + self.imap.log("i")[-4000:])
        self.assertNotIn("error", out.lower(), out)

    def local(self, folder):
        """Local messages of a folder: {subject: file name}."""
        return self.mbsync.local(folder)

    def remote(self, c, folder):
        """Server messages of a folder: {subject: flags text}."""
        typ, data = c.select(folder)
        self.assertEqual(typ, "OK", data)
        if data == [b"0"]:
            return {}
        typ, data = c.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        found = {}
        for item in data:
            if isinstance(item, tuple):
                subject = email.message_from_bytes(item[1])["Subject"]
                found[subject] = item[0].decode()
        return found

    def put_local(self, folder, name, message, info=""):
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, folder, sub), exist_ok=True)
        where = "cur" if info else "new"
        with open(os.path.join(self.maildir, folder, where, name + info), "wb") as f:
            f.write(message)

    def test_sync_both_ways(self):
        c = self.login()
        self.assertEqual(c.append("INBOX", r"(\Seen)", None, text_message("from server 1"))[0], "OK")
        self.assertEqual(c.append("INBOX", None, None, text_message("from server 2"))[0], "OK")
        self.put_local("INBOX", "100.1.client", text_message("from client 1"))
        self.put_local("Local", "101.1.client", text_message("in a local folder"), ":2,S")

        self.sync()
        self.assertEqual(set(self.local("INBOX")), {"from server 1", "from server 2", "from client 1"})
        self.assertTrue(self.local("INBOX")["from server 1"].endswith(",S"))
        server_inbox = self.remote(c, "INBOX")
        self.assertEqual(set(server_inbox), {"from server 1", "from server 2", "from client 1"})
        self.assertEqual(self.remote(c, "Local"), {"in a local folder": self.remote(c, "Local")["in a local folder"]})
        self.assertIn("\\Seen", self.remote(c, "Local")["in a local folder"])
        # The pushed message arrived byte for byte (with the header line
        # mbsync adds to find it again).
        stored = [m for m in self.imap.inbox("ima") if b"Subject: from client 1" in m]
        self.assertEqual(len(stored), 1)
        without_tuid = b"".join(line for line in stored[0].splitlines(True) if not line.startswith(b"X-TUID: "))
        self.assertEqual(without_tuid, text_message("from client 1"))

        # Changes on both sides: a flag set on the server, a message deleted
        # on the client.
        c.select("INBOX")
        typ, data = c.search(None, "SUBJECT", '"from server 2"')
        self.assertEqual(c.store(data[0], "+FLAGS", r"(\Flagged)")[0], "OK")
        name = self.local("INBOX")["from client 1"]
        path = glob.glob(os.path.join(self.maildir, "INBOX", "*", name))[0]
        base, _, info = name.partition(":2,")
        os.rename(path, os.path.join(self.maildir, "INBOX", "cur", base + ":2," + "".join(sorted(info + "T"))))
        c.close()

        self.sync()
        self.assertIn("F", self.local("INBOX")["from server 2"].split(":2,")[1])
        self.assertEqual(set(self.remote(c, "INBOX")), {"from server 1", "from server 2"})
        self.assertEqual(set(self.local("INBOX")), {"from server 1", "from server 2"})
        # A third run finds nothing to do and changes nothing.
        self.sync()
        self.assertEqual(set(self.remote(c, "INBOX")), {"from server 1", "from server 2"})


class CurlTest(ImapClientsCase):
    def curl(self, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "120", "-u", "%s:%s" % (USER, PASSWORD)] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace") + self.imap.log("i")[-3000:])
        return r.stdout

    def test_curl_appends_and_fetches(self):
        url = "imap://127.0.0.1:%d/" % self.imap.port
        message = text_message("via curl", "Sent and read by curl.\r\n")
        path = os.path.join(self.imap.home, "curl-message.eml")
        with open(path, "wb") as f:
            f.write(message)
        c = self.login()
        folder = self.fresh_folder(c, "CurlBox")
        self.curl("-T", path, url + folder)
        typ, data = c.select(folder)
        self.assertEqual(data, [b"1"])
        typ, data = c.uid("SEARCH", None, "ALL")
        uid = data[0].decode()
        got = self.curl(url + "%s;UID=%s" % (folder, uid))
        self.assertEqual(got, message)
        self.assertIn(b"* SEARCH 1", self.curl(url + folder, "-X", "SEARCH SUBJECT curl"))


class SmtpToImapTest(ImapTestCase):
    """A message sent with swaks through tvrsmtp is read over IMAP4."""

    init_args = ("-imapuser", "reader=pw")
    with_smtp = True

    def test_swaks_message_is_read_over_imap(self):
        code, said = swaks(self.smtp.port, "sender@else.test", "reader@%s" % HOST, "through both",
                           "Dot line next\n.\nand after")
        self.assertEqual(code, 0, said)
        c = self.login("reader@%s" % HOST, "pw")
        self.assertTrue(wait_until(lambda: c.select("INBOX")[1] != [b"0"]), self.smtp.log()[-3000:])
        typ, data = c.fetch("1", "(BODY.PEEK[])")
        message = email.message_from_bytes(data[0][1])
        self.assertEqual(message["Subject"], "through both")
        self.assertIn("Received:", data[0][1].decode(errors="replace"))
        body = message.get_payload()
        self.assertIn("Dot line next", body)
        self.assertIn("and after", body)


if __name__ == "__main__":
    unittest.main()
