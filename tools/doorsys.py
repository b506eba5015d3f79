"""DOOR.SYS as the boards that run DOS doors write it for one call (52 lines, CR LF).

    text = door_sys(user="Ada Quill", port=1, minutes=30)     # bytes of C:\\NODE1\\DOOR.SYS

Port 0 gives "COM0:", a local session. Lines the door does not read hold plain sample values.
Used by `make board --dropfile doorsys` (tools/board.py).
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
