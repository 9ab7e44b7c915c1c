"""The web port or the password port taken by another program when the
control service starts. The control port serves all the same (the tools
mend everything through it); scripts/run.sh says which pages are missing
and why; and the port is served as soon as the other program lets it go,
without a restart."""

import os
import socket
import subprocess
import unittest

from control_client import ControlClient
from installation import BIN, HOST, ControlServer, set_values
from waiting import wait_until
from web_client import request
from own_network import own_network, taken_port

# A port these tests free is bound next by the service they started, never
# by another program of the machine.
own_network()

ADMIN = "admin@" + HOST
PASSWORD = "e2e-admin-pw"
RUN_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run.sh")
SERVICES = ("TavrinControl", "TavrinSmtp", "TavrinPop3", "TavrinImap4")


def port_file(inst, name):
    path = inst.path("run", name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return int(f.read())


class TakenSidePortTest(unittest.TestCase):
    def setUp(self):
        # Every port of the home is one the system chooses, but the taken one.
        self.inst = ControlServer(("-pop3port", "0", "-controlport", "0", "-passwordport", "0"))
        self.addCleanup(self.inst.cleanup)
        self.inst.report_on_failure(self)

    def stop_started_services(self):
        for name in SERVICES:
            self.inst.stop_service(name)

    def test_run_sh_names_the_missing_pages_and_they_come_once_the_port_is_free(self):
        holder, port = taken_port()
        self.addCleanup(holder.close)
        set_values(self.inst, "control", {"WebPort": port})
        self.addCleanup(self.stop_started_services)
        env = dict(self.inst.env, LC_ALL="C", BUILD_DIR=os.path.dirname(os.path.abspath(BIN)),
                   TAVRIN_RUN_AS_BUILT="1")
        r = subprocess.run(["bash", RUN_SH], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=600)
        said = r.stdout.decode("latin-1")
        self.assertEqual(r.returncode, 0, said)
        self.assertIn("started tvrctrl", said)
        self.assertIn("Web administration and web mail: not served: port %d cannot be bound "
                      "(Address already in use); tvrctrl serves it as soon as the port is free" % port, said)
        self.assertNotIn("Web administration and web mail: http://", said)
        self.assertIn("Cannot listen on the web port %d; Address already in use" % port, self.inst.log("c"))

        # The control port serves meanwhile.
        tool = ControlClient(port_file(self.inst, "TavrinControl.port"))
        self.addCleanup(tool.close)
        tool.banner()
        self.assertEqual(tool.login(ADMIN, PASSWORD), "Login OK\r\n>")

        # The other program ends: the pages are served on the port asked for.
        holder.close()
        self.assertTrue(wait_until(lambda: port_file(self.inst, "TavrinControl.web.port") == port),
                        self.inst.log("c")[-3000:])
        self.assertFalse(os.path.exists(self.inst.path("run", "TavrinControl.web.unbound")))
        status, _, page = request(port, "GET", "/default.html", ADMIN, PASSWORD)
        self.assertEqual(status, 200)
        self.assertIn(b"TAVRIN on " + HOST.encode(), page)
        self.assertIn("Listening on the web port %d now" % port, self.inst.log("c"))

        # Asked again, run.sh finds everything running and the pages there.
        r = subprocess.run(["bash", RUN_SH], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=600)
        said = r.stdout.decode("latin-1")
        self.assertIn("tvrctrl was running already", said)
        self.assertIn("Web administration and web mail: http://127.0.0.1:%d/" % port, said)
        self.assertNotIn("not served", said)

    def test_a_taken_password_port_is_served_once_free(self):
        holder, port = taken_port()
        self.addCleanup(holder.close)
        set_values(self.inst, "control", {"PasswordPort": port})
        self.inst.start()
        self.addCleanup(self.inst.stop)
        with open(self.inst.path("run", "TavrinControl.password.unbound")) as f:
            self.assertEqual(f.read(), "%d Address already in use\n" % port)
        self.assertIsNone(port_file(self.inst, "TavrinControl.password.port"))
        # The web pages and the control port are there.
        self.assertEqual(request(self.inst.web_port, "GET", "/default.html", ADMIN, PASSWORD)[0], 200)

        holder.close()
        self.assertTrue(wait_until(lambda: port_file(self.inst, "TavrinControl.password.port") == port),
                        self.inst.log("c")[-3000:])
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            self.assertTrue(s.recv(512).startswith(b"200 "))


if __name__ == "__main__":
    unittest.main()
