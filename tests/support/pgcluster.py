"""A PostgreSQL cluster of one test, with ODBC data sources for the programs.

PgCluster starts a throw-away cluster with scripts/pg-cluster.sh (so the
test owns it and may stop and start it, which the shared cluster of the
test command must never see) and keeps an ODBC configuration of its own:
odbcinst.ini naming the PostgreSQL driver and odbc.ini with the data
sources add_source() makes. `env` holds what a program needs to see them
(ODBCSYSINI, ODBCINI): pass it into the environment of every program that
connects, or share() it with every program the test starts until cleanup().

PgServicesTestCase is a test class whose services keep their users in such
a cluster: it makes the cluster, one data source and the services for the
class, and stops them all after it, also when the start fails half-way.

The data sources reach the server over its Unix socket in the cluster's own
folder, never over TCP: after stop() the server is started again by
start() on the same socket with no TCP port at all, so no other process can
take its address in between. Stop the cluster with cleanup() (by the pid
of its server), also when the test fails.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from installation import Services

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(TOP, "scripts", "pg-cluster.sh")


def _pg_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    if not found:
        raise RuntimeError("PostgreSQL server binaries not found (Debian package postgresql)")
    return os.path.dirname(found[-1])


def _driver_library():
    found = sorted(glob.glob("/usr/lib/*/odbc/psqlodbcw.so"))
    if not found:
        raise RuntimeError("PostgreSQL ODBC driver not found (Debian package odbc-postgresql)")
    return found[0]


def _as_postgres(args):
    # PostgreSQL refuses to run as root; its tools run as "postgres" then.
    return (["runuser", "-u", "postgres", "--"] + args) if os.geteuid() == 0 else args


class PgCluster:
    def __init__(self):
        self._saved_env = None
        self.dir = tempfile.mkdtemp(prefix="tavrin-pg-")
        self.bin = _pg_bin()
        self.odbc_dir = tempfile.mkdtemp(prefix="tavrin-odbc-")
        try:
            out = subprocess.run([SCRIPT, "start", self.dir], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=900)
            if out.returncode != 0:
                raise RuntimeError("PostgreSQL did not start: " + out.stdout.decode(errors="replace"))
            self.port = int(out.stdout.decode().strip().splitlines()[-1])
        except BaseException:
            self.cleanup()
            raise
        with open(os.path.join(self.odbc_dir, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % _driver_library())
        open(os.path.join(self.odbc_dir, "odbc.ini"), "w").close()
        self.env = {"ODBCSYSINI": self.odbc_dir, "ODBCINI": os.path.join(self.odbc_dir, "odbc.ini")}

    def sql(self, database, query):
        """Runs `query` with psql; returns its rows as lists of texts."""
        r = subprocess.run(_as_postgres([os.path.join(self.bin, "psql"), "-h", self.dir, "-p", str(self.port),
                                         "-U", "tavrin", "-d", database, "-At", "-F", "|", "-c", query]),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if r.returncode != 0:
            raise RuntimeError("psql: " + r.stdout.decode(errors="replace"))
        return [line.split("|") for line in r.stdout.decode().splitlines() if line]

    def add_source(self, dsn, database):
        """Creates `database` and the ODBC data source `dsn` for it."""
        self.sql("postgres", "CREATE DATABASE %s" % database)
        with open(self.env["ODBCINI"], "a") as f:
            f.write("[%s]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%d\nDatabase=%s\n\n"
                    % (dsn, self.dir, self.port, database))

    def share(self):
        """Puts `env` into this process's environment, so that every program
        the test starts finds the data sources; cleanup() takes it back."""
        if self._saved_env is None:
            self._saved_env = {k: os.environ.get(k) for k in self.env}
        os.environ.update(self.env)

    def stop(self):
        """Stops the server the way an administrator would ("fast": sessions
        are ended) and returns once it is down."""
        subprocess.run(_as_postgres([os.path.join(self.bin, "pg_ctl"), "-D", os.path.join(self.dir, "data"),
                                     "-w", "-t", "600", "stop", "-m", "fast"]),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, check=True)

    def start(self):
        """Starts the server again (socket only) and returns once it serves."""
        subprocess.run(_as_postgres([os.path.join(self.bin, "pg_ctl"), "-D", os.path.join(self.dir, "data"),
                                     "-l", os.path.join(self.dir, "server.log"), "-w", "-t", "600",
                                     "-o", "-p %d -k %s -c listen_addresses= -c fsync=off" % (self.port, self.dir),
                                     "start"]),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900, check=True)

    def cleanup(self):
        subprocess.run([SCRIPT, "stop", self.dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=900)
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.odbc_dir, ignore_errors=True)
        for k, v in (self._saved_env or {}).items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        self._saved_env = None


class PgServicesTestCase(unittest.TestCase):
    """The class's PostgreSQL cluster (cls.cluster) with the database
    `database` behind the data source `dsn`, shared with every program of
    the test, and the services that make_services() makes and adds to
    `services` (an installation.Services, not yet started): started for
    the class, and stopped with the cluster after it."""

    dsn = None
    database = None

    @classmethod
    def make_services(cls, services):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.cluster = PgCluster()
        cls.addClassCleanup(cls.cluster.cleanup)
        cls.cluster.add_source(cls.dsn, cls.database)
        cls.cluster.share()
        # Cleaned up before the cluster: the services go first.
        services = Services.for_class(cls)
        cls.make_services(services)
        services.start()
