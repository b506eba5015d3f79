// The port interface: the driver table before a driver is active, the port utilities on the
// UART driver (time-outs and the abort check, strings, blocks, options), and the utilities'
// paths for a driver without rings of its own.
#include "comm/port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/uart.h"
#include "tests/comm/uart_fixture.h"
#include "tests/rtl/short_text.h"

namespace {

// One character at 115200 baud is ten bits (start, eight data, stop): 10 / 115200 s, about 87 µs.
constexpr uint64_t kCharUs = 87;
// One timer tick, the unit of every time-out passed to the port utilities.
constexpr uint64_t kTickUs = 54925;

// The cast keeps characters above 127 from turning negative where char is signed.
CharSet Delimiters(const std::string& chars) {
  CharSet set;
  CharSetClear(&set);
  for (char c : chars) CharSetAdd(&set, uint8_t(c));
  return set;
}

// ---- Before any driver ----

TEST(PortDriverTable, EverySlotReportsNoDriverUntilOneIsActivated) {
  StartSerialMachine();
  // Puts the "no driver" functions back into the slots, in case an earlier test in the same
  // process activated a driver.
  ResetPortDriver();
  // The table is nothing but function pointers, so its size gives the number of slots and a new
  // slot cannot be added without changing the constant.
  static_assert(sizeof(PortDriver) == kPortDriverSlots * sizeof(void (*)()), "29 slots");
  // A zeroed record that was never opened is enough, as no slot may use it without a driver.
  PortRecord record{};
  PortRecord* p = &record;
  PortRecord* none = nullptr;
  SavedUartState state{};
  uint8_t c = 0;
  bool a = false, b = false;
  int32_t baud = 0;
  uint8_t x = 0, y = 0, z = 0;
  uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  // One entry per slot. Operations without a result return 0 from their lambda, so that the loop
  // can also check that the others answer false or 0.
  std::vector<std::pair<const char*, std::function<int()>>> ops = {
      {"OpenPort",
       [&] {
         OpenPort(&none, 0, 2400, 0, 8, 1, 100, 100, 0);
         return 0;
       }},
      {"OpenPortKeep",
       [&] {
         OpenPortKeep(&none, 0, 100, 100);
         return 0;
       }},
      {"ClosePort",
       [&] {
         ClosePort(&p);
         return 0;
       }},
      {"SetLineParams",
       [&] {
         SetLineParams(p, 2400, 0, 8, 1);
         return 0;
       }},
      {"GetLineParams",
       [&] {
         GetLineParams(p, &baud, &x, &y, &z, true);
         return 0;
       }},
      {"SetControlLines",
       [&] {
         SetControlLines(p, true, true);
         return 0;
       }},
      {"GetControlLines",
       [&] {
         GetControlLines(p, &a, &b);
         return 0;
       }},
      {"ReadChar",
       [&] {
         ReadChar(p, &c);
         return 0;
       }},
      {"PeekInput",
       [&] {
         PeekInput(p, &c, 1);
         return 0;
       }},
      {"WriteChar",
       [&] {
         WriteChar(p, 'x');
         return 0;
       }},
      {"KickTransmitter",
       [&] {
         KickTransmitter(p);
         return 0;
       }},
      {"InputReady", [&] { return int(InputReady(p)); }},
      {"OutputReady", [&] { return int(OutputReady(p)); }},
      {"SendBreakSignal",
       [&] {
         SendBreakSignal(p);
         return 0;
       }},
      {"ResumePort",
       [&] {
         ResumePort(p, true);
         return 0;
       }},
      {"SuspendPort",
       [&] {
         SuspendPort(p, true);
         return 0;
       }},
      {"SavePortState",
       [&] {
         SavePortState(p, &state);
         return 0;
       }},
      {"RestorePortState",
       [&] {
         RestorePortState(p, &state);
         return 0;
       }},
      {"ReadLineStatus", [&] { return int(ReadLineStatus(p)); }},
      {"ReadModemStatus", [&] { return int(ReadModemStatus(p)); }},
      {"SetHardwareFlow",
       [&] {
         SetHardwareFlow(p, true, 100, 10, 0x0A);
         return 0;
       }},
      {"HardwareFlowState", [&] { return int(HardwareFlowState(p)); }},
      {"SetSoftwareFlow",
       [&] {
         SetSoftwareFlow(p, true, 100, 10, 3);
         return 0;
       }},
      {"SoftwareFlowState", [&] { return int(SoftwareFlowState(p)); }},
      {"SetFlowChars",
       [&] {
         SetFlowChars(p, 0x11, 0x13, true);
         return 0;
       }},
      {"BufferCounts",
       [&] {
         BufferCounts(p, &w1, &w2, &w3, &w4);
         return 0;
       }},
      {"PurgeBuffers",
       [&] {
         PurgeBuffers(p, true, true);
         return 0;
       }},
      {"SetPortAddress",
       [&] {
         SetPortAddress(0, 0x3F8, 4, 0x0C);
         return 0;
       }},
  };
  // 28 entries and ReportError make up the 29 slots. A slot added to the table without an entry
  // here fails at this line.
  EXPECT_EQ(ops.size() + 1, size_t(kPortDriverSlots));  // and ReportError
  for (auto& op : ops) {
    // Cleared before each operation; otherwise the kCommNoDriver of the previous one would hide a
    // slot that sets nothing.
    SetCommStatus(0);
    EXPECT_EQ(op.second(), 0) << op.first;
    EXPECT_EQ(CommStatus(), kCommNoDriver) << op.first;
  }
  // Opening left the null pointer alone, and ClosePort did not clear a pointer to a port it could
  // not close.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(p, &record);
  // The exception among the slots: it stores the code it is given, so errors can be reported
  // without a driver.
  ReportError(p, 12345);
  EXPECT_EQ(CommStatus(), 12345);
}

// ---- Utilities on the UART driver ----

class PortUtilityTest : public UartTest {
 protected:
  void SetUp() override {
    Machine();
    // Input ring of 100 bytes and output ring of 10, small enough to fill with a short text.
    port = Open(0, 100, 10);
  }
};

TEST_F(PortUtilityTest, WriteStringNeedsRoomForTheWholeTextUnlessTold) {
  // Hold the transmitter so that nothing leaves the ring.
  EnableHardwareFlow(port, 0, 0, kFlowHoldOnCts);
  // With CTS low the driver keeps everything in the ring, so the used and free counts stay still.
  // The short run lets the driver see the change.
  UartModelSetCts(model, false);
  RunFor(100);
  WriteChar(port, '.');
  ASSERT_EQ(OutputFree(port), 9);
  ClearPortOptions(port, kOptionWriteWhatFits);
  // Ten characters for nine free places. Without the option it is all or nothing, so only the dot
  // stays in the ring.
  WriteString(port, Short("0123456789"));
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  EXPECT_EQ(OutputUsed(port), 1);
  SetPortOptions(port, kOptionWriteWhatFits);
  // With the option the first nine go in and the '9' is lost. The shortfall is reported all the
  // same, unlike in WriteBlock.
  WriteString(port, Short("0123456789"));
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  EXPECT_EQ(OutputUsed(port), 10);
  UartModelSetCts(model, true);
  // Time for twenty characters, twice what the ring can hold.
  RunFor(20 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), ".012345678");
  WriteString(port, Short("ok"));
  EXPECT_EQ(CommStatus(), 0);
}

