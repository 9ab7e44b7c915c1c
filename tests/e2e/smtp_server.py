"""What the end-to-end tests use, from the shared test support
(tests/support): a real tvrsmtp or tvrimap4 in a temporary home (SmtpServer,
ImapServer), settings
keys, messages, waiting on events, peers that own their ports, and swaks
as the client that sends a message.
Importing this module first also makes tests/support importable when a test
is run by hand from this folder."""

import os
import sys

_SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
if _SUPPORT not in sys.path:
    sys.path.insert(0, _SUPPORT)

from installation import (BIN, HOST, KEYS, ImapServer, Installation, SmtpServer,  # noqa: E402,F401
                          get_dword, message, set_values)
from peers import Dnsmasq, SmtpSink, listening_socket, swaks  # noqa: E402,F401
from waiting import wait_until  # noqa: E402,F401
