// Showing a BBS display file (an ANSI screen or a plain text) to the caller and on the local
// screen.
//
// The BBS keeps its screens in two versions, name.ANS and name.ASC; the caller's ANSI switch
// picks one, and a file of exactly the given name wins over both. The file's bytes go out as they
// are, one by one (no colour codes, macro words or quiet switch apply to them), up to its end or
// its first Ctrl-Z, so SAUCE records appended after one never show.
//
// With the More prompt on, the display pauses after every screenful (the caller's screen length
// from the caller record, less one line) with "More [Y/n] >", saving the cursor before the prompt
// and putting it back afterwards, so the next text covers it; "n" ends the display. Lines are
// counted where a CR follows a character: of two line ends in a row the second is passed on as
// two plain characters and does not count.
#pragma once

#include "rtl/shortstring.h"

// The More prompt's text.
extern const char kMorePrompt[];
constexpr int kDisplayOpenAttempts = 101;

// Shows the display file `name` (a path or file name, cut to 79 characters, with or without its
// extension). A file that does not exist or does not open in 101 attempts is silently not shown.
void ShowTextFile(const ShortString& name, bool more);
