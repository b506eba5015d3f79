// The UART driver on the simulated 16550A: chip routines, open and close, the interrupt
// handler's receive, transmit, line status and modem status paths, flow control, both PICs.
#include "comm/uart.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "comm/serial_start.h"
#include "comm/uart_isr.h"
#include "platform/host/sim_pic.h"
#include "platform/pic.h"
#include "platform/uart_regs.h"
#include "rtl/heap.h"
#include "rtl/system.h"
#include "tests/comm/uart_fixture.h"
#include "tests/rtl/program_runner.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
// Ten bits at 115200 baud take 86.8 us. Rounding up to 87 makes a wait of n * kCharUs cover at
// least n whole characters.
constexpr uint64_t kCharUs = 87;  // 115200 8N1

// Fields not set here keep the defaults of UartModelConfig. A test that needs another one, such as
// peer_honours_rts, sets it on the returned copy before it starts the machine.
UartModelConfig At(uint16_t base, int irq, UartModelKind kind = UartModelKind::k16550A) {
  UartModelConfig c;
  c.base = base;
  c.irq = irq;
  c.kind = kind;
  return c;
}

// In-service registers of both controllers (OCW3 read ISR).
uint8_t InService(uint16_t command_port) {
  // OCW3 0Bh selects the in-service register for reads of the command port. Writing 0Ah afterwards
  // selects the request register again, so that the helper does not change what later reads of
  // this port return.
  PortOut8(command_port, 0x0B);
  uint8_t v = PortIn8(command_port);
  PortOut8(command_port, 0x0A);
  return v;
}

// ---- Chip routines ----

TEST_F(UartTest, KindOfEachChipAndNoChip) {
  // The kinds differ in what they answer: the 8250B has no scratch register, the 16450 has one but
  // no FIFOs, and once the FIFOs are enabled the 16550 reads 10 in the top two bits of IIR where
  // the 16550A reads 11.
  struct Case {
    UartModelKind kind;
    uint8_t expected;
    const char* label;
  } cases[] = {{UartModelKind::k8250B, kUart8250B, "8250B"},
               {UartModelKind::k16450, kUart16450, "8250A/16450"},
               {UartModelKind::k16550, kUart16550, "16550"},
               {UartModelKind::k16550A, kUart16550A, "16550A"}};
  for (const Case& c : cases) {
    Machine(At(kCom1, 4, c.kind));
    EXPECT_EQ(UartKind(kCom1, true), c.expected);
    EXPECT_STREQ(kUartKindLabels[c.expected], c.label);
    EXPECT_FALSE(UartModelPeek(model).fifo_enabled);  // the test leaves the FIFOs as found
  }
  // The model sits at COM1 alone, so nothing answers at COM2 or at 3E8h.
  EXPECT_EQ(UartKind(kCom2, true), kUartNone);
  EXPECT_STREQ(kUartKindLabels[kUartNone], "No UART");
  // The expectation covers both probes together: one of them may say yes at an empty address as
  // long as the other says no.
  EXPECT_FALSE(UartLooksPresent(0x3E8) && UartAnswers(0x3E8));
}

TEST_F(UartTest, KindTestKeepsFifosThatWereOnAtTriggerLevel14) {
  FoundState found;
  found.fifo = true;
  Machine(At(kCom1, 4), found);
  // FCR cannot be read back; IIR shows that the FIFOs are on but not at which level. The level 4
  // set here is therefore lost in the kind test, which leaves 14.
  PortOut8(kCom1 + 2, 0x41);  // on, trigger level 4
  EXPECT_EQ(UartKind(kCom1, false), kUart16550A);
  EXPECT_TRUE(UartModelPeek(model).fifo_enabled);
  EXPECT_EQ(UartModelPeek(model).trigger_level, 14);
  EXPECT_TRUE(UartFifoOn(kCom1));
}

TEST_F(UartTest, FifoTriggerLevels) {
  Machine();
  // A requested level is rounded down to one of the chip's four: 3 gives 1, 7 gives 4, 13 gives 8
  // and 255 gives 14. A request of 0 lies below the lowest and still gives 1.
  struct Case {
    uint8_t level;
    int trigger;
  } cases[] = {{0, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {13, 8}, {14, 14}, {255, 14}};
  for (const Case& c : cases) {
    SetUartFifo(kCom1, true, c.level);
    EXPECT_TRUE(UartModelPeek(model).fifo_enabled);
    EXPECT_EQ(UartModelPeek(model).trigger_level, c.trigger) << int(c.level);
    EXPECT_TRUE(UartFifoOn(kCom1));
  }
  SetUartFifo(kCom1, false, 0);
  EXPECT_FALSE(UartModelPeek(model).fifo_enabled);
  EXPECT_FALSE(UartFifoOn(kCom1));
}

// The caller's port as the door opens it: FIFOs that were off run at the level asked for (8),
// FIFOs that were on keep the level 14 that the kind test leaves; either way the transmit side
// fills the whole FIFO.
TEST_F(UartTest, CallerPortOpensWithItsFifoLevelOrKeeps14) {
  for (bool was_on : {false, true}) {
    SCOPED_TRACE(was_on ? "FIFOs were on" : "FIFOs were off");
    FoundState found;
    found.fifo = was_on;
    Machine(At(kCom1, 4), found);
    OpenUartCallerPort(&port, 0, 0, 0, 5000, 5000, 8);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(CommStatus(), 0);
    EXPECT_EQ(UartModelPeek(model).trigger_level, was_on ? 14 : 8);
    EXPECT_EQ(port->transmit_fifo_depth, kUartFifoDepth);
    // Closed within the loop because the next pass starts a new machine, and TearDown() closes
    // just the port that is open at the end.
    ClosePort(&port);
  }
}

// ---- Opening and closing ----

TEST_F(UartTest, OpenKeepsTheLineAsTheBbsLeftIt) {
  FoundState found;
  found.divisor = 6;  // 19200
  found.lcr = 0x1A;   // 7E1
  found.mcr = 0x01;   // DTR only
  Machine(At(kCom1, 4), found);
  port = Open();
  int32_t baud;
  uint8_t parity, data, stop;
  GetLineParams(port, &baud, &parity, &data, &stop, false);
  EXPECT_EQ(baud, 19200);
  EXPECT_EQ(parity, kParityEven);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(port->line_control_copy, 0);
  EXPECT_EQ(port->options, kUartDefaultOptions);
  // Slots count from 1 while port_table is indexed from 0, so the port in slot 1 is found at
  // port_table[0].
  EXPECT_EQ(port->table_slot, 1);
  EXPECT_EQ(port->handler_slot, 1);
  EXPECT_EQ(port_table[0], port);
  EXPECT_EQ(port->input_count + port->output_count, 0);
  EXPECT_TRUE(FarEqual(port->input_head, port->input_start));
  // The difference equals the requested size, so input_end is the offset just past the last byte
  // of the ring.
  EXPECT_EQ(port->input_end.off - port->input_start.off, 5000);
  EXPECT_EQ(port->xon_char, 0x11);
  EXPECT_EQ(port->xoff_char, 0x13);
  // Active: OUT2 added to the lines found, interrupts for data, line and modem status.
  UartModelState s = UartModelPeek(model);
  // RTS was found off and has to stay off: the only addition to 01h is OUT2 (08h), which connects
  // the chip's request line to the interrupt controller, giving 09h.
  EXPECT_EQ(s.mcr, 0x01 | 0x08);
  // 0Dh leaves out bit 1, the interrupt for an empty holding register, because nothing is waiting
  // to be sent.
  EXPECT_EQ(s.ier, 0x0D);
  EXPECT_EQ(s.divisor, 6);
  EXPECT_EQ(s.lcr, 0x1A);
  EXPECT_EQ(PortIn8(kPicMasterMask) & 0x10, 0);  // IRQ 4 unmasked
  EXPECT_TRUE(UartHandlerInUse(1));
}

TEST_F(UartTest, FailedOpensLeaveNothingBehind) {
  // The sizes lie just outside the accepted range, 9 below 10 and 65522 above 65521. The last case
  // asks for 65521 twice, which passes the size check and fails for want of memory instead.
  struct Case {
    const char* what;
    uint8_t name;
    uint16_t in, out;
    uint16_t status;
  } cases[] = {{"input too small", 0, 9, 5000, kCommBadSize},
               {"output too large", 0, 5000, 65522, kCommBadSize},
               {"no chip at COM2", 1, 5000, 5000, kCommNoUart},
               {"no such name", 8, 5000, 5000, kCommBadArgument},
               {"no memory for the rings", 0, 65521, 65521, kCommNoMemory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine();
    if (c.status == kCommNoMemory) {
      // Leave less conventional memory than two rings need.
      std::vector<FarPtr> hog;
      FarPtr b;
      while (TryAllocFar(&b, 65521)) hog.push_back(b);
      // The loop above stopped when no block of 65521 bytes was left. Freeing one makes room for
      // one such ring but not for two, so the open cannot succeed and must give back whatever it
      // did get.
      ReleaseFarBlock(&hog.back());
    }
    uint32_t heap_before = HeapAvailable();
    FarPtr probe;
    // The segment that a small block lands in marks the state of the heap. If the same request
    // gets the same segment after the failed open, the free space begins where it did before; the
    // byte total alone would not show that.
    uint16_t segment_before = TryAllocFar(&probe, 16) ? probe.seg : 0;
    ReleaseFarBlock(&probe);
    // The pointer starts out non-null, so the check below proves that a failed open sets it to
    // null. The value itself is never followed here.
    PortRecord* p = reinterpret_cast<PortRecord*>(&probe);
    OpenPortKeep(&p, c.name, c.in, c.out);
    EXPECT_EQ(CommStatus(), c.status);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(HeapAvailable(), heap_before);
    EXPECT_TRUE(TryAllocFar(&probe, 16));
    EXPECT_EQ(probe.seg, segment_before);
    EXPECT_EQ(FreePortSlot(1, 36), 1);
    EXPECT_FALSE(UartHandlerInUse(1));
  }
}

TEST_F(UartTest, NoFreeEntryStubMeansNoSlot) {
  Machine();
  std::vector<int> taken;
  // Uses up every interrupt slot on vectors from 60h upwards, so that vector 0Ch keeps its old
  // contents and the open fails for want of a slot and nothing else.
  for (int i = 0; i < kInterruptSlots; ++i) {
    int s = HookInterrupt(uint8_t(0x60 + i), [] { return true; });
    ASSERT_GE(s, 0);
    taken.push_back(s);
  }
  FarPtr before = GetVector(0x0C);
  PortRecord* p = nullptr;
  OpenPortKeep(&p, 0, 5000, 5000);
  EXPECT_EQ(CommStatus(), kCommNoSlot);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), before));
  EXPECT_EQ(UartModelPeek(model).mcr & 0x08, 0);
  // With the slots given back the same open succeeds, which shows that the refusal left no lasting
  // state.
  for (int s : taken) UnhookInterrupt(s);
  port = Open();
}

