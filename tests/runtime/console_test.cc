// The door's console: colour code building and translation, the DoorWrite pipeline with what
// reaches the caller (through a fake port) and the local screen, and key input from both sides.
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/door_state.h"
#include "runtime/local_screen.h"
#include "tests/rtl/program_runner.h"
#include "tests/rtl/short_text.h"
#include "tests/runtime/fake_caller.h"

namespace {

// The start of an ANSI control sequence, put before the parameters in the expected texts.
const std::string E = "\x1b[";

// Runs `body` as the door's program on a fresh machine, with the runtime's switches as at
// program start (local mode). Returns the exit code.
int InDoor(const std::function<void()>& body, SimConfig config = SimConfig()) {
  // The program returns 0 when `body` runs to its end, so another exit code means that the door
  // ended itself inside `body` and the rest of it did not run.
  SimRunResult r = RunProgram(
      [&] {
        // Tests set hooks, links and switches without putting them back and rely on this reset, so
        // it has to come before `body`.
        ResetDoorRuntime();
        LocalScreenStart();
        body();
        return 0;
      },
      config);
  return r.exit_code;
}

std::string Row(int row) {
  return SimScreenRow(row);
}

// ---- Colour code building ----

struct SgrCase {
  // A PC text attribute, kept as an int so that a failed check prints a number and not a
  // character.
  int attribute;
  std::string expected;
};

TEST(SgrTest, ForegroundSequences) {
  // Bit 7 (blink) starts the sequence with 5 in place of 0, bit 3 (bright) adds 1, and the low
  // three bits pick the colour digit, with red and blue swapped between PC and ANSI. So 14 = 8 + 6
  // gives 0;1;33 and 129 = 128 + 1 gives 5;34. The closing "m" is absent because a background may
  // still be appended.
  for (const SgrCase& c : std::vector<SgrCase>{
           {7, E + "0;37"},
           {14, E + "0;1;33"},
           {129, E + "5;34"},
           {0, E + "0;30"},
           {1, E + "0;34"},
           {4, E + "0;31"},
           {6, E + "0;33"},
           {8, E + "0;1;30"},
           {15, E + "0;1;37"},
           {128, E + "5;30"},
           {143, E + "5;1;37"},
           {140, E + "5;1;31"},
           // Outside the defined range the colour digit comes from the low three bits.
           {20, E + "0;1;31"},
           {255, E + "5;1;37"}}) {
    EXPECT_EQ(ToStd(SgrForeground(uint8_t(c.attribute))), c.expected) << c.attribute;
  }
}

TEST(SgrTest, BackgroundSequences) {
  // The index is the PC colour, the character its ANSI digit: blue is 1 on the PC and 4 in ANSI,
  // red the other way round. With true the result continues a foreground sequence, with false it
  // starts one of its own.
  const char digits[] = "04261537";
  for (int colour = 0; colour < 8; ++colour) {
    EXPECT_EQ(ToStd(SgrBackground(uint8_t(colour), true)), std::string(";4") + digits[colour]);
    EXPECT_EQ(ToStd(SgrBackground(uint8_t(colour), false)), E + "4" + digits[colour]);
  }
  // Only the low three bits count: 9 is taken as 1, blue.
  EXPECT_EQ(ToStd(SgrBackground(9, true)), ";44");
}

TEST(ThemeColourTest, BuiltInSetIsTheForegroundOfSixAttributes) {
  // These are the attributes 7, 9, 15, 1, 14 and 11. Unlike the results of SgrForeground they are
  // complete sequences with their "m".
  std::vector<std::string> expected = {E + "0;37m", E + "0;1;34m", E + "0;1;37m",
                                       E + "0;34m", E + "0;1;33m", E + "0;1;36m"};
  for (int i = 0; i < kThemeColours; ++i) EXPECT_EQ(ToStd(ThemeColourText(i)), expected[i]);
  // Rebuilding has to replace a colour that was set by hand, not only fill empty ones.
  SetThemeColour(0, Short("X"));
  BuildThemeColours();
  for (int i = 0; i < kThemeColours; ++i) EXPECT_EQ(ToStd(ThemeColourText(i)), expected[i]);
  // A theme colour keeps ten characters at most: of these 13 the last three are cut off.
  SetThemeColour(2, Short("0123456789ABC"));
  EXPECT_EQ(ToStd(ThemeColourText(2)), "0123456789");
  // The theme colours are shared by the tests, so the built-in set is put back.
  BuildThemeColours();
}

// ---- Translation ----

struct TranslationCase {
  std::string in;
  std::string ansi_on;
  std::string ansi_off;
};

// Calls one translation step directly, without the rest of DoorWrite. The steps change their text
// in place and read the global door.ansi, so that switch is set for the call and restored
// afterwards.
std::string Translated(void (*translate)(ShortString&), const std::string& in, bool ansi) {
  bool saved = door.ansi;
  door.ansi = ansi;
  ShortString s = Short(in);
  translate(s);
  door.ansi = saved;
  return ToStd(s);
}

TEST(TranslateTest, PipeCodes) {
  // A recognisable text in place of the second theme colour shows which code selects it: index 1
  // answers to |52.
  SetThemeColour(1, Short("<theme2>"));
  // A code is a bar and two digits. From 00 to 15 the number is the attribute itself; 20 and 35
  // give the blinking attributes 128 and 143; 41, 44, 46 and 47 set a background. Numbers such as
  // 17, 50 and 59 select nothing but are still removed, while 99 stays as text. A bar without two
  // digits stays too, and the scan goes on right after it, so the second bar in "|0|01" is found.
  for (const TranslationCase& c : std::vector<TranslationCase>{
           {"|07Hi", E + "0;37mHi", "Hi"},
           {"|15", E + "0;1;37m", ""},
           {"|20", E + "5;30m", ""},
           {"|35", E + "5;1;37m", ""},
           // Backgrounds are PC colour numbers too: 4 is red.
           {"|44", E + "41m", ""},
           {"|41|46|47", E + "44m" + E + "43m" + E + "47m", ""},
           {"|17x", "x", "x"},
           {"|50", "", ""},
           {"|59|55|48|36|19|16", "", ""},
           {"|52!", "<theme2>!", "!"},
           {"a|b", "a|b", "a|b"},
           {"|6", "|6", "|6"},
           {"Price|5", "Price|5", "Price|5"},
           {"|9x", "|9x", "|9x"},
           {"|99", "|99", "|99"},
           {"||01", "|" + E + "0;34m", "|"},
           {"|0|01", "|0" + E + "0;34m", "|0"},
           {"x|", "x|", "x|"},
       }) {
    EXPECT_EQ(Translated(TranslatePipeCodes, c.in, true), c.ansi_on) << c.in;
    EXPECT_EQ(Translated(TranslatePipeCodes, c.in, false), c.ansi_off) << c.in;
  }
  BuildThemeColours();
}

TEST(TranslateTest, WhatAPipeCodeProducesIsNotScannedAgain) {
  // The inserted text is itself a valid pipe code, so a second scan over the output would show up
  // as a colour sequence.
  SetThemeColour(0, Short("|07"));
  EXPECT_EQ(Translated(TranslatePipeCodes, "|51", true), "|07");
  BuildThemeColours();
}

TEST(TranslateTest, ColourCodes) {
  // Index 3 answers to @X94, again made visible by a marker text.
  SetThemeColour(3, Short("<theme4>"));
  // The first hexadecimal digit is the background, the second the foreground: @X1E is yellow on
  // blue. The x may be in either case, but the hexadecimal letters only select in upper case. A
  // code of the right form that selects nothing, such as @X95 or @x1f, is removed; a text that
  // does not have the form, such as @X1 or @XG1, is left alone.
  for (const TranslationCase& c : std::vector<TranslationCase>{
           {"@X00", E + "0m" + E + "0;30m", ""},
           {"@X07", E + "0m" + E + "0;37m", ""},
           {"@X0F", E + "0m" + E + "1;37m", ""},
           {"@X0C", E + "0m" + E + "1;31m", ""},
           {"@X17", E + "0;37;44m", ""},
           {"@X1E", E + "1;33;44m", ""},
           {"@X4A", E + "1;32;41m", ""},
           {"@X70", E + "0;30;47m", ""},
           {"@X63", E + "0;36;43m", ""},
           {"@X1F", E + "0;1;44m", ""},
           {"@X7F", E + "0;1;47m", ""},
           {"@X80", E + "0;30m" + E + "5m", ""},
           {"@X87", E + "0;37m" + E + "5m", ""},
           {"@X88", E + "1;30m" + E + "5m", ""},
           {"@X89", E + "0;34m" + E + "5m", ""},
           {"@X8F", E + "0;37m" + E + "5m", ""},
           {"@X90", E + "00m", ""},
           {"@X94", "<theme4>", ""},
           {"@x1F", E + "0;1;44m", ""},
           {"@x1f", "", ""},
           {"@X0a", "", ""},
           {"ab@X95cd", "abcd", "abcd"},
           {"@X9F", "", ""},
           {"me@home", "me@home", "me@home"},
           {"@X1", "@X1", "@X1"},
           {"@XG1", "@XG1", "@XG1"},
           {"@@X07", "@" + E + "0m" + E + "0;37m", "@"},
           {"a@", "a@", "a@"},
       }) {
    EXPECT_EQ(Translated(TranslateColourCodes, c.in, true), c.ansi_on) << c.in;
    EXPECT_EQ(Translated(TranslateColourCodes, c.in, false), c.ansi_off) << c.in;
  }
  BuildThemeColours();
}

TEST(TranslateTest, ExactlyTheTableKeysSelectASequence) {
  // Keys 00-8F and 90-94, with upper-case hexadecimal letters: 149 of them.
  const std::string second = "0123456789ABCDEFabcdef";
  // First digits 0 to 8 with 16 second digits make 144, and 90 to 94 add 5. The lower-case letters
  // in the loop must add none.
  int selecting = 0;
  for (char g = '0'; g <= '9'; ++g) {
    for (char h : second) {
      std::string out = Translated(TranslateColourCodes, std::string("@X") + g + h, true);
      // Unknown keys are removed from the text, so an output that is not empty means that the key
      // selected a sequence.
      if (!out.empty()) ++selecting;
    }
  }
  EXPECT_EQ(selecting, 149);
}

// ---- The pipeline ----

std::vector<std::string> macro_inputs;
// Records the text as it arrives, before changing it, so that a test can see what the earlier step
// has done.
void RecordingMacros(ShortString& text) {
  macro_inputs.push_back(ToStd(text));
  // Stands in for a macro word whose value holds codes of both families.
  int at = StrPos("@NAME@", text);
  // StrPos counts from 1 and gives 0 when the word is absent. The six characters of @NAME@ are
  // removed and the new text goes in at the same place.
  if (at != 0) {
    StrDelete(text, at, 6);
    StrInsert(Short("|14@X1F"), text, at);
  }
}

TEST(DoorWriteTest, TranslatesPipesThenMacroWordsThenColourCodes) {
  std::string received, local;
  InDoor([&] {
    door.ansi = true;
    ConnectFakeCaller();
    macro_inputs.clear();
    console_hooks.expand_macro_words = RecordingMacros;
    DoorWrite("|07Hi @NAME@!");
    received = fake_caller.received;
  });
  // The macro words saw the pipe code already translated; the pipe code from the macro word
  // reaches the caller as written, its @X code is translated.
  ASSERT_EQ(macro_inputs.size(), 1u);
  EXPECT_EQ(macro_inputs[0], E + "0;37mHi @NAME@!");
  // The |14 arrives after the pipe step is over and stays as text; @X1F arrives before the colour
  // step and is translated.
  EXPECT_EQ(received, E + "0;37mHi |14" + E + "0;1;44m!");
  // The local screen carries out the sequences and shows only the seven characters left over.
  EXPECT_EQ(Row(0).substr(0, 7), "Hi |14!");
}

TEST(DoorWriteTest, MacroWordsAreOnlyAskedForTextsWithAnAt) {
  InDoor([&] {
    macro_inputs.clear();
    console_hooks.expand_macro_words = RecordingMacros;
    DoorWrite("plain");
    DoorWrite("a@b");
    // The third text has an @ as well, so only this switch keeps it from the hook.
    console_switches.macro_words = false;
    DoorWrite("c@d");
  });
  EXPECT_EQ(macro_inputs, std::vector<std::string>{"a@b"});
}

TEST(DoorWriteTest, SwitchesTurnTheirStepOff) {
  std::string received;
  InDoor([&] {
    door.ansi = true;
    ConnectFakeCaller();
    console_switches.pipe_codes = false;
    DoorWrite("|07");
    console_switches.colour_codes = false;
    DoorWrite("@X07");
    received = fake_caller.received;
  });
  // A step that is switched off leaves its codes as plain characters, whereas with ANSI off the
  // step runs and removes them.
  EXPECT_EQ(received, "|07@X07");
}

TEST(DoorWriteTest, WithAnsiOffCodesVanishOnBothSidesAndColourOperationsDoNothing) {
  std::string received;
  uint8_t attr_before = 0, attr_after = 0;
  InDoor([&] {
    ConnectFakeCaller();
    // A colour other than the default, so that a reset by one of the operations below would show
    // in text_attr.
    SetTextColor(3);
    attr_before = text_attr;
    DoorWrite("|14Hello@X1FWorld");
    DoorSetColor(14, 1);
    DoorSetForeground(12);
    attr_after = text_attr;
    received = fake_caller.received;
    // What follows is collected apart, after the slash: cursor moves and the clear go out even
    // with ANSI off, only colours are held back.
    fake_caller.received.clear();
    DoorGotoXY(5, 3);
    DoorSaveCursor();
    DoorRestoreCursor();
    DoorClearScreen();
    received += "/" + fake_caller.received;
  });
  EXPECT_EQ(received, "HelloWorld/" + E + "3;5H" + E + "s" + E + "u" + E + "2J");
  EXPECT_EQ(attr_before, attr_after);
}

TEST(DoorWriteTest, ColourOperationsWithAnsiOn) {
  std::string received;
  uint8_t after_color = 0, after_foreground = 0, after_blink = 0;
  InDoor([&] {
    door.ansi = true;
    ConnectFakeCaller();
    // The foreground 0;1;33 and the background ;44 are joined into one sequence. On the local side
    // this gives 1 * 16 + 14 = 0x1E.
    DoorSetColor(14, 1);
    after_color = text_attr;
    DoorSetForeground(12);
    after_foreground = text_attr;
    DoorSetColor(2, 3);
    // 138 is 128 + 10: blinking bright green. Over the cyan background the attribute becomes 0x80
    // + 0x30 + 0x0A = 0xBA.
    DoorSetForeground(138);
    after_blink = text_attr;
    received = fake_caller.received;
  });
  EXPECT_EQ(received, E + "0;1;33;44m" + E + "0;1;31m" + E + "0;32;46m" + E + "5;1;32m");
  EXPECT_EQ(after_color, 0x1E);
  // The foreground sequence starts with a reset: the background goes back to black.
  EXPECT_EQ(after_foreground, 0x0C);
  // A blinking one starts with 5 and resets nothing: the cyan background stays.
  EXPECT_EQ(after_blink, 0xBA);
}

TEST(DoorWriteTest, CursorOperationsMoveTheLocalCursorToo) {
  int column = 0, row = 0, saved_column = 0, saved_row = 0;
  std::string received;
  InDoor([&] {
    ConnectFakeCaller();
    DoorGotoXY(7, 4);
    DoorSaveCursor();
    saved_column = CursorColumn();
    saved_row = CursorRow();
    DoorGotoXY(70, 20);
    DoorRestoreCursor();
    column = CursorColumn();
    row = CursorRow();
    // Values outside the screen reach the caller unchanged. The local position has been read
    // before this, so the test says nothing about where the local cursor goes.
    DoorGotoXY(255, 0);
    received = fake_caller.received;
  });
  EXPECT_EQ(saved_column, 7);
  EXPECT_EQ(saved_row, 4);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(received, E + "4;7H" + E + "s" + E + "20;70H" + E + "u" + E + "0;255H");
}

TEST(DoorWriteTest, WriteLnAndNewLineEndTheLineWithCrLf) {
  std::string received;
  InDoor([&] {
    ConnectFakeCaller();
    DoorWriteLn("one");
    DoorNewLine();
    DoorWrite("two");
    received = fake_caller.received;
  });
  EXPECT_EQ(received, "one\r\n\r\ntwo");
  EXPECT_EQ(Row(0).substr(0, 3), "one");
  // The empty line from DoorNewLine takes up row 1.
  EXPECT_EQ(Row(2).substr(0, 3), "two");
}

TEST(DoorWriteTest, EveryStepCutsAt255) {
  std::vector<std::string> received;
  InDoor([&] {
    door.ansi = true;
    ConnectFakeCaller();
    // Moves what one write has sent into an entry of its own and clears the buffer for the next.
    auto take = [&] {
      received.push_back(fake_caller.received);
      fake_caller.received.clear();
    };
    DoorWriteLn(std::string(254, 'a').c_str());
    take();
    DoorWriteLn(std::string(255, 'b').c_str());
    take();
    DoorWriteLn(std::string(253, 'c').c_str());
    take();
    // 85 pipe codes grow to 85 sequences of 7 characters: cut at 255, the last one broken.
    std::string codes;
    // 85 codes of three characters are exactly 255, so the input itself is still whole.
    for (int i = 0; i < 85; ++i) codes += "|07";
    DoorWrite(Short(codes));
    take();
    // The colour step cuts its own growth.
    DoorWrite(Short(std::string(240, 'd') + "|01@X07"));
    take();
    // An @X code that the cut of the pipe step has broken up is no code any more.
    DoorWrite(Short(std::string(245, 'd') + "|01@X07"));
    take();
  });
  for (size_t i = 0; i < received.size(); ++i) EXPECT_LE(received[i].size(), 255u) << i;
  // 254 characters leave room for only one of the two line-end bytes, so the line feed is lost.
  // After 255 characters both are lost, after 253 both fit.
  EXPECT_EQ(received[0], std::string(254, 'a') + "\r");
  EXPECT_EQ(received[1], std::string(255, 'b'));
  EXPECT_EQ(received[2], std::string(253, 'c') + "\r\n");
  const std::string grey = E + "0;37m";
  std::string sequences;
  for (int i = 0; i < 36; ++i) sequences += grey;
  // 36 whole sequences of 7 make 252 characters, and three characters of the next one fill up the
  // 255.
  EXPECT_EQ(received[3], sequences + grey.substr(0, 3));
  const std::string blue = E + "0;34m";
  // After the pipe step the text has 240 + 7 + 4 = 251 characters. The colour step turns the 4
  // into 11, which would make 258, so only 8 of the 11 remain.
  EXPECT_EQ(received[4], std::string(240, 'd') + blue + (E + "0m" + E + "0;37m").substr(0, 8));
  // Here the pipe step would give 245 + 7 + 4 = 256, so the cut takes the last digit of @X07 and
  // the colour step finds three plain characters.
  EXPECT_EQ(received[5], std::string(245, 'd') + blue + "@X0");
}

TEST(DoorWriteTest, QuietFlagKeepsBellsFromTheLocalScreenOnly) {
  std::string received;
  int beeps_loud = 0, beeps_quiet = 0;
  InDoor([&] {
    ConnectFakeCaller();
    int before = SimBeepCount();
    // \a is a complete escape, so the b after it is a letter of the text.
    DoorWrite("a\ab");
    beeps_loud = SimBeepCount() - before;
    // From here the bell must still go to the caller while the local speaker keeps silent.
    door.quiet = true;
    before = SimBeepCount();
    DoorWrite("c\ad");
    beeps_quiet = SimBeepCount() - before;
    received = fake_caller.received;
  });
  EXPECT_EQ(received, "a\abc\ad");
  EXPECT_GE(beeps_loud, 1);
  EXPECT_EQ(beeps_quiet, 0);
  EXPECT_EQ(Row(0).substr(0, 4), "abcd");
}

TEST(DoorWriteTest, LocalModeSendsNothing) {
  InDoor([&] {
    ConnectFakeCaller();
    door.local_mode = true;
    DoorWrite("hello");
    // The clear also brings the cursor home; without it row 0 would read "helloafter".
    DoorClearScreen();
    DoorWrite("after");
  });
  EXPECT_EQ(fake_caller.received, "");
  EXPECT_EQ(Row(0).substr(0, 6), "after ");
}

TEST(DoorWriteTest, ClearScreenClearsOnlyTheLocalWindow) {
  std::string received;
  InDoor([&] {
    ConnectFakeCaller();
    DoorWrite("top row");
    // Window corners count from 1, so this covers rows 2 to 24 of the simulated screen and leaves
    // the first two alone.
    SetWindow(1, 3, 80, 25);
    SetTextBackground(1);
    DoorWrite("window text");
    DoorClearScreen();
    received = fake_caller.received;
  });
  // The window exists only locally: the caller gets the sequence that clears the whole screen.
  EXPECT_EQ(received, "top row" + std::string("window text") + E + "2J");
  EXPECT_EQ(Row(0).substr(0, 7), "top row");
  EXPECT_EQ(SimScreenCell(2, 0).ch, ' ');
  // Cleared cells take the current attribute, blue background 1 with grey 7, while row 1 above the
  // window keeps 0x07.
  EXPECT_EQ(SimScreenCell(2, 0).attr, 0x17);
  EXPECT_EQ(SimScreenCell(24, 79).attr, 0x17);
  EXPECT_EQ(SimScreenCell(1, 0).attr, 0x07);
  EXPECT_EQ(SimCursorRow(), 2);
  EXPECT_EQ(SimCursorColumn(), 0);
}

TEST(DoorWriteTest, CarrierLossEndsTheDoorWithTheMessageOnTheLocalScreenOnly) {
  std::string received;
  int code = InDoor([&] {
    ConnectFakeCaller();
    door.carrier_watch = true;
    DoorWrite("before ");
    fake_caller.carrier = false;
    // Copied before the write that ends the door, as nothing after that write runs.
    received = fake_caller.received;
    DoorWrite("|07after");
    received += "NOT REACHED";
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(received, "before ");
  EXPECT_EQ(fake_caller.received, "before ");
  EXPECT_EQ(Row(0).substr(0, 50), "before No carrier..., Exiting with error level 99.");
  // The message ends its line, so the cursor stands at the start of row 1.
  EXPECT_EQ(SimCursorRow(), 1);
  EXPECT_EQ(SimCursorColumn(), 0);
}

TEST(DoorWriteTest, WithoutCarrierWatchALostCarrierIsNotTested) {
  int code = InDoor([&] {
    ConnectFakeCaller();
    door.carrier_watch = false;
    fake_caller.carrier = false;
    DoorWrite("still here");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake_caller.received, "still here");
}

// ---- Sending and time slices ----

int slices_15 = 0, slices_2f = 0;
std::string slice_order;
// Counts the two requests by which a DOS program gives up its time slice: interrupt 15h with AX =
// 1000h and interrupt 2Fh with AX = 1680h. Other calls on these vectors are not counted.
bool CountSlice(void*, uint8_t vector, Registers* regs) {
  if (vector == 0x15 && regs->ax == 0x1000) {
    ++slices_15;
    slice_order += "15 ";
  }
  if (vector == 0x2F && regs->ax == 0x1680) {
    ++slices_2f;
    slice_order += "2F ";
  }
  return false;
}

// Has to be called inside `body`: each run has a fresh machine, and the services are registered on
// the one that is running.
void CountTimeSlices() {
  slices_15 = slices_2f = 0;
  slice_order.clear();
  SimRegisterService(0x15, CountSlice, nullptr);
  SimRegisterService(0x2F, CountSlice, nullptr);
}

TEST(SendTest, ReleasesTheTimeSliceAfterEveryFailedReadinessTest) {
  InDoor([&] {
    fake_caller.busy_polls = 3;
    ConnectFakeCaller();
    CountTimeSlices();
    SendCallerByte('x');
    SendCallerByte('y');
  });
  EXPECT_EQ(fake_caller.received, "xy");
  // Three refusals come before each byte, so two bytes make 6 polls, and each refusal gives one
  // slice on both interrupts.
  EXPECT_EQ(fake_caller.busy_polls_seen, 6);
  EXPECT_EQ(slices_15, 6);
  EXPECT_EQ(slices_2f, 6);
}

TEST(SendTest, AWaitForRoomEndsTheDoorWhenTheCarrierGoes) {
  // The port never gets room again (a modem holding CTS off) and the caller has gone.
  int code = InDoor([&] {
    // More refusals than the test will ever wait for, so only the carrier test inside the wait can
    // end it.
    fake_caller.busy_polls = 1000000;
    ConnectFakeCaller();
    door.carrier_watch = true;
    fake_caller.carrier = false;
    SendCallerByte('x');
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(fake_caller.received, "");
  EXPECT_EQ(Row(0).substr(0, 43), "No carrier..., Exiting with error level 99.");
  // Without the carrier watch the wait goes on until there is room.
  code = InDoor([&] {
    fake_caller.busy_polls = 3;
    ConnectFakeCaller();
    door.carrier_watch = false;
    fake_caller.carrier = false;
    SendCallerByte('x');
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake_caller.received, "x");
}

// A port that takes blocks: at most `block_room` bytes a call, none while `block_full`.
int block_room = 0;
int block_calls = 0;
bool block_full = false;
// Takes as much as fits and returns that number, which may be less than `count` or 0; the sender
// has to offer the rest again.
uint16_t FakeWriteBlock(const uint8_t* bytes, uint16_t count) {
  // Counted before the test for a full port, because the carrier function further down has to
  // notice a refused call as well.
  ++block_calls;
  if (block_full) return 0;
  uint16_t n = count < block_room ? count : uint16_t(block_room);
  fake_caller.received.append(reinterpret_cast<const char*>(bytes), n);
  return n;
}

TEST(SendTest, ABlockLinkGetsTheWholeTextInPiecesWithTheTimeGivenAwayBetween) {
  const std::string text = "|07" + std::string(200, 'a') + "@X1Fz";
  InDoor([&] {
    ConnectFakeCaller();
    caller_link.write_block = FakeWriteBlock;
    door.ansi = true;
    block_room = 64;
    block_calls = 0;
    block_full = false;
    CountTimeSlices();
    DoorWriteLn(Short(text));
  });
  const std::string sent = E + "0;37m" + std::string(200, 'a') + E + "0;1;44mz\r\n";
  EXPECT_EQ(fake_caller.received, sent);
  // The text sent has 7 + 200 + 9 + 1 + 2 = 219 bytes: three pieces of 64 and one of 27. Time is
  // given away between pieces, so three times and not after the last.
  const int pieces = int((sent.size() + 63) / 64);
  EXPECT_EQ(block_calls, pieces);
  EXPECT_EQ(slices_15, pieces - 1);
  // A port that stays full, and a caller who has gone meanwhile.
  int code = InDoor([&] {
    ConnectFakeCaller();
    caller_link.write_block = FakeWriteBlock;
    door.carrier_watch = true;
    // The first call takes nothing, and from then on block_calls is not 0 and the carrier counts
    // as lost. DoorWrite's opening test passes, and the wait for room must find the loss itself.
    block_full = true;
    block_calls = 0;
    // The carrier goes after DoorWrite's own test at the start of the text.
    caller_link.carrier_detect = [] { return block_calls == 0; };
    DoorWrite("never sent");
  });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(fake_caller.received, "");
}

TEST(SendTest, ReleaseTimeSliceCallsBothMultiplexersInOrder) {
  InDoor([&] {
    CountTimeSlices();
    ReleaseTimeSlice();
    ReleaseTimeSlice();
  });
  EXPECT_EQ(slice_order, "15 2F 15 2F ");
}

// ---- Keys ----

struct ScanCase {
  // Both ends belong to the range.
  int first, last;
  int offset;  // key code = scan + offset
};

TEST(KeyTest, LocalExtendedKeysFoldByTheTable) {
  // Scan codes outside the ranges below stand for themselves, so the loop over all 256 values also
  // catches a key that is folded by mistake.
  std::vector<int> expected(256);
  for (int s = 0; s < 256; ++s) expected[s] = s;
  for (const ScanCase& c : std::vector<ScanCase>{{15, 15, 128},
                                                 {16, 25, 128},
                                                 {30, 38, 128},
                                                 {44, 50, 128},
                                                 {59, 68, 128},
                                                 {71, 73, 128},
                                                 {75, 75, 128},
                                                 {77, 77, 128},
                                                 {79, 127, 128},
                                                 {128, 140, 6}}) {
    for (int s = c.first; s <= c.last; ++s) expected[s] = (s + c.offset) & 0xFF;
  }
  for (int s = 0; s < 256; ++s) EXPECT_EQ(LocalKeyCode(uint8_t(s)), expected[s]) << s;
  // 0x48 is 72, and 72 + 128 = 200. Likewise F1 gives 59 + 128 = 187. Keypad 5, scan code 76, lies
  // in the gap between 75 and 77 and is not changed.
  EXPECT_EQ(LocalKeyCode(0x48), kKeyUp);
  EXPECT_EQ(LocalKeyCode(0x3B), kKeyF1);
  EXPECT_EQ(LocalKeyCode(0x0F), 143);
  EXPECT_EQ(LocalKeyCode(0x4C), 0x4C);  // keypad 5
}

// Local keys are scan code and character in one word. A caller is connected only if there is text
// for one. `count` must not exceed the keys that come out after folding: without the watch hooks a
// wait for a further key has no end.
std::vector<int> ReadKeys(int count, const std::vector<uint16_t>& local,
                          const std::string& caller) {
  std::vector<int> keys;
  InDoor([&] {
    for (uint16_t k : local) SimPushKey(k);
    for (char c : caller) fake_caller.typed.push_back(uint8_t(c));
    if (!caller.empty()) ConnectFakeCaller();
    for (int i = 0; i < count; ++i) keys.push_back(DoorReadKey());
  });
  return keys;
}

TEST(KeyTest, CursorKeysFromBothSidesGiveTheSameCodes) {
  EXPECT_EQ(ReadKeys(6, {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4700, 0x4F00}, ""),
            (std::vector<int>{200, 208, 205, 203, 199, 207}));
  // The caller's sequences end in a letter and fold to the codes of the local keys, with H for
  // Home and K for End. Lower-case letters are accepted in the same way below.
  EXPECT_EQ(ReadKeys(6, {}, "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K"),
            (std::vector<int>{200, 208, 205, 203, 199, 207}));
  EXPECT_EQ(ReadKeys(6, {}, "\x1b[a\x1b[b\x1b[c\x1b[d\x1b[h\x1b[k"),
            (std::vector<int>{200, 208, 205, 203, 199, 207}));
}

TEST(KeyTest, OtherEscapeSequencesGiveTheirLastCharacter) {
  // ESC x loses the ESC; ESC [ Z gives Z; ESC [ z stays lower case.
  EXPECT_EQ(ReadKeys(3, {}, "\x1bx\x1b[Z\x1b[z"), (std::vector<int>{'x', 'Z', 'z'}));
  // The sysop typing the same quickly folds the same way.
  EXPECT_EQ(ReadKeys(1, {0x011B, 0x1A5B, 0x1E41}, ""), (std::vector<int>{200}));
}

TEST(KeyTest, EscapeAloneIsReturnedAfterThePollFindsNothing) {
  std::vector<int> keys;
  InDoor([&] {
    fake_caller.typed.push_back(27);
    ConnectFakeCaller();
    keys.push_back(DoorReadKey());
    // Pushed only after the first read has returned, so it cannot be taken for the rest of a
    // sequence begun by the Escape.
    SimPushKeyAt(SimNowMicros() + 1000, 0x1E61);
    keys.push_back(DoorReadKey());
  });
  EXPECT_EQ(keys, (std::vector<int>{27, 'a'}));
}

// The wait for the rest of a cursor key counts its polls, each of which costs on the simulated
// PC what it costs on a PC (about a tenth of a second for the whole wait): a key the sysop types
// a fifth of a second after a lone Escape is a key of its own, and the Escape is not lost.
TEST(KeyTest, AKeyTypedAFifthOfASecondAfterALoneEscapeIsAKeyOfItsOwn) {
  std::vector<int> keys;
  InDoor([&] {
    const uint64_t now = SimNowMicros();
    SimPushKeyAt(now, 0x011B);
    // Both times are counted from the same `now`, so the gap is exactly 200000 microseconds
    // however long the first read takes.
    SimPushKeyAt(now + 200000, 0x2D78);
    keys.push_back(DoorReadKey());
    keys.push_back(DoorReadKey());
  });
  EXPECT_EQ(keys, (std::vector<int>{27, 'x'}));
}

TEST(KeyTest, ALocalKeyWinsOverAWaitingCallerCharacter) {
  std::vector<int> sources;
  std::vector<int> keys;
  InDoor([&] {
    SimPushKey(0x1E61);
    fake_caller.typed.push_back('b');
    ConnectFakeCaller();
    keys.push_back(WaitKey());
    // 0 stands for the local keyboard, 1 for the caller.
    sources.push_back(last_key_source);
    keys.push_back(WaitKey());
    sources.push_back(last_key_source);
  });
  EXPECT_EQ(keys, (std::vector<int>{'a', 'b'}));
  EXPECT_EQ(sources, (std::vector<int>{0, 1}));
}

TEST(KeyTest, LocalModeReadsNothingFromThePort) {
  std::vector<int> keys;
  InDoor([&] {
    fake_caller.typed.push_back('b');
    ConnectFakeCaller();
    door.local_mode = true;
    // For these 50 milliseconds only the caller's character is waiting, so a wait that looked at
    // the port would return 'b'.
    SimPushKeyAt(SimNowMicros() + 50000, 0x1E61);
    keys.push_back(WaitKey());
  });
  EXPECT_EQ(keys, (std::vector<int>{'a'}));
  EXPECT_EQ(fake_caller.typed.size(), 1u);
}

TEST(KeyTest, ACallerZeroIsNoKey) {
  std::vector<int> keys;
  InDoor([&] {
    fake_caller.typed.push_back(0);
    // The zero is skipped without ending the wait, which goes on to this character.
    fake_caller.typed.push_back('q');
    ConnectFakeCaller();
    keys.push_back(WaitKey());
  });
  EXPECT_EQ(keys, (std::vector<int>{'q'}));
}

TEST(KeyTest, AReceiveErrorDiscardsTheWaitingInputButReturnsTheCharacter) {
  std::vector<int> keys;
  InDoor([&] {
    fake_caller.typed = {'x', 'y', 'z'};
    // The error status is seen after 'x' has been taken, so 'x' is still returned while the purge
    // removes 'y' and 'z'.
    fake_caller.status_after_read = 0x0002;
    ConnectFakeCaller();
    keys.push_back(ReadCallerKey());
  });
  EXPECT_EQ(keys, (std::vector<int>{'x'}));
  EXPECT_EQ(fake_caller.purges, 1);
  EXPECT_TRUE(fake_caller.typed.empty());
}

TEST(KeyTest, FlushInputEmptiesBothSides) {
  // Starts at a value other than 0, so that the check cannot pass if the count is not reached.
  size_t left = 99;
  InDoor([&] {
    SimTypeText("abc");
    SimPushKey(0x3B00);
    fake_caller.typed = {'x', 'y'};
    ConnectFakeCaller();
    DoorFlushInput();
    left = SimPendingKeys();
  });
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(fake_caller.purges, 1);
  EXPECT_TRUE(fake_caller.typed.empty());
}

// The order of the key wait's steps, as the call watch and the hot keys see them.
std::string wait_log;
void LogStart() {
  wait_log += "start ";
}
void LogCarrier() {
  wait_log += "carrier ";
}
void LogLimits() {
  wait_log += "limits ";
}
// Logs each key offered to it with its code but consumes only F1, so the log also shows when a key
// was not offered.
bool F1IsHotKey(uint8_t& key) {
  wait_log += "hotkey(" + std::to_string(key) + ") ";
  return key == kKeyF1;
}
// Listens to interrupt 15h alone, so one release of the time slice gives one entry although it
// calls two interrupts.
bool LogSlice(void*, uint8_t vector, Registers* regs) {
  if (vector == 0x15 && regs->ax == 0x1000) wait_log += "slice ";
  return false;
}

// Must run inside `body`, after the reset that InDoor does first.
void HookEverything() {
  wait_log.clear();
  console_hooks.watch_start = LogStart;
  console_hooks.watch_carrier = LogCarrier;
  console_hooks.watch_limits = LogLimits;
  console_hooks.handle_sysop_key = F1IsHotKey;
  SimRegisterService(0x15, LogSlice, nullptr);
}

TEST(WaitKeyTest, StepsRunInOrderAndAConsumedHotKeyStartsTheWaitOver) {
  int key = 0;
  InDoor([&] {
    SimPushKey(0x3B00);  // F1: consumed
    SimPushKeyAt(SimNowMicros() + 1500, 0x1E61);
    HookEverything();
    key = WaitKey();
  });
  // The pass that reads 'a' still gives up its time slice and checks the limits before WaitKey
  // returns, which is why the log does not end with the hot key entry.
  EXPECT_EQ(key, 'a');
  // F1: the wait starts over without releasing time or watching the limits; then one pass
  // with nothing (the key is not there yet), then the pass that reads it.
  EXPECT_EQ(wait_log,
            "start carrier hotkey(187) start carrier slice limits carrier hotkey(97) slice "
            "limits ");
}

TEST(WaitKeyTest, TheHotKeyLockKeepsLocalKeysFromTheHandler) {
  int key = 0;
  InDoor([&] {
    SimPushKey(0x3B00);
    HookEverything();
    console_switches.hot_key_lock = true;
    key = WaitKey();
  });
  EXPECT_EQ(key, kKeyF1);
  // No hot key entry: with the lock on, F1 is returned like any other key.
  EXPECT_EQ(wait_log, "start carrier slice limits ");
}

TEST(WaitKeyTest, CallerKeysAreNeverOfferedToTheHotKeyHandler) {
  int key = 0;
  InDoor([&] {
    // The same value as a folded F1, so only its source can keep it from the handler.
    fake_caller.typed.push_back(char(187));
    ConnectFakeCaller();
    HookEverything();
    key = WaitKey();
  });
  EXPECT_EQ(key, 187);
  EXPECT_EQ(wait_log, "start carrier slice limits ");
}

TEST(WaitKeyTest, WithoutHooksTheWaitOnlyWaits) {
  int key = 0;
  uint64_t waited = 0;
  InDoor([&] {
    uint64_t start = SimNowMicros();
    // With no hook set, WaitKey has to pass over the hook steps for three simulated seconds and
    // still return the key.
    SimPushKeyAt(start + 3000000, 0x1E7A);
    key = WaitKey();
    waited = SimNowMicros() - start;
  });
  EXPECT_EQ(key, 'z');
  EXPECT_GE(waited, 3000000u);
}

}  // namespace
