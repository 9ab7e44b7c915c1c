"""Plain HTTP requests to the control port's web pages, for what a browser
won't do on purpose: forms posted from elsewhere, bodies split across
packets, over-long bodies, several requests on one connection."""

import base64
import socket
import time
import urllib.parse

TIMEOUT = 60

# How the control port greets a client it takes for a control client.
CONTROL_BANNER = "TAVRIN Control-Service "


def auth_header(user, password):
    token = base64.b64encode(("%s:%s" % (user, password)).encode("latin-1")).decode()
    return "Authorization: Basic %s\r\n" % token


def form_body(fields):
    """A form body as a browser encodes it (fields: list of pairs or dict)."""
    items = fields.items() if isinstance(fields, dict) else fields
    return urllib.parse.urlencode(list(items), encoding="latin-1").encode("latin-1")


def read_to_end(sock):
    """All the peer sends until it closes the connection (a reset is
    raised: it may have cut the answer)."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def read_reply(sock):
    """One reply: (status, header text, body bytes), read by its
    Content-Length when it has one, else to the end of the connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    length = None
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.lower() == "content-length":
            length = int(value.strip())
    while length is None or len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
    return status, head, body


def request(port, method, path, user=None, password=None, body=None, headers="", pieces=None,
            pause=0.2, host="127.0.0.1", source=None):
    """Sends one request to `host` (from the address `source` when given)
    and returns (status, header text, body bytes). With `pieces`, the body
    goes out in that many parts with a pause between them, as a slow client
    or a split packet would deliver it."""
    text = "%s %s HTTP/1.0\r\nHost: %s:%d\r\n" % (method, path, host, port)
    if user is not None:
        text += auth_header(user, password)
    text += headers
    if body is not None:
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % len(body)
    data = text.encode("latin-1") + b"\r\n"
    # The control port takes a client that has not spoken half a second
    # after the accept for one of its own and greets it; an HTTP request
    # after that greeting is not carried out. A test process kept off the
    # processor between its connect and its send is such a client: it asks
    # again (a server that greets every request still fails the test).
    for attempt in range(5):
        with socket.create_connection((host, port), timeout=TIMEOUT,
                                      source_address=(source, 0) if source else None) as s:
            if body is None or not pieces:
                s.sendall(data + (body or b""))
            else:
                s.sendall(data)
                step = max(1, len(body) // pieces)
                for i in range(0, len(body), step):
                    time.sleep(pause)
                    s.sendall(body[i:i + step])
            reply = read_reply(s)
        if not reply[1].startswith(CONTROL_BANNER):
            break
    return reply


def post_unanswered(port, path, fields, user, password):
    """A form post as a browser sends it from the server's own page, its
    answer not waited for (a test that ends the service while it answers):
    the open connection, for the caller to close."""
    body = form_body(fields)
    head = ("POST %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n%sOrigin: http://127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (path, port, auth_header(user, password), port, len(body)))
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    s.sendall(head.encode("latin-1") + body)
    return s


def post(port, path, fields, user, password, origin=True, headers=""):
    """A form post; `origin` True names the server itself as the page's
    origin (as the browser does for the server's own pages), a text names
    another, None sends none."""
    if origin is True:
        headers += "Origin: http://127.0.0.1:%d\r\n" % port
    elif origin:
        headers += "Origin: %s\r\n" % origin
    return request(port, "POST", path, user, password, body=form_body(fields), headers=headers)