// Whatever the driver changes while the port is open, closing puts the chip back as it was
// found (the modem control register too, unless option 0020h drops DTR and RTS).
TEST_F(UartTest, CloseRestoresTheHardwareAsFound) {
  struct Case {
    const char* what;
    FoundState found;
    bool keep_dtr;
  } cases[] = {
      {"plain, default options", {0x00, 0x03, 0x03, 1, false}, false},
      {"plain, DTR kept", {0x00, 0x03, 0x03, 1, false}, true},
      {"busy chip with FIFOs, DTR kept", {0x05, 0x0B, 0x1A, 48, true}, true},
      {"odd format, default options", {0x01, 0x01, 0x0F, 0x180, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The found state varies in each register the close has to put back. The third case even has
    // OUT2 and some interrupts on before the driver arrives, so restoring cannot simply mean
    // switching everything off.
    Machine(At(kCom1, 4), c.found);
    FarPtr vector_before = GetVector(0x0C);
    uint8_t master_mask_before = PortIn8(kPicMasterMask);
    port = Open();
    EXPECT_FALSE(FarEqual(GetVector(0x0C), vector_before));
    if (c.keep_dtr) ClearPortOptions(port, kOptionDropOnClose);
    // From here on the test changes line format, rate, control lines and FIFO state. Without these
    // changes a close that restored nothing would pass as well.
    SetLineParams(port, 2400, kParityOdd, 8, 2);
    SetControlLines(port, true, false);
    SetUartFifo(kCom1, !c.found.fifo, 4);
    uint16_t written;
    WriteBlock(port, "hello", 5, &written);
    // At 2400 baud with parity and two stop bits a character has 12 bits and takes 5 ms, so the
    // five characters need 25 ms. After 20 ms the port is closed while output is still under way.
    RunFor(20000);
    ClosePort(&port);
    EXPECT_EQ(port, nullptr);
    UartModelState s = UartModelPeek(model);
    EXPECT_EQ(s.ier, c.found.ier);
    // With the default options the register ends at 0 even where it was found at 01h. With the
    // option cleared the busy chip gets its 0Bh back, OUT2 included.
    EXPECT_EQ(s.mcr, c.keep_dtr ? c.found.mcr : 0);
    EXPECT_EQ(s.lcr, c.found.lcr);
    EXPECT_EQ(s.divisor, c.found.divisor);
    EXPECT_EQ(s.fifo_enabled, c.found.fifo);
    // LeaveChipAs() had set level 14, but a level cannot be read from the chip. The close turns
    // the FIFOs on again at 8.
    if (c.found.fifo) EXPECT_EQ(s.trigger_level, 8);
    EXPECT_TRUE(FarEqual(GetVector(0x0C), vector_before));
    EXPECT_EQ(PortIn8(kPicMasterMask), master_mask_before);
    EXPECT_EQ(port_table[0], nullptr);
    EXPECT_FALSE(UartHandlerInUse(1));
  }
}

TEST_F(UartTest, CloseWithoutRestoreOnlyPutsTheVectorBackAndDropsOut2) {
  FoundState found;
  found.mcr = 0x0B;
  Machine(At(kCom1, 4), found);
  FarPtr vector_before = GetVector(0x0C);
  port = Open();
  // Even with these options off, the close has to take the vector back and drop OUT2: otherwise an
  // interrupt from the chip would still reach the handler of a closed port.
  ClearPortOptions(port, kOptionRestoreAll | kOptionDropOnClose);
  SetLineParams(port, 9600, kParityNone, 8, 1);
  ClosePort(&port);
  UartModelState s = UartModelPeek(model);
  EXPECT_EQ(s.divisor, 12);  // not restored
  EXPECT_EQ(s.ier, 0);       // left off by the suspend
  // 0Bh as found, less OUT2 (08h), is 03h.
  EXPECT_EQ(s.mcr, 0x03);    // OUT2 gone, DTR and RTS kept
  EXPECT_TRUE(FarEqual(GetVector(0x0C), vector_before));
}

TEST_F(UartTest, ClosingNothingDoesNothing) {
  Machine();
  // The leftover 1234 shows that closing a null pointer is not a bare return: it also resets the
  // status to 0.
  SetCommStatus(1234);
  PortRecord* p = nullptr;
  ClosePort(&p);
  EXPECT_EQ(CommStatus(), 0);
}

TEST_F(UartTest, TableSlotsAreReusedLowestFirst) {
  StartSerialMachine();
  // Both chips are attached by hand because Machine() starts a new simulation on each call and
  // would lose the first. The fixture's own port stays null, so this test closes a and b itself.
  UartModel* one = UartModelAttach(At(kCom1, 4));
  UartModel* two = UartModelAttach(At(kCom2, 3));
  LeaveChipAs(kCom1, FoundState());
  LeaveChipAs(kCom2, FoundState());
  PortRecord* a = Open(0);
  PortRecord* b = Open(1);
  EXPECT_EQ(a->table_slot, 1);
  EXPECT_EQ(b->table_slot, 2);
  ClosePort(&a);
  // Closing slot 1 while slot 2 is in use leaves a gap. The next open has to fill that gap and not
  // go on to slot 3.
  a = Open(1 - 1);
  EXPECT_EQ(a->table_slot, 1);
  // Each port is served by its own handler.
  UartModelSend(one, "one");
  UartModelSend(two, "two");
  EXPECT_EQ(ReadAll(a, 3, 10000), "one");
  EXPECT_EQ(ReadAll(b, 3, 10000), "two");
  ClosePort(&a);
  ClosePort(&b);
}

TEST_F(UartTest, OpenPortSetsTheLineAndTheOptions) {
  Machine();
  OpenPort(&port, 0, 2400, kParityEven, 7, 1, 1000, 1000, 0x0041);
  ASSERT_NE(port, nullptr);
  UartModelState s = UartModelPeek(model);
  EXPECT_EQ(s.divisor, 48);
  EXPECT_EQ(s.lcr, 0x1A);
  // Options 0041h end with DTR, RTS and OUT2 on, 0Bh in all. The second open below, with 0001h,
  // ends with OUT2 alone, although DTR and RTS were on when the chip was first found.
  EXPECT_EQ(s.mcr, 0x0B);
  EXPECT_EQ(port->options, 0x0041);
  ClosePort(&port);
  OpenPort(&port, 0, 9600, kParityNone, 8, 1, 1000, 1000, 0x1001);
  EXPECT_EQ(port->options, 0x0001);  // the protected bit is the driver's
  EXPECT_EQ(UartModelPeek(model).mcr, 0x08);
  ClosePort(&port);
  FarPtr vector_before = GetVector(0x0C);
  uint32_t heap_before = HeapAvailable();
  // One baud above the highest rate makes the whole open fail, not just the line setting: the
  // pointer is null, and heap, vector and slot are as they were.
  OpenPort(&port, 0, 115201, kParityNone, 8, 1, 1000, 1000, 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBadBaud);
  EXPECT_EQ(HeapAvailable(), heap_before);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), vector_before));
  EXPECT_EQ(FreePortSlot(1, 8), 1);
}

