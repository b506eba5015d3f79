"""The Pc-Express host files a door reads, as a board would write them for one call.

    drop = drop_file(user="Ada Quill", port=1, minutes=30)      # PCEDOOR.DAn, 1704 bytes
    config = config_file(board="The Lantern Room", display_dir="C:\\BBS\\DISPLAY\\")
                                                                 # EXPRESS.CFn, 15211 bytes

Only the fields the door uses are filled in; every other byte is 0. Texts are short strings (a
length byte, then the characters in code page 437) in fields of their maximum length plus one.
Used by `make board` (tools/board.py) and the DOSBox test that installs the release.
"""

import struct

DROP_SIZE = 1704
CONFIG_SIZE = 15211


def _text(record, offset, size, value):
    data = value.encode("cp437")
    if len(data) > size:
        raise ValueError("%r is longer than its field (%d characters)" % (value, size))
    record[offset] = len(data)
    record[offset + 1:offset + 1 + len(data)] = data


def drop_file(*, user="Guest Caller", location="Somewhere, Earth", port=1, fossil=False,
              minutes=30, ansi=True, local=False, level=20, rate=57600, node=0):
    record = bytearray(DROP_SIZE)
    _text(record, 0, 30, user)
    _text(record, 31, 30, location)
    _text(record, 78, 15, "555-0100")
    _text(record, 94, 8, "21:40")
    _text(record, 103, 8, "12-30-26")
    _text(record, 112, 8, "03-14-94")
    _text(record, 121, 8, "07-07-70")
    struct.pack_into("<HHH", record, 1139, 12, 34, level)     # posted, received, level
    struct.pack_into("<H", record, 1147, 56)                   # calls
    struct.pack_into("<H", record, 1157, 24)                   # screen page length
    struct.pack_into("<H", record, 1161, 60)                   # minutes a day
    record[1306] = port
    struct.pack_into("<II", record, 1307, rate, 115200)        # connect rate, port rate
    record[1316] = node
    struct.pack_into("<h", record, 1317, minutes)
    record[1319] = 1 if ansi else 0
    record[1383] = 1 if local else 0
    record[1384] = 3 if fossil else 0
    return bytes(record)


# Theme colours 1-4, then the sysop's and the caller's chat colours: grey, light blue, white,
# blue, yellow and light cyan, as ANSI colour sequences.
THEME = ["\x1b[0;37m", "\x1b[1;34m", "\x1b[1;37m", "\x1b[0;34m", "\x1b[1;33m", "\x1b[1;36m"]
THEME_OFFSETS = [1920, 1931, 1942, 1953, 3662, 3673]


def config_file(*, board="The Lantern Room", sysop="Nell Wick", location="Harbour Town",
                display_dir="", irq=0, base=0):
    record = bytearray(CONFIG_SIZE)
    _text(record, 501, 30, board)
    _text(record, 532, 30, sysop)
    for index, name in enumerate(["IBM PC", "Amiga", "Atari ST", "Other"]):
        _text(record, 1232 + 16 * index, 15, name)
    _text(record, 1798, 120, display_dir)
    for offset, colour in zip(THEME_OFFSETS, THEME):
        _text(record, offset, 10, colour)
    record[5053] = irq
    struct.pack_into("<H", record, 5054, base)
    _text(record, 5271, 60, location)
    return bytes(record)
