// The modem layer against a scripted Hayes modem behind the simulated 16550A (and once behind
// the simulated FOSSIL): the record, command texts and their pacing, the classification of
// verbal and numeric answers with their statuses, calls answered and lost, both hang-ups.
#include "comm/modem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "platform/host/fossil_model.h"
#include "platform/host/hayes_model.h"
#include "rtl/heap.h"
#include "tests/comm/uart_fixture.h"

namespace {

// The PC timer ticks about 18.2 times a second, so one tick lasts some 54,925 µs. The time-outs
// and delays in the modem record count in these ticks, while the simulated clock counts in
// microseconds.
constexpr uint64_t kTickUs = 54925;

// Error codes in the order they were reported. It stands at namespace scope because RecordError is
// a plain function with no fixture to write to, so it outlives a test and has to be cleared before
// each use.
std::vector<uint16_t> reported;
// Notes the code and leaves it unchanged, so CommStatus afterwards still shows what the code under
// test decided.
void RecordError(FarPtr, uint16_t* code) {
  reported.push_back(*code);
}

// Tests call Start themselves rather than getting it from SetUp: some pass another modem
// configuration, and the record tests open the port alone to see ModemOpen by itself.
class ModemTest : public UartTest {
 protected:
  void TearDown() override {
    // The record refers to the port, so it goes before the base class takes its part down. It is
    // null here when a test has closed it already or never got one.
    if (modem != nullptr) ModemClose(&modem);
    UartTest::TearDown();
  }
  // COM1 at 115200 8N1 through the UART driver, a Hayes modem behind it, the modem record open.
  void Start(HayesModelConfig config = HayesModelConfig()) {
    // The modem is attached before the port opens, and both control lines are up before the modem
    // record exists, so a later drop of DTR is a real edge on the line.
    Machine();
    hayes = HayesModelAttach(model, config);
    port = Open();
    SetDTR(port, true);
    SetRTS(port, true);
    ModemOpen(&modem, port);
    ASSERT_NE(modem, nullptr);
    // Installed only after ModemOpen, so `reported` holds what the test body causes. The
    // out-of-memory test needs the report from opening itself and installs the routine earlier.
    port->error_routine = RecordError;
    reported.clear();
  }
  // Rings, answers and checks that the call is up.
  void Call() {
    // The ring must be read first: an answer command without one ends in NO CARRIER, as
    // AnswerWithoutARingIsNoCarrier shows. Eighteen ticks give the RING text about one second to
    // arrive.
    HayesModelRing(hayes);
    ModemAwaitResponse(modem, 18);
    ASSERT_EQ(CommStatus(), kModemStatusRing);
    // A parameter of -1 means no digits after the command, so this goes out as ATA and not ATA0.
    ModemSendCommand(modem, kModemCmdAnswer, -1);
    ASSERT_EQ(CommStatus(), kModemStatusConnect);
    ASSERT_TRUE(CarrierDetect(port));
    // Tests that use Call then see only the reports of their own steps.
    reported.clear();
  }

