// The FOSSIL driver against the simulated resident FOSSIL: activation and its place in the
// start-up order, opening and closing, line settings, characters in and out, status, flow
// control, buffer counts, the unsupported operations.
#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/serial_start.h"
#include "comm/uart.h"
#include "platform/host/fossil_model.h"
#include "rtl/heap.h"
#include "rtl/system.h"
#include "tests/comm/comm_fixture.h"
#include "tests/rtl/program_runner.h"

namespace {

constexpr uint64_t kCharUs19200 = 521;  // 10 bits at 19200 bps

// Keeps the simulated FOSSIL and the port under test. Machine() has to run before Open(), which
// goes through whatever driver is active, and before Mark(), Functions() and LastCall(), which
// work on the model's call log. Tests that start a new machine for each row close their port at
// the end of the row.
class FossilTest : public ::testing::Test {
 protected:
  // Google Test runs this after a failed ASSERT too, so a port left in `port` is still closed.
  // ClosePort sets the pointer to null, so a test that closed it itself does not get a second
  // close.
  void TearDown() override {
    if (port != nullptr) ClosePort(&port);
  }
  // A machine with the serial layer started, a resident FOSSIL for `config.port` and the FOSSIL
  // driver activated as the door's port opening does.
  FossilModel* Machine(FossilModelConfig config = FossilModelConfig()) {
    // The serial start leaves the UART driver active, so the FOSSIL driver has to be activated
    // after it; the other way round the ports would look for a UART chip.
    StartSerialMachine();
    model = FossilModelAttach(config);
    ActivateFossilDriver();
    return model;
  }
  PortRecord* Open(uint8_t name = 0) {
    PortRecord* p = nullptr;
    OpenPortKeep(&p, name, 5000, 5000);
    // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return void.
    // After a failure the caller gets the null pointer.
    EXPECT_EQ(CommStatus(), 0);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // The functions (AH) called since the last Mark.
  void Mark() { FossilModelClearCalls(model); }
  // AH of each logged call as it was on entry, in the order of the calls, so a test can compare
  // the whole sequence.
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const FossilModelCall& c : FossilModelCalls(model)) f.push_back(HighByte(c.in.ax));
    return f;
  }
  // Needs at least one call in the log, since back() of an empty list is undefined.
  const FossilModelCall& LastCall() const { return FossilModelCalls(model).back(); }

  FossilModel* model = nullptr;
  PortRecord* port = nullptr;
};

// Views the driver table as plain pointers, so that slots can be compared by number. It holds as
// long as PortDriver is exactly kPortDriverSlots pointers; a member of another size would shift
// the slots or overrun the vector.
std::vector<const void*> Slots(const PortDriver& d) {
  std::vector<const void*> v(kPortDriverSlots);
  std::memcpy(v.data(), &d, sizeof d);
  return v;
}

// Globals, because the error routine is a plain function with no place for a test's own data.
// Tests that count reports set them back to 0 first.
uint16_t reported_code = 0;
int reported_calls = 0;
// Stands in for a port's error routine; it notes the code and leaves it unchanged.
void RecordError(FarPtr, uint16_t* code) {
  reported_code = *code;
  ++reported_calls;
}

// ---- Activation ----

TEST_F(FossilTest, StartUpLeavesTheUartDriverActiveAndActivationWritesEverySlot) {
  Machine();
  // SerialStart ran the FOSSIL step before the UART step: the UART driver answers.
  ActivateUartDriver();
  // The UART table as direct activation writes it, to be compared with what the start-up steps
  // leave by themselves.
  std::vector<const void*> uart = Slots(port_driver);
  StartSerialMachine();
  model = FossilModelAttach(FossilModelConfig());
  EXPECT_EQ(Slots(port_driver), uart);
  PortRecord* p = nullptr;
  OpenPortKeep(&p, 0, 5000, 5000);
  EXPECT_EQ(CommStatus(), kCommNoUart);  // no chip on this machine, and INT 14h not asked
  EXPECT_TRUE(FossilModelCalls(model).empty());

  // Cleared first, so a slot that activation forgets shows up as null and does not keep its UART
  // pointer.
  std::memset(&port_driver, 0, sizeof port_driver);
  ActivateFossilDriver();
  std::vector<const void*> fossil = Slots(port_driver);
  for (int k = 0; k < kPortDriverSlots; ++k) {
    EXPECT_NE(fossil[k], nullptr) << "slot " << k + 1;
    // Only the error reporter is common to both drivers.
    if (k + 1 != 19) EXPECT_NE(fossil[k], uart[k]) << "slot " << k + 1;
  }
  // Slots are numbered from 1 and the vector from 0, so index 18 is slot 19, the error reporter.
  EXPECT_EQ(fossil[18], uart[18]);
  // Nothing that a FOSSIL port ever calls reaches a UART routine.
  PortRecord* f = nullptr;
  OpenPortKeep(&f, 0, 5000, 5000);
  ASSERT_NE(f, nullptr);
  Mark();
  // Status 0 with an empty call log: on a FOSSIL port this operation does nothing and is no error.
  KickTransmitter(f);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_TRUE(Functions().empty());
  ClosePort(&f);
}