TEST_F(PortUtilityTest, WriteBlockCopiesWhatFitsInAtMostTwoMoves) {
  EnableHardwareFlow(port, 0, 0, kFlowHoldOnCts);
  UartModelSetCts(model, false);
  RunFor(100);
  ClearPortOptions(port, kOptionWriteWhatFits);
  uint16_t written = 99;
  // Seven of ten places are taken, so the four bytes that follow do not fit in the three left and
  // are refused as a whole, with `written` set to 0.
  WriteBlock(port, "abcdefg", 7, &written);  // head at 7
  EXPECT_EQ(written, 7);
  WriteBlock(port, "hijk", 4, &written);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  EXPECT_EQ(written, 0);
  UartModelSetCts(model, true);
  // The ring must drain completely while the head stays at 7; then CTS goes low again to hold the
  // next block.
  ASSERT_TRUE(RunUntil([&] { return OutputUsed(port) == 0; }, 100000));
  UartModelSetCts(model, false);
  RunFor(100);
  // The ring is empty with its head at 7: this block runs over the end and on from the start.
  SetPortOptions(port, kOptionWriteWhatFits);
  WriteBlock(port, "0123456789XYZ", 13, &written);
  // Three bytes fill places 7 to 9 and seven go to places 0 to 6. All ten places are used, and the
  // head ends at 7, where it began.
  EXPECT_EQ(written, 10);
  // A block cut to the free room is no error; the caller learns of it only from `written`.
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(port->output_head.off - port->output_start.off, 7);
  UartModelSetCts(model, true);
  RunFor(20 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "abcdefg0123456789");
  WriteBlock(port, "x", 0, &written);
  // A count of zero is refused as a bad argument and not treated as an empty write.
  EXPECT_EQ(CommStatus(), kCommReported + kCommBadArgument);
}