  // Both stay null until Start, except that the record tests set `modem` by calling ModemOpen
  // directly.
  HayesModel* hayes = nullptr;
  ModemRecord* modem = nullptr;
};

// ---- The record ----

TEST_F(ModemTest, OpenFillsTheRecordAndCloseReleasesIt) {
  Machine();
  port = Open();
  // Measured after the port is open, so the comparison at the end covers the modem record alone.
  uint32_t heap_before = HeapAvailable();
  ModemOpen(&modem, port);
  ASSERT_NE(modem, nullptr);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->port, port);
  EXPECT_EQ(modem->command_text.len, 0);
  EXPECT_EQ(modem->verbal, 0);
  EXPECT_EQ(modem->wait_for_response, 1);
  EXPECT_EQ(modem->response_terminator, 0x0D);
  EXPECT_EQ(modem->line_feed, 0x0A);
  // The rate in a CONNECT text ends at this character: "CONNECT 2400/ARQ" gives 2400, while
  // "CONNECT 14400 V42BIS" has no slash, leaves a text that is no number and gives 0.
  EXPECT_EQ(modem->rate_end, '/');
  // Ticks: 182 are about 10 seconds and, on the next line, 1092 are about 60 seconds. The
  // pre-command delay of 2 ticks is about 110 ms.
  EXPECT_EQ(modem->short_timeout, 182);
  EXPECT_EQ(modem->long_timeout, 1092);
  EXPECT_EQ(modem->pre_command_delay, 2);
  EXPECT_EQ(modem->command_flags, 0);
  EXPECT_EQ(std::string(modem->command_prefix.chars, modem->command_prefix.len), "AT");
  EXPECT_EQ(modem->command_terminator, 0x0D);
  // -1 stands for "no numeric answer", because 0 is a real code and means OK.
  EXPECT_EQ(modem->last_numeric_code, -1);
  EXPECT_EQ(modem->error_correction_marker.len, 0);
  EXPECT_EQ(modem->error_correction, 0);
  EXPECT_EQ(modem->connect_rate, 0);
  // S2 is the escape character, S3 and S4 the line ends, S12 the guard time.
  EXPECT_EQ(modem->s_registers[2].default_value, '+');
  EXPECT_EQ(modem->s_registers[3].default_value, 13);
  // S12 counts fiftieths of a second, so the default of 50 is a guard time of one second and the
  // lowest value, 20, is 0.4 seconds.
  EXPECT_EQ(modem->s_registers[12].lowest, 20);
  EXPECT_EQ(modem->s_registers[12].default_value, 50);
  EXPECT_EQ(modem->s_registers[7].lowest, 1);
  EXPECT_EQ(modem->s_registers[5].highest, 32);
  // Takes the address of the pointer so that it can free the record and clear the caller's pointer
  // in one call.
  ModemClose(&modem);
  EXPECT_EQ(modem, nullptr);
  EXPECT_EQ(HeapAvailable(), heap_before);
}

// The error routine is set on the port before ModemOpen, since there is no modem record that could
// carry the report.
TEST_F(ModemTest, NoMemoryIsReportedThroughThePort) {
  Machine();
  port = Open();
  port->error_routine = RecordError;
  reported.clear();
  // Blocks of 64 bytes are taken until none is left. What remains free is in smaller pieces, too
  // small for the record.
  std::vector<void*> hog;
  while (void* b = HeapAlloc(64)) hog.push_back(b);
  // A pointer that is not null and is no record. The null check below thus proves that a failed
  // ModemOpen clears the pointer; otherwise TearDown would try to close this address.
  modem = reinterpret_cast<ModemRecord*>(&hog);
  ModemOpen(&modem, port);
  EXPECT_EQ(modem, nullptr);
  // Here the status is the bare code, without kCommReported added, although the error routine was
  // called with it.
  EXPECT_EQ(CommStatus(), kCommNoMemory);
  EXPECT_EQ(reported, std::vector<uint16_t>{kCommNoMemory});
  for (void* b : hog) HeapFree(b);
}

// ---- Commands ----

TEST_F(ModemTest, CommandTextsAsTheModemReceivesThem) {
  // The parameter decides the digits: -1 adds none (ATZ), while 0 is a value like the others and
  // is written out (ATH0, ATM0). ATQ0 stands last because the repeat command below is checked
  // against it.
  struct Case {
    uint8_t code;
    int32_t parameter;
    const char* line;  // the command line the modem saw (without CR)
  } cases[] = {{kModemCmdReset, -1, "ATZ"},    {kModemCmdEcho, 1, "ATE1"},
               {kModemCmdHangUp, 0, "ATH0"},   {kModemCmdVerbose, 1, "ATV1"},
               {kModemCmdDcdMode, 1, "AT&C1"}, {kModemCmdDtrMode, 2, "AT&D2"},
               {kModemCmdRegister, 0, "ATS0"}, {kModemCmdSpeaker, 0, "ATM0"},
               {kModemCmdExtended, 4, "ATX4"}, {kModemCmdQuiet, 0, "ATQ0"}};
  Start();
  for (const Case& c : cases) {
    ModemSendCommand(modem, c.code, c.parameter);
    EXPECT_EQ(CommStatus(), 0) << c.line;
    EXPECT_EQ(modem->last_result, kModemResultOk) << c.line;
    ASSERT_FALSE(HayesModelCommands(hayes).empty());
    EXPECT_EQ(HayesModelCommands(hayes).back(), c.line);
    // The flags hold only while a command runs, so they must be back at 0 before the next one.
    EXPECT_EQ(modem->command_flags, 0);
  }
  // A/ has neither prefix nor terminator: the modem repeats the last command at once.
  size_t before = HayesModelCommands(hayes).size();
  ModemSendCommand(modem, kModemCmdRepeat, -1);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(HayesModelCommands(hayes).size(), before + 1);
  EXPECT_EQ(HayesModelCommands(hayes).back(), "ATQ0");
  // Dialling waits the long time and takes the number as its parameter.
  ModemSendCommand(modem, kModemCmdDial, 5551234);
  EXPECT_EQ(CommStatus(), kModemStatusConnect);
  EXPECT_EQ(HayesModelCommands(hayes).back(), "ATD5551234");
}