// The end-of-program routine closes what is still open, whichever way the program ends.
TEST_F(UartTest, EndOfProgramClosesEveryOpenPort) {
  enum class End { kReturn, kHalt, kRunError };
  for (End end : {End::kReturn, End::kHalt, End::kRunError}) {
    // Both live outside the program's lambda so that they can be compared after the program has
    // ended, by whichever route it left.
    FarPtr vector_before;
    UartModel* m = nullptr;
    SimRunResult r = RunProgram([&]() -> int {
      HeapStart();
      m = UartModelAttach(At(kCom1, 4));
      LeaveChipAs(kCom1, FoundState());
      SerialStart();
      vector_before = GetVector(0x0C);
      PortRecord* p = nullptr;
      OpenPortKeep(&p, 0, 5000, 5000);
      // Exit code 1 matches none of the expected 3, 7 and 201, so an open that fails inside the
      // program shows up in the exit code check.
      if (p == nullptr) return 1;
      // With this option cleared, the closing routine leaves DTR and RTS alone. MCR then reads 03h
      // at the end, OUT2 being the only bit gone.
      ClearPortOptions(p, kOptionDropOnClose);
      if (end == End::kHalt) Halt(7);
      if (end == End::kRunError) RunError(201);
      return 3;
    });
    EXPECT_EQ(r.exit_code, end == End::kReturn ? 3 : end == End::kHalt ? 7 : 201);
    EXPECT_EQ(port_table[0], nullptr);
    EXPECT_TRUE(FarEqual(GetVector(0x0C), vector_before));
    UartModelState s = UartModelPeek(m);
    EXPECT_EQ(s.ier, 0);
    EXPECT_EQ(s.mcr, 0x03);
  }
}

// ---- Line settings ----

TEST_F(UartTest, SetLineParamsRatesAndFormats) {
  Machine();
  port = Open();
  // The divisor is 115200 / baud, so 10 baud gives 11520. LCR adds up data bits - 5, 04h for two
  // stop bits, 08h for parity and 10h or 20h for its kind: 7E1 is 02h + 08h + 10h = 1Ah, and 8
  // data bits with space parity and two stop bits are 03h + 04h + 38h = 3Fh.
  struct Case {
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t status;
    uint16_t divisor;
    uint8_t lcr;
  } cases[] = {
      {115200, kParityNone, 8, 1, 0, 1, 0x03},
      {2400, kParityEven, 7, 1, 0, 48, 0x1A},
      {10, kParityOdd, 5, 2, 0, 11520, 0x0C},
      {300, kParityMark, 6, 1, 0, 384, 0x29},
      {19200, kParitySpace, 8, 2, 0, 6, 0x3F},
      {0, kParityNone, 8, 1, 0, 6, 0x03},  // 0 keeps the rate
      {9, kParityNone, 8, 1, kCommReported + kCommBadBaud, 6, 0x03},
      {115201, kParityNone, 8, 1, kCommReported + kCommBadBaud, 6, 0x03},
      {-1, kParityNone, 8, 1, kCommReported + kCommBadBaud, 6, 0x03},
      {9600, 5, 8, 1, kCommReported + kCommBadArgument, 6, 0x03},
      {9600, kParityNone, 9, 1, kCommReported + kCommBadArgument, 6, 0x03},
  };
  // One port stays open for all cases, so their order matters. Each refused request is expected to
  // show divisor 6 and LCR 03h, which the last accepted one left; a request that failed half way
  // through would change one of them.
  for (const Case& c : cases) {
    SetLineParams(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(CommStatus(), c.status) << c.baud;
    UartModelState s = UartModelPeek(model);
    EXPECT_EQ(s.divisor, c.divisor) << c.baud;
    EXPECT_EQ(s.lcr, c.lcr) << c.baud;
    int32_t baud;
    uint8_t parity, data, stop;
    GetLineParams(port, &baud, &parity, &data, &stop, true);
    EXPECT_EQ(baud, int32_t(115200 / c.divisor));
    // A refused request never reached the chip, so its format has nothing to be compared with. The
    // rate above is checked in both cases, since it follows from the divisor in force.
    if (c.status == 0) {
      EXPECT_EQ(parity, c.parity);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(stop, c.stop);
    }
  }
}

// ---- Receiving ----

TEST_F(UartTest, InterruptReceiveIsLossFreeWithAndWithoutFifo) {
  for (int level : {0, 1, 8, 14}) {
    SCOPED_TRACE(level);
    Machine();
    // Set before the open, because the driver keeps the FIFO state that it finds. Level 0 stands
    // for FIFOs off.
    if (level) SetUartFifo(kCom1, true, uint8_t(level));
    port = Open();
    std::string data = PatternBytes(4000, uint32_t(level));
    UartModelSend(model, data);
    // 4000 characters take about 347 ms on the line, well within the 2 seconds, and fit in the
    // 5000-byte ring, so a reader that lags behind cannot be the cause of a loss.
    EXPECT_EQ(ReadAll(port, data.size(), 2000000), data);
    EXPECT_EQ(CommStatus(), 0);
    EXPECT_EQ(UartModelPeek(model).overruns, 0);
    ClosePort(&port);
  }
}

TEST_F(UartTest, InputRingWrapsAndPeekCountsFromTheTail) {
  Machine();
  port = Open(0, 10, 10);
  UartModelSend(model, "abcdefgh");
  EXPECT_EQ(ReadAll(port, 8, 10000), "abcdefgh");
  // The first eight characters used places 0 to 7 of the ten. The next seven go to places 8 and 9
  // and then 0 to 4, so the peeks below have to cross the end of the ring.
  UartModelSend(model, "0123456");  // wraps after "01"
  RunFor(10 * kCharUs);
  ASSERT_EQ(port->input_count, 7);
  uint8_t c;
  // Position 1 is the oldest character not yet read. Peeking removes nothing, and all seven are
  // read in order at the end.
  PeekInput(port, &c, 1);
  EXPECT_EQ(c, '0');
  PeekInput(port, &c, 7);
  EXPECT_EQ(c, '6');
  EXPECT_EQ(CommStatus(), 0);
  // Position 8 is beyond the seven characters present but within the ring of ten, so it counts as
  // empty. Position 11 could never exist in this ring and is a bad argument.
  PeekInput(port, &c, 8);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(CommStatus(), kCommBufferEmpty);
  PeekInput(port, &c, 11);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBadArgument);
  EXPECT_EQ(ReadAll(port, 7, 1000), "0123456");
}