// The abort check takes no arguments, so the tests steer it through this flag. They set it back to
// false at the end for whoever uses it next.
bool abort_now;
bool AbortWhenAsked() {
  return abort_now;
}

TEST_F(PortUtilityTest, ReadCharTimeoutWaitsAtMostItsTicksOrUntilAborted) {
  uint8_t c = 0;
  // The character is still on its way when the read begins, so the wait loop itself has to pick it
  // up.
  UartModelSend(model, "q");
  ReadCharTimeout(port, &c, 18);
  EXPECT_EQ(c, 'q');
  EXPECT_EQ(CommStatus(), 0);
  uint64_t before = SimNowMicros();
  ReadCharTimeout(port, &c, 5);
  // On a time-out the character is set to 0xFF; only the status tells this from a received 0xFF.
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
  // Never shorter than the five ticks asked for. The upper limit leaves room for the started tick
  // and the last pass.
  EXPECT_GE(SimNowMicros() - before, 5 * kTickUs);
  EXPECT_LE(SimNowMicros() - before, 7 * kTickUs);
  abort_now = true;
  SetAbortCheck(port, AbortWhenAsked);
  before = SimNowMicros();
  ReadCharTimeout(port, &c, 100);
  EXPECT_EQ(CommStatus(), kCommReported + kCommAborted);
  // The check is asked on each pass, so the abort ends the wait within one tick although 100 were
  // allowed.
  EXPECT_LT(SimNowMicros() - before, kTickUs);
  abort_now = false;
}

TEST_F(PortUtilityTest, TimedOutOrAbortedPrefersTheTimeOut) {
  EventTimer t;
  StartTimer(&t, 1);
  abort_now = true;
  SetAbortCheck(port, AbortWhenAsked);
  EXPECT_TRUE(TimedOutOrAborted(port, t));
  // The bare code without kCommReported: this helper only sets the status, and reporting is left
  // to the function that waits.
  EXPECT_EQ(CommStatus(), kCommAborted);
  // Now the timer has run out and the abort still stands; the time-out is tested first and wins.
  WaitTicks(2);
  EXPECT_TRUE(TimedOutOrAborted(port, t));
  EXPECT_EQ(CommStatus(), kCommTimeout);
  abort_now = false;
  StartTimer(&t, 10);
  // Starts from 0 to show that a false answer leaves the status alone.
  SetCommStatus(0);
  EXPECT_FALSE(TimedOutOrAborted(port, t));
  EXPECT_EQ(CommStatus(), 0);
}

TEST_F(PortUtilityTest, DrainOutputWaitsForTheRingToEmpty) {
  uint16_t written;
  WriteBlock(port, "0123456789", 10, &written);
  // Ten characters take under a millisecond, far less than the 18 ticks allowed.
  DrainOutput(port, 18);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(OutputUsed(port), 0);
  EXPECT_GE(UartModelTransmitted(model).size(), 8u);  // the last two may be on their way
  EnableHardwareFlow(port, 0, 0, kFlowHoldOnCts);
  UartModelSetCts(model, false);
  RunFor(100);
  // With CTS low these five can never leave, so the drain has to time out. It gives up waiting but
  // discards nothing, and the five are still there afterwards.
  WriteBlock(port, "stuck", 5, &written);
  uint64_t before = SimNowMicros();
  DrainOutput(port, 10);
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
  EXPECT_GE(SimNowMicros() - before, 10 * kTickUs);
  EXPECT_EQ(OutputUsed(port), 5);
}

// Every waiting loop gives its idle time to a multitasker on each pass, as the door's console
// does: INT 15h AX=1000h, then INT 2Fh AX=1680h.
int slices_15 = 0, slices_2f = 0;
// The 2Fh call counts only when there is a 15h call not yet matched. Equal totals therefore show
// the order of each pair as well as the number.
bool CountSlice(void*, uint8_t vector, Registers* regs) {
  if (vector == 0x15 && regs->ax == 0x1000) ++slices_15;
  if (vector == 0x2F && regs->ax == 0x1680 && slices_2f < slices_15) ++slices_2f;
  return false;
}