// ---- Opening ----

TEST_F(FossilTest, OpenPortKeepFillsTheRecordFromTheDriver) {
  FossilModelConfig config;
  config.port = 1;
  config.line_params = 0xA3;  // 2400 8N1
  Machine(config);
  port = Open(1);
  // Opening takes two calls: 04h initialises the driver, 1Bh fetches its information, from which
  // the record's line settings are filled in.
  std::vector<uint8_t> expected = {0x04, 0x1B};
  EXPECT_EQ(Functions(), expected);
  const FossilModelCall& init = FossilModelCalls(model)[0];
  EXPECT_EQ(init.in.bx, 0);
  EXPECT_EQ(init.in.dx, 1);
  const FossilModelCall& info = FossilModelCalls(model)[1];
  EXPECT_EQ(info.in.cx, kFossilInfoRequest);
  // The resident driver writes its information to the address in ES:DI, which is the shared
  // transfer buffer.
  EXPECT_TRUE(FarEqual(MakeFar(info.in.es, info.in.di), TransferBuffer()));
  EXPECT_TRUE(FossilModelPeek(model).initialised);

  EXPECT_EQ(port->name, 1);
  EXPECT_EQ(port->table_slot, 9);
  // Table slots count from 1, so slot 9 is entry 8.
  EXPECT_EQ(port_table[8], port);
  EXPECT_EQ(port->options, kFossilDefaultOptions);
  // Pins the value of the constant. A077h has 8000h and 2000h set and 4000h clear, which decides
  // how writes and buffer counts behave below.
  EXPECT_EQ(port->options, 0xA077);
  EXPECT_EQ(port->buffered, 0);
  EXPECT_EQ(port->output_buffered, 0);
  EXPECT_EQ(port->transmitter_idle, 1);
  // The 5000 asked for is not what the record shows: the port has no buffers of its own, and both
  // sizes read 65535.
  EXPECT_EQ(port->input_size, 65535);
  EXPECT_EQ(port->output_size, 65535);
  EXPECT_EQ(port->input_count + port->output_count, 0);
  EXPECT_EQ(port->modem_control_copy, 0);
  EXPECT_EQ(port->line_status_copy, 0);
  EXPECT_EQ(port->xon_char, 0x11);
  EXPECT_EQ(port->xoff_char, 0x13);
  EXPECT_EQ(port->xonxoff_options, 0);
  EXPECT_EQ(HardwareFlowState(port), kFlowOff);
  EXPECT_TRUE(FarIsNull(port->user_pointer));
  int32_t baud;
  uint8_t parity, data, stop;
  GetLineParams(port, &baud, &parity, &data, &stop, false);
  // The top three bits of A3h are 5, the code for 2400.
  EXPECT_EQ(baud, 2400);
  EXPECT_EQ(parity, kParityNone);
  EXPECT_EQ(data, 8);
  EXPECT_EQ(stop, 1);
}

TEST_F(FossilTest, GetLineParamsFromTheDriverReadsEveryBaudCode) {
  // Indexed by the top three bits of the line parameter byte: E3h has 7 there, which is 9600.
  const int32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  for (int code = 0; code < 8; ++code) {
    FossilModelConfig config;
    config.line_params = uint8_t(code << 5 | 0x1A);  // a 7E1 format the info does not tell
    Machine(config);
    port = Open();
    int32_t baud;
    uint8_t parity, data, stop;
    // Without the hardware flag nothing is asked.
    Mark();
    // The rate comes from the record, which the opening filled in.
    GetLineParams(port, &baud, &parity, &data, &stop, false);
    EXPECT_TRUE(Functions().empty());
    EXPECT_EQ(baud, rates[code]);
    GetLineParams(port, &baud, &parity, &data, &stop, true);
    EXPECT_EQ(Functions(), std::vector<uint8_t>{0x1B});
    EXPECT_EQ(baud, rates[code]);
    // The model was set to 7E1, yet the answer is 8N1: the rate is the one setting taken from the
    // information.
    EXPECT_EQ(parity, kParityNone);
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
    // Closed in each round, because the next one starts a new machine under the fixture.
    ClosePort(&port);
  }
}

