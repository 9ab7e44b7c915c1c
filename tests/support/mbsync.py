"""mbsync (package isync) synchronising a local Maildir with a test's
tvrimap4: a scratch folder with the Maildir and the rc file (mode 0600, it
holds the password), removed by cleanup()."""

import email
import glob
import os
import shutil
import subprocess
import tempfile

# Both ways, every folder.
BOTH_WAYS = "Patterns *\nCreate Both\nExpunge Both\nSyncState *\nSync All\n"


class Mbsync:
    def __init__(self, port, user, password, channel=BOTH_WAYS):
        self.dir = tempfile.mkdtemp(prefix="tavrin-mbsync-")
        self.maildir = os.path.join(self.dir, "mail")
        os.makedirs(self.maildir)
        self.rc = os.path.join(self.dir, "mbsyncrc")
        with open(self.rc, "w") as f:
            f.write("IMAPAccount t\nHost 127.0.0.1\nPort %d\nUser %s\nPass \"%s\"\n"
                    "SSLType None\nAuthMechs LOGIN\n\n"
                    "IMAPStore remote\nAccount t\n\n"
                    "MaildirStore local\nPath %s/\nInbox %s/INBOX\nSubFolders Verbatim\n\n"
                    "Channel ch\nFar :remote:\nNear :local:\n%s"
                    % (port, user, password, self.maildir, self.maildir, channel))
        os.chmod(self.rc, 0o600)

    def cleanup(self):
        shutil.rmtree(self.dir, True)

    def sync(self):
        """One run of every channel: (exit code, output)."""
        r = subprocess.run(["mbsync", "-c", self.rc, "-a"], cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        return r.returncode, r.stdout.decode(errors="replace")

    def local(self, folder):
        """The local messages of a folder: {subject: file name}."""
        found = {}
        for path in glob.glob(os.path.join(self.maildir, folder, "cur", "*")) + \
                glob.glob(os.path.join(self.maildir, folder, "new", "*")):
            with open(path, "rb") as f:
                found[email.message_from_bytes(f.read())["Subject"]] = os.path.basename(path)
        return found