// Collects the codes passed to RecordError(). It outlives a single test, so a test that uses it
// clears it first.
std::vector<uint16_t> reported;
void RecordError(FarPtr, uint16_t* code) {
  reported.push_back(*code);
}

// An empty ring answers FFh with 2922 (the error routine sees the reported 12922); errors and
// losses come with the character after them, once.
TEST_F(UartTest, ReadCharReportsEmptyErrorsAndLosses) {
  Machine();
  port = Open(0, 10, 10);
  reported.clear();
  port->error_routine = RecordError;
  uint8_t c = 0;
  ReadChar(port, &c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(CommStatus(), kCommBufferEmpty);
  // The error routine sees the code with kCommReported added, 2922 + 10000, while CommStatus()
  // gives the caller the plain 2922.
  EXPECT_EQ(reported, std::vector<uint16_t>{12922});

  struct Case {
    uint8_t error;
    uint16_t status;
  } cases[] = {{0x04, 12902}, {0x08, 12903}};
  for (const Case& e : cases) {
    UartModelSendWithError(model, 'e', e.error);
    // The clean 'f' behind the faulty 'e' shows that the error belongs to its own character and is
    // reported once.
    UartModelSend(model, "f");
    RunFor(3 * kCharUs);
    ReadChar(port, &c);
    EXPECT_EQ(c, 'e');
    EXPECT_EQ(CommStatus(), e.status);
    ReadChar(port, &c);
    EXPECT_EQ(c, 'f');
    EXPECT_EQ(CommStatus(), 0);
  }
  // Twelve characters into a ten-character ring: two are lost.
  UartModelSend(model, "ABCDEFGHIJKL");
  RunFor(14 * kCharUs);
  ReadChar(port, &c);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(ReadAll(port, 8, 1000), "CDEFGHIJ");
  // An overrun on the chip (interrupts held off for longer than a character).
  uint16_t flags = DisableInterrupts();
  UartModelSend(model, "xy");
  // The port reads let simulated time pass while interrupts are off. With the FIFOs off the chip
  // holds one received character, so 'y' replaces 'x' before the handler can fetch it.
  for (int i = 0; i < 300; ++i) PortIn8(0x80);
  RestoreInterrupts(flags);
  RunFor(kCharUs);
  ReadChar(port, &c);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(CommStatus(), kCommReported + kCommOverrun);
  // A break is only flagged.
  UartModelSendWithError(model, 0, 0x10);
  RunFor(2 * kCharUs);
  EXPECT_EQ(port->break_received, 1);
}

// ---- Transmitting ----

TEST_F(UartTest, TransmitRunsAtTheLineRate) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo);
    Machine();
    if (fifo) SetUartFifo(kCom1, true, 8);
    port = Open();
    std::string data = PatternBytes(4000, 7);
    uint16_t written = 0;
    WriteBlock(port, data.data(), uint16_t(data.size()), &written);
    // The output ring of 5000 bytes takes the whole block at once, so from here on the interrupt
    // handler alone keeps the line busy.
    ASSERT_EQ(written, 4000);
    ASSERT_TRUE(
        RunUntil([&] { return UartModelTransmitted(model).size() == data.size(); }, 2000000));
    EXPECT_EQ(UartModelTransmittedText(model), data);
    const std::vector<UartLineByte>& sent = UartModelTransmitted(model);
    double span_us = double(sent.back().time_us - sent.front().time_us);
    // 4000 characters have 3999 gaps between them. A tolerance of 0.1 us per gap comes to about
    // 400 us over the block, so the line may have stood idle for fewer than five character times
    // in all.
    EXPECT_NEAR(span_us / 3999.0, 86.806, 0.1);
    EXPECT_EQ(port->output_count, 0);
    // The last character can be on the record before the handler has run again, found the ring
    // empty and turned its transmit interrupt off.
    RunFor(200);
    EXPECT_EQ(port->transmitter_idle, 1);
    EXPECT_EQ(UartModelPeek(model).ier, 0x0D);  // transmit interrupt off again
    ClosePort(&port);
  }
}

// A holding-register-empty interrupt of a 16550A with its FIFOs on finds the transmit FIFO
// empty and fills it; every other chip (the 16550's FIFO bits read 10: unusable) and a 16550A
// with the FIFOs off get one character per interrupt.
TEST_F(UartTest, TransmitInterruptsFillAnEmptyTransmitFifo) {
  struct Case {
    UartModelKind kind;
    bool fifo;
    int most_waiting;
  };
  for (const Case& c :
       {Case{UartModelKind::k16550A, true, kUartFifoDepth}, Case{UartModelKind::k16550A, false, 1},
        Case{UartModelKind::k16550, true, 1}}) {
    SCOPED_TRACE(std::to_string(int(c.kind)) + (c.fifo ? " FIFOs on" : " FIFOs off"));
    Machine(At(kCom1, 4, c.kind));
    SetUartFifo(kCom1, c.fifo, 8);
    port = Open();
    std::string data = PatternBytes(1000, 9);
    uint16_t written = 0;
    WriteBlock(port, data.data(), uint16_t(data.size()), &written);
    ASSERT_EQ(written, data.size());
    int most = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
          // The condition also does the sampling: each time it is evaluated it keeps the highest
          // number of characters seen waiting in the chip. That number tells how many the handler
          // loads at once.
          most = std::max(most, UartModelPeek(model).transmit_waiting);
          return UartModelTransmitted(model).size() == data.size();
        },
        2000000, 20));
    EXPECT_EQ(most, c.most_waiting);
    EXPECT_EQ(UartModelTransmittedText(model), data);
    // The line never stood still: one character time after another.
    const std::vector<UartLineByte>& sent = UartModelTransmitted(model);
    EXPECT_NEAR(double(sent.back().time_us - sent.front().time_us) / 999.0, 86.806, 0.1);
    ClosePort(&port);
  }
}

