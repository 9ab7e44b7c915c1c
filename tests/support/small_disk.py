"""A small disk for tests that need one full: a fresh ext4 file system on a
loop device, with no blocks kept for root (a service run as root sees it
full as any user would). Needs root; a test is skipped where the image
cannot be made or mounted."""

import errno
import glob
import os
import shutil
import subprocess
import tempfile


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def mount_small_disk(test, size_mb):
    """The mount point of a new file system of `size_mb`, unmounted and
    removed when `test` ends."""
    if os.geteuid() != 0 or not shutil.which("mkfs.ext4"):
        test.skipTest("a loop mount needs root and mkfs.ext4")
    work = tempfile.mkdtemp(prefix="tavrin-diskfull-")
    test.addCleanup(shutil.rmtree, work, True)
    image, mountpoint = os.path.join(work, "disk.img"), os.path.join(work, "mnt")
    os.mkdir(mountpoint)
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    if _run("mkfs.ext4", "-q", "-F", "-m", "0", image).returncode != 0:
        test.skipTest("mkfs.ext4 failed")
    r = _run("mount", "-o", "loop", image, mountpoint)
    if r.returncode != 0:
        test.skipTest("cannot loop-mount here: %s" % r.stdout.decode(errors="replace").strip())
    test.addCleanup(_run, "umount", "-l", mountpoint)
    return mountpoint


def fill_disk(path, leave=0):
    """Writes file `path` so that it takes all but `leave` bytes of the disk
    it is on."""
    st = os.statvfs(os.path.dirname(path))
    size = st.f_bavail * st.f_frsize - leave
    with open(path, "wb") as f:
        if size > 0:
            try:
                os.posix_fallocate(f.fileno(), 0, size)
            except OSError as e:  # somebody took the rest meanwhile
                if e.errno != errno.ENOSPC:
                    raise


def bind_elsewhere(test, folder):
    """Puts `folder` (what it holds kept) on the disk of a new temporary
    folder, bound in its place until `test` ends: a log or the settings
    that must go on while the small disk is full."""
    elsewhere = tempfile.mkdtemp(prefix="tavrin-e2e-elsewhere-")
    test.addCleanup(shutil.rmtree, elsewhere, True)
    for name in os.listdir(folder):
        shutil.move(os.path.join(folder, name), elsewhere)
    r = _run("mount", "--bind", elsewhere, folder)
    if r.returncode != 0:
        test.skipTest("cannot bind-mount here: %s" % r.stdout.decode(errors="replace").strip())
    test.addCleanup(_run, "umount", "-l", folder)


class DiskFillingProgram:
    """A program alias's program that fills the disk of folder `drop` (every
    account may write there), run as another account, as a service run as
    root runs programs; its runs note their pids. `once`: only its first
    run fills the disk. `end`: its last shell line (ends at once, or runs
    past any time limit with "exec sleep 300")."""

    def __init__(self, test, drop, once=False, end="exit 0"):
        folder = tempfile.mkdtemp(prefix="tavrin-program-")
        os.chmod(folder, 0o777)
        test.addCleanup(shutil.rmtree, folder, True)
        self._pids = os.path.join(folder, "pids")
        self.path = os.path.join(folder, "program.sh")
        self.drop = drop
        # Whatever the service frees meanwhile is taken by the next file.
        fill = ("n=0\n"
                "while [ $(stat -f -c %a '{drop}') -gt 0 ] && [ $n -lt 100 ]; do\n"
                "  fallocate -l $(( $(stat -f -c %a '{drop}') * $(stat -f -c %S '{drop}') )) "
                "'{drop}/ballast.'$n\n"
                "  n=$((n + 1))\n"
                "done\n").format(drop=drop)
        if once:
            fill = "if mkdir '%s/filled' 2>/dev/null; then\n%sfi\n" % (folder, fill)
        with open(self.path, "w") as f:
            f.write("#!/bin/sh\necho $$ >> '%s'\n%s%s\n" % (self._pids, fill, end))
        os.chmod(self.path, 0o755)

    def pids(self):
        try:
            with open(self._pids) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def ballast(self):
        return glob.glob(os.path.join(self.drop, "ballast.*"))
