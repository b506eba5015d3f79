// The local ANSI terminal: its transition matrix, parameter rules and, above all, golden
// screens: bytes in, every cell of the simulated PC's text page (character and attribute) out.
#include "runtime/ansi_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "tests/runtime/runtime_test_support.h"

namespace {

// A separate literal that joins the one after it. Keeping it apart ends the hex escape, so a
// following letter such as "A" is not read as a third hex digit.
#define ESC "\x1b"

// ---- Transition matrix ----

enum CharClass { kEsc, kLf, kFf, kBel, kBracket, kDigit, kEq, kQuestion, kSemi, kOther, kClasses };

// Gives the column of the expected matrix for a byte, so the enum order and the matrix column
// order must stay the same. Controls without a class of their own, CR and backspace among them,
// count as kOther.
CharClass Classify(int c) {
  switch (c) {
    case 27:
      return kEsc;
    case 10:
      return kLf;
    case 12:
      return kFf;
    case 7:
      return kBel;
    case '[':
      return kBracket;
    case '=':
      return kEq;
    case '?':
      return kQuestion;
    case ';':
      return kSemi;
    default:
      return c >= '0' && c <= '9' ? kDigit : kOther;
  }
}

// Checks the transition function against a hand-written table for 5 states times 256 bytes. The
// rows are reached by casting 0 to 4 to AnsiState, so they must follow that enum's numeric order:
// text, escape, bracket, semicolon, number.
TEST(AnsiTransition, MatrixOverEveryStateAndCharacter) {
  // Shorthands for the common cells. T0 draws the character, X takes it as the final character of
  // a sequence and A gives the sequence up; all three go back to the text state. D collects a
  // digit. In the last three rows even ESC, LF, FF and BEL are X: a control inside the brackets
  // ends the sequence.
  const AnsiStep T0 = {kAnsiText, kAnsiDraw};
  const AnsiStep X = {kAnsiText, kAnsiExecute};
  const AnsiStep A = {kAnsiText, kAnsiAbort};
  const AnsiStep D = {kAnsiNumber, kAnsiDigit};
  // Columns in CharClass order: ESC LF FF BEL [ digit = ? ; other.
  const AnsiStep matrix[5][kClasses] = {
      {{kAnsiEscape, kAnsiBegin},
       {kAnsiText, kAnsiLineFeed},
       {kAnsiText, kAnsiFormFeed},
       {kAnsiText, kAnsiBell},
       T0,
       T0,
       T0,
       T0,
       T0,
       T0},
      {A, A, A, A, {kAnsiBracket, kAnsiOpen}, A, A, A, A, A},
      {X,
       X,
       X,
       X,
       X,
       D,
       {kAnsiBracket, kAnsiIgnore},
       {kAnsiBracket, kAnsiIgnore},
       {kAnsiSemicolon, kAnsiNextSlot},
       X},
      {X, X, X, X, X, D, {kAnsiSemicolon, kAnsiIgnore}, {kAnsiSemicolon, kAnsiIgnore}, A, X},
      {X,
       X,
       X,
       X,
       X,
       D,
       {kAnsiNumber, kAnsiIgnore},
       {kAnsiNumber, kAnsiIgnore},
       {kAnsiSemicolon, kAnsiNextSlot},
       X},
  };
  for (int s = 0; s < 5; ++s) {
    for (int c = 0; c < 256; ++c) {
      AnsiStep want = matrix[s][Classify(c)];
      AnsiStep got = AnsiTransition(AnsiState(s), uint8_t(c));
      EXPECT_EQ(got.next, want.next) << "state " << s << " char " << c;
      EXPECT_EQ(got.action, want.action) << "state " << s << " char " << c;
    }
  }
}

// ---- Parameter values ----

struct ParamCase {
  // The digits as they were received, one string for each slot, leading zeros included. The list
  // may be shorter than kAnsiSlots.
  std::vector<std::string> slots;
  char final_char;
  int16_t first, second;
  bool first_missing;
};

// The default for a missing value depends on the final character, and so does the treatment of an
// explicit 0. Values wrap as signed 16-bit numbers: 40000 - 65536 = -25536, and 65535 becomes -1.
TEST(AnsiParameterValues, MissingZeroAndSixteenBitRules) {
  const ParamCase cases[] = {
      {{}, 'J', 2, 1, true},  // missing first: 2 for the clears
      {{}, 'K', 2, 1, true},
      {{}, 'A', 1, 1, true},  // otherwise 1
      {{}, 'm', 1, 1, true},
      {{"0"}, 'J', 0, 1, false},       // an explicit 0 stays for J
      {{"0"}, 'D', 1, 1, false},       // but becomes 1 for the cursor moves
      {{"0", "0"}, 'H', 0, 0, false},  // and stays for H (the move raises it)
      {{"", "7"}, 'H', 1, 7, true},
      {{"65535"}, 'C', -1, 1, false},  // five digits in 16 bits
      {{"40000"}, 'B', -25536, 1, false},
      {{"00012", "3"}, 'f', 12, 3, false},
  };
  for (const ParamCase& c : cases) {
    // Zeroing gives the slots that a case does not fill a length of 0, which is what marks them as
    // missing.
    AnsiParameters p = {};
    for (size_t i = 0; i < c.slots.size(); ++i) {
      // Length and digits are copied without a bounds check, so a case must not have more slots
      // than kAnsiSlots or more digits than a slot holds.
      p.length[i] = uint8_t(c.slots[i].size());
      for (size_t d = 0; d < c.slots[i].size(); ++d) p.digits[i][d] = c.slots[i][d];
    }
    int16_t values[kAnsiSlots];
    bool missing[kAnsiSlots];
    AnsiParameterValues(p, uint8_t(c.final_char), values, missing);
    EXPECT_EQ(values[0], c.first) << c.final_char;
    EXPECT_EQ(values[1], c.second) << c.final_char;
    EXPECT_EQ(missing[0], c.first_missing) << c.final_char;
    // Slots beyond the supplied ones must be reported missing; with an empty list this checks all
    // of them, from slot 0.
    for (int i = int(c.slots.size()); i < kAnsiSlots; ++i) EXPECT_TRUE(missing[i]);
  }
}

// ---- Golden screens ----

struct Run {
  int row, column;  // screen coordinates, 1-based
  std::string text;
  uint8_t attr;
};

// One case: bytes in, screen, cursor and attribute out. The tables fill it by position, so the
// order of the fields matters. The window bounds come last and have defaults, so that a
// full-screen case can leave them out. Note that the start and the cursor are given as column then
// row, but a Run as row then column.
struct Golden {
  const char* name;
  std::string input;
  uint8_t start_attr;
  int start_column, start_row;    // window-relative
  std::vector<Run> runs;          // the cells that differ from the '.' 07h background
  int cursor_column, cursor_row;  // window-relative, after the input
  uint8_t end_attr;
  int window_left = 1, window_top = 1, window_right = 80, window_bottom = 25;
};

// n must not be negative, since the conversion to size_t would make it a huge length.
std::string Spaces(int n) {
  return std::string(size_t(n), ' ');
}
std::string Dots(int n) {
  return std::string(size_t(n), '.');
}

// Rows first..last (screen) entirely blank in attr.
void AddBlankRows(std::vector<Run>* runs, int first, int last, uint8_t attr, int column = 1,
                  int width = 80) {
  // One run for each row. A range whose last row is above its first adds nothing.
  for (int r = first; r <= last; ++r) runs->push_back({r, column, Spaces(width), attr});
}

std::vector<Golden> FullScreenCases() {
  std::vector<Golden> g;
  // Colours.
  g.push_back(
      {"sgr_bold_yellow_on_blue", ESC "[0;1;33;44mX", 0x07, 1, 1, {{1, 1, "X", 0x1E}}, 2, 1, 0x1E});
  // A missing parameter of "m" reads as 1, not 0, so ESC [m turns bold on: 07h with the bright bit
  // 08h is 0Fh.
  g.push_back(
      {"sgr_missing_parameter_is_bold", ESC "[mX", 0x07, 1, 1, {{1, 1, "X", 0x0F}}, 2, 1, 0x0F});
  // 0 goes to the fixed attribute 07h, not back to the 1Fh that was in force before the sequence.
  g.push_back(
      {"sgr_zero_resets", ESC "[1;5;31m" ESC "[0mX", 0x1F, 1, 1, {{1, 1, "X", 0x07}}, 2, 1, 0x07});
  // While reverse is on, a foreground code lands in the background half. 07h is swapped to 70h,
  // then 31 replaces the 7 with 4, the PC's number for red, which leaves 40h.
  g.push_back({"sgr_reverse_then_red_is_background",
               ESC "[7m" ESC "[31mX",
               0x07,
               1,
               1,
               {{1, 1, "X", 0x40}},
               2,
               1,
               0x40});
  g.push_back({"sgr_reverse_and_back",
               ESC "[7mA" ESC "[27mB",
               0x07,
               1,
               1,
               {{1, 1, "A", 0x70}, {1, 2, "B", 0x07}},
               3,
               1,
               0x07});
  // Blink is bit 80h, next to the background bits, and must survive a change of background: 07h
  // becomes 82h with blink and green, then 44 puts 1 (blue) into the background, giving 92h.
  g.push_back({"sgr_blink_survives_background",
               ESC "[5;32mA" ESC "[44mB",
               0x07,
               1,
               1,
               {{1, 1, "A", 0x82}, {1, 2, "B", 0x92}},
               3,
               1,
               0x92});
  // The X is still stored in its cell; only the attribute, black on black, hides it.
  g.push_back(
      {"sgr_conceal_is_attribute_0", ESC "[8mX", 0x07, 1, 1, {{1, 1, "X", 0x00}}, 2, 1, 0x00});
  // Bold set before reverse: the bright bit is swapped into the blink bit.
  g.push_back({"sgr_bold_then_reverse_swaps_whole_halves",
               ESC "[1;7mX",
               0x07,
               1,
               1,
               {{1, 1, "X", 0xF8}},
               2,
               1,
               0xF8});
  // The other order gives another result: the swap to 70h comes first, so bold adds 08h to the
  // foreground only and the blink bit stays clear.
  g.push_back({"sgr_reverse_then_bold", ESC "[7;1mX", 0x07, 1, 1, {{1, 1, "X", 0x78}}, 2, 1, 0x78});
  // Undoing that reversal leaves the blink bit set (8Fh); a background code clears it again.
  g.push_back({"sgr_background_clears_the_blink_bit_a_reversal_left",
               ESC "[1;7m" ESC "[27m" ESC "[44mX",
               0x07,
               1,
               1,
               {{1, 1, "X", 0x1F}},
               2,
               1,
               0x1F});
  // The brightness of 1Fh came from the start attribute and not from a bold code, so 32 does not
  // keep it: foreground Fh becomes 2 and the background 1 stays.
  g.push_back({"sgr_foreground_keeps_background_and_drops_brightness",
               ESC "[32mX",
               0x1F,
               1,
               1,
               {{1, 1, "X", 0x12}},
               2,
               1,
               0x12});
  // 22 does not turn bold off here, and 39 and 49 do not restore default colours, so the 0Fh from
  // the first sequence stays.
  g.push_back({"sgr_unknown_parameters_do_nothing",
               ESC "[1m" ESC "[22;39;49mX",
               0x07,
               1,
               1,
               {{1, 1, "X", 0x0F}},
               2,
               1,
               0x0F});
  // Cursor moves.
  g.push_back({"cup", ESC "[5;10HX", 0x07, 1, 1, {{5, 10, "X", 0x07}}, 11, 5, 0x07});
  g.push_back({"hvp", ESC "[10;5fX", 0x07, 1, 1, {{10, 5, "X", 0x07}}, 6, 10, 0x07});
  // The start away from the top left is what makes this case tell: a sequence that did nothing
  // would leave the X at column 20, row 10.
  g.push_back({"cup_missing_is_home", ESC "[HX", 0x07, 20, 10, {{1, 1, "X", 0x07}}, 2, 1, 0x07});
  g.push_back(
      {"cup_zero_is_raised_to_one", ESC "[0;0HX", 0x07, 20, 10, {{1, 1, "X", 0x07}}, 2, 1, 0x07});
  // A target outside the window drops the whole move. The column 10 would fit, but it is not
  // applied either, so X is drawn at the start position.
  g.push_back(
      {"cup_below_screen_is_dropped", ESC "[30;10HX", 0x07, 3, 2, {{2, 3, "X", 0x07}}, 4, 2, 0x07});
  g.push_back({"cup_right_of_screen_is_dropped",
               ESC "[5;81HX",
               0x07,
               3,
               2,
               {{2, 3, "X", 0x07}},
               4,
               2,
               0x07});
  g.push_back({"cuu_zero_moves_one", ESC "[0AX", 0x07, 7, 5, {{4, 7, "X", 0x07}}, 8, 4, 0x07});
  g.push_back({"cuu_missing_moves_one", ESC "[AX", 0x07, 7, 5, {{4, 7, "X", 0x07}}, 8, 4, 0x07});
  // Up and left stop at the edge, while down and right are ignored when they would pass it. The
  // next case shows the difference: 24 + 5 is below row 25, so the cursor stays on row 24.
  g.push_back(
      {"cuu_past_top_stops_on_row_1", ESC "[5AX", 0x07, 7, 3, {{1, 7, "X", 0x07}}, 8, 1, 0x07});
  g.push_back(
      {"cud_past_bottom_is_dropped", ESC "[5BX", 0x07, 7, 24, {{24, 7, "X", 0x07}}, 8, 24, 0x07});
  g.push_back({"cud", ESC "[3BX", 0x07, 7, 4, {{7, 7, "X", 0x07}}, 8, 7, 0x07});
  g.push_back(
      {"cuf_past_edge_is_dropped", ESC "[10CX", 0x07, 75, 1, {{1, 75, "X", 0x07}}, 76, 1, 0x07});
  // The target column is cut to 8 bits before the edge test: 1 + 300 = 301, less 256 is 45, which
  // is inside the window and therefore accepted.
  g.push_back(
      {"cuf_column_wraps_at_256", ESC "[300CX", 0x07, 1, 1, {{1, 45, "X", 0x07}}, 46, 1, 0x07});
  g.push_back({"cub", ESC "[4DX", 0x07, 10, 1, {{1, 6, "X", 0x07}}, 7, 1, 0x07});
  g.push_back(
      {"cub_past_left_stops_on_column_1", ESC "[9DX", 0x07, 3, 1, {{1, 1, "X", 0x07}}, 2, 1, 0x07});
  // A slot keeps its first five digits. Of 000003 that leaves 00000, a 0 that the cursor moves
  // raise to 1, so X lands in column 2. The next case has five digits, keeps its 3 and reaches
  // column 4.
  g.push_back(
      {"sixth_digit_dropped", ESC "[000003CX", 0x07, 1, 1, {{1, 2, "X", 0x07}}, 3, 1, 0x07});
  g.push_back({"five_digits_kept", ESC "[00003CX", 0x07, 1, 1, {{1, 4, "X", 0x07}}, 5, 1, 0x07});
  g.push_back({"save_and_restore",
               ESC "[12;40H" ESC "[s" ESC "[1;1HA" ESC "[uB",
               0x07,
               1,
               1,
               {{1, 1, "A", 0x07}, {12, 40, "B", 0x07}},
               41,
               12,
               0x07});
  // The marks are skipped and the digits after them still count: ESC [=5C moves five columns, from
  // 1 to 6. The "h" sequence is consumed and draws nothing.
  g.push_back({"private_marks_ignored",
               ESC "[?7h" ESC "[=5CX",
               0x07,
               1,
               1,
               {{1, 6, "X", 0x07}},
               7,
               1,
               0x07});
  // Clears, from column 10 of row 5 in attribute 1Fh.
  {
    // One expected screen serves three inputs. push_back stores a copy, so changing the name and
    // input afterwards does not touch the cases already added.
    Golden c{"ed_missing_clears_window_and_homes", ESC "[J", 0x1F, 10, 5, {}, 1, 1, 0x1F};
    AddBlankRows(&c.runs, 1, 25, 0x1F);
    g.push_back(c);
    c.name = "ed2_clears_window_and_homes";
    c.input = ESC "[2J";
    g.push_back(c);
    c.name = "form_feed_clears_window_and_homes";
    c.input = "\f";
    g.push_back(c);
  }
  {
    // The cursor's own cell is cleared too: columns 10 to 80 are 80 - 10 + 1 = 71 cells. Unlike
    // the full clear, this leaves the cursor where it was.
    Golden c{"ed0_to_end_of_row_25",      ESC "[0J", 0x1F, 10,  5,
             {{5, 10, Spaces(71), 0x1F}}, 10,        5,    0x1F};
    AddBlankRows(&c.runs, 6, 25, 0x1F);
    g.push_back(c);
  }
  {
    Golden c{"ed1_from_home_through_cursor", ESC "[1J", 0x1F, 10,  5,
             {{5, 1, Spaces(10), 0x1F}},     10,        5,    0x1F};
    AddBlankRows(&c.runs, 1, 4, 0x1F);
    g.push_back(c);
  }
  g.push_back({"ed3_does_nothing", ESC "[3J", 0x1F, 10, 5, {}, 10, 5, 0x1F});
  // As with "J", a missing parameter counts as 2, so the whole line is cleared and not just the
  // part from the cursor on.
  g.push_back({"el_missing_clears_whole_line",
               ESC "[K",
               0x1F,
               10,
               5,
               {{5, 1, Spaces(80), 0x1F}},
               10,
               5,
               0x1F});
  g.push_back(
      {"el0_to_end_of_line", ESC "[0K", 0x1F, 10, 5, {{5, 10, Spaces(71), 0x1F}}, 10, 5, 0x1F});
  g.push_back(
      {"el1_through_cursor", ESC "[1K", 0x1F, 10, 5, {{5, 1, Spaces(10), 0x1F}}, 10, 5, 0x1F});
  // This case and the next guard the right edge: from column 79 exactly 79 cells are cleared, and
  // from column 80 the full line, without the cursor wrapping or the screen scrolling.
  g.push_back({"el1_in_column_79_keeps_column_80",
               ESC "[1K",
               0x1F,
               79,
               5,
               {{5, 1, Spaces(79), 0x1F}},
               79,
               5,
               0x1F});
  g.push_back(
      {"el1_in_last_column", ESC "[1K", 0x1F, 80, 5, {{5, 1, Spaces(80), 0x1F}}, 80, 5, 0x1F});
  g.push_back({"el2_whole_line", ESC "[2K", 0x1F, 10, 5, {{5, 1, Spaces(80), 0x1F}}, 10, 5, 0x1F});
  // Sequences shown as text.
  g.push_back(
      {"esc_other_shows_only_the_character", ESC "x", 0x07, 1, 1, {{1, 1, "x", 0x07}}, 2, 1, 0x07});
  // The second ESC does not begin a new sequence. It is drawn as a character, and so is the "[1m"
  // behind it, so the attribute stays 07h and five cells are filled.
  g.push_back({"esc_esc_shows_the_second",
               ESC ESC "[1mX",
               0x07,
               1,
               1,
               {{1, 1, "\x1b[1mX", 0x07}},
               6,
               1,
               0x07});
  // The second semicolon gives up the sequence and what was collected is played back; "5H" then
  // arrives in the text state as plain characters.
  g.push_back(
      {"double_semicolon_aborts", ESC "[1;;5H", 0x07, 1, 1, {{1, 1, "[1;;5H", 0x07}}, 7, 1, 0x07});
  g.push_back(
      {"unknown_final_played_back", ESC "[5Z", 0x07, 1, 1, {{1, 1, "[5Z", 0x07}}, 4, 1, 0x07});
  // The playback buffer holds ten characters. The sequence has twelve after the ESC, so the last 2
  // and the final Z are lost.
  g.push_back({"unknown_final_only_ten_characters",
               ESC "[11111;2222Z",
               0x07,
               1,
               1,
               {{1, 1, "[11111;222", 0x07}},
               11,
               1,
               0x07});
  // "[1;2;3;4;5" already fills the ten characters of playback, so the semicolon that aborts the
  // sequence is lost. "6m" follows as plain text, which is why the screen shows "56m".
  g.push_back({"sixth_slot_aborts",
               ESC "[1;2;3;4;5;6m",
               0x07,
               1,
               1,
               {{1, 1, "[1;2;3;4;56m", 0x07}},
               13,
               1,
               0x07});
  // Plain text through the console.
  g.push_back({"cr_and_backspace", "abc\rX\b\bY", 0x07, 1, 1, {{1, 1, "Ybc", 0x07}}, 2, 1, 0x07});
  // LF moves down only; there is no implied return to column 1.
  g.push_back({"lf_keeps_column", "\nX", 0x07, 5, 3, {{4, 5, "X", 0x07}}, 6, 4, 0x07});
  g.push_back({"bel_draws_nothing", "\a", 0x07, 5, 3, {}, 5, 3, 0x07});
  {
    // LF on the bottom row: the rows move up, the new one has a black background.
    Golden c{"lf_at_bottom_scrolls_in_black_background", "\n", 0x1F, 5, 25, {}, 5, 25, 0x1F};
    // The new row keeps the foreground of 1Fh and loses its background, giving 0Fh. The rows that
    // moved up are still dots in 07h, so only this one needs a run.
    c.runs.push_back({25, 1, Spaces(80), 0x0F});
    g.push_back(c);
  }
  {
    // Wrapping off the bottom row scrolls through the console: the new row keeps the colour.
    Golden c{"wrap_at_bottom_scrolls_in_current_attribute", "AB", 0x1F, 80, 25, {}, 2, 25, 0x1F};
    // A fills the last cell, and the wrap scrolls it up to row 24 before B is drawn. B stands at
    // the start of the new row, followed by 79 blanks.
    c.runs.push_back({24, 80, "A", 0x1F});
    c.runs.push_back({25, 1, "B" + Spaces(79), 0x1F});
    g.push_back(c);
  }
  return g;
}

// The same rules inside the window that the status bar leaves (rows 3 to 25).
std::vector<Golden> StatusBarWindowCases() {
  std::vector<Golden> g;
  // Leaves 23 rows. Start and cursor count from the window's top, runs from the screen's, so
  // window row n is screen row n + 2.
  auto bar = [](Golden c) {
    c.window_top = 3;
    return c;
  };
  g.push_back(
      bar({"bar_home_is_row_3", ESC "[1;1HX", 0x07, 9, 9, {{3, 1, "X", 0x07}}, 2, 1, 0x07}));
  // Row 24 exists on the screen but not in a window of 23 rows, so the move is dropped and X is
  // drawn at the start, window row 9, which is screen row 11.
  g.push_back(
      bar({"bar_row_24_is_outside", ESC "[24;1HX", 0x07, 9, 9, {{11, 9, "X", 0x07}}, 10, 9, 0x07}));
  {
    Golden c = bar({"bar_ed2_leaves_the_bar", ESC "[2J", 0x1F, 9, 9, {}, 1, 1, 0x1F});
    AddBlankRows(&c.runs, 3, 25, 0x1F);
    g.push_back(c);
  }
  {
    // Rows 24 and 25 of the fixed screen do not exist in the window: the clear stops at its
    // bottom row.
    Golden c = bar({"bar_ed0_stops_at_window_bottom", ESC "[0J", 0x1F, 10, 20, {}, 10, 20, 0x1F});
    // Window row 20 is screen row 22: its end is cleared from the cursor on, then the three full
    // rows below it.
    c.runs.push_back({22, 10, Spaces(71), 0x1F});
    AddBlankRows(&c.runs, 23, 25, 0x1F);
    g.push_back(c);
  }
  {
    Golden c = bar({"bar_ed1_starts_below_the_bar",
                    ESC "[1J",
                    0x1F,
                    10,
                    2,
                    {{4, 1, Spaces(10), 0x1F}},
                    10,
                    2,
                    0x1F});
    AddBlankRows(&c.runs, 3, 3, 0x1F);
    g.push_back(c);
  }
  {
    Golden c = bar({"bar_lf_scrolls_only_the_window", "\n", 0x1F, 1, 23, {}, 1, 23, 0x1F});
    c.runs.push_back({25, 1, Spaces(80), 0x0F});
    g.push_back(c);
  }
  // A 40-column window at columns 11-50: the clears end at its right edge.
  auto narrow = [](Golden c) {
    // Window column n is screen column n + 10 in these cases, and the top row is the screen's own.
    c.window_left = 11;
    c.window_right = 50;
    c.window_bottom = 10;
    return c;
  };
  g.push_back(
      narrow({"narrow_el2", ESC "[2K", 0x1F, 5, 3, {{3, 11, Spaces(40), 0x1F}}, 5, 3, 0x1F}));
  g.push_back(
      narrow({"narrow_el1", ESC "[1K", 0x1F, 5, 3, {{3, 11, Spaces(5), 0x1F}}, 5, 3, 0x1F}));
  // 38 + 5 = 43 is past the window's 40 columns, although it would fit on the screen. The move is
  // dropped and X appears in screen column 10 + 38 = 48.
  g.push_back(
      narrow({"narrow_cuf_past_edge", ESC "[5CX", 0x07, 38, 1, {{1, 48, "X", 0x07}}, 39, 1, 0x07}));
  return g;
}

// The parameter is the value for direct_video, so each golden case runs once with direct writes
// and once through the BIOS.
class GoldenScreen : public ::testing::TestWithParam<bool> {};

void RunGolden(const Golden& c, bool direct) {
  SCOPED_TRACE(c.name);
  StartLocalScreen();
  direct_video = direct;
  FillScreen('.', 0x07);
  // The window must be set before the cursor, because the start position is relative to it.
  SetWindow(c.window_left, c.window_top, c.window_right, c.window_bottom);
  MoveCursor(c.start_column, c.start_row);
  text_attr = c.start_attr;
  LocalTerminalWriteBytes(c.input.data(), uint16_t(c.input.size()));

  std::vector<std::string> want_chars(25, Dots(80));
  std::vector<std::vector<uint8_t>> want_attrs(25, std::vector<uint8_t>(80, 0x07));
  // The expected screen starts as the same dots that FillScreen drew, and the runs are painted
  // over it in order, so a later run wins where two overlap. The indexes are not checked: a run
  // must end by column 80.
  for (const Run& r : c.runs) {
    for (size_t i = 0; i < r.text.size(); ++i) {
      want_chars[size_t(r.row - 1)][size_t(r.column - 1) + i] = r.text[i];
      want_attrs[size_t(r.row - 1)][size_t(r.column - 1) + i] = r.attr;
    }
  }
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(RowText(row), want_chars[size_t(row)]) << "row " << row + 1;
    for (int col = 0; col < 80; ++col) {
      // The first wrong attribute ends this case, so that one bad fill does not report up to 2000
      // cells. ASSERT returns from RunGolden only, and the caller's loop goes on with the next
      // case.
      ASSERT_EQ(AttrAt(row, col), want_attrs[size_t(row)][size_t(col)])
          << "attribute at row " << row + 1 << " column " << col + 1;
    }
  }
  EXPECT_EQ(CursorColumn(), c.cursor_column);
  EXPECT_EQ(CursorRow(), c.cursor_row);
  EXPECT_EQ(text_attr, c.end_attr);
  // Each input must complete or abort its sequences; a case that ends inside one fails here.
  EXPECT_EQ(LocalTerminalState(), kAnsiText);
}

