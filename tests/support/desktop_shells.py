"""The desktop builds of the services (tvsmtp95, tvpop395, tvimap95,
tvctrl95) in a temporary installation, as the service classes of
installation.py run the services: the same homes, ports chosen by the
system, stopped by pid. They run on Qt's offscreen platform, which has no
system tray."""

import os

from installation import ControlServer, ImapServer, Pop3Server, SmtpServer, _alive


class _Desktop:
    args = ()

    def start(self):
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        return super().start()

    def window_pid(self):
        """The pid of the program holding the hidden window, else None."""
        try:
            with open(self.path("run", self.window_class + ".wnd")) as f:
                pid = int(f.read().strip() or 0)
        except (OSError, ValueError):
            return None
        return pid if pid > 0 and _alive(pid) else None


class SmtpShell(_Desktop, SmtpServer):
    program = "tvsmtp95"
    window_class = "TavrinSmtp"


class Pop3Shell(_Desktop, Pop3Server):
    program = "tvpop395"
    window_class = "TavrinPop3"


class ImapShell(_Desktop, ImapServer):
    program = "tvimap95"
    window_class = "TavrinImap4"


class ControlShell(_Desktop, ControlServer):
    program = "tvctrl95"
    window_class = "TavrinControl"


def started(program):
    """Starts `program` and returns it; its home is cleaned up when the
    start fails (for setUpClass, whose failure runs no tearDownClass)."""
    try:
        return program.start()
    except BaseException:
        program.cleanup()
        raise