TEST_F(FossilTest, FailedOpensLeaveNothingBehind) {
  // The expected status also chooses the set-up of the row. The model answers for port 0, so name
  // 3 finds no FOSSIL there.
  struct Case {
    const char* what;
    uint8_t name;
    uint16_t status;
  } cases[] = {{"no FOSSIL for the port", 3, kCommNoFossil},
               {"no such name", 8, kCommBadArgument},
               {"no memory for the record", 0, kCommNoMemory},
               {"no free slot", 0, kCommNoSlot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine();
    std::vector<PortRecord*> others;
    std::vector<void*> hog;
    if (c.status == kCommNoSlot) {
      // FOSSIL ports may take slots 9 to 36, so 28 open ports fill the range.
      for (int k = 9; k <= 36; ++k) others.push_back(Open());
    }
    // Takes blocks of 16 bytes until the heap gives null, which leaves no room for a port record.
    if (c.status == kCommNoMemory) {
      while (void* b = HeapAlloc(16)) hog.push_back(b);
    }
    // Measured after the row's set-up, so a difference can come from the failed open alone. The
    // same goes for the free slot.
    uint32_t heap_before = HeapAvailable();
    uint8_t free_slot = FreePortSlot(9, 36);
    Mark();
    // Any non-null value does here: the null expected below shows that a failed open clears the
    // caller's pointer.
    PortRecord* p = reinterpret_cast<PortRecord*>(&hog);
    OpenPortKeep(&p, c.name, 5000, 5000);
    EXPECT_EQ(CommStatus(), c.status);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(HeapAvailable(), heap_before);
    EXPECT_EQ(FreePortSlot(9, 36), free_slot);
    // Without a FOSSIL nothing more than the init request goes out.
    if (c.status == kCommNoFossil) EXPECT_TRUE(Functions().empty());
    for (void* b : hog) HeapFree(b);
    for (PortRecord*& o : others) ClosePort(&o);
  }
}

TEST_F(FossilTest, PortsTakeTheLowestFreeSlotFrom9) {
  Machine();
  PortRecord* a = Open();
  PortRecord* b = Open();
  PortRecord* c = Open();
  EXPECT_EQ(a->table_slot, 9);
  EXPECT_EQ(b->table_slot, 10);
  EXPECT_EQ(c->table_slot, 11);
  // Closing the middle port leaves a gap at slot 10, which the next open has to fill instead of
  // taking 12.
  ClosePort(&b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(port_table[9], nullptr);
  PortRecord* d = Open();
  EXPECT_EQ(d->table_slot, 10);
  for (PortRecord** p : {&a, &c, &d}) ClosePort(p);
  // One deinit for each record closed, b included, although all four were opened on the same
  // FOSSIL port.
  EXPECT_EQ(FossilModelPeek(model).deinits, 4);
}

TEST_F(FossilTest, OpenPortSetsTheLineAndTheOptionsButNotTheLines) {
  Machine();
  OpenPort(&port, 0, 9600, kParityEven, 7, 1, 10, 10, 0x1003);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(CommStatus(), 0);
  // No function 06h among the calls, so opening leaves DTR to whatever the driver's own init did.
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x04, 0x1B, 0x00}));
  // FAh is 111 11 0 10 in binary: code 7 for 9600, even parity, one stop bit, 7 data bits.
  EXPECT_EQ(LowByte(LastCall().in.ax), 0xFA);
  EXPECT_EQ(FossilModelPeek(model).line_params, 0xFA);
  // 1003h was asked for; bit 1000h is dropped, and the default options are replaced, not added to.
  EXPECT_EQ(port->options, 0x0003);  // the protected bit is the driver's
  EXPECT_EQ(port->baud, 9600);
  EXPECT_EQ(port->parity, kParityEven);
  EXPECT_EQ(port->data_bits, 7);
  ClosePort(&port);

  // A failed line setting releases the record and frees the slot; the FOSSIL stays initialised.
  uint32_t heap_before = HeapAvailable();
  // 57600 has no code in the FOSSIL's rate table, so the open fails after the init call has
  // already succeeded.
  OpenPort(&port, 0, 57600, kParityNone, 8, 1, 10, 10, 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(CommStatus(), kCommBadBaud);
  EXPECT_EQ(HeapAvailable(), heap_before);
  EXPECT_EQ(FreePortSlot(9, 36), 9);
  EXPECT_TRUE(FossilModelPeek(model).initialised);
  // The one deinit is from the ClosePort above; the failed open sent none.
  EXPECT_EQ(FossilModelPeek(model).deinits, 1);
}

// ---- Closing ----