TEST_P(GoldenScreen, FullScreen) {
  for (const Golden& c : FullScreenCases()) RunGolden(c, GetParam());
}

TEST_P(GoldenScreen, StatusBarAndNarrowWindows) {
  for (const Golden& c : StatusBarWindowCases()) RunGolden(c, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Video, GoldenScreen, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Direct" : "Bios");
                         });

// ---- State between calls ----

void Feed(const std::string& bytes) {
  // The length is passed in 16 bits, so one call can carry at most 65535 bytes. Parser state
  // carries over from one call to the next.
  LocalTerminalWriteBytes(bytes.data(), uint16_t(bytes.size()));
}

TEST(LocalTerminal, SequenceSplitAtEveryPointDrawsTheSame) {
  const std::string input = ESC "[0;1;33;44mX" ESC "[5;10HY" ESC "[2;3;4Z" ESC "q";
  StartLocalScreen();
  Feed(input);
  std::vector<std::string> whole;
  for (int r = 0; r < 25; ++r) whole.push_back(RowText(r));
  uint8_t whole_attr = text_attr;
  // Both parts are non-empty for each k. The screen is started afresh for each split, so that
  // every round is compared from the same beginning as the unsplit write.
  for (size_t k = 1; k < input.size(); ++k) {
    StartLocalScreen();
    Feed(input.substr(0, k));
    Feed(input.substr(k));
    for (int r = 0; r < 25; ++r) ASSERT_EQ(RowText(r), whole[size_t(r)]) << "split at " << k;
    ASSERT_EQ(text_attr, whole_attr) << "split at " << k;
  }
}

