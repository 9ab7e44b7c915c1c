"""Records as a hand edit of the table files leaves them, for tests of what
the user database would refuse to store itself."""


def name_outside(inst, table, placeholder):
    """Makes the record of `table` holding `placeholder` name a folder
    outside the mail store, as a hand edit of the table file would."""
    path = inst.path("config", table + ".dat")
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(placeholder.encode())
    assert at >= 0, placeholder
    outside = b"../outside".ljust(len(placeholder), b"\0")
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(outside)