TEST_F(FossilTest, CloseDeinitialisesAndNilDoesNothing) {
  Machine();
  PortRecord* none = nullptr;
  // A left-over status, to show that closing a null pointer sets it to 0 and does not just leave
  // it alone.
  SetCommStatus(77);
  ClosePort(&none);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_TRUE(Functions().empty());
  uint32_t heap_before = HeapAvailable();
  port = Open();
  ClosePort(&port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(port_table[8], nullptr);
  EXPECT_EQ(HeapAvailable(), heap_before);
  // The deinit is the last call, so nothing is asked of the driver after it.
  EXPECT_EQ(Functions().back(), 0x05);
  EXPECT_FALSE(FossilModelPeek(model).initialised);
}

TEST_F(FossilTest, EndOfProgramClosesTheFossilPort) {
  // Declared outside the program, so that the model can still be examined after the run has ended.
  FossilModel* m = nullptr;
  SimRunResult r = RunProgram([&]() -> int {
    HeapStart();
    SerialStart();
    m = FossilModelAttach(FossilModelConfig());
    ActivateFossilDriver();
    PortRecord* p = nullptr;
    OpenPortKeep(&p, 0, 5000, 5000);
    if (p == nullptr) return 1;
    // The port is left open on purpose, for the end of the program to close. Halt does not return;
    // if it did, the exit code would be 3.
    Halt(9);
    return 3;
  });
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(port_table[8], nullptr);
  EXPECT_EQ(FossilModelPeek(m).deinits, 1);
  EXPECT_FALSE(FossilModelPeek(m).initialised);
}

// ---- Line settings ----

TEST_F(FossilTest, SetLineParamsCodesAndRefusals) {
  // `al` is the byte expected in function 00h. 300 O52 gives 010 01 1 00, which is 4Ch. Baud 0
  // stands for the rate in the record: 2400 has code 5 and gives A3h, while 115200 has no code and
  // goes out as code 0, which gives 03h.
  struct Case {
    const char* what;
    int32_t record_baud;
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t status;  // as the error routine sees it: without the reported class
    int al;           // -1: function 00h is not called
  } cases[] = {
      {"9600 7E1", 2400, 9600, kParityEven, 7, 1, 0, 0xFA},
      {"300 O52", 2400, 300, kParityOdd, 5, 2, 0, 0x4C},
      {"38400 8N1", 2400, 38400, kParityNone, 8, 1, 0, 0x23},
      {"baud 0 keeps the record's 2400", 2400, 0, kParityNone, 8, 1, 0, 0xA3},
      {"baud 0 with a rate the table lacks", 115200, 0, kParityNone, 8, 1, 0, 0x03},
      {"57600", 2400, 57600, kParityNone, 8, 1, kCommBadBaud, -1},
      {"115200", 2400, 115200, kParityNone, 8, 1, kCommBadBaud, -1},
      {"mark", 2400, 9600, kParityMark, 8, 1, kCommBadParity, -1},
      {"space", 2400, 9600, kParitySpace, 8, 1, kCommBadParity, -1},
      {"9 data bits", 2400, 9600, kParityNone, 9, 1, kCommBadArgument, -1},
      {"3 stop bits", 2400, 9600, kParityNone, 8, 3, kCommBadArgument, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine();
    port = Open(0);
    // Set by hand, so that a row with baud 0 shows the rate is taken from the record and not from
    // what the opening read.
    port->baud = c.record_baud;
    port->error_routine = RecordError;
    reported_calls = 0;
    reported_code = 0;
    Mark();
    SetLineParams(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(CommStatus(), c.status);
    if (c.al < 0) {
      // A refusal comes before any call to the driver, and the record keeps its old settings. The
      // error routine is told once.
      EXPECT_TRUE(Functions().empty());
      EXPECT_EQ(reported_calls, 1);
      EXPECT_EQ(reported_code, c.status);
      EXPECT_EQ(port->baud, c.record_baud);
      EXPECT_EQ(port->data_bits, 8);
    } else {
      ASSERT_EQ(Functions(), std::vector<uint8_t>{0x00});
      EXPECT_EQ(LowByte(LastCall().in.ax), c.al);
      EXPECT_EQ(LastCall().in.dx, 0);
      EXPECT_EQ(reported_calls, 0);
      // With baud 0 the record keeps its rate, even the 115200 that went out as code 0.
      EXPECT_EQ(port->baud, c.baud != 0 ? c.baud : c.record_baud);
      EXPECT_EQ(port->parity, c.parity);
      EXPECT_EQ(port->data_bits, c.data);
      EXPECT_EQ(port->stop_bits, c.stop);
    }
    port->error_routine = DefaultPortErrorRoutine;
    ClosePort(&port);
  }
}

TEST_F(FossilTest, ADriverThatLeavesAxUnchangedRejectsTheSettings) {
  FossilModelConfig config;
  config.accepts_line_params = false;
  Machine(config);
  port = Open();
  SetLineParams(port, 9600, kParityNone, 8, 1);
  EXPECT_EQ(CommStatus(), kCommFossilRejected);
  // The record still has 19200, the rate of the 03h the model started with: it changes only once
  // the driver has accepted.
  EXPECT_EQ(port->baud, 19200);
  EXPECT_EQ(FossilModelPeek(model).line_params, 0x03);
}

// ---- Control lines ----

TEST_F(FossilTest, DtrGoesToTheDriverAndRtsIsOnlyRecorded) {
  Machine();
  port = Open();
  Mark();
  // The arguments are DTR, then RTS. AL of function 06h carries DTR alone; the copy keeps both,
  // DTR in bit 0 and RTS in bit 1, so off and on give 02h.
  SetControlLines(port, false, true);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(LastCall().in.ax, 0x0600);
  EXPECT_EQ(port->modem_control_copy, 0x02);
  EXPECT_FALSE(FossilModelPeek(model).dtr);
  SetDTR(port, true);  // RTS from the copy
  EXPECT_EQ(LastCall().in.ax, 0x0601);
  EXPECT_EQ(port->modem_control_copy, 0x03);
  EXPECT_TRUE(FossilModelPeek(model).dtr);
  // The call goes out again with DTR as the copy has it, so changing RTS does not disturb DTR.
  SetRTS(port, false);
  EXPECT_EQ(LastCall().in.ax, 0x0601);
  EXPECT_EQ(port->modem_control_copy, 0x01);
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x06, 0x06, 0x06}));

  bool dtr = false, rts = false;
  // RTS was just switched off in the copy, so the true that comes back for it is a fixed answer
  // and not a reading; the status says so.
  GetControlLines(port, &dtr, &rts);
  EXPECT_EQ(CommStatus(), kCommReported + kCommNotSupported);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
}

