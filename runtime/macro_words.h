// Macro words: the placeholders of the form @NAME@ that the BBS's own texts use. Every text that
// passes DoorWrite has its macro words replaced by data about the caller (the caller record), the
// BBS (its configuration, CONFER.CFG and BBS.DAT) and the moment, before its @X colour codes are
// translated.
//
// The text is searched from its first "@" only: a word that is not one of the names ends the
// expansion there, with the rest of the text as written (so an @X code, or any other "@", in
// front of a macro word keeps the word from being replaced). After every replacement the search
// starts again from the beginning, so a replacement that holds a macro word is expanded in turn.
// @CLS@ clears the screen at once, before any of the text goes out.
//
// What is read from the BBS's files is shown as stored. Where a file cannot be read (BBS.DAT
// missing or locked, a conference that CONFER.CFG does not hold) the word still gets a plain
// replacement ("0" for the counts, the conference name read last) and the text goes on: a
// caller can put macro words into his own name, and that must not end his call.
#pragma once

#include "rtl/shortstring.h"

// Longest word looked at after an "@" (its closing "@" included).
constexpr int kMacroWordMax = 21;
// Replacements per text at most: far more than any text of 255 characters can hold, and the end
// of a word that keeps bringing itself back (a caller named @USERNAME@).
constexpr int kMacroReplacementsMax = 255;
constexpr int kCallStatsOpenAttempts = 101;

// Replaces the macro words of a text in place (cut at 255 characters).
void ExpandMacroWords(ShortString& text);

// The unit's start-up step: DoorWrite expands macro words from now on.
void MacroWordsStart();
