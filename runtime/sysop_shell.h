// The sysop's DOS shell (Alt+J): the caller is told, the command interpreter runs with the
// door's memory swapped out and the serial port released, and the door goes on where it was.
#pragma once

// "SysOp has left the building...", the shell with its PROMPT, the sysop's screen put back as
// the door had it (text mode, page, cursor, the status bar), everything typed meanwhile
// dropped, then "Thnx for waiting." on the same line. A shell that cannot start is not
// reported.
void SysopShell();

// The unit's start-up step, after the door runtime's: the shell subsystem's own start and the
// Alt+J slot of the hot keys.
void SysopShellStart();
