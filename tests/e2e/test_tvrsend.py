"""tvrsend's command line against the real tvrsmtp: the message it builds
(headers, the date form, the boundary, Base64 lines of 76, quoted-printable
text) arrives byte for byte in the mailbox; a prepared message file gives
its own header; mistakes are told and nothing is sent."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from smtp_server import BIN, HOST, SmtpServer, wait_until

DATE = r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\d? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) " \
       r"\d{4}  \d\d:\d\d:\d\d [+-]\d{4}"


class TvrsendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SmtpServer(("-user", "joe", "-user", "ann")).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvrsend-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                        XDG_STATE_HOME=os.path.join(self.dir, "state"), TMPDIR=self.dir,
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), QT_QPA_PLATFORM="offscreen")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def tvrsend(self, *args):
        r = subprocess.run([os.path.join(BIN, "tvrsend"), *args], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return r.returncode, r.stderr.decode("latin-1")

    def delivered(self, alias, before):
        self.assertTrue(wait_until(lambda: len(self.server.mailbox(alias)) > before),
                        self.server.log()[-2000:])
        return self.server.mailbox(alias)[-1]

    def test_attachment_and_quoted_printable_text(self):
        before = len(self.server.mailbox("joe"))
        data = bytes(range(256)) * 3
        attachment = self.file("photo.bin", data)
        text = self.file("note.txt", b"Gr\xfc\xdfe\r\n.\r\n.dot first\r\nlast line\r\n")
        code, said = self.tvrsend("-h", "127.0.0.1", "-p", str(self.server.port), "-f", "ann@%s" % HOST,
                                  "-t", "Joe@%s" % HOST, "-s", "Two words", "-a", attachment, "-m", "-l", text)
        self.assertEqual((code, said), (0, ""))
        got = self.delivered("joe", before)
        head, _, body = got.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        sent = lines[[i for i, l in enumerate(lines) if l.startswith("Received: by")][0]:]
        self.assertRegex(sent[0], r"^Received: by \S+ with TAVRIN-SMTP/Send utility \(v3\.0\) for <Joe@%s> at %s$"
                         % (re.escape(HOST), DATE))
        date = sent[0].split(" at ", 1)[1]
        stamp = r"D\d\dM\d\dY\d\dH\d\dM\d\dS\d\dMS\d{2,3}"
        self.assertEqual(sent[1:6], ["From: ann@%s" % HOST, "To: Joe@%s" % HOST, "Subject:  Two words",
                                     "Date: " + date, "MIME-Version: 1.0"])
        self.assertRegex(sent[6], r'^Content-Type: multipart/mixed; boundary="---- =_NextPart_000_%s"$' % stamp)
        boundary = sent[6].split('"')[1]
        self.assertEqual(body.decode("latin-1"),
                         "--%s\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                         "Gr=FC=DFe\r\n.\r\n.dot first\r\nlast line\r\n"
                         "\r\n--%s\r\nContent-Type: application/octet-stream; name=\"photo.bin\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n%s"
                         "\r\n--%s--\r\n" % (boundary, boundary, "".join(
                             base64.b64encode(data[i:i + 57]).decode() + "\r\n"
                             for i in range(0, len(data), 57)), boundary))
        with open(os.path.join(self.dir, "state", "tavrin", "tvrsend.log"), encoding="latin-1", newline="") as f:
            log = f.read()
        self.assertIn("   <-- RCPT TO: <Joe@%s>\r\n" % HOST, log)
        self.assertIn("   --> 250 ", log)
        self.assertIn("   *** Use change server\r\n", log)

    def test_a_prepared_message_file_brings_its_own_header(self):
        joe, ann = len(self.server.mailbox("joe")), len(self.server.mailbox("ann"))
        text = self.file("prepared.txt",
                         b"From: Ann <ann@%s>\r\nTo: Joe <joe@%s>\r\nCc: <ann@%s>\r\nSubject: From the file\r\n"
                         b"X-Order: 42\r\n\r\nThe body.\r\n" % ((HOST.encode(),) * 3))
        code, said = self.tvrsend("-h", "127.0.0.1", "-p", str(self.server.port), text)
        self.assertEqual((code, said), (0, ""))
        got = self.delivered("joe", joe)
        self.assertIn(b"\r\nX-Order: 42\r\nFrom: ann@%s\r\nTo: joe@%s\r\nCc: ann@%s\r\nSubject: From the file\r\n"
                      % ((HOST.encode(),) * 3), got)
        self.assertTrue(got.endswith(b"\r\n\r\nThe body.\r\n"), got)
        self.assertIn(b"The body.", self.delivered("ann", ann))

    def test_mistakes_are_told_and_nothing_is_sent(self):
        text = self.file("t.txt", b"hi\r\n")
        port = str(self.server.port)
        cases = [
            (("-h", "127.0.0.1", "-l"), "Error: No file is given"),
            (("-h", "127.0.0.1", os.path.join(self.dir, "missing.txt")),
             "Error: The file %s does not exist." % os.path.join(self.dir, "missing.txt")),
            (("-h", "127.0.0.1", "-p", port, "-t", "joe@%s" % HOST, text), "Information: No 'from' address is given"),
            (("-h", "127.0.0.1", "-p", port, "-f", "ann@%s" % HOST, text), "Information: No recipient address is given"),
            (("-h", "127.0.0.1", "-p", port, "-f", "a@x.test", "-t", "joe@%s" % HOST, "-a",
              os.path.join(self.dir, "nope.bin"), text),
             "Error: The file %s does not exist." % os.path.join(self.dir, "nope.bin")),
        ]
        for args, box in cases:
            code, said = self.tvrsend(*args)
            self.assertEqual((code, said.strip()), (1, box), args)
        # A value its rule refuses is named with its option; exit code 2.
        refused = [
            (("-p", "99999"), "Error: -p 99999: a port is a whole number from 1 to 65535"),
            (("-p", "25x"), "Error: -p 25x: a port is a whole number from 1 to 65535"),
            (("-t", "joe@%s bad@@x" % HOST),
             'Error: -t bad@@x: the domain "@x": a domain is names of letters, digits, "-" and "_" joined by '
             'single dots, at most 127 characters'),
            (("-f", "ann"), "Error: -f ann: an address is ALIAS@DOMAIN"),
        ]
        for given, box in refused:
            args = ("-h", "127.0.0.1", "-p", port, "-f", "a@x.test", "-t", "joe@%s" % HOST) + given + (text,)
            code, said = self.tvrsend(*args)
            self.assertEqual((code, said.strip()), (2, box), args)
        # Nothing was left behind in the temporary folder.
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("TVR")), [])

    def test_a_refused_recipient_fails_the_send(self):
        text = self.file("t.txt", b"hi\r\n")
        code, said = self.tvrsend("-h", "127.0.0.1", "-p", str(self.server.port), "-f", "a@x.test",
                                  "-t", "nobody@%s" % HOST, text)
        self.assertEqual(code, 1)
        self.assertIn("Error: The mail delivery is valid with the following errormessage:\n5", said)


if __name__ == "__main__":
    unittest.main()
