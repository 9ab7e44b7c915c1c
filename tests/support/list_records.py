"""Mailing lists and users of a test installation, made with tvruser: a
list anyone may send to that adds a footer text (and, when given, a header
text), files in the settings folder; an open list of many members; many
users at once."""

from installation import HOST

# A member file's row: the address and the name, each in 128 bytes.
ROW_FIELD = 128


def add_list(inst, alias, members, flags, footer, head=None):
    """List alias@HOST of installation `inst` with `members` (addresses)
    and list flags `flags` (tvruser's letters)."""
    extra = ("-h", alias + ".head") if head else ()
    inst.run_tool("tvruser", "LIST", "ADD", "-a", alias, "-d", HOST, "-n", alias, "-f", flags, "-w", "S",
                  "-t", alias + ".foot", "-b", inst.path("config", alias + ".mls"),
                  "-i", inst.path("config", alias + ".mis"), *extra)
    for member in members:
        inst.run_tool("tvruser", "LISTMEM", "ADD", "-a", alias, "-d", HOST, "-p", member)
    for name, text in ((alias + ".foot", footer), (alias + ".head", head)):
        if text:
            with open(inst.path("config", name), "wb") as f:
                f.write(text)


def add_open_list(inst, alias, addresses):
    """Open list alias@HOST of installation `inst` whose member file holds
    `addresses`, written as the store writes its rows: a tool's run per
    member would take an hour for a list of many thousand."""
    path = inst.path("config", alias + ".mls")
    inst.run_tool("tvruser", "LIST", "ADD", "-a", alias, "-d", HOST, "-n", alias, "-w", "S", "-b", path)
    with open(path, "wb") as f:
        f.write(b"".join(a.encode().ljust(ROW_FIELD, b"\0") + b"\0" * ROW_FIELD for a in addresses))


def add_users(inst, aliases):
    """Users alias@HOST (password pw) of installation `inst`, each with a
    mailbox of its own, in one run of tvruser from a file of its commands;
    its limit only ends a run that would never end."""
    commands = inst.path("users.txt")
    with open(commands, "w") as f:
        f.writelines("USER ADD -a %s -d %s -p pw\n" % (u, HOST) for u in aliases)
    code, out = inst.call_tool("tvruser", commands, timeout=1800)
    if code != 0:
        raise RuntimeError("tvruser failed: %s" % out[-2000:])
