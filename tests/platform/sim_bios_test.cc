// The BIOS of the simulated PC: keyboard buffer and controller port, Ctrl-Break, the text-mode
// video services and screen, the display and system configuration services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios_data.h"
#include "platform/host/sim.h"
#include "platform/machine.h"
#include "tests/platform/sim_test_support.h"

namespace {

// Function 10h takes the key out of the buffer and, when none is there yet, waits for one.
uint16_t ReadKey() {
  return Call(0x16, 0x1000).ax;
}

TEST(KeyboardTest, TypedTextArrivesWithUsScanCodes) {
  SimReset(SimConfig());
  SimTypeText("aA1!\r\b\x1b \t;\x03");
  // Each word is the scan code in the high byte and the character in the low one. Shifted
  // characters keep the scan code of their key: 'a' is 1E61h and 'A' is 1E41h.
  std::vector<uint16_t> expect = {0x1E61, 0x1E41, 0x0231, 0x0221, 0x1C0D, 0x0E08,
                                  0x011B, 0x3920, 0x0F09, 0x273B, 0x2E03};
  EXPECT_EQ(SimPendingKeys(), expect.size());
  for (uint16_t k : expect) EXPECT_EQ(ReadKey(), k);
  EXPECT_EQ(SimPendingKeys(), 0u);
}

TEST(KeyboardTest, StatusPeeksWithoutTakingAndCostsTheKeyPollCostKeyOrNoKey) {
  SimConfig c;
  // The two costs are far apart, so that a poll charged as idle time would break the 45 us limit
  // below.
  c.idle_cost_us = 2000;
  c.key_poll_cost_us = 40;
  SimReset(c);
  uint64_t t = SimNowMicros();
  Registers r = Call(0x16, 0x0100);
  EXPECT_TRUE(Zero(r));
  // The poll's own cost, not the idle cost of a time-slice release.
  EXPECT_GE(SimNowMicros() - t, 40u);
  EXPECT_LE(SimNowMicros() - t, 45u);
  SimPushKey(0x3B00);
  t = SimNowMicros();
  r = Call(0x16, 0x0100);
  EXPECT_GE(SimNowMicros() - t, 40u);
  EXPECT_LE(SimNowMicros() - t, 45u);
  EXPECT_FALSE(Zero(r));
  EXPECT_EQ(r.ax, 0x3B00);
  EXPECT_EQ(Call(0x16, 0x1100).ax, 0x3B00);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x3B00);
  EXPECT_TRUE(Zero(Call(0x16, 0x1100)));
}

TEST(KeyboardTest, WaitingForAScheduledKeyMovesTheClockToIt) {
  SimReset(SimConfig());
  uint64_t t = SimNowMicros() + 3000000;
  SimPushKeyAt(t, 0x1F73);
  SimPushKeyAt(t + 1000, 0x2064);
  // Scheduled keys already count as pending, though the status call reports none until their time
  // has come.
  EXPECT_EQ(SimPendingKeys(), 2u);
  EXPECT_TRUE(Zero(Call(0x16, 0x0100)));
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1F73);
  EXPECT_GE(SimNowMicros(), t);
  // The wait must end at the first key, before the second one, 1000 us later, is due.
  EXPECT_LT(SimNowMicros(), t + 1000);
  // The tick count moved on with the wait.
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x2064);
  EXPECT_GE(SimNowMicros(), t + 1000);
}