TEST_F(PortUtilityTest, WaitingLoopsReleaseIdleTime) {
  SimRegisterService(0x15, CountSlice, nullptr);
  SimRegisterService(0x2F, CountSlice, nullptr);
  EnableHardwareFlow(port, 0, 0, kFlowHoldOnCts);
  UartModelSetCts(model, false);
  RunFor(100);
  uint16_t written;
  // Held back by CTS, so that DrainOutput has something to wait for. The other waits need an input
  // that stays silent.
  WriteBlock(port, "held", 4, &written);
  ShortString text;
  std::vector<std::pair<const char*, std::function<void()>>> waits = {
      {"ReadCharTimeout",
       [&] {
         uint8_t c;
         ReadCharTimeout(port, &c, 2);
       }},
      {"DrainOutput", [&] { DrainOutput(port, 2); }},
      {"ReceiveStringTimeout", [&] { ReceiveStringTimeout(port, &text, 0, Delimiters("\r"), 2); }},
      {"WaitForText", [&] { WaitForText(port, Short("OK"), 2); }},
      {"WaitTicks", [&] { WaitTicks(2); }},
  };
  for (auto& wait : waits) {
    // Both counters start again for each loop, so one that never yields cannot hide behind the one
    // before it.
    slices_15 = slices_2f = 0;
    wait.second();
    // Two ticks of waiting are many passes; each released its slice both ways, in that order.
    EXPECT_GT(slices_15, 10) << wait.first;
    EXPECT_EQ(slices_2f, slices_15) << wait.first;
  }
}

TEST_F(PortUtilityTest, OptionsKeepTheProtectedBit) {
  EXPECT_EQ(port->options, kUartDefaultOptions);
  // 0x1000 belongs to the driver. Setting it is ignored, and in 0x1100 only 0x0100 gets through.
  SetPortOptions(port, 0x1000);
  EXPECT_FALSE(PortOptionsOn(port, 0x1000));
  SetPortOptions(port, 0x1100);
  EXPECT_EQ(port->options, 0x0177);
  // All bits asked for must be on: 0x0101 has both, while 0x0201 fails on 0x0200 although 0x0001
  // is on.
  EXPECT_TRUE(PortOptionsOn(port, 0x0101));
  EXPECT_FALSE(PortOptionsOn(port, 0x0201));
  port->options |= kOptionSlaveIrq;  // as the driver sets it
  // Clearing everything leaves just the protected bit, because losing it would change how the
  // driver treats its interrupt.
  ClearPortOptions(port, 0xFFFF);
  EXPECT_EQ(port->options, 0x1000);
}

TEST_F(PortUtilityTest, ControlLinesOneAtATimeAndStatusTests) {
  SetDTR(port, false);
  // In the modem control register bit 0 is DTR and bit 1 is RTS. Each setter must change its own
  // bit and write the other back as it was.
  EXPECT_EQ(UartModelPeek(model).mcr & 0x03, 0x02);
  SetRTS(port, false);
  EXPECT_EQ(UartModelPeek(model).mcr & 0x03, 0x00);
  SetDTR(port, true);
  // The mask also takes in bit 3, OUT2, which on a PC lets the UART's interrupt through. Changing
  // DTR must not clear it.
  EXPECT_EQ(UartModelPeek(model).mcr & 0x0B, 0x09);
  bool dtr, rts;
  GetControlLines(port, &dtr, &rts);
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(rts);
  EXPECT_TRUE(TransmitterEmpty(port));
  WriteString(port, Short("ab"));
  // No simulated time has passed since the write, so the characters cannot have left yet.
  EXPECT_FALSE(TransmitterEmpty(port));
  RunFor(3 * kCharUs);
  EXPECT_TRUE(TransmitterEmpty(port));
  uint16_t in_free, out_free, in_used, out_used;
  UartModelSend(model, "xyz");
  RunFor(4 * kCharUs);
  BufferCounts(port, &in_free, &out_free, &in_used, &out_used);
  // Three of the 100 places are taken by "xyz"; the output ring is empty again with all 10 free.
  EXPECT_EQ(in_free, 97);
  EXPECT_EQ(out_free, 10);
  EXPECT_EQ(in_used, 3);
  EXPECT_EQ(out_used, 0);
  EXPECT_EQ(InputUsed(port), 3);
}