TEST_F(UartTest, FullDuplexAtFullSpeedLosesNothing) {
  Machine();
  SetUartFifo(kCom1, true, 8);
  port = Open();
  std::string in = PatternBytes(4900, 3), out = PatternBytes(4900, 4);
  UartModelSend(model, in);
  uint16_t written = 0;
  WriteBlock(port, out.data(), uint16_t(out.size()), &written);
  ASSERT_EQ(written, out.size());
  uint64_t start = SimNowMicros();
  EXPECT_EQ(ReadAll(port, in.size(), 2000000), in);
  ASSERT_TRUE(RunUntil([&] { return UartModelTransmitted(model).size() == out.size(); }, 100000));
  EXPECT_EQ(UartModelTransmittedText(model), out);
  // 4900 characters take about 425 ms one way. The allowance of 2 percent is under 9 ms, so the
  // two directions must have run at the same time; one after the other they would need twice as
  // long.
  EXPECT_LT(double(SimNowMicros() - start), 4900 * 86.806 * 1.02);
}

// CTS drops for 100 us every 2 ms while both directions run at 115200 with the FIFOs on: each
// modem status interrupt comes while the transmit FIFO is still draining. A handler that waited
// there for the holding register would sit with interrupts off while the receive FIFO overran.
struct CtsToggler {
  UartModel* model;
  bool on;
  uint64_t until_us;
};
void ToggleCts(void* context) {
  CtsToggler* t = static_cast<CtsToggler*>(context);
  // Starting with CTS on, the first call drops it. It then stays off for 100 us and on for 1900
  // us, a period of 2 ms.
  t->on = !t->on;
  UartModelSetCts(t->model, t->on);
  // The line is switched before the time is checked, so the last call may leave CTS on or off.
  // That is why the test raises CTS itself before it closes the port.
  if (SimNowMicros() < t->until_us) {
    SimScheduleAt(SimNowMicros() + (t->on ? 1900 : 100), ToggleCts, t);
  }
}

TEST_F(UartTest, FullDuplexWithCtsTogglingLosesNothing) {
  for (bool flow : {false, true}) {
    SCOPED_TRACE(flow ? "CTS holds output" : "no flow control");
    Machine();
    SetUartFifo(kCom1, true, 8);
    port = Open();
    if (flow) EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
    const std::string in = PatternBytes(4000, 5), out = PatternBytes(4000, 6);
    CtsToggler toggler{model, true, SimNowMicros() + 1000000};
    SimScheduleAt(SimNowMicros() + 1900, ToggleCts, &toggler);
    UartModelSend(model, in);
    uint16_t written = 0;
    WriteBlock(port, out.data(), uint16_t(out.size()), &written);
    ASSERT_EQ(written, out.size());
    const std::string got = ReadAll(port, in.size(), 1000000);
    EXPECT_EQ(UartModelPeek(model).overruns, 0);
    // The count is compared first, so that a loss is reported as a number. The contents are
    // compared as a plain truth value, which keeps thousands of pattern bytes out of the failure
    // message.
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in);
    ASSERT_TRUE(
        RunUntil([&] { return UartModelTransmitted(model).size() == out.size(); }, 1000000));
    EXPECT_EQ(UartModelTransmittedText(model), out);
    // The timer holds a pointer to toggler, a local of this loop pass, and must not fire after the
    // pass has ended.
    SimCancelTimer(ToggleCts, &toggler);
    UartModelSetCts(model, true);
    ClosePort(&port);
  }
}

TEST_F(UartTest, SendBreakSignalKeepsTheLineFormat) {
  Machine();
  port = Open();
  SetLineParams(port, 9600, kParityEven, 7, 1);
  SendBreakSignal(port);
  EXPECT_EQ(UartModelBreakCount(model), 1);
  // The break is made with a bit of LCR, so this checks that the bit is off again and the 7E1
  // format is intact.
  EXPECT_EQ(UartModelPeek(model).lcr, 0x1A);
  RunFor(3000);
  // The model records the break as one transmitted zero byte.
  ASSERT_EQ(UartModelTransmitted(model).size(), 1u);
  EXPECT_EQ(UartModelTransmitted(model)[0].byte, 0);
}

// A break asked for while the transmit FIFO is full and characters pour in: the waits for the
// transmitter run with interrupts on, so nothing received is lost, and what was queued goes out
// around the break in order (the chip's FIFO before it, the ring after it).
TEST_F(UartTest, SendBreakSignalWhileBusyLosesNothing) {
  Machine();
  SetUartFifo(kCom1, true, 8);
  port = Open();
  const std::string in = PatternBytes(200, 12), out = PatternBytes(100, 13);
  UartModelSend(model, in);
  uint16_t written = 0;
  WriteBlock(port, out.data(), uint16_t(out.size()), &written);
  ASSERT_EQ(written, out.size());
  // After ten character times most of the 100 characters still wait, some in the chip's FIFO and
  // the rest in the ring, so the break falls in the middle of the output.
  RunFor(10 * kCharUs);
  SendBreakSignal(port);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(UartModelBreakCount(model), 1);
  const std::string got = ReadAll(port, in.size(), 100000);
  EXPECT_EQ(UartModelPeek(model).overruns, 0);
  EXPECT_TRUE(got == in);
  ASSERT_TRUE(
      RunUntil([&] { return UartModelTransmitted(model).size() == out.size() + 1; }, 100000));
  std::vector<UartLineByte> sent = UartModelTakeTransmitted(model);
  std::string text;
  // sent.size() means that no break has been seen yet. The first byte marked as sent during a
  // break is the break itself and is left out of the text; a zero in the pattern is not marked and
  // stays in.
  size_t nul = sent.size();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].during_break && nul == sent.size()) nul = i;
    if (i != nul) text.push_back(char(sent[i].byte));
  }
  ASSERT_LT(nul, sent.size());
  EXPECT_EQ(sent[nul].byte, 0);
  EXPECT_EQ(text, out);
}

// ---- Hardware flow control ----

TEST_F(UartTest, RtsDropsAtTheOffLevelAndRisesBelowTheOnLevel) {
  UartModelConfig c = At(kCom1, 4);
  c.peer_honours_rts = true;
  Machine(c);
  port = Open();
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
  UartModelSend(model, PatternBytes(4500));
  auto rts = [&] { return (UartModelPeek(model).mcr & 0x02) != 0; };
  // The two waits pin down the edge: with 3999 characters in the ring RTS is still on, and the
  // 4000th drops it.
  ASSERT_TRUE(RunUntil([&] { return port->input_count == 3999; }, 1000000, 5));
  EXPECT_TRUE(rts());
  ASSERT_TRUE(RunUntil([&] { return port->input_count == 4000; }, 1000, 5));
  EXPECT_FALSE(rts());
  EXPECT_EQ(HardwareFlowState(port), kFlowWeHoldThem);
  RunFor(100 * kCharUs);
  EXPECT_LE(port->input_count, 4001);  // the character on the line when RTS dropped
  uint8_t ch;
  while (port->input_count > 500) ReadChar(port, &ch);
  // At exactly 500 characters RTS stays low. One more read brings the count to 499, below the
  // level, and RTS rises.
  EXPECT_FALSE(rts());
  ReadChar(port, &ch);
  EXPECT_EQ(port->input_count, 499);
  EXPECT_TRUE(rts());
  EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
  // Some 500 of the 4500 characters were held back at the far end. 600 character times are enough
  // for all of them to come in.
  RunFor(600 * kCharUs);
  EXPECT_EQ(UartModelPendingToChip(model), 0u);
}