TEST_F(ModemTest, ACodeMissingFromTheTableSendsNothing) {
  Start();
  // 18 has no entry in the command table. The refusal comes before the first byte, so there is
  // neither a prefix on the line nor a wait for an answer.
  ModemSendCommand(modem, 18, -1);
  EXPECT_EQ(CommStatus(), kCommReported + kModemStatusNoCommand);
  // 12931 is kCommReported (10000) plus 2931, written out so that a change of either constant is
  // noticed.
  EXPECT_EQ(reported, std::vector<uint16_t>{12931});
  // Bytes still queued in the output ring would get onto the line within these 200 ms and show up
  // in the check below.
  RunFor(200000);
  EXPECT_TRUE(UartModelTransmitted(model).empty());
}

TEST_F(ModemTest, CommandsWaitThePreCommandDelayAndSpaceTheirCharacters) {
  Start();
  // Empties the log of sent bytes, so that sent[0] below is the first byte of the command.
  UartModelTakeTransmitted(model);
  uint64_t start = SimNowMicros();
  ModemSendCommand(modem, kModemCmdReset, -1);
  std::vector<UartLineByte> sent = UartModelTakeTransmitted(model);
  // Three characters and the terminator: "ATZ" and CR.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::string({char(sent[0].byte), char(sent[1].byte), char(sent[2].byte)}), "ATZ");
  EXPECT_EQ(sent[3].byte, 0x0D);
  // Two ticks have passed (the timer is done in the third, seen at the end of an idle pass that
  // gave its time to a multitasker), then 10 ms before each character.
  EXPECT_GE(sent[0].time_us - start, 2 * kTickUs + 10000);
  EXPECT_LT(sent[0].time_us - start, 3 * kTickUs + 11000 + SimConfig().idle_cost_us);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].time_us - sent[i - 1].time_us, 10000u);
}

TEST_F(ModemTest, AnAbortDuringThePreCommandDelayStopsTheCommand) {
  Start();
  // The check says yes from its first call, so the command is given up in the delay, before a byte
  // has been written.
  SetAbortCheck(port, [] { return true; });
  ModemSendCommand(modem, kModemCmdReset, -1);
  EXPECT_EQ(CommStatus(), kCommReported + kCommAborted);
  // An aborted command has to clear its flags just as a finished one does.
  EXPECT_EQ(modem->command_flags, 0);
  RunFor(100000);
  EXPECT_TRUE(UartModelTransmitted(model).empty());
  // Puts the usual check back so that closing the modem and the port does not run under a standing
  // abort.
  SetAbortCheck(port, DefaultAbortCheck);
}

// ---- Answers ----

struct AnswerCase {
  // Also becomes the test's name, so the texts must still differ once everything but letters and
  // digits has turned into underscores.
  const char* what;
  bool raw;  // `answer` goes out as it is; otherwise as a V1 result (CR LF text CR LF)
  const char* answer;
  const char* marker;
  // Not simply the last report: for a well-formed answer with an unlisted meaning, such as VOICE,
  // the status is the bare kModemStatusUnknown while the report has kCommReported added.
  uint16_t status;  // CommStatus afterwards
  std::vector<uint16_t> reports;
  uint8_t result;
  // Compared only when the result is a CONNECT, as is error_correction. In the other rows both are
  // fillers.
  int32_t rate;
  uint8_t error_correction;
  uint8_t verbal;
  // -1 after a verbal answer, and also when a numeric one cannot be read as a number.
  int16_t numeric;
  bool leaves_input = false;  // the rest of a bad answer waits (the next command purges it)
};