// Text drawn in runs (one console write for each stretch of plain characters, the cursor placed
// once) must give the screen that the characters one at a time through the BIOS give: a
// seeded stream of text, controls and sequences, in the windows the door uses, compared cell
// for cell with the cursor and attribute.
TEST(LocalTerminal, RunsDrawWhatOneCharacterAtATimeDraws) {
  // The pieces are joined without separators, so the bare ESC "[" takes the start of whatever
  // piece follows as its parameters or final character.
  const char* const pieces[] = {
      // Sequences that are not of the plain form, or only nearly.
      ESC "[1;2;3;4;5m",
      ESC "[123456;2H",
      ESC "[;5H",
      ESC "[3;=1m",
      ESC "[2;40;1;5;7m",
      ESC "[\nJ",
      ESC "[12345678901Z",
      ESC ESC "[1m",
      ESC "[",
      "Hello, caller ",
      "\r",
      "\n",
      "\r\n",
      "\b",
      "\f",
      "x",
      "  ",
      ESC "[0;1;33;44m",
      ESC "[7m",
      ESC "[27m",
      ESC "[5;36m",
      ESC "[0m",
      ESC "[2J",
      ESC "[K",
      ESC "[1K",
      ESC "[0J",
      ESC "[1J",
      ESC "[3A",
      ESC "[12B",
      ESC "[30C",
      ESC "[4D",
      ESC "[9;70H",
      ESC "[25;1f",
      ESC "[s",
      ESC "[u",
      ESC "[5Z",
      ESC "q",
      ESC "[1;;2H",
      ESC "[1;2;3;4;5;6m",
      ESC "[?7h",
      "\xdb\xb0\xb1\xb2\xcd\xcd\xcd",
      "0123456789012345678901234567890123456789",
  };
  struct Window {
    int left, top, right, bottom;
  };
  // The last window is only 11 columns by 6 rows, so the 40 digits wrap over several rows there
  // and often scroll.
  const Window windows[] = {{1, 1, 80, 25}, {1, 3, 80, 25}, {11, 2, 50, 10}, {70, 20, 80, 25}};
  // A fixed seed makes a failure repeatable. The generator takes its high bits, since the low bits
  // of such a sequence repeat after a short period. It supplies both the pieces and the write
  // lengths, so one more draw anywhere changes all the input after it.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (const Window& w : windows) {
    for (int round = 0; round < 20; ++round) {
      std::string input;
      while (input.size() < 1500) input += pieces[next() % (sizeof pieces / sizeof pieces[0])];
      std::vector<std::string> want_rows, got_rows;
      std::vector<uint8_t> want_attrs, got_attrs;
      int want_position[2], got_position[2];
      uint8_t want_attr = 0, got_attr = 0;
      // Pass 0 produces the reference through the BIOS, pass 1 the result under test with direct
      // video. Both use the same simulated screen, so each pass copies out its rows, attributes
      // and cursor before the next one starts over.
      for (int fast = 0; fast < 2; ++fast) {
        StartLocalScreen();
        FillScreen('.', 0x07);
        SetWindow(w.left, w.top, w.right, w.bottom);
        direct_video = fast != 0;
        if (fast) {
          // In pieces of varied length, so that runs and sequences end anywhere.
          size_t at = 0;
          while (at < input.size()) {
            size_t n = 1 + next() % 300;
            // Cuts the last piece to what is left, so that the position ends exactly at the
            // input's size.
            if (n > input.size() - at) n = input.size() - at;
            LocalTerminalWriteBytes(input.data() + at, uint16_t(n));
            at += n;
          }
        } else {
          // The cast matters where char is signed: the byte DBh would otherwise be a negative
          // number.
          for (char c : input) LocalTerminalPut(uint8_t(c));
        }
        auto& rows = fast ? got_rows : want_rows;
        auto& attrs = fast ? got_attrs : want_attrs;
        for (int r = 0; r < 25; ++r) {
          rows.push_back(RowText(r));
          for (int c = 0; c < 80; ++c) attrs.push_back(AttrAt(r, c));
        }
        int* position = fast ? got_position : want_position;
        position[0] = SimCursorRow();
        position[1] = SimCursorColumn();
        // The display shows the cursor where the text ends once the write is over.
        EXPECT_EQ(SimHardwareCursorRow(), position[0]);
        EXPECT_EQ(SimHardwareCursorColumn(), position[1]);
        (fast ? got_attr : want_attr) = text_attr;
      }
      SCOPED_TRACE(::testing::Message()
                   << "window " << w.left << "," << w.top << " round " << round);
      for (int r = 0; r < 25; ++r) ASSERT_EQ(got_rows[size_t(r)], want_rows[size_t(r)]) << r;
      ASSERT_EQ(got_attrs, want_attrs);
      EXPECT_EQ(got_position[0], want_position[0]);
      EXPECT_EQ(got_position[1], want_position[1]);
      EXPECT_EQ(got_attr, want_attr);
    }
  }
}

