// The sysop's status bar: two rows at the top of the local screen that the caller never sees.
//
// Nine pages: four of the caller's data from the caller record (F1-F4), four help pages for the
// hot keys (F5-F8) and an about page (F9); F10 takes the bar away. While the bar is shown,
// screen rows 1 and 2 are the bar's and the local text window (in which the door's local output
// writes and scrolls) covers row 3 to the last row; the window keeps its bottom row when the bar
// comes or goes, and the door's cursor keeps its place on the screen.
//
// A bar line is written from column 1 of its row; a "^" in it (one inside a caller's text too)
// writes nothing and flips between the bar text colour and the highlight colour. That toggle is
// one flag shared by every bar line and never reset, as the lines depend on it. The rest of the
// row is cleared in the colour the line ends in. Every bar write keeps the cursor, the door's
// text attribute and the cursor shape as they were: the cursor is hidden while the bar is drawn,
// so that it never shows in the bar's rows.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

// The bar's colours (runtime settings; a build may change them) and the about page's text.
struct BarSettings {
  uint8_t text_colour;       // plain text, 0-15
  uint8_t highlight_colour;  // text between "^" marks and values written into the bar
  uint8_t background;        // both rows; only the low three bits reach the screen
  ShortString about_text;    // line 1 of page 9, at most kAboutTextMax characters
};
extern BarSettings bar_settings;
// Puts the settings back to their values before start-up (tests use it between runs).
void BarSettingsReset();
constexpr int kAboutTextMax = 40;

constexpr uint8_t kBarPages = 9;
constexpr uint8_t kRemoveBarPage = 10;
// The mark of the VIP, chat and kill flags (code page 437 character 4) and its places.
constexpr char kBarMark = 4;
constexpr uint8_t kVipMarkColour = 138;   // blinking light green
constexpr uint8_t kFlagMarkColour = 140;  // blinking light red
constexpr int kVipMarkColumn = 78;        // row 1, page 1
constexpr int kChatMarkColumn = 78;       // row 2, page 1
constexpr int kKillMarkColumn = 62;       // row 2, page 2
// Where page 2 shows the security level (row 1) and the time left (row 2).
constexpr int kBarValueColumn = 7;

struct BarState {
  uint8_t current_page;  // the page last drawn, 0 when none yet
  bool shown;            // rows 1-2 belong to the bar
  bool highlight;        // the "^" toggle
  bool tall;             // the screen is in its 43/50-line mode
};
extern BarState bar_state;

// Pages 1-9 draw that page and make it the current page; 10 removes the bar (the current page
// stays, so the next page key brings the bar back); any other value does nothing.
void ShowBarPage(uint8_t page);
// Draws line 1 into row 1 and line 2 into row 2 and keeps the two rows for the bar.
void DrawBarLines(const ShortString& line1, const ShortString& line2);
// Rewrites part of a bar row (1-2) from a column (1-80) in the given colours; anything else is
// ignored, and a text is cut at the row's end. With the monochrome switch on the colours are
// first mapped to those a monochrome screen can show.
void WriteBarField(uint8_t colour, uint8_t background, int column, int row,
                   const ShortString& text);
// Gives rows 1-2 back to the text window and blanks them; nothing when the bar is not shown.
void RemoveBar();
// Switches the local screen between 25 lines and 43/50 lines (an EGA or VGA is needed for the
// latter; without one it always sets 25 lines). The bar, when shown, is drawn again.
void ToggleScreenLines();

// For prompts that use the bar rows (the file prompts): the two lines are drawn as a bar page
// of their own, and ReturnBarRows gives the rows back as they were: with a page shown, it is
// drawn again; otherwise (the bar never shown or taken away with F10, or a note of the door's
// in the rows) the rows get back what they showed, with the cursor and the colour (through
// SaveScreen's one copy, which no prompt holds while a transfer window uses it), and a hidden
// bar stays hidden, its rows the text window's.
void BorrowBarRows(const ShortString& line1, const ShortString& line2);
void ReturnBarRows();
// Writes into a bar row (1-2) from a column (1-80) in one of the bar's own colours (its text or
// highlight colour) on the bar's background, as DrawBarLines draws them: a value on a page, a
// cleared mark, a prompt's entry in the borrowed rows. Unlike WriteBarField it maps no colours
// for a monochrome screen: the bar's colours are already those the screen shows, and mapping
// them again would turn black on grey into grey on black.
void WriteInBarColour(uint8_t colour, int column, int row, const ShortString& text);

// The bar colours of a monochrome screen (black on light grey, no highlight), set by the door's
// start when it finds the screen in text mode 7.
void UseMonochromeBarColours();

// The page's two lines as DrawBarLines gets them (pages 1-9), with the caller's data of now.
void BarPageLines(uint8_t page, ShortString& line1, ShortString& line2);

// The unit's start-up step: no bar shown, no page drawn, the toggle clear, 25 lines.
void StatusBarStart();