TEST(KeyboardTest, BufferHoldsFifteenAndLaterKeysWaitInOrder) {
  SimReset(SimConfig());
  for (int i = 0; i < 20; ++i) SimPushKey(uint16_t(0x1E00 + 'a' + i));
  // The BIOS buffer proper is full: head and tail at 0040:001A/1C are 15 keys apart.
  uint16_t head = FarRead16(MakeFar(kBiosDataSegment, kBdaKeyHead));
  uint16_t tail = FarRead16(MakeFar(kBiosDataSegment, kBdaKeyTail));
  // The buffer is a ring of 16 words, 32 bytes, and one slot stays free so that a full ring
  // differs from an empty one. The + 32 handles a tail that has wrapped round below the head.
  EXPECT_EQ((tail - head + 32) % 32, 30);
  EXPECT_EQ(LowByte(Call(0x16, 0x0500, 0, 0x1234).ax), 1);  // no room to store
  // Five of the twenty wait outside the BIOS buffer and must follow in order as keys are read.
  EXPECT_EQ(SimPendingKeys(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(LowByte(ReadKey()), 'a' + i);
  EXPECT_EQ(LowByte(Call(0x16, 0x0500, 0, 0x1234).ax), 0);
  EXPECT_EQ(ReadKey(), 0x1234);
}

TEST(KeyboardTest, ProgramFlushesTheBufferThroughTheDataArea) {
  SimReset(SimConfig());
  SimTypeText("abc");
  // Head equal to tail means an empty buffer, so moving the one pointer is enough. The simulated
  // BIOS has to go by the data area here, not by a count of its own.
  FarWrite16(MakeFar(kBiosDataSegment, kBdaKeyHead),
             FarRead16(MakeFar(kBiosDataSegment, kBdaKeyTail)));
  EXPECT_TRUE(Zero(Call(0x16, 0x0100)));
  EXPECT_EQ(SimPendingKeys(), 0u);
}

TEST(KeyboardTest, ControllerPortShowsMakeAndBreakCodes) {
  SimReset(SimConfig());
  EXPECT_EQ(PortIn8(0x64) & 1, 0);
  SimPushKey(0x011B);
  // Bit 0 of port 64h says that a scan code waits at port 60h; reading port 60h clears it.
  EXPECT_EQ(PortIn8(0x64) & 1, 1);
  EXPECT_EQ(PortIn8(0x60), 0x01);
  EXPECT_EQ(PortIn8(0x64) & 1, 0);
  SimReleaseScan(0x01);
  EXPECT_EQ(PortIn8(0x60), 0x81);
  // A scheduled key shows up on the port at its time, not before.
  SimPushKeyAt(SimNowMicros() + 5000, 0x1C0D);
  EXPECT_EQ(PortIn8(0x60), 0x81);
  SimAdvance(5000);
  EXPECT_EQ(PortIn8(0x60), 0x1C);
  // A bare scan code reaches the port but not the BIOS buffer, so the count below stays at 2.
  SimPressScan(0x2A);
  EXPECT_EQ(PortIn8(0x60), 0x2A);
  EXPECT_EQ(SimPendingKeys(), 2u);  // Escape and Enter, still for INT 16h
}

TEST(KeyboardTest, ShiftFlagsComeFromTheDataArea) {
  SimReset(SimConfig());
  SimSetShiftFlags(0x03);
  EXPECT_EQ(LowByte(Call(0x16, 0x0200).ax), 0x03);
  EXPECT_EQ(FarRead8(MakeFar(kBiosDataSegment, kBdaShiftFlags)), 0x03);
}

// The handler gets no context pointer, so the count is a global that the test must zero before
// hooking.
int breaks;
bool BreakHandler() {
  ++breaks;
  return true;
}

TEST(KeyboardTest, CtrlBreakEmptiesTheBufferCallsInt1BhAndStoresAZeroKey) {
  SimReset(SimConfig());
  breaks = 0;
  HookInterrupt(0x1B, BreakHandler);
  SimTypeText("xyz");
  SimCtrlBreak();
  EXPECT_EQ(breaks, 1);
  // The zero word comes out first, so "xyz" was thrown away and not left queued ahead of it.
  EXPECT_EQ(ReadKey(), 0x0000);
  EXPECT_TRUE(Zero(Call(0x16, 0x0100)));
}

TEST(KeyboardDeathTest, WaitingWithNoKeyComingAborts) {
  SimReset(SimConfig());
  // With no key scheduled the clock has nothing to move to, so the call aborts rather than hang
  // the test.
  EXPECT_DEATH(Call(0x16, 0x0000), "waits for a key");
}

// ---- Video ----

std::string Trimmed(int row) {
  std::string s = SimScreenRow(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Teletype(const std::string& s) {
  for (char c : s) Call(0x10, MakeWord(0x0E, uint8_t(c)));
}

TEST(VideoTest, TeletypeWrapsScrollsAndHandlesControls) {
  SimReset(SimConfig());
  // Row attribute to see that scrolling takes the attribute under the cursor.
  FarWrite8(MakeFar(0xB800, 1), 0x1E);
  Teletype("first\r\n");
  EXPECT_EQ(SimCursorRow(), 1);
  EXPECT_EQ(SimCursorColumn(), 0);
  Teletype("ab\bc");
  // Backspace moves the cursor left without erasing; it is the 'c' that replaces the 'b'.
  EXPECT_EQ(Trimmed(1), "ac");
  Teletype("\r\n");
  Teletype(std::string(85, 'x'));
  EXPECT_EQ(Trimmed(2), std::string(80, 'x'));
  EXPECT_EQ(Trimmed(3), "xxxxx");
  EXPECT_EQ(SimCursorRow(), 3);
  EXPECT_EQ(SimCursorColumn(), 5);
  int beeps = SimBeepCount();
  Teletype("\a");
  EXPECT_EQ(SimBeepCount(), beeps + 1);
  EXPECT_EQ(Trimmed(3), "xxxxx");
  // Teletype output leaves the attribute of a cell alone, so the 1Eh written at the start is still
  // there under the 'f'.
  EXPECT_EQ(SimScreenCell(0, 0).attr, 0x1E);
  EXPECT_EQ(SimScreenCell(0, 0).ch, 'f');
  // Down to the last row and one more line: everything moves up by one.
  for (int i = 0; i < 21; ++i) Teletype("\n");
  // From row 3, 21 line feeds reach row 24 without scrolling; the next one scrolls and the cursor
  // stays on the row.
  EXPECT_EQ(SimCursorRow(), 24);
  Teletype("\n");
  EXPECT_EQ(SimCursorRow(), 24);
  EXPECT_EQ(Trimmed(0), "ac");
  EXPECT_EQ(Trimmed(1), std::string(80, 'x'));
  // A character in the last column of the last row scrolls as well.
  Call(0x10, 0x0200, 0, 0, MakeWord(24, 79));
  Teletype("E");
  // The 'E' was written on row 24 and moved up when the cursor wrapped past the last column.
  EXPECT_EQ(SimScreenCell(23, 79).ch, 'E');
  EXPECT_EQ(SimCursorRow(), 24);
  EXPECT_EQ(SimCursorColumn(), 0);
  EXPECT_EQ(Trimmed(0), std::string(80, 'x'));
}

TEST(VideoTest, CursorScrollAndCellServices) {
  SimReset(SimConfig());
  Call(0x10, 0x0200, 0, 0, MakeWord(5, 10));
  Registers r = Call(0x10, 0x0300);
  EXPECT_EQ(r.dx, MakeWord(5, 10));
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaCursorPos)), MakeWord(5, 10));
  Call(0x10, 0x0100, 0, 0x2000);
  EXPECT_EQ(Call(0x10, 0x0300).cx, 0x2000);
  // Nine 'Z' in attribute 4Fh, then three '-' keeping the attribute.
  Call(0x10, 0x095A, 0x004F, 9);
  Call(0x10, 0x0A2D, 0, 3);
  EXPECT_EQ(SimScreenRow(5).substr(10, 9), "---ZZZZZZ");
  EXPECT_EQ(SimScreenCell(5, 10).attr, 0x4F);
  EXPECT_EQ(SimCursorColumn(), 10);
  r = Call(0x10, 0x0800);
  EXPECT_EQ(r.ax, MakeWord(0x4F, '-'));
  // Scroll the window rows 4-6, columns 10-14 up by one with attribute 17h, then down by two.
  Call(0x10, 0x0601, 0x1700, MakeWord(4, 10), MakeWord(6, 14));
  EXPECT_EQ(SimScreenRow(4).substr(10, 5), "---ZZ");
  // Columns 10 to 14 took the blank cells of row 6; the 'Z' at column 15 lies outside the window
  // and stays.
  EXPECT_EQ(SimScreenRow(5).substr(10, 6), "     Z");
  EXPECT_EQ(SimScreenCell(6, 12).attr, 0x17);
  EXPECT_EQ(SimScreenCell(6, 15).attr, 0x07);
  Call(0x10, 0x0702, 0x2000, MakeWord(4, 10), MakeWord(6, 14));
  // The text that went up to row 4 comes down to row 6, and the two rows it leaves take attribute
  // 20h.
  EXPECT_EQ(SimScreenRow(6).substr(10, 5), "---ZZ");
  EXPECT_EQ(SimScreenCell(4, 10).attr, 0x20);
  // AL = 0 clears the window.
  Call(0x10, 0x0600, 0x0700, 0, MakeWord(24, 79));
  for (int row = 0; row < 25; ++row) EXPECT_EQ(Trimmed(row), "");
}

TEST(VideoTest, WriteStringWithAndWithoutCursorMove) {
  SimReset(SimConfig());
  FarPtr s = PutString("Hi\r\nyou");
  Registers r = {};
  r.ax = 0x1301;
  r.bx = 0x0071;
  // Two letters, CR, LF and three letters. CR and LF act as controls, so "you" starts at column 0
  // of the next row.
  r.cx = 7;
  r.dx = MakeWord(2, 3);
  r.es = s.seg;
  r.bp = s.off;
  Interrupt(0x10, &r);
  EXPECT_EQ(SimScreenRow(2).substr(3, 2), "Hi");
  EXPECT_EQ(SimScreenRow(3).substr(0, 3), "you");
  EXPECT_EQ(SimScreenCell(3, 0).attr, 0x71);
  EXPECT_EQ(SimCursorRow(), 3);
  EXPECT_EQ(SimCursorColumn(), 3);
  // AL = 0 writes the same text but leaves the cursor where the first call put it. The other
  // registers are reused, so the first call must have kept BX, CX, ES and BP.
  r.ax = 0x1300;
  r.dx = MakeWord(10, 0);
  Interrupt(0x10, &r);
  EXPECT_EQ(SimScreenRow(10).substr(0, 2), "Hi");
  EXPECT_EQ(SimCursorRow(), 3);
}

TEST(VideoTest, MonochromeAdapterUsesModeSevenAtB000) {
  SimConfig c;
  c.colour = false;
  SimReset(c);
  EXPECT_EQ(LowByte(Call(0x10, 0x0F00).ax), 7);
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaCrtcPort)), 0x3B4);
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaEquipment)) & 0x30, 0x30);
  Teletype("mono");
  EXPECT_EQ(FarRead8(MakeFar(0xB000, 0)), 'm');
  EXPECT_EQ(FarRead8(MakeFar(0xB800, 0)), 0);
  EXPECT_EQ(Trimmed(0), "mono");
  // Colour modes do not exist here.
  Call(0x10, 0x0003);
  EXPECT_EQ(LowByte(Call(0x10, 0x0F00).ax), 7);
}

