"""A mailbox folder's names as a long flood leaves them, without the flood.

A folder gives its messages names four to a second of the clock and runs
up to a day of names ahead of it (common/mailbox_names.h), far more than a
test can send. So a test whose services stand on a stopped clock
(stopped_clock.py) raises the folder's record of names to near the end of
that lead, as a flood's writers would have left it: then the folder has
only the names the test left it, until the test moves the clock.

    holds_named(folder)                whether a service gave a message of
                                       `folder` its name (its record, of
                                       this boot, then names it)
    leave_names(folder, clock, left)   the record of `folder` (written by a
                                       service in this boot: deliver one
                                       message first, and wait until the
                                       folder holds_named) names the last
                                       name but `left` (rounded up to a
                                       multiple of 4) of the lead at `clock`

    name_word(uid)                     a message name's word, unsigned
    word_at(t, low)                    the name of second t (seconds since
                                       1970, local time) with the low bits
    put_messages(folder, start, texts) the messages `texts` as files of
                                       `folder`, named as the store names
                                       them, four a second from `start`
"""

import fcntl
import os
import re
import time

# common/mailbox_names.h: kMaxLeadSeconds.
LEAD_SECONDS = 24 * 60 * 60
RECORD = ".tvrnames"
BOOT_ID_LENGTH = 36
LAST_WIDTH = 11


def word_at(t, low):
    lt = time.localtime(t)
    return (((lt.tm_year - 1997) & 15) << 28 | lt.tm_mon << 24 | lt.tm_mday << 19 | lt.tm_hour << 14
            | lt.tm_min << 8 | lt.tm_sec << 2 | low)


def name_word(name):
    """The word of a name ("-123.in", "456") as the unsigned number it is."""
    return int(str(name).split(".")[0]) & 0xFFFFFFFF


def put_messages(folder, start, texts):
    os.makedirs(folder, exist_ok=True)
    for i, text in enumerate(texts):
        word = word_at(start + i // 4, i % 4)
        with open(os.path.join(folder, "%d.in" % (word - (1 << 32) if word >= 1 << 31 else word)), "wb") as f:
            f.write(text)


def holds_named(folder):
    try:
        return any(re.fullmatch(r"-?[0-9]+\.[iI][0-9a-zA-Z]*", n) for n in os.listdir(folder))
    except FileNotFoundError:
        return False


def leave_names(folder, clock, left):
    seconds = (left + 3) // 4
    word = word_at(clock + LEAD_SECONDS - seconds, 3)
    signed = word - (1 << 32) if word >= 1 << 31 else word
    with open(os.path.join(folder, RECORD), "r+b") as f:
        # The services' writers hold the same lock while they give names.
        fcntl.flock(f, fcntl.LOCK_EX)
        text = f.read()
        at = BOOT_ID_LENGTH + 1
        if len(text) < at + LAST_WIDTH or text[BOOT_ID_LENGTH:at] != b" ":
            raise RuntimeError("%s: not a record of names: %r" % (folder, text))
        f.seek(at)
        f.write(b"%*d" % (LAST_WIDTH, signed))