// Turning flow control off releases what this side holds: the dropped RTS rises and a sent XOFF
// is taken back with XON; otherwise the caller would stay held off for good.
TEST_F(UartTest, TurningFlowControlOffReleasesTheOtherSide) {
  Machine();
  port = Open(0, 100, 100);
  auto rts = [&] { return (UartModelPeek(model).mcr & kMcrRts) != 0; };
  EnableHardwareFlow(port, 20, 10, kFlowDropRts | kFlowHoldOnCts);
  SetSoftwareFlow(port, true, 30, 10, kXonXoffSend);
  // 35 characters pass both levels, 20 for RTS and 30 for XOFF, so both kinds of flow control hold
  // the other side at once. The model sends on regardless, which is what lets the count reach 35.
  UartModelSend(model, PatternBytes(35, 11));
  ASSERT_TRUE(RunUntil([&] { return port->input_count == 35; }, 100000));
  EXPECT_FALSE(rts());
  EXPECT_EQ(HardwareFlowState(port), kFlowWeHoldThem);
  EXPECT_EQ(SoftwareFlowState(port), kFlowWeHoldThem);
  RunFor(5 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13");
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_TRUE(rts());
  EXPECT_EQ(HardwareFlowState(port), kFlowOff);
  SetSoftwareFlow(port, false, 0, 0, 0);
  RunFor(5 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13\x11");
  EXPECT_EQ(SoftwareFlowState(port), kFlowOff);
  // Nothing has been read, so the ring is still far above both lower levels of 10. The releases
  // came from turning flow control off, not from the ring emptying.
  EXPECT_EQ(port->input_count, 35);
}

TEST_F(UartTest, CtsHoldsTransmissionAndItsReturnResumesIt) {
  Machine();
  port = Open();
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  std::string data = PatternBytes(200, 9);
  uint16_t written;
  WriteBlock(port, data.data(), 200, &written);
  RunFor(50 * kCharUs);
  UartModelSetCts(model, false);
  // Gives the modem status interrupt time to arrive and the characters already in the chip time to
  // leave before the count is taken.
  RunFor(3 * kCharUs);
  size_t when_held = UartModelTransmitted(model).size();
  RunFor(100 * kCharUs);
  EXPECT_LE(UartModelTransmitted(model).size(), when_held + 2);  // THR and shift register
  EXPECT_EQ(HardwareFlowState(port), kFlowWeAreHeld);
  // About 50 of the 200 characters had gone out when CTS dropped. The rest must still be in the
  // ring, since held output is kept and not discarded.
  EXPECT_GT(port->output_count, 100);
  UartModelSetCts(model, true);
  ASSERT_TRUE(RunUntil([&] { return UartModelTransmitted(model).size() == 200; }, 100000));
  EXPECT_EQ(UartModelTransmittedText(model), data);
  EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
}

TEST_F(UartTest, HardwareFlowOptionsAndLevels) {
  Machine();
  port = Open();
  struct Case {
    // As the cases show, bits 0 and 1 choose DTR and RTS as the lines to drop, and bits 2 and 3
    // choose DSR and CTS as the lines that hold output. With all bits set the same lines are
    // chosen, but the expected and asserted levels turn to 0, so higher bits invert the sense.
    uint8_t options;
    uint16_t off, on;
    uint16_t status;
    uint8_t mask, expected, lines, asserted;
  } cases[] = {
      {0x0A, 4000, 500, 0, 0x10, 0x10, 0x02, 0x02},
      {0x05, 100, 10, 0, 0x20, 0x20, 0x01, 0x01},
      {0xFF, 100, 10, 0, 0x30, 0x00, 0x03, 0x00},
      {0x0C, 0, 0, 0, 0x30, 0x30, 0x00, 0x00},  // no lines to drop: levels not checked
      {0x00, 100, 10, kCommReported + kCommBadArgument, 0, 0, 0, 0},
      {0x02, 9, 9, kCommReported + kCommBadSize, 0, 0, 0, 0},
      {0x02, 5001, 10, kCommReported + kCommBadSize, 0, 0, 0, 0},
      {0x02, 100, 101, kCommReported + kCommBadSize, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case starts with flow control off. The masks of a refused request can then be expected
    // to be 0 and not those of the case before.
    SetHardwareFlow(port, false, 0, 0, 0);
    EnableHardwareFlow(port, c.off, c.on, c.options);
    EXPECT_EQ(CommStatus(), c.status) << int(c.options);
    EXPECT_EQ(port->cts_dsr_mask, c.mask) << int(c.options);
    EXPECT_EQ(port->flow_lines_mask, c.lines) << int(c.options);
    if (c.status != 0) continue;  // a refused request leaves flow control off
    EXPECT_EQ(port->cts_dsr_expected, c.expected) << int(c.options);
    EXPECT_EQ(port->flow_lines_asserted, c.asserted) << int(c.options);
  }
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(HardwareFlowState(port), kFlowOff);
}

// ---- XON/XOFF ----

TEST_F(UartTest, ReceivedXoffHoldsOutputUntilXonAndIsNotStored) {
  Machine();
  port = Open();
  SetSoftwareFlow(port, true, 0, 0, kXonXoffObey);
  EXPECT_EQ(SoftwareFlowState(port), kFlowRunning);
  // The 'a' goes into the ring, while the XOFF behind it is acted on and dropped. The later read
  // gives "ab", with neither control character in it.
  UartModelSend(model, "a\x13");
  RunFor(3 * kCharUs);
  EXPECT_EQ(SoftwareFlowState(port), kFlowWeAreHeld);
  uint16_t written;
  WriteBlock(port, "held back", 9, &written);
  RunFor(30 * kCharUs);
  EXPECT_LE(UartModelTransmitted(model).size(), 1u);  // at most the first, sent at once
  // The text is split into two literals because a hexadecimal escape takes every hex digit that
  // follows, and the 'b' would become part of it.
  UartModelSend(model,
                "\x11"
                "b");
  RunFor(20 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "held back");
  EXPECT_EQ(ReadAll(port, 2, 1000), "ab");
  EXPECT_EQ(SoftwareFlowState(port), kFlowRunning);
  // A release forgets a received XOFF.
  UartModelSend(model, "\x13");
  RunFor(2 * kCharUs);
  WriteBlock(port, "xyz", 3, &written);
  RunFor(10 * kCharUs);
  // The last argument asks for a release: output starts again although no XON has come in.
  SetFlowChars(port, 0x11, 0x13, true);
  RunFor(10 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "held backxyz");
}

TEST_F(UartTest, XoffGoesOutAtTheLevelAndXonBelowTheOtherLevel) {
  Machine();
  port = Open(0, 200, 200);
  SetSoftwareFlow(port, true, 100, 50, kXonXoffSend | kXonXoffObey);
  EXPECT_EQ(CommStatus(), 0);
  // 99 characters are one short of the level, so nothing may go out yet. The 20 that follow pass
  // it, and the 19 arriving after the 100th must not send XOFF again.
  UartModelSend(model, std::string(99, 'z'));
  RunFor(101 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "");
  UartModelSend(model, std::string(20, 'z'));
  RunFor(22 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13");  // once, at the 100th
  EXPECT_EQ(SoftwareFlowState(port), kFlowWeHoldThem);
  uint8_t c;
  while (port->input_count > 50) ReadChar(port, &c);
  // 50 characters left is the level itself and sends nothing. The next read brings the count to
  // 49, and XON goes out.
  RunFor(2 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13");
  ReadChar(port, &c);
  RunFor(2 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13\x11");
  EXPECT_EQ(SoftwareFlowState(port), kFlowRunning);
  // Levels are checked only when this side sends XOFF.
  SetSoftwareFlow(port, true, 201, 50, kXonXoffSend);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBadSize);
  SetSoftwareFlow(port, true, 0, 0, kXonXoffObey);
  EXPECT_EQ(CommStatus(), 0);
  SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(SoftwareFlowState(port), kFlowOff);
}

TEST_F(UartTest, PurgingInputReleasesTheFlowThisSideHolds) {
  Machine();
  port = Open(0, 200, 200);
  EnableHardwareFlow(port, 100, 50, kFlowDropRts | kFlowDropDtr);
  SetSoftwareFlow(port, true, 100, 50, kXonXoffSend);
  UartModelSend(model, std::string(120, 'p'));
  RunFor(122 * kCharUs);
  EXPECT_EQ(UartModelPeek(model).mcr & 0x03, 0);
  // The purge takes the count from 120 to 0 without any ReadChar(), so it has to raise both lines
  // and send XON itself. Otherwise no later read would do it, and the caller would stay held.
  PurgeInput(port);
  EXPECT_EQ(port->input_count, 0);
  EXPECT_EQ(UartModelPeek(model).mcr & 0x03, 0x03);
  EXPECT_EQ(port->flow_lines_dropped, 0);
  RunFor(3 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "\x13\x11");
  uint8_t c;
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), kCommBufferEmpty);
}

// ---- Modem status ----

TEST_F(UartTest, CarrierFollowsTheModemStatusInterrupt) {
  Machine();
  port = Open();
  EXPECT_TRUE(CarrierDetect(port));
  UartModelSetDcd(model, false);
  RunFor(100);
  EXPECT_FALSE(CarrierDetect(port));
  // Reading the modem status register clears its delta bits, so after the handler's read the
  // driver's copy is where the change can still be seen.
  EXPECT_EQ(port->modem_status_copy & kModemDeltaDcd, kModemDeltaDcd);
  UartModelSetDcd(model, true);
  RunFor(100);
  EXPECT_TRUE(CarrierDetect(port));
}

// ---- Interrupt controllers and addresses ----

TEST_F(UartTest, IrqOnTheSlaveUnmasksTheCascadeAndEndsBothInterrupts) {
  Machine(At(kCom1, 10));
  // A base of 0 keeps the entry, and a vector of 0 is worked out from the IRQ: IRQs 8 to 15 start
  // at vector 70h, so IRQ 10 gives 72h.
  SetPortAddress(0, 0, 10, 0);
  EXPECT_EQ(uart_vector_table[0], 0x72);
  PortOut8(kPicMasterMask,
           uint8_t(PortIn8(kPicMasterMask) | 0x04));  // cascade masked before the open
  port = Open();
  EXPECT_TRUE(PortOptionsOn(port, kOptionSlaveIrq));
  EXPECT_EQ(PortIn8(kPicSlaveMask) & 0x04, 0);
  EXPECT_EQ(PortIn8(kPicMasterMask) & 0x04, 0);
  // The option follows the port's IRQ, so a request to clear it has no effect.
  ClearPortOptions(port, kOptionSlaveIrq);
  EXPECT_TRUE(PortOptionsOn(port, kOptionSlaveIrq));
  for (int i = 0; i < 5; ++i) {
    UartModelSend(model, "s");
    RunFor(200);
    // A bit left in either in-service register would block further interrupts of the same or lower
    // priority on that controller, so both must be 0 after each character.
    EXPECT_EQ(InService(kPicMasterCommand), 0);
    EXPECT_EQ(InService(kPicSlaveCommand), 0);
  }
  EXPECT_EQ(ReadAll(port, 5, 1000), "sssss");
  ClosePort(&port);
  EXPECT_EQ(PortIn8(kPicSlaveMask) & 0x04, 0x04);
}

TEST_F(UartTest, IrqOnTheMasterClearsTheProtectedOption) {
  Machine();
  port = Open();
  EXPECT_FALSE(PortOptionsOn(port, kOptionSlaveIrq));
  SetPortOptions(port, kOptionSlaveIrq);
  EXPECT_FALSE(PortOptionsOn(port, kOptionSlaveIrq));
  UartModelSend(model, "m");
  RunFor(200);
  EXPECT_EQ(InService(kPicMasterCommand), 0);
}

TEST_F(UartTest, SetPortAddressFillsTheOtherEntry) {
  Machine();
  // A zero argument is filled in from the others or keeps its entry. IRQs below 8 start at vector
  // 08h and the rest at 70h, so IRQ 5 gives 0Dh, IRQ 11 gives 73h and, the other way round, vector
  // 77h gives IRQ 15.
  struct Case {
    uint8_t name;
    uint16_t base;
    uint8_t irq, vector;
    uint16_t want_base;
    uint8_t want_irq, want_vector;
  } cases[] = {
      {2, 0, 5, 0, 0x3E8, 5, 0x0D},      {1, 0x2E8, 5, 0x0D, 0x2E8, 5, 0x0D},
      {4, 0, 11, 0, 0x4220, 11, 0x73},   {5, 0, 0, 0x0A, 0x4228, 2, 0x0A},
      {6, 0, 0, 0x77, 0x5220, 15, 0x77}, {7, 0x1234, 0, 0, 0x1234, 3, 0x0B},
  };
  for (const Case& c : cases) {
    SetPortAddress(c.name, c.base, c.irq, c.vector);
    EXPECT_EQ(uart_base_table[c.name], c.want_base) << int(c.name);
    EXPECT_EQ(uart_irq_table[c.name], c.want_irq) << int(c.name);
    EXPECT_EQ(uart_vector_table[c.name], c.want_vector) << int(c.name);
  }
  // An address set by hand switches the selection to kCom34Keep, so that the next open does not
  // copy a whole set over it.
  EXPECT_EQ(com34_selection, kCom34Keep);
}

// COM3 moved to IRQ 5 stays there across opens; the selection otherwise copies a whole set.
TEST_F(UartTest, Com3AndCom4AddressSelection) {
  struct Case {
    uint8_t selection;
    uint8_t name;
    uint16_t base;
    uint8_t irq;
  } cases[] = {{kCom34Ps2, 2, 0x3220, 3},
               {kCom34Ps2, 3, 0x3228, 3},
               {kCom34Standard, 2, 0x3E8, 4},
               {kCom34Standard, 3, 0x2E8, 3},
               {kCom34Detect, 2, 0x3E8, 4}};
  for (const Case& c : cases) {
    Machine(At(c.base, c.irq));
    com34_selection = c.selection;
    // There is no chip at 1111h, so the port can open only if the open replaces this entry with
    // the address that belongs to the selection.
    uart_base_table[c.name] = 0x1111;
    port = Open(c.name);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->base_address, c.base);
    EXPECT_EQ(port->irq, c.irq);
    UartModelSend(model, "3");
    EXPECT_EQ(ReadAll(port, 1, 1000), "3");
    ClosePort(&port);
  }
  Machine(At(0x3E8, 5));
  com34_selection = kCom34Detect;
  // This has to come after the selection is set, because it turns kCom34Detect into kCom34Keep.
  // The port is then opened twice, since the first open or its close could also have put the
  // standard IRQ 4 back.
  SetPortAddress(2, 0, 5, 0);
  for (int i = 0; i < 2; ++i) {
    port = Open(2);
    EXPECT_EQ(port->irq, 5);
    EXPECT_EQ(port->vector, 0x0D);
    UartModelSend(model, "5");
    EXPECT_EQ(ReadAll(port, 1, 1000), "5");
    ClosePort(&port);
  }
}

// ---- Around a DOS shell ----

TEST_F(UartTest, SuspendAndResumeAroundAShell) {
  Machine();
  FarPtr original = GetVector(0x0C);
  port = Open();
  FarPtr ours = GetVector(0x0C);
  SavedUartState state;
  // The state is saved while the port is still active, before the suspend changes the chip.
  SavePortState(port, &state);
  SuspendPort(port, true);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), original));
  EXPECT_EQ(PortIn8(kPicMasterMask) & 0x10, 0x10);
  EXPECT_EQ(UartModelPeek(model).mcr & 0x08, 0);
  // With the vector given back, the IRQ masked and OUT2 off, these characters go past the driver,
  // and its ring stays empty.
  UartModelSend(model, "during");
  RunFor(10 * kCharUs);
  EXPECT_EQ(port->input_count, 0);
  // The shell's program changes the line.
  LeaveChipAs(kCom1, FoundState{0, 0, 0x07, 3, false});
  // Restoring comes before resuming, so that the rate and format are right again by the time the
  // handler takes its first interrupt.
  RestorePortState(port, &state);
  ResumePort(port, true);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), ours));
  EXPECT_EQ(UartModelPeek(model).divisor, 1);
  EXPECT_EQ(UartModelPeek(model).lcr, 0x03);
  UartModelSend(model, "after");
  EXPECT_EQ(ReadAll(port, 5, 10000), "after");
  uint16_t written;
  WriteBlock(port, "out", 3, &written);
  RunFor(10 * kCharUs);
  EXPECT_EQ(UartModelTransmittedText(model), "out");
  ClosePort(&port);
  EXPECT_TRUE(FarEqual(GetVector(0x0C), original));
}