TEST(VideoTest, ModeSetFillsTheDataAreaAndClearsTheScreen) {
  SimReset(SimConfig());
  Teletype("junk");
  Call(0x10, 0x0200, 0, 0, MakeWord(7, 7));
  Call(0x10, 0x0003);
  EXPECT_EQ(Trimmed(0), "");
  EXPECT_EQ(SimCursorRow(), 0);
  EXPECT_EQ(FarRead8(MakeFar(kBiosDataSegment, kBdaVideoMode)), 3);
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaColumns)), 80);
  // The data area keeps the number of the last row, one less than the 25 rows.
  EXPECT_EQ(FarRead8(MakeFar(kBiosDataSegment, kBdaRows)), 24);
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaCrtcPort)), 0x3D4);
  Registers r = Call(0x10, 0x0F00);
  EXPECT_EQ(r.ax, MakeWord(80, 3));
  EXPECT_EQ(SimScreenCell(0, 0).attr, 0x07);
  // Mode 13h without a video model: the mode is recorded, text output draws nothing.
  Call(0x10, 0x0013);
  EXPECT_EQ(LowByte(Call(0x10, 0x0F00).ax), 0x13);
  EXPECT_EQ(HighByte(Call(0x10, 0x0F00).ax), 40);
}

TEST(VideoTest, TheEightLineFontGivesFiftyRowsOnAVgaAndAModeSetGivesTwentyFiveBack) {
  for (bool vga : {true, false}) {
    SimConfig c;
    c.vga = vga;
    SimReset(c);
    Teletype("kept");
    Call(0x10, 0x1112);
    // Characters of 8 lines on 400 scan lines give 400 / 8 = 50 rows; without a VGA the screen
    // stays at 25.
    EXPECT_EQ(SimScreenRows(), vga ? 50 : 25);
    EXPECT_EQ(Trimmed(0), "kept");
    if (vga) EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaCharHeight)), 8);
    Call(0x10, 0x0003);
    EXPECT_EQ(SimScreenRows(), 25);
  }
}