// In `options`, 0x0001 returns a string that has no end yet, 0x0002 keeps the delimiter in the
// text and 0x0008 ignores case. A max_length of 0 means no limit short of the 255 characters a
// short string holds. `left` is what must still be in the port.
struct StringCase {
  const char* what;
  uint16_t options;
  std::string arrived;
  uint8_t max_length;
  std::string delimiters;
  std::string text;
  uint16_t status;
  std::string left;
};

class ReceiveStringTest : public PortUtilityTest,
                          public ::testing::WithParamInterface<StringCase> {};

TEST_P(ReceiveStringTest, ReadsUpToTheEnd) {
  const StringCase& c = GetParam();
  // Reopened with room for 400 bytes, because one case sends 300 and the fixture's ring takes 100.
  ClosePort(&port);
  port = Open(0, 400, 10);
  // Assigned directly, so that none of the default options add to the ones in the case.
  port->options = c.options;
  UartModelSend(model, c.arrived);
  // ReceiveString does not wait, so all of the input has to be in the ring first; one more
  // character time is added as a margin.
  RunFor((c.arrived.size() + 1) * kCharUs);
  ShortString text;
  ReceiveString(port, &text, c.max_length, Delimiters(c.delimiters));
  EXPECT_EQ(ToStd(text), c.text);
  // Checked before the loop below, whose port calls set the status anew.
  EXPECT_EQ(CommStatus(), c.status);
  std::string left;
  while (InputReady(port)) {
    uint8_t ch;
    ReadChar(port, &ch);
    left.push_back(char(ch));
  }
  EXPECT_EQ(left, c.left);
}

// The numbers are kCommReported (10000) plus the code: 12922 buffer empty, 12924 partial string,
// 12925 too long, 18904 bad argument. Without option 0x0001 an unfinished "CONN" stays in the port
// untouched. Of 300 characters without an end, 255 are returned and 45 stay behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveStringTest,
    ::testing::Values(StringCase{"delimiter kept", 0x0003, "OK\rrest", 0, "\r", "OK\r", 0, "rest"},
                      StringCase{"delimiter dropped", 0x0001, "OK\rrest", 0, "\r", "OK", 0, "rest"},
                      StringCase{"max length", 0x0001, "CONNECT", 3, "\r", "CON", 0, "NECT"},
                      StringCase{"ran dry", 0x0001, "CONN", 0, "\r", "CONN", 12924, ""},
                      StringCase{"nothing there", 0x0001, "", 0, "\r", "", 12922, ""},
                      StringCase{"case folded set", 0x0009, "abcXdef", 0, "x", "abc", 0, "def"},
                      StringCase{"case counts", 0x0001, "abcXdef", 0, "x", "abcXdef", 12924, ""},
                      StringCase{"255 without end", 0x0001, std::string(300, 'a'), 0, "\r",
                                 std::string(255, 'a'), 12925, std::string(45, 'a')},
                      StringCase{"no set, no limit", 0x0001, "abc", 0, "", "", 18904, "abc"},
                      StringCase{"waits for a whole string", 0x0000, "CONN", 0, "\r", "", 12922,
                                 "CONN"},
                      StringCase{"whole string there", 0x0000, "OK\r", 0, "\r", "OK", 0, ""}),
    [](const ::testing::TestParamInfo<StringCase>& info) {
      std::string n = info.param.what;
      // Test names allow only letters, digits and underscores. The cast matters because isalnum is
      // undefined for negative values.
      for (char& ch : n)
        if (!isalnum(uint8_t(ch))) ch = '_';
      return n;
    });