// Output that CTS held back when the shell began goes out after it, without waiting for the
// door's next write.
TEST_F(UartTest, OutputHeldAtTheSuspendGoesOutAfterTheResume) {
  Machine();
  port = Open();
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  UartModelSetCts(model, false);
  // The driver learns of the dropped CTS from a modem status interrupt, which must have been
  // handled before the write; otherwise a character could still slip out.
  RunFor(3 * kCharUs);
  uint16_t written;
  WriteBlock(port, "queued", 6, &written);
  RunFor(20 * kCharUs);
  ASSERT_EQ(port->output_count, 6);
  SavedUartState state;
  SavePortState(port, &state);
  SuspendPort(port, true);
  // CTS returns while the port is suspended, so the driver gets no interrupt for the change. The
  // resume has to look at the line itself and start the queued output again.
  UartModelSetCts(model, true);
  RunFor(5 * kCharUs);
  RestorePortState(port, &state);
  ResumePort(port, true);
  ASSERT_TRUE(RunUntil([&] { return UartModelTransmitted(model).size() == 6; }, 100000));
  EXPECT_EQ(UartModelTransmittedText(model), "queued");
  ClosePort(&port);
}

// A card that is dead or not a UART at all can read "data ready" for ever; the handler must
// still come back.
uint8_t StuckChipRead(void*, uint16_t io) {
  // IIR reports received data and LSR reports data ready on each read, so a handler that loops
  // until the chip is empty would never end.
  switch (io - kCom1) {
    case kUartIir:
      return kIirFifoBits | kIirReceivedData;
    case kUartLsr:
      return kLsrDataReady;
    default:
      return 0xFF;
  }
}
// Writes are ignored, so the driver cannot quiet this chip by turning its interrupts off.
void StuckChipWrite(void*, uint16_t, uint8_t) {}