// Runs one instance per table row, each with a fresh machine and modem from Start.
class ModemAnswerTest : public ModemTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ModemAnswerTest, ClassifiesTheAnswer) {
  const AnswerCase& c = GetParam();
  Start();
  SetModemShortText(&modem->error_correction_marker, c.marker);
  // A value that no answer produces. If it is still there afterwards, the rate was not touched; 0
  // would not do, as a plain CONNECT sets that.
  modem->connect_rate = -5;
  if (c.raw) {
    HayesModelAnswerNextRaw(hayes, c.answer);
  } else {
    HayesModelAnswerNext(hayes, c.answer);
  }
  // The scripted text replaces the model's own reply, so no ring is needed before this answer
  // command.
  ModemSendCommand(modem, kModemCmdAnswer, -1);
  // Read before any further port call, since port functions set the status anew.
  EXPECT_EQ(CommStatus(), c.status);
  EXPECT_EQ(reported, c.reports);
  EXPECT_EQ(modem->last_result, c.result);
  if (c.result == kModemResultConnect) {
    EXPECT_EQ(modem->connect_rate, c.rate);
    EXPECT_EQ(modem->error_correction, c.error_correction);
  } else {
    EXPECT_EQ(modem->connect_rate, -5);  // only a CONNECT says a rate
  }
  EXPECT_EQ(modem->verbal, c.verbal);
  EXPECT_EQ(modem->last_numeric_code, c.numeric);
  // The answer is consumed.
  EXPECT_EQ(InputReady(port), c.leaves_input);
}