// ---- Characters ----

TEST_F(FossilTest, ReadCharTakesWhatArrivedAndReportsEmptyAndTimeOut) {
  Machine();
  port = Open();
  uint8_t c = 0;
  Mark();
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferEmpty);
  // A failed read does not leave the caller's variable alone but sets it to FFh.
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x03});  // no receive call with nothing there

  FossilModelSend(model, "AB");
  // Two characters need two character times; the third is a margin.
  RunFor(3 * kCharUs19200);
  ASSERT_TRUE(InputReady(port));
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(port->line_status_copy, 0);  // AH of function 02h
  // Makes the next receive call fail while 'B' is waiting. The status check before it still sees
  // input, so the result is a time-out, not an empty buffer, and 'B' is there for the read after
  // it.
  FossilModelFailReceives(model, 1);
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
  EXPECT_EQ(c, 0xFF);
  ReadChar(port, &c);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(c, 'B');
  EXPECT_FALSE(InputReady(port));
}

TEST_F(FossilTest, PeekInputSeesOnlyTheNextCharacter) {
  Machine();
  port = Open();
  uint8_t c = 0;
  PeekInput(port, &c, 1);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferEmpty);
  FossilModelFillInput(model, "xy");
  // Cleared, so that the 'x' must come from the look ahead.
  c = 0;
  PeekInput(port, &c, 1);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(FossilModelPeek(model).input_waiting, 2);  // looked at, not taken
  Mark();
  c = 0;
  // Position 2 is refused without asking the driver, since the FOSSIL can show no more than the
  // next character.
  PeekInput(port, &c, 2);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBadArgument);
  EXPECT_EQ(c, 0xFF);
  EXPECT_TRUE(Functions().empty());
  ReadChar(port, &c);
  EXPECT_EQ(c, 'x');
}

TEST_F(FossilTest, WriteCharWaitsWithOption2000hAndReportsAFullBufferWithout) {
  FossilModelConfig config;
  config.output_size = 16;
  Machine(config);
  FossilModelSetCarrier(model, true);
  port = Open();
  // Option 2000h (in the defaults): function 01h, and its status goes into the copies.
  WriteChar(port, 'a');
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(HighByte(LastCall().in.ax), 0x01);
  EXPECT_EQ(LowByte(LastCall().in.ax), 'a');
  // Function 01h returns the status in AX: AL goes into the modem status copy, AH into the line
  // status copy.
  EXPECT_EQ(port->modem_status_copy, LowByte(LastCall().out.ax));
  EXPECT_NE(port->modem_status_copy & kModemDcd, 0);
  EXPECT_EQ(port->line_status_copy, HighByte(LastCall().out.ax));
  // A full buffer: function 01h waits until the line has taken a character.
  FossilModelFillOutput(model, std::string(16, 'f'));
  uint64_t before = SimNowMicros();
  WriteChar(port, 'b');
  EXPECT_EQ(CommStatus(), 0);
  // Half a character time is asked for and not a whole one, because the character on the line may
  // already be partly sent.
  EXPECT_GE(SimNowMicros() - before, kCharUs19200 / 2);
  // One character left and 'b' took its place, so the buffer is full again.
  EXPECT_EQ(FossilModelPeek(model).output_waiting, 16);

  // Without this option writes go through function 0Bh, which does not wait and returns 1 for
  // taken or 0 for no room.
  ClearPortOptions(port, kOptionFossilWaitWrite);
  // Marker values, so that any write to the copies during the next two calls would show.
  port->modem_status_copy = 0x5A;
  port->line_status_copy = 0xA5;
  before = SimNowMicros();
  WriteChar(port, 'c');
  EXPECT_EQ(HighByte(LastCall().in.ax), 0x0B);
  EXPECT_EQ(CommStatus(), kCommReported + kCommBufferFull);
  EXPECT_LT(SimNowMicros() - before, kCharUs19200 / 2);  // no waiting
  // Two character times free at least one place in the full buffer, so 'd' is taken where 'c' was
  // refused.
  RunFor(2 * kCharUs19200);
  WriteChar(port, 'd');
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(LastCall().out.ax, 1);
  // "Taken" is no status: the copies stay as they were.
  EXPECT_EQ(port->modem_status_copy, 0x5A);
  EXPECT_EQ(port->line_status_copy, 0xA5);
  // Far more than the 16-byte buffer needs to empty, so the transmitted text is complete.
  RunFor(40 * kCharUs19200);
  std::string sent = FossilModelTransmittedText(model);
  EXPECT_EQ(sent.substr(0, 1), "a");
  EXPECT_EQ(sent.back(), 'd');
  // The refused character was dropped and not kept for later.
  EXPECT_EQ(sent.find('c'), std::string::npos);
}

