"""The text drop files of the boards that run DOS doors, as they write them for one call.

    text = door_sys(user="Ada Quill", port=1, minutes=30)     # C:\\NODE1\\DOOR.SYS, 52 lines
    text = dorinfo(user="Ada Quill", port=1, minutes=30)      # C:\\NODE1\\DORINFO1.DEF, 13 lines

CR LF text; port 0 gives COM0, a local session. Lines the door does not read hold plain sample
values. Used by `make board` with `--dropfile doorsys` or `--dropfile dorinfo` (tools/board.py).
"""


def door_sys(*, user="Guest Caller", location="Somewhere, Earth", port=1, minutes=30,
             level=20, rate=57600, locked_rate=115200, node=1, ansi=True, sysop="Nell Wick"):
    lines = [
        "COM%d:" % port, str(rate), "8", str(node), str(locked_rate), "Y", "Y", "Y", "Y",
        user, location, "555-0100", "555-0101", "", str(level), "56", "12/30/26",
        str(minutes * 60), str(minutes), "GR" if ansi else "NG", "24", "N", "1", "1",
        "12/31/99", "1", "Z", "0", "0", "0", "9999", "07/07/70", "C:\\BBS", "C:\\BBS", sysop,
        user.split(" ")[0], "00:00", "Y", "N", "Y", "7", "0", "12/29/26", "21:40", "21:40",
        "99", "0", "0", "0", "", "0", "12",
    ]
    assert len(lines) == 52
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


def dorinfo(*, user="Guest Caller", location="Somewhere, Earth", port=1, minutes=30, level=20,
            rate=115200, ansi=True, board="The Lantern Room", sysop="Nell Wick"):
    first, _, last = user.partition(" ")
    sysop_first, _, sysop_last = sysop.partition(" ")
    lines = [board, sysop_first, sysop_last, "COM%d" % port, "%d BAUD,N,8,1" % rate, "0",
             first, last, location, "1" if ansi else "0", str(level), str(minutes), "-1"]
    return ("\r\n".join(lines) + "\r\n").encode("cp437")