TEST(LocalTerminal, StatePersistsAndResetDropsASequence) {
  StartLocalScreen();
  Feed(ESC);
  EXPECT_EQ(LocalTerminalState(), kAnsiEscape);
  Feed("[1");
  EXPECT_EQ(LocalTerminalState(), kAnsiNumber);
  Feed(";");
  EXPECT_EQ(LocalTerminalState(), kAnsiSemicolon);
  LocalTerminalReset();
  EXPECT_EQ(LocalTerminalState(), kAnsiText);
  // Had the sequence survived the reset, this would have set red. Instead it is plain text from
  // the first column, which also shows that the dropped "[1;" is not played back.
  Feed("31mX");
  EXPECT_EQ(RowText(0).substr(0, 4), "31mX");
  EXPECT_EQ(AttrAt(0, 3), 0x07);
}

TEST(LocalTerminal, FlagsAndSavedPositionOutliveSequences) {
  StartLocalScreen();
  Feed(ESC "[1;5;7m");
  AnsiFlags f = LocalTerminalFlags();
  EXPECT_TRUE(f.bold && f.blink && f.reverse);
  Feed(ESC "[0m");
  f = LocalTerminalFlags();
  EXPECT_FALSE(f.bold || f.blink || f.reverse);
  // At start the saved position is the window's top left.
  Feed(ESC "[9;9H" ESC "[uA");
  EXPECT_EQ(SimScreenCell(0, 0).ch, 'A');
  // "u" uses the saved numbers as they are: outside a smaller window it does nothing.
  Feed(ESC "[20;70H" ESC "[s");
  // The saved column 70 and row 20 lie outside this window of 40 by 10, so the restore is dropped
  // and B is drawn at column 3, row 3, which is cell (2, 2) counted from 0.
  SetWindow(1, 1, 40, 10);
  MoveCursor(3, 3);
  Feed(ESC "[uB");
  EXPECT_EQ(SimScreenCell(2, 2).ch, 'B');
}

TEST(LocalTerminal, BellSoundsTheTwoToneBeep) {
  StartLocalScreen();
  // The count and the clock are compared with their values before the BEL, so the test does not
  // depend on where they start.
  int beeps = SimBeepCount();
  uint64_t before = SimNowMicros();
  Feed("\a");
  EXPECT_GT(SimBeepCount(), beeps);
  EXPECT_FALSE(SimSpeakerOn());
  EXPECT_EQ(SimSpeakerDivisor(), 1193182 / 300);  // the second tone was the last one set
  EXPECT_GE(SimNowMicros() - before, 250000u);    // 150 ms + 100 ms of the simulated clock
  // A BEL as the final character of an unknown sequence beeps the same way after "[5".
  beeps = SimBeepCount();
  // Here BEL arrives as a final character. The first BEL drew nothing, so the played-back "[5"
  // begins in the first column.
  Feed(ESC "[5\a");
  EXPECT_GT(SimBeepCount(), beeps);
  EXPECT_EQ(RowText(0).substr(0, 2), "[5");
}

}  // namespace