// ---- Status ----

TEST_F(FossilTest, StatusOperationsAskTheDriverEachTime) {
  FossilModelConfig config;
  config.output_size = 4;
  Machine(config);
  port = Open();
  EXPECT_FALSE(CarrierDetect(port));
  FossilModelSetCarrier(model, true);
  EXPECT_TRUE(CarrierDetect(port));
  uint8_t modem_status = ReadModemStatus(port);
  EXPECT_EQ(modem_status & 0x80, 0x80);
  // Reading the status also refreshes the copy in the record.
  EXPECT_EQ(port->modem_status_copy, modem_status);
  EXPECT_TRUE(OutputReady(port));
  EXPECT_TRUE(TransmitterEmpty(port));
  // Four characters fill the four-byte buffer. The clock does not run on before the checks, so
  // there is neither room nor an empty transmitter.
  FossilModelFillOutput(model, "wxyz");
  EXPECT_FALSE(OutputReady(port));
  EXPECT_FALSE(TransmitterEmpty(port));
  uint8_t line_status = ReadLineStatus(port);
  EXPECT_EQ(line_status & (kLineHoldingEmpty | kLineTransmitterEmpty), 0);
  EXPECT_EQ(port->line_status_copy, line_status);
  EXPECT_FALSE(InputReady(port));
  FossilModelFillInput(model, "q");
  EXPECT_TRUE(InputReady(port));
  FossilModelSetCarrier(model, false);
  EXPECT_FALSE(CarrierDetect(port));
  // Apart from the two opening calls every request is 03h, so no other function is used to find
  // out the status.
  for (const FossilModelCall& call : FossilModelCalls(model)) {
    uint8_t f = HighByte(call.in.ax);
    if (f != 0x04 && f != 0x1B) EXPECT_EQ(f, 0x03);
  }
}

// ---- What the driver does not do ----

TEST_F(FossilTest, UnsupportedOperationsReportAndChangeNothing) {
  Machine();
  port = Open();
  port->error_routine = RecordError;
  reported_calls = 0;
  Mark();
  SendBreakSignal(port);
  EXPECT_EQ(CommStatus(), kCommReported + kCommNotSupported);
  SetFlowChars(port, 'q', 's', true);
  EXPECT_EQ(CommStatus(), kCommReported + kCommNotSupported);
  // The refused characters 'q' and 's' did not reach the record.
  EXPECT_EQ(port->xon_char, 0x11);
  EXPECT_EQ(reported_calls, 2);
  SetPortAddress(0, 0x2F8, 3, 0);
  EXPECT_EQ(CommStatus(), kCommReported + kCommNotSupported);
  EXPECT_EQ(reported_calls, 2);  // set, not reported: there is no port to report it for
  // The UART address table keeps its 3F8h, so a UART driver activated later would not see the
  // 2F8h.
  EXPECT_EQ(uart_base_table[0], 0x3F8);
  // Saving, suspending, restoring and resuming have nothing to do here. Unlike the operations
  // above they succeed, with status 0 and without a call.
  SavedUartState block{};
  SavePortState(port, &block);
  SuspendPort(port, true);
  RestorePortState(port, &block);
  ResumePort(port, true);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_TRUE(Functions().empty());
  port->error_routine = DefaultPortErrorRoutine;
}

// ---- Flow control ----

