"""A mailing list of a test installation, made with tvruser: anyone may
send to it, and it adds a footer text (and, when given, a header text),
files in the settings folder."""

from installation import HOST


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