TEST_F(PortUtilityTest, ReceiveStringTimeoutWaitsForTheEnd) {
  ShortString text;
  // The rest of the line arrives while it waits.
  UartModelSend(model, "CONNECT 2400\r");
  // Unlike ReceiveString this one waits, so no time is run beforehand. The CR is part of the
  // result because the default options keep the delimiter.
  ReceiveStringTimeout(port, &text, 0, Delimiters("\r"), 18);
  EXPECT_EQ(ToStd(text), "CONNECT 2400\r");
  EXPECT_EQ(CommStatus(), 0);
  // Time runs out: with option 0001h what has arrived is the answer.
  UartModelSend(model, "NO CARR");
  uint64_t before = SimNowMicros();
  ReceiveStringTimeout(port, &text, 0, Delimiters("\r"), 4);
  EXPECT_GE(SimNowMicros() - before, 4 * kTickUs);
  EXPECT_EQ(ToStd(text), "NO CARR");
  EXPECT_EQ(CommStatus(), 0);
  // Without this option a time-out returns an empty text and is reported, and the three characters
  // stay in the ring. The CR sent next completes them to "IER\r", so a caller can try again
  // without loss.
  ClearPortOptions(port, kOptionReturnPartial);
  UartModelSend(model, "IER");
  ReceiveStringTimeout(port, &text, 0, Delimiters("\r"), 4);
  EXPECT_EQ(ToStd(text), "");
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
  EXPECT_EQ(InputUsed(port), 3);
  UartModelSend(model, "\r");
  ReceiveStringTimeout(port, &text, 0, Delimiters("\r"), 4);
  EXPECT_EQ(ToStd(text), "IER\r");
}

TEST_F(PortUtilityTest, WaitForTextRestartsAfterAMismatch) {
  struct Case {
    uint16_t options;
    std::string arrived, awaited;
    uint16_t status;
    std::string left;
  } cases[] = {
      {0x0000, "xxOK\r\n", "OK", 0, "\r\n"},
      {0x0000, "OOK.", "OK", 0, "."},  // the mismatching O starts the match again
      {0x0000, "ATATD", "ATD", 0, ""},
      // A text whose start repeats: after "AA" a third A still leaves "AA" matched.
      {0x0000, "AAAB!", "AAB", 0, "!"},
      {0x0000, "ABABAC.", "ABAC", 0, "."},
      {0x0008, "aAaB", "AAB", 0, ""},
      {0x0000, "ok", "OK", kCommReported + kCommTimeout, ""},
      {0x0008, "xok!", "OK", 0, "!"},
      {0x0000, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    // Trace of "ABABAC" for "ABAC": after ABA the next B does not fit, but the last two
    // characters, AB, are again a start of the text. Matching goes on from two, and A and C
    // complete it.
    port->options = c.options;
    UartModelSend(model, c.arrived);
    // Reads up to the last character of the match and no further. On a time-out, as with "ok" for
    // "OK", what was read is gone.
    WaitForText(port, Short(c.awaited), 3);
    EXPECT_EQ(CommStatus(), c.status) << c.arrived;
    std::string left;
    // Lets the characters behind the match arrive before they are counted as left over.
    RunFor(10 * kCharUs);
    while (InputReady(port)) {
      uint8_t ch;
      ReadChar(port, &ch);
      left.push_back(char(ch));
    }
    EXPECT_EQ(left, c.left) << c.arrived;
  }
}

// ---- A driver without rings of its own (as a FOSSIL driver is) ----

// Takes characters into `line` as long as `room` allows; reports what the real ones report.
struct Unbuffered {
  std::string line;
  // Counts down with each character taken; at 0 the driver reports a full buffer.
  uint16_t room = 0;
  std::string input;
} fake;

// Clears the status first, as the other fakes do, so a success is visible as 0.
void FakeWriteChar(PortRecord* p, uint8_t c) {
  SetCommStatus(0);
  if (fake.room == 0) {
    ReportError(p, kCommReported + kCommBufferFull);
    return;
  }
  --fake.room;
  fake.line.push_back(char(c));
}
// Output used is constantly 0: what was accepted counts as sent, so nothing is left to drain.
void FakeBufferCounts(PortRecord*, uint16_t* in_free, uint16_t* out_free, uint16_t* in_used,
                      uint16_t* out_used) {
  SetCommStatus(0);
  *in_free = 100;
  *out_free = fake.room;
  *in_used = uint16_t(fake.input.size());
  *out_used = 0;
}
bool FakeInputReady(PortRecord*) {
  SetCommStatus(0);
  return !fake.input.empty();
}
// With no input it sets 0xFF and reports an empty buffer.
void FakeReadChar(PortRecord* p, uint8_t* c) {
  SetCommStatus(0);
  if (fake.input.empty()) {
    *c = 0xFF;
    ReportError(p, kCommReported + kCommBufferEmpty);
    return;
  }
  *c = uint8_t(fake.input[0]);
  fake.input.erase(0, 1);
}

class UnbufferedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSerialMachine();
    ResetPortDriver();
    // Only these four slots are filled. A utility that reached for another one would end with
    // kCommNoDriver and fail its test.
    port_driver.write_char = FakeWriteChar;
    port_driver.buffer_counts = FakeBufferCounts;
    port_driver.input_ready = FakeInputReady;
    port_driver.read_char = FakeReadChar;
    // Filled by hand, since no open runs here. It has no ring memory, and it needs both routines
    // because reporting and waiting go through them.
    record = PortRecord{};
    record.options = kFossilDefaultOptions;
    record.input_size = record.output_size = 65535;
    record.error_routine = DefaultPortErrorRoutine;
    record.abort_check = DefaultAbortCheck;
    fake = Unbuffered{};
  }
  PortRecord record;
};