TEST_F(FossilTest, FlowControlRequestsCombineBothKinds) {
  Machine();
  port = Open();
  // The low four bits of AL hold the kinds of flow control, and the high four are sent as ones.
  // 01h obeys XON/XOFF, 02h is CTS/RTS, 08h sends XON/XOFF.
  auto flow_al = [&] { return LowByte(LastCall().in.ax); };
  Mark();
  // RTS and CTS share one bit in the FOSSIL request, so asking for either half alone is refused
  // before any call.
  SetHardwareFlow(port, true, 1, 1, kFlowDropRts);
  EXPECT_EQ(CommStatus(), kCommBadArgument);  // without the reported class
  SetHardwareFlow(port, true, 1, 1, kFlowHoldOnCts);
  EXPECT_EQ(CommStatus(), kCommBadArgument);
  EXPECT_TRUE(Functions().empty());
  EXPECT_EQ(HardwareFlowState(port), kFlowOff);

  // Levels mean nothing to the resident driver.
  EnableHardwareFlow(port, 1, 2, kFlowDropRts | kFlowHoldOnCts);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(flow_al() & 0x0F, 0x02);
  EXPECT_EQ(flow_al() & 0xF0, 0xF0);
  EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
  EXPECT_EQ(FossilModelPeek(model).flow, 0x02);

  // Each request carries the complete setting, so the driver has to repeat the other kind: 02h for
  // hardware and 01h for obeying make 03h. Sending as well adds 08h and makes 0Bh.
  SetSoftwareFlow(port, true, 0, 0, kXonXoffObey);
  EXPECT_EQ(flow_al() & 0x0F, 0x03);
  EXPECT_EQ(SoftwareFlowState(port), kFlowRunning);
  SetSoftwareFlow(port, true, 0, 0, kXonXoffObey | kXonXoffSend);
  EXPECT_EQ(flow_al() & 0x0F, 0x0B);
  // Takes 02h out of 0Bh and leaves both software parts, 09h.
  SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(flow_al() & 0x0F, 0x09);
  EXPECT_EQ(HardwareFlowState(port), kFlowOff);
  // Replaces the software options and does not add to them: 09h becomes 08h.
  SetSoftwareFlow(port, true, 0, 0, kXonXoffSend);
  EXPECT_EQ(flow_al() & 0x0F, 0x08);
  SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(flow_al() & 0x0F, 0x00);
  EXPECT_EQ(SoftwareFlowState(port), kFlowOff);
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  // Switching off software flow that is already off must not take the hardware bit with it.
  SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(flow_al() & 0x0F, 0x02);
  EXPECT_EQ(FossilModelPeek(model).flow, 0x02);
}

// The resident driver holds output while CTS is off once CTS/RTS is on, and only then.
TEST_F(FossilTest, CtsHoldsOutputOnceHardwareFlowIsOn) {
  Machine();
  port = Open();
  // CTS is off from the start, yet '1' goes out, because hardware flow has not been switched on.
  FossilModelSetCts(model, false);
  WriteChar(port, '1');
  RunFor(3 * kCharUs19200);
  EXPECT_EQ(FossilModelTransmittedText(model), "1");
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  // Accepted by the driver but held in its buffer; it goes out once CTS returns.
  WriteChar(port, '2');
  RunFor(3 * kCharUs19200);
  EXPECT_EQ(FossilModelTransmittedText(model), "1");
  FossilModelSetCts(model, true);
  RunFor(3 * kCharUs19200);
  EXPECT_EQ(FossilModelTransmittedText(model), "12");
}

// ---- Buffer counts ----