// Short only to keep the table rows narrow.
constexpr uint16_t kR = kCommReported;
// Rows worth knowing: "NO ANSWER, OK" contains two known texts and the longer decides, so the
// result is 8 and not 0. Numeric 9 gives 99, although the text VOICE gives 9. Numeric 255 counts
// as success. "005" framed by line ends is still read as the number 5, hence 1200. "12" is a
// number without a meaning and leaves the bare status; "5x" is no number and leaves the status
// with kCommReported added.
INSTANTIATE_TEST_SUITE_P(
    Table, ModemAnswerTest,
    ::testing::Values(
        AnswerCase{"OK", false, "OK", "", 0, {}, 0, 0, 0, 1, -1},
        AnswerCase{"CONNECT alone", false, "CONNECT", "", kModemStatusConnect, {}, 1, 0, 0, 1, -1},
        AnswerCase{"CONNECT 2400/ARQ",
                   false,
                   "CONNECT 2400/ARQ",
                   "",
                   kModemStatusConnect,
                   {},
                   1,
                   2400,
                   0,
                   1,
                   -1},
        AnswerCase{"CONNECT 2400/ARQ with the marker",
                   false,
                   "CONNECT 2400/ARQ",
                   "ARQ",
                   kModemStatusConnect,
                   {},
                   1,
                   2400,
                   1,
                   1,
                   -1},
        AnswerCase{"lower case",
                   false,
                   "connect 9600/arq",
                   "ARQ",
                   kModemStatusConnect,
                   {},
                   1,
                   9600,
                   1,
                   1,
                   -1},
        AnswerCase{"a rate that is no number",
                   false,
                   "CONNECT 14400 V42BIS",
                   "",
                   kModemStatusConnect,
                   {},
                   1,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"RING", false, "RING", "", kModemStatusRing, {}, 2, 0, 0, 1, -1},
        AnswerCase{"NO CARRIER",
                   false,
                   "NO CARRIER",
                   "",
                   kR + kModemStatusNoCarrier,
                   {kR + kModemStatusNoCarrier},
                   3,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"ERROR",
                   false,
                   "ERROR",
                   "",
                   kR + kModemStatusError,
                   {kR + kModemStatusError},
                   4,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"NO DIALTONE matches NO DIAL",
                   false,
                   "NO DIALTONE",
                   "",
                   kR + kModemStatusNoDialTone,
                   {kR + kModemStatusNoDialTone},
                   6,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"NO TONE",
                   false,
                   "NO TONE",
                   "",
                   kR + kModemStatusNoDialTone,
                   {kR + kModemStatusNoDialTone},
                   6,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"BUSY",
                   false,
                   "BUSY",
                   "",
                   kR + kModemStatusBusy,
                   {kR + kModemStatusBusy},
                   7,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"NO ANSWER",
                   false,
                   "NO ANSWER",
                   "",
                   kR + kModemStatusNoAnswer,
                   {kR + kModemStatusNoAnswer},
                   8,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"VOICE",
                   false,
                   "VOICE",
                   "",
                   kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   9,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"an unknown text",
                   false,
                   "HELLO THERE",
                   "",
                   kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   99,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"two texts in one answer: the longer wins",
                   false,
                   "NO ANSWER, OK",
                   "",
                   kR + kModemStatusNoAnswer,
                   {kR + kModemStatusNoAnswer},
                   8,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"one more empty line", true, "\r\n\r\nOK\r\n", "", 0, {}, 0, 0, 0, 1, -1},
        AnswerCase{"blanks around",
                   true,
                   "\r\n  BUSY \t\r\n",
                   "",
                   kR + kModemStatusBusy,
                   {kR + kModemStatusBusy},
                   7,
                   0,
                   0,
                   1,
                   -1},
        AnswerCase{"numeric 0", true, "0\r", "", 0, {}, 0, 0, 0, 0, 0},
        AnswerCase{"numeric 1", true, "1\r", "", kModemStatusConnect, {}, 1, 0, 0, 0, 1},
        AnswerCase{"numeric 5: 1200", true, "5\r", "", kModemStatusConnect, {}, 1, 1200, 0, 0, 5},
        AnswerCase{
            "numeric 10: 2400", true, "10\r", "", kModemStatusConnect, {}, 1, 2400, 0, 0, 10},
        AnswerCase{"numeric 3",
                   true,
                   "3\r",
                   "",
                   kR + kModemStatusNoCarrier,
                   {kR + kModemStatusNoCarrier},
                   3,
                   0,
                   0,
                   0,
                   3},
        AnswerCase{"numeric 9",
                   true,
                   "9\r",
                   "",
                   kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   99,
                   0,
                   0,
                   0,
                   9},
        AnswerCase{"numeric 255", true, "255\r", "", 0, {}, 0, 0, 0, 0, 255},
        AnswerCase{"numeric framed as a text",
                   true,
                   "\r\n005\r\n",
                   "",
                   kModemStatusConnect,
                   {},
                   1,
                   1200,
                   0,
                   0,
                   5},
        AnswerCase{"numeric 2 framed as a text",
                   true,
                   "\r\n002\r\n",
                   "",
                   kModemStatusRing,
                   {},
                   2,
                   0,
                   0,
                   0,
                   2},
        AnswerCase{"a code not in the table",
                   true,
                   "12\r",
                   "",
                   kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   99,
                   0,
                   0,
                   0,
                   12},
        AnswerCase{"a numeric answer that is no number",
                   true,
                   "5x\r",
                   "",
                   kR + kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   99,
                   0,
                   0,
                   0,
                   -1},
        AnswerCase{"an answer that starts wrong",
                   true,
                   "#OK\r\n",
                   "",
                   kR + kModemStatusUnknown,
                   {kR + kModemStatusUnknown},
                   99,
                   0,
                   0,
                   0,
                   -1,
                   true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a name: "CONNECT 2400/ARQ"
      // becomes CONNECT_2400_ARQ.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        char ch = *p;
        name.push_back(
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch
                                                                                             : '_');
      }
      return name;
    });