struct AdapterCase {
  bool vga;
  bool colour;
  uint16_t ax_1a;
  uint16_t bx_1a;
  bool ega_answers;
};

class AdapterTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterTest, DisplayCombinationAndEgaInformation) {
  const AdapterCase& a = GetParam();
  SimConfig c;
  c.vga = a.vga;
  c.colour = a.colour;
  SimReset(c);
  // BX goes in as FFFFh, so an adapter without this function shows itself by leaving it unchanged;
  // AL = 1Ah marks a supported call. CX serves the same purpose in the EGA call below.
  Registers r = Call(0x10, 0x1A00, 0xFFFF);
  EXPECT_EQ(r.ax, a.ax_1a);
  EXPECT_EQ(r.bx, a.bx_1a);
  r = Call(0x10, 0x1200, 0xFF10, 0xFFFF);
  EXPECT_EQ(r.cx != 0xFFFF, a.ega_answers);
  if (a.ega_answers) EXPECT_EQ(HighByte(r.bx), a.colour ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterTest,
                         ::testing::Values(AdapterCase{true, true, 0x1A1A, 0x0008, true},
                                           AdapterCase{false, true, 0x1A00, 0xFFFF, false},
                                           AdapterCase{false, false, 0x1A00, 0xFFFF, false}));

TEST(SystemTest, ConfigurationTableAndMachineFacts) {
  SimReset(SimConfig());
  Registers r = Call(0x15, 0xC000);
  ASSERT_FALSE(Carry(r));
  FarPtr table = MakeFar(r.es, r.bx);
  EXPECT_EQ(table.seg, 0xF000);
  // The length word does not count itself. The model byte after it must agree with the one near
  // the top of the BIOS segment, at F000:FFFE.
  EXPECT_EQ(FarRead16(table), 8);
  EXPECT_EQ(FarRead8(MakeFar(table.seg, uint16_t(table.off + 2))), 0xFC);
  EXPECT_EQ(FarRead8(MakeFar(0xF000, 0xFFFE)), 0xFC);
  // Second 8259 and real-time clock present.
  EXPECT_EQ(FarRead8(MakeFar(table.seg, uint16_t(table.off + 5))) & 0x60, 0x60);
  EXPECT_EQ(Call(0x12, 0).ax, 640);
  EXPECT_EQ(Call(0x11, 0).ax, FarRead16(MakeFar(kBiosDataSegment, kBdaEquipment)));
  EXPECT_EQ(FarRead16(MakeFar(kBiosDataSegment, kBdaComBases)), 0x3F8);
  Registers unknown = Call(0x15, 0x5300);
  EXPECT_TRUE(Carry(unknown));
  EXPECT_EQ(HighByte(unknown.ax), 0x86);
  // No XMS driver: AL stays 0.
  EXPECT_EQ(Call(0x2F, 0x4300).ax, 0x4300);
}

TEST(SystemTest, RetraceStatusFollowsTheClock) {
  SimReset(SimConfig());
  int retrace_changes = 0;
  // Starting from the present level keeps a retrace already in progress from being counted as a
  // new one.
  bool last = PortIn8(0x3DA) & 8;
  uint64_t start = SimNowMicros();
  // The loop relies on the calls inside it moving the simulated clock on; nothing else here does.
  while (SimNowMicros() - start < 1000000) {
    bool now = PortIn8(0x3DA) & 8;
    if (now && !last) ++retrace_changes;
    last = now;
  }
  // One second at 70 frames a second; where the window starts within a frame can add or drop one.
  EXPECT_NEAR(retrace_changes, 70, 1);
}

}  // namespace