TEST_F(UnbufferedPortTest, WriteBlockGoesCharacterByCharacter) {
  fake.room = 4;
  ClearPortOptions(&record, kOptionWriteWhatFits);
  uint16_t written = 0;
  // Six characters for a room of four: the free count is asked first, so nothing at all reaches
  // the line.
  WriteBlock(&record, "abcdef", 6, &written);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fake.line, "");
  // Cut to the room there is, as for a buffered port: nothing is reported.
  SetPortOptions(&record, kOptionWriteWhatFits);
  WriteBlock(&record, "abcdef", 6, &written);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(fake.line, "abcd");
  EXPECT_EQ(CommStatus(), 0);
}

TEST_F(UnbufferedPortTest, DrainOutputReturnsAtOnce) {
  uint64_t before = SimNowMicros();
  // The 100 ticks would be about 5.5 seconds; with nothing held by the driver, the call returns in
  // under a millisecond.
  DrainOutput(&record, 100);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_LT(SimNowMicros() - before, 1000u);
}

TEST_F(UnbufferedPortTest, ReceiveStringTimeoutReadsCharacterByCharacter) {
  fake.input = "OK\r\nmore";
  ShortString text;
  // Stops right behind the line feed, so "more" stays in the driver for the next call.
  ReceiveStringTimeout(&record, &text, 0, Delimiters("\n"), 5);
  EXPECT_EQ(ToStd(text), "OK\r\n");
  EXPECT_EQ(CommStatus(), 0);
  ReceiveStringTimeout(&record, &text, 0, Delimiters("\n"), 2);
  EXPECT_EQ(ToStd(text), "more");  // time ran out, option 0001h: what came is the answer
  EXPECT_EQ(CommStatus(), 0);
  // The opposite of the case above: without the option the two characters that came are no answer,
  // and the time-out is reported.
  ClearPortOptions(&record, kOptionReturnPartial);
  fake.input = "ab";
  ReceiveStringTimeout(&record, &text, 0, Delimiters("\n"), 2);
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
}

}  // namespace

namespace {

// The codes are part of the door's interface: a port that fails to open ends the door with the
// status's low byte as exit code.
TEST(CommStatusCodes, NumbersAsPublished) {
  // Literal numbers, so that renumbering a constant fails here even where the code still agrees
  // with itself.
  struct Code {
    uint16_t code, number;
  } codes[] = {{kCommOk, 0},
               {kCommNoMemory, 8},
               {kCommNoSlot, 2900},
               {kCommOverrun, 2901},
               {kCommParityError, 2902},
               {kCommFramingError, 2903},
               {kCommBufferFull, 2921},
               {kCommBufferEmpty, 2922},
               {kCommTimeout, 2923},
               {kCommStringPartial, 2924},
               {kCommStringTooLong, 2925},
               {kCommAborted, 2926},
               {kCommNoFossil, 2950},
               {kCommFossilRejected, 8900},
               {kCommBadSize, 8901},
               {kCommBadBaud, 8903},
               {kCommBadArgument, 8904},
               {kCommNoDriver, 8905},
               {kCommNoUart, 8906},
               {kCommBadParity, 8907},
               {kCommNeedsBuffer, 8910},
               {kCommNotSupported, 8911}};
  for (const Code& c : codes) EXPECT_EQ(c.code, c.number);
  // Fixes kCommReported at 10000: 12922 - 2922.
  EXPECT_EQ(kCommReported + kCommBufferEmpty, 12922);
  // 8906 is 0x22CA, so its low byte is 0xCA, or 202, as an exit code.
  EXPECT_EQ(kCommNoUart & 0xFF, 0xCA);
}

}  // namespace