// Rate masks: bits 2-9 as rates, bit 0 the error-correction flag, anything else no rate.
TEST(ModemMaskRate, BitsToRates) {
  // Bit 0 is dropped first, then exactly one rate bit must remain: 0x0009 becomes 0x0008 and gives
  // 1200, whereas 0x0018 has two rate bits and gives 0. Bits 1 and 10 lie just outside the range
  // on either side and give 0 too.
  struct Case {
    uint16_t mask;
    int32_t rate;
  } cases[] = {{0x0004, 600},  {0x0008, 1200},  {0x0010, 2400},  {0x0020, 4800}, {0x0040, 7200},
               {0x0080, 9600}, {0x0100, 12000}, {0x0200, 14400}, {0x0009, 1200}, {0x0002, 0},
               {0x0000, 0},    {0x0018, 0},     {0x0400, 0},     {0x0001, 0}};
  for (const Case& c : cases) EXPECT_EQ(ModemMaskRate(c.mask), c.rate) << c.mask;
}

TEST_F(ModemTest, NumericAnswersWithTheModemInV0AndNoEcho) {
  HayesModelConfig config;
  // Without an echo the answer is the first thing to arrive, so the code must not depend on seeing
  // its own command come back.
  config.echo = false;
  config.verbose = false;
  Start(config);
  ModemSendCommand(modem, kModemCmdReset, -1);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->verbal, 0);
  // The digit 0 was received and stored, which differs from the -1 of a record that has seen no
  // numeric answer.
  EXPECT_EQ(modem->last_numeric_code, 0);
  ModemSendCommand(modem, kModemCmdVerbose, 1);  // the answer to V1 is already verbal
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->verbal, 1);
  EXPECT_EQ(modem->last_numeric_code, -1);
  // V0 takes effect before its own answer, which therefore arrives as a number and turns `verbal`
  // off again.
  ModemSendCommand(modem, kModemCmdVerbose, 0);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->verbal, 0);
  // In V0 the model sends this result as its code, 5. The rate of 1200 below thus comes from the
  // code table and not from a text.
  HayesModelAnswerNext(hayes, "CONNECT 1200");
  ModemSendCommand(modem, kModemCmdDial, 42);
  EXPECT_EQ(CommStatus(), kModemStatusConnect);
  EXPECT_EQ(modem->last_numeric_code, 5);
  EXPECT_EQ(modem->connect_rate, 1200);
  EXPECT_TRUE(CarrierDetect(port));
}

TEST_F(ModemTest, SilenceIsATimeOut) {
  Start();
  HayesModelAnswerNextRaw(hayes, "");
  // Shortened from 182 ticks. The whole call then takes up to 3 ticks of delay, about one for the
  // characters and up to 10 of waiting, which stays below the limit of 16.
  modem->short_timeout = 9;
  uint64_t start = SimNowMicros();
  ModemSendCommand(modem, kModemCmdReset, -1);
  EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
  EXPECT_EQ(reported, std::vector<uint16_t>{kCommReported + kCommTimeout});
  EXPECT_LT(SimNowMicros() - start, 16 * kTickUs);
}

// The modem that the scheduled functions send through. They are plain functions and are scheduled
// with a null context.
HayesModel* late_modem = nullptr;
void LateAnswer(void*) {
  HayesModelSendRaw(late_modem, "\r\nCONNECT 9600\r\n");
}

// Answering and dialling wait the long time-out, every other command the short one.
TEST_F(ModemTest, CommandsWithFlag04hWaitTheLongTimeOut) {
  Start();
  // The answer comes 20 ticks after the call, between the two limits: a command with 5 ticks has
  // long given up by then, one with 30 is still waiting.
  modem->short_timeout = 5;
  modem->long_timeout = 30;
  late_modem = hayes;
  for (uint8_t code : {kModemCmdReset, kModemCmdAnswer, kModemCmdDial}) {
    SCOPED_TRACE(int(code));
    HayesModelAnswerNextRaw(hayes, "");
    SimScheduleAt(SimNowMicros() + 20 * kTickUs, LateAnswer, nullptr);
    ModemSendCommand(modem, code, -1);
    if (code == kModemCmdReset) {
      EXPECT_EQ(CommStatus(), kCommReported + kCommTimeout);
      // Lets the late CONNECT of the timed-out command arrive now, where the next command's purge
      // removes it, and not in the middle of the next round.
      RunFor(20 * kTickUs);
    } else {
      EXPECT_EQ(CommStatus(), kModemStatusConnect);
      EXPECT_EQ(modem->connect_rate, 9600);
    }
  }
}

