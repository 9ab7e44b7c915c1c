#!/usr/bin/python3
"""Writes the previous version's data files for tests: the six tables
("user", "lists", "responder", "commands", "accounts", "routes"), each a
".dat" of fixed-size records and an ".idx" of 36-byte entries (the key in
32 bytes, NUL-terminated, then the record's offset as int32 little-endian).

    old_tables.py DIR TABLES.json

TABLES.json maps a base name to its records, each an object of field values
(texts or numbers, the field names below) and an optional "key" (default:
the first field). Fields not given are zero. Imported, write_tables(dir,
tables) does the same with a dict."""

import json
import os
import struct
import sys

# base name: (record size, [(field, offset, width or "i" for int32)])
LAYOUTS = {
    "user": (1501, [("alias", 0, 128), ("domain", 128, 128), ("password", 256, 81), ("name", 337, 128),
                    ("mailbox", 465, 128), ("accounts", 593, 128), ("flags", 721, "i"), ("copyin", 725, 128),
                    ("copyout", 853, 128), ("responder", 981, 260), ("addtolist", 1241, 260)]),
    "lists": (1160, [("alias", 0, 128), ("domain", 128, 128), ("name", 256, 128), ("memberfile", 384, 260),
                     ("owneralias", 644, 128), ("ownerdomain", 772, 128), ("flags", 900, "i"),
                     ("responder", 904, 128), ("logfile", 1032, 128)]),
    "responder": (1164, [("name", 0, 128), ("textfile", 128, 260), ("flags", 388, "i"), ("logfile", 392, 260),
                         ("mask", 652, 512)]),
    "commands": (1420, [("alias", 0, 128), ("domain", 128, 128), ("name", 256, 128), ("application", 384, 260),
                        ("arguments", 644, 260), ("keywords", 904, 512), ("flags", 1416, "i")]),
    "accounts": (552, [("name", 0, 32), ("host", 32, 128), ("login", 160, 128), ("password", 288, 128),
                       ("interval", 416, "i"), ("rasprofile", 420, 128), ("flags", 548, "i")]),
    "routes": (644, [("recipients", 0, 512), ("type", 512, "i"), ("target", 516, 128)]),
}


def record(base, values):
    size, fields = LAYOUTS[base]
    data = bytearray(size)
    known = {f[0] for f in fields}
    for name in values:
        if name != "key" and name not in known:
            raise KeyError("%s has no field %s" % (base, name))
    for name, offset, width in fields:
        value = values.get(name)
        if value is None:
            continue
        if width == "i":
            data[offset:offset + 4] = struct.pack("<i", value)
        else:
            text = value.encode("latin-1")
            if len(text) >= width:
                raise ValueError("%s.%s is too long" % (base, name))
            data[offset:offset + len(text)] = text
    return bytes(data)


def write_tables(directory, tables):
    for base, records in tables.items():
        dat, idx = bytearray(), bytearray()
        first = LAYOUTS[base][1][0][0]
        for values in records:
            key = values.get("key", values.get(first, "")).encode("latin-1")[:31]
            idx += key + bytes(32 - len(key)) + struct.pack("<i", len(dat))
            dat += record(base, values)
        with open(os.path.join(directory, base + ".dat"), "wb") as f:
            f.write(dat)
        with open(os.path.join(directory, base + ".idx"), "wb") as f:
            f.write(idx)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[2]) as f:
        write_tables(sys.argv[1], json.load(f))