TEST_F(UartTest, AChipThatNeverRunsDryDoesNotHoldTheHandler) {
  Machine();
  port = Open();
  // The model has to leave these addresses before the stuck chip takes them over. It drove IRQ 4
  // as well, so the test raises and lowers that line by hand.
  UartModelDetach(model);
  SimRegisterIo(kCom1, kCom1 + 7, SimIoHandler{nullptr, StuckChipRead, StuckChipWrite});
  PicSetLine(4, true);
  RunFor(kCharUs);
  PicSetLine(4, false);
  // It took what it could and lost the rest for want of room; above all, it returned.
  EXPECT_EQ(port->input_count, 5000);
  EXPECT_GT(port->lost_count, 0u);
  SimUnregisterIo(kCom1, kCom1 + 7);
}

}  // namespace

namespace {

// The machine's own answers decide: the ROM model byte and the INT 15h configuration table.
TEST(IsPS2Machine, ModelAndSubmodelRules) {
  struct Case {
    uint8_t rom_model, table_model, submodel;
    // The ROM byte has a say of its own: with FEh or FFh there the answer is no, even if the table
    // claims FAh. For model FCh the submodel decides.
    bool ps2;
  } cases[] = {{0xFC, 0xFC, 0x01, false},   // AT
               {0xFC, 0xFC, 0x04, true},    // PS/2 model 50
               {0xFA, 0xFA, 0x00, true},    // PS/2 model 30
               {0xF8, 0xF8, 0x00, true},    // PS/2 model 80
               {0xFC, 0xFC, 0x84, false},   // bit 7 of the byte at offset 3
               {0xFE, 0xFA, 0x00, false},   // XT in the ROM
               {0xFF, 0xFA, 0x00, false}};  // PC
  for (const Case& c : cases) {
    SimReset(SimConfig());
    Registers r = {};
    // INT 15h with AH = C0h returns the address of the configuration table in ES:BX, with the
    // model at offset 2 and the submodel at offset 3. Carry clear means that the call is
    // supported.
    r.ax = 0xC000;
    Interrupt(0x15, &r);
    ASSERT_FALSE(r.flags & kFlagCarry);
    uint32_t table = FarLinear(MakeFar(r.es, r.bx));
    SimMemory()[table + 2] = c.table_model;
    SimMemory()[table + 3] = c.submodel;
    // FFFFEh is the linear address of the model byte at F000:FFFEh.
    SimMemory()[0xFFFFE] = c.rom_model;
    EXPECT_EQ(IsPS2Machine(), c.ps2) << std::hex << int(c.table_model) << " " << int(c.submodel);
  }
}

// Chips without a usable FIFO (and the 8250B without a scratch register) carry traffic both ways
// one character per interrupt.
TEST_F(UartTest, EveryKindCarriesTrafficBothWays) {
  for (UartModelKind kind : {UartModelKind::k8250B, UartModelKind::k16450, UartModelKind::k16550,
                             UartModelKind::k16550A}) {
    SCOPED_TRACE(int(kind));
    Machine(At(kCom1, 4, kind));
    UartKind(kCom1, false);
    // The FIFOs are asked for on all four kinds. On those without usable ones the driver still has
    // to send and receive one character at a time.
    if (!UartFifoOn(kCom1)) SetUartFifo(kCom1, true, 8);
    port = Open();
    // The open finds out by itself whether the scratch register is there; the 8250B alone is
    // expected to lack it.
    EXPECT_EQ(port->no_scratch, kind == UartModelKind::k8250B ? 1 : 0);
    std::string in = PatternBytes(1500, 5), out = PatternBytes(1500, 6);
    UartModelSend(model, in);
    uint16_t written;
    WriteBlock(port, out.data(), uint16_t(out.size()), &written);
    // 1500 characters take about 130 ms in each direction, so the limit of one second leaves ample
    // room even for one interrupt per character.
    EXPECT_EQ(ReadAll(port, in.size(), 1000000), in);
    ASSERT_TRUE(RunUntil([&] { return UartModelTransmitted(model).size() == out.size(); }, 100000));
    EXPECT_EQ(UartModelTransmittedText(model), out);
    ClosePort(&port);
  }
}

}  // namespace