// Plays a ring that has nothing to do with the command being sent.
void StrayRing(void*) {
  HayesModelSendRaw(late_modem, "\r\nRING\r\n");
}

// What arrives while the command waits to go out is no answer to it.
TEST_F(ModemTest, BytesArrivingDuringThePreCommandDelayAreDropped) {
  Start();
  late_modem = hayes;
  // 20 ms is well inside the delay of two ticks (about 110 ms). If the input were not purged after
  // the delay, this RING would be taken as the answer to the reset.
  SimScheduleAt(SimNowMicros() + 20000, StrayRing, nullptr);
  ModemSendCommand(modem, kModemCmdReset, -1);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->last_result, kModemResultOk);
}

// ---- Calls ----

TEST_F(ModemTest, RingAnswerDataAndTheFarEndHangingUp) {
  Start();
  Call();
  // The model's default connection rate, read from its CONNECT text.
  EXPECT_EQ(modem->connect_rate, 2400);
  EXPECT_EQ(HayesModelCommands(hayes).back(), "ATA");
  WriteString(port, StrFrom("Password: "));
  HayesModelSendData(hayes, "secret\r");
  // Seven characters are asked for, the length of the line sent, with a limit of 100 ms.
  std::string got = ReadAll(port, 7, 100000);
  EXPECT_EQ(got, "secret\r");
  // Gives the last output bytes time to leave the ring and reach the far end.
  RunFor(20000);
  EXPECT_EQ(HayesModelData(hayes), "Password: ");
  HayesModelRemoteHangUp(hayes);
  // No command is sent; the modem reports the lost carrier on its own and this call only listens.
  ModemAwaitResponse(modem, 18);
  EXPECT_EQ(CommStatus(), kCommReported + kModemStatusNoCarrier);
  EXPECT_FALSE(CarrierDetect(port));
}

TEST_F(ModemTest, AnswerWithoutARingIsNoCarrier) {
  Start();
  ModemSendCommand(modem, kModemCmdAnswer, -1);
  EXPECT_EQ(CommStatus(), kCommReported + kModemStatusNoCarrier);
  EXPECT_FALSE(CarrierDetect(port));
}

// DTR low for eight ticks, measured on the line itself; the modem hangs up because of it.
TEST_F(ModemTest, HangUpDropsDtrForEightTicks) {
  Start();
  Call();
  // Set explicitly so that the 0 expected below is the work of the hang-up, whatever rate the
  // model connected with.
  modem->connect_rate = 2400;
  // DTR was already raised in Start, so the two edges are counted from here.
  size_t before = HayesModelDtrChanges(hayes).size();
  int32_t tick_before = TickCount();
  // The last argument picks the method: true drops DTR, false uses the escape sequence and ATH0.
  ModemHangUp(modem, 0, true);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(modem->connect_rate, 0);
  const std::vector<HayesModelDtrChange>& changes = HayesModelDtrChanges(hayes);
  ASSERT_EQ(changes.size(), before + 2);
  EXPECT_FALSE(changes[before].on);
  EXPECT_TRUE(changes[before + 1].on);
  uint64_t low_us = changes[before + 1].time_us - changes[before].time_us;
  // Eight ticks are 439,400 µs. The timer starts somewhere inside a tick and ends on a tick
  // boundary, so the low time can reach nine ticks, 494,325 µs, plus a little for the code itself.
  EXPECT_GE(low_us, 8 * kTickUs);
  EXPECT_LE(low_us, 9 * kTickUs + 100);
  EXPECT_EQ(TickCount() - tick_before, 9);  // the timer is done when the ninth tick comes
  EXPECT_EQ(HayesModelHangUps(hayes), 1);
  EXPECT_FALSE(HayesModelInCall(hayes));
  EXPECT_FALSE(CarrierDetect(port));
  EXPECT_NE(UartModelPeek(model).mcr & 0x01, 0);  // DTR is up again for the next call
  std::printf("DTR low for %.1f ms (%.2f ticks)\n", low_us / 1000.0, double(low_us) / kTickUs);
}