TEST_F(FossilTest, BufferCountsFromTheDriverInformation) {
  // Without option 4000h the free count is a yes or no: 65535 above 90 per cent, else 0. 1000 of
  // 1024 is 97 per cent; 922 is 90.04 and counts as 90, which is not enough. With 4000h the real
  // number is given. Option 8000h puts the one-short case right: 1023 free would read as 1 used
  // and becomes 0.
  struct Case {
    const char* what;
    uint16_t options;
    uint16_t size;
    uint16_t waiting;  // bytes put into the output buffer
    // Makes the model report one byte less than the size as free when the buffer is empty, as if
    // one character were waiting.
    bool one_short;
    uint16_t output_free, output_used;
  } cases[] = {
      {"1000 of 1024 free: more than 90 per cent", 0x0000, 1024, 24, false, 65535, 24},
      {"900 of 1024 free", 0x0000, 1024, 124, false, 0, 124},
      {"922 of 1024 free: 90 per cent is not enough", 0x0000, 1024, 102, false, 0, 102},
      {"exact count", 0x4000, 1024, 124, false, 900, 124},
      {"exact count, the empty buffer one short", 0x4000, 1024, 0, true, 1023, 1},
      {"exact count corrected", 0xC000, 1024, 0, true, 1024, 0},
      {"corrected used count alone", 0x8000, 1024, 0, true, 65535, 0},
      {"correction only for the one-short case", 0xC000, 1024, 2, false, 1022, 2},
      {"no output buffer", 0x0000, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FossilModelConfig config;
    config.output_size = c.size;
    config.input_size = 512;
    config.free_one_short_when_empty = c.one_short;
    Machine(config);
    port = Open();
    // Assigned directly, so that the default options, which include 8000h, do not remain set.
    port->options = c.options;
    FossilModelFillOutput(model, std::string(c.waiting, 'o'));
    FossilModelFillInput(model, std::string(100, 'i'));
    uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
    Mark();
    BufferCounts(port, &in_free, &out_free, &in_used, &out_used);
    // A single information call supplies all four numbers, so they belong to the same moment.
    EXPECT_EQ(Functions(), std::vector<uint8_t>{0x1B});
    EXPECT_EQ(CommStatus(), 0);
    // The input side is exact in every row, 512 - 100 = 412, whatever the options are.
    EXPECT_EQ(in_free, 412);
    EXPECT_EQ(in_used, 100);
    EXPECT_EQ(out_free, c.output_free);
    EXPECT_EQ(out_used, c.output_used);
    EXPECT_EQ(OutputFree(port), c.output_free);
    ClosePort(&port);
  }
}

TEST_F(FossilTest, PurgeAsksForEachSide) {
  Machine();
  port = Open();
  // 0Ah empties the input and 09h the output; with both asked for, the input goes first.
  struct Case {
    bool input, output;
    std::vector<uint8_t> functions;
  } cases[] = {{true, false, {0x0A}}, {false, true, {0x09}}, {true, true, {0x0A, 0x09}}};
  for (const Case& c : cases) {
    FossilModelFillInput(model, "in");
    FossilModelFillOutput(model, "out");
    Mark();
    PurgeBuffers(port, c.input, c.output);
    EXPECT_EQ(Functions(), c.functions);
    EXPECT_EQ(FossilModelPeek(model).input_waiting, c.input ? 0 : 2);
    EXPECT_EQ(FossilModelPeek(model).output_waiting, c.output ? 0 : 3);
    // Empties the side that the row left filled, so the next row's 2 and 3 characters start from
    // nothing.
    PurgeBuffers(port, true, true);
  }
}

// ---- The port utilities on a FOSSIL port ----

TEST_F(FossilTest, UtilitiesWorkWithoutRings) {
  Machine();
  port = Open();
  uint64_t before = SimNowMicros();
  FossilModelFillOutput(model, "pending");
  DrainOutput(port, 100);
  EXPECT_EQ(CommStatus(), 0);
  // Seven characters would need about 3.6 ms on the line, so the drain did not wait for the
  // resident driver's buffer: the port record has no output of its own to wait for.
  EXPECT_LT(SimNowMicros() - before, 1000u);
  // Throws "pending" away, so that the text checked below is what the two writes sent.
  PurgeOutput(port);
  WriteString(port, StrFrom("HELLO"));
  EXPECT_EQ(CommStatus(), 0);
  uint16_t written = 0;
  WriteBlock(port, " WORLD", 6, &written);
  EXPECT_EQ(written, 6);
  RunFor(20 * kCharUs19200);
  EXPECT_EQ(FossilModelTransmittedText(model), "HELLO WORLD");
  FossilModelSend(model, "OK\r\n");
  ShortString line;
  CharSet lf;
  CharSetClear(&lf);
  CharSetAdd(&lf, '\n');
  // The characters are still on the line when this starts, so the call has to let time pass
  // itself. It ends at the line feed, which stays in the string.
  ReceiveStringTimeout(port, &line, 0, lf, 18);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(std::string(line.chars, line.len), "OK\r\n");
}

// What the door's port opening does for a FOSSIL line, call by call, each for the port named.
TEST_F(FossilTest, TheDoorsOpeningSequence) {
  FossilModelConfig config;
  config.port = 2;
  Machine(config);
  OpenPortKeep(&port, 2, 5000, 5000);
  ASSERT_NE(port, nullptr);
  // Both bits are in the defaults already, so the options still read A077h below and no call goes
  // out for this step.
  SetPortOptions(port, 0xA000);
  SetDTR(port, true);
  SetRTS(port, true);
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  EXPECT_EQ(CommStatus(), 0);
  // The second 06h comes from SetRTS, which repeats DTR; the one 0Fh switches on CTS/RTS.
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x04, 0x1B, 0x06, 0x06, 0x0F}));
  for (const FossilModelCall& call : FossilModelCalls(model)) EXPECT_EQ(call.in.dx, 2);
  EXPECT_EQ(port->options, 0xA077);
  EXPECT_EQ(port->modem_control_copy, 0x03);
  EXPECT_EQ(FossilModelPeek(model).flow, 0x02);
  EXPECT_TRUE(FossilModelPeek(model).dtr);
}

}  // namespace