// The command form: guard time, +++, guard time, OK, then ATH0.
TEST_F(ModemTest, HangUpWithoutDtrEscapesAndSendsH) {
  Start();
  Call();
  // Drops the ATA sent by Call, so the log starts with the escape characters.
  UartModelTakeTransmitted(model);
  ModemHangUp(modem, 0, false);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_EQ(HayesModelEscapes(hayes), 1);
  EXPECT_EQ(HayesModelCommands(hayes).back(), "ATH0");
  EXPECT_EQ(HayesModelHangUps(hayes), 1);
  EXPECT_FALSE(CarrierDetect(port));
  EXPECT_EQ(modem->connect_rate, 0);
  // The hang-up has to leave the record waiting for answers again, or the next command would not
  // read its result.
  EXPECT_EQ(modem->wait_for_response, 1);
  std::vector<UartLineByte> sent = UartModelTakeTransmitted(model);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(std::string({char(sent[0].byte), char(sent[1].byte), char(sent[2].byte)}), "+++");
  // The escape characters close together, a guard time of silence on both sides.
  EXPECT_LT(sent[2].time_us - sent[0].time_us, 50000u);
  // One second, the usual Hayes guard time. Without this silence the modem would take the plus
  // signs for data and stay in the call.
  EXPECT_GE(sent[3].time_us - sent[2].time_us, 1000000u);
}

// ---- On a FOSSIL port ----

FossilModel* fossil = nullptr;
// No Hayes model sits behind this port, so the function plays the modem's echo of the command as
// well as the result. A CONNECT is an odd reply to a reset, but it exercises the rate and the
// marker.
void FossilAnswers(void*) {
  FossilModelSend(fossil, "ATZ\r\r\nCONNECT 19200/REL\r\n");
}

// Uses no fixture, because UartTest is built around the UART driver. The test therefore closes the
// modem and then the port itself.
TEST(ModemOnFossil, CommandAndHangUpThroughTheResidentDriver) {
  StartSerialMachine();
  fossil = FossilModelAttach(FossilModelConfig());
  ActivateFossilDriver();
  PortRecord* port = nullptr;
  OpenPortKeep(&port, 0, 5000, 5000);
  ASSERT_NE(port, nullptr);
  SetPortOptions(port, 0xA000);
  SetDTR(port, true);
  ModemRecord* modem = nullptr;
  ModemOpen(&modem, port);
  ASSERT_NE(modem, nullptr);
  SetModemShortText(&modem->error_correction_marker, "REL");
  // The answer comes once the command is out (the command starts by purging the input).
  SimScheduleAt(SimNowMicros() + 400000, FossilAnswers, nullptr);
  // The command is out after roughly 200 ms: up to three ticks of delay and four spaced
  // characters. The answer at 400 ms is thus clear of the purge and well inside the short
  // time-out.
  ModemSendCommand(modem, kModemCmdReset, -1);
  EXPECT_EQ(CommStatus(), kModemStatusConnect);
  EXPECT_EQ(modem->connect_rate, 19200);
  EXPECT_EQ(modem->error_correction, 1);
  EXPECT_EQ(FossilModelTransmittedText(fossil), "ATZ\r");

  // The same measurement as on the UART, this time on the DTR changes that the resident driver is
  // asked for.
  size_t before = FossilModelDtrChanges(fossil).size();
  ModemHangUp(modem, 0, true);
  const std::vector<FossilModelDtrChange>& changes = FossilModelDtrChanges(fossil);
  ASSERT_EQ(changes.size(), before + 2);
  uint64_t low_us = changes[before + 1].time_us - changes[before].time_us;
  EXPECT_GE(low_us, 8 * kTickUs);
  EXPECT_LE(low_us, 9 * kTickUs + 100);
  // DTR must be up again, or the modem could not take the next call.
  EXPECT_TRUE(FossilModelPeek(fossil).dtr);
  ModemClose(&modem);
  ClosePort(&port);
}

}  // namespace
