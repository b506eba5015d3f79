// The sender's machine over its whole transition matrix: every state with every event (and every
// header type), against the table below; what the table does not name must change nothing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comm/port.h"
#include "transfer/transfer.h"
#include "transfer/zmodem_frames.h"
#include "transfer/zmodem_machine.h"

namespace {

typedef std::vector<ZmActionKind> Acts;

// A header type that no table names: stands for "any other header".
constexpr int kOtherType = 99;
constexpr int kNoType = -1;
const int kHeaderTypes[] = {kZrqinit,    kZrinit, kZack,     kZfile, kZskip, kZnak,
                            kZabort,     kZfin,   kZrpos,    kZdata, kZeof,  kZcrc,
                            kZchallenge, kZcan,   kZcommand, 2,      12,     kOtherType};

struct Expect {
  int state;
  ZmEventKind event;
  int type;  // header type, or kNoType
  int next;
  Acts acts;
  uint8_t frame = 0xFF;  // the frame of the first send action, when it matters
};

const Acts kNone = {};

std::vector<Expect> Table() {
  std::vector<Expect> t = {
      {kZmStart,
       kZmEvStep,
       kNoType,
       kZmWaitInit,
       {kZmActSendAttention, kZmActSendHex, kZmActRestartTimer, kZmActStartPace},
       kZrqinit},
      {kZmWaitInit, kZmEvHeader, kZrinit, kZmNextFile, {kZmActTakeCapabilities}},
      {kZmWaitInit, kZmEvHeader, kZchallenge, kZmWaitInit, {kZmActSendHex}, kZack},
      {kZmWaitInit, kZmEvHeader, kZrqinit, kZmWaitInit, kNone},
      {kZmWaitInit,
       kZmEvBadHeader,
       kNoType,
       kZmWaitInit,
       {kZmActCountError, kZmActSendHex, kZmActRestartTimer, kZmActStartPace},
       0xFE},
      {kZmWaitInit,
       kZmEvTimeout,
       kNoType,
       kZmWaitInit,
       {kZmActCountError, kZmActSendHex, kZmActRestartTimer, kZmActStartPace},
       0xFE},
      {kZmNextFile, kZmEvStep, kNoType, kZmNextFile, {kZmActOpenNextFile}},
      {kZmNextFile, kZmEvNoFile, kNoType, kZmFinish, kNone},
      {kZmNextFile, kZmEvFileOpened, kNoType, kZmSendFile, {kZmActStartFile}},
      {kZmNextFile, kZmEvFileFailed, kNoType, kZmFailed, {kZmActLog, kZmActCancel}},
      {kZmSendFile,
       kZmEvStep,
       kNoType,
       kZmWaitFileAnswer,
       {kZmActSendBinary, kZmActSendFileInfo, kZmActClearSent, kZmActRestartTimer},
       kZfile},
      {kZmWaitFileAnswer, kZmEvHeader, kZcrc, kZmWaitFileAnswer, {kZmActFileCrc}},
      {kZmWaitFileAnswer,
       kZmEvHeader,
       kZskip,
       kZmNextFile,
       {kZmActShowSkipped, kZmActCloseFile, kZmActLog}},
      {kZmWaitFileAnswer, kZmEvHeader, kZrpos, kZmStartData, {kZmActStartAt}},
      {kZmWaitFileAnswer, kZmEvCrcDone, kNoType, kZmWaitFileAnswer, {kZmActSendHex}, kZcrc},
      {kZmWaitFileAnswer, kZmEvCrcFailed, kNoType, kZmFailed, kNone},
      {kZmWaitFileAnswer,
       kZmEvBadHeader,
       kNoType,
       kZmWaitFileAnswer,
       {kZmActCountError, kZmActSendBinary, kZmActSendFileInfo, kZmActRestartTimer}},
      {kZmWaitFileAnswer,
       kZmEvTimeout,
       kNoType,
       kZmWaitFileAnswer,
       {kZmActCountError, kZmActSendBinary, kZmActSendFileInfo, kZmActRestartTimer}},
      {kZmStartData, kZmEvStep, kNoType, kZmReadBlock, {kZmActSendBinaryAtPos}, kZdata},
      {kZmReadBlock, kZmEvStep, kNoType, kZmReadBlock, {kZmActReadBlock}},
      {kZmReadBlock,
       kZmEvBlockRead,
       kNoType,
       kZmSendBlock,
       {kZmActEscapeBlock, kZmActRestartTimer}},
      {kZmReadBlock, kZmEvReadFailed, kNoType, kZmFailed, {kZmActCancel}},
      // The matrix runs with room in the output: the subpacket goes out.
      {kZmSendBlock, kZmEvStep, kNoType, kZmReadBlock, {kZmActSendSubpacket}},
      {kZmSendBlock, kZmEvTimeout, kNoType, kZmReadBlock, {kZmActSendSubpacket}},
      {kZmSendBlock, kZmEvHeader, kZcan, kZmFailed, kNone},
      {kZmSendBlock, kZmEvHeader, kZabort, kZmFailed, kNone},
      {kZmSendBlock, kZmEvHeader, kZrpos, kZmStartData, {kZmActCountError, kZmActReposition}},
      {kZmSendBlock, kZmEvHeader, kZack, kZmSendBlock, kNone},
      {kZmSendBlock, kZmEvHeader, kZskip, kZmSendBlock, kNone},
      {kZmSendBlock, kZmEvHeader, kZrinit, kZmSendBlock, kNone},
      {kZmSendBlock, kZmEvBadHeader, kNoType, kZmSendBlock, {kZmActSendHex}, kZnak},
      {kZmWaitAck, kZmEvHeader, kZcan, kZmFailed, kNone},
      {kZmWaitAck, kZmEvHeader, kZabort, kZmFailed, kNone},
      {kZmWaitAck, kZmEvHeader, kZack, kZmStartData, kNone},
      {kZmWaitAck, kZmEvHeader, kZrpos, kZmStartData, {kZmActCountError, kZmActReposition}},
      {kZmWaitAck, kZmEvBadHeader, kNoType, kZmStartData, {kZmActCountError}},
      {kZmWaitAck, kZmEvTimeout, kNoType, kZmStartData, {kZmActCountError}},
      {kZmEndOfFile,
       kZmEvStep,
       kNoType,
       kZmDrain,
       {kZmActSendBinaryAtPos, kZmActRestartTimer},
       kZeof},
      {kZmDrain, kZmEvStep, kNoType, kZmWaitEofAnswer, {kZmActResetReader, kZmActRestartTimer}},
      {kZmWaitEofAnswer, kZmEvHeader, kZcan, kZmFailed, kNone},
      {kZmWaitEofAnswer, kZmEvHeader, kZabort, kZmFailed, kNone},
      {kZmWaitEofAnswer, kZmEvHeader, kZrpos, kZmStartData, {kZmActCountError, kZmActReposition}},
      {kZmWaitEofAnswer, kZmEvHeader, kZack, kZmWaitEofAnswer, kNone},
      {kZmWaitEofAnswer, kZmEvHeader, kZskip, kZmNextFile, {kZmActCloseFile, kZmActLog}},
      {kZmWaitEofAnswer, kZmEvHeader, kZrinit, kZmNextFile, {kZmActCloseFile, kZmActLog}},
      {kZmWaitEofAnswer, kZmEvBadHeader, kNoType, kZmEndOfFile, {kZmActCountError}},
      {kZmWaitEofAnswer, kZmEvTimeout, kNoType, kZmEndOfFile, {kZmActCountError}},
      {kZmFinish,
       kZmEvStep,
       kNoType,
       kZmWaitFin,
       {kZmActSendHexAtPos, kZmActRestartTimer, kZmActResetReader},
       kZfin},
      // Only the receiver's ZFIN (or its cancel) ends the session; the headers it sent before
      // ours (rz's second ZRINIT) change nothing.
      {kZmWaitFin, kZmEvHeader, kZfin, kZmEnd, {kZmActSendOO}},
      {kZmWaitFin, kZmEvHeader, kZcan, kZmEnd, kNone},
      {kZmWaitFin, kZmEvHeader, kZabort, kZmEnd, kNone},
      {kZmWaitFin, kZmEvBadHeader, kNoType, kZmWaitFin, {kZmActSendHexAtPos}, kZfin},
      {kZmWaitFin, kZmEvTimeout, kNoType, kZmEnd, kNone},
      // The receiver is told (the machine starts without having told it).
      {kZmFailed, kZmEvStep, kNoType, kZmEnd, {kZmActCancel, kZmActPurgeOutput}},
      {kZmEnd,
       kZmEvStep,
       kNoType,
       kZmSettle,
       {kZmActPurgeInput, kZmActStatusEnd, kZmActTimingOff, kZmActRestartTimer, kZmActStartPace}},
  };
  // Headers the waiting states refuse with ZNAK (all but the ones they name), and those that
  // ZFIN's wait takes as the end.
  auto named = [&](int state, int type) {
    for (const Expect& e : t) {
      if (e.state == state && e.event == kZmEvHeader && e.type == type) return true;
    }
    return false;
  };
  std::vector<Expect> more;
  for (int type : kHeaderTypes) {
    for (int state :
         {int(kZmWaitInit), int(kZmSendBlock), int(kZmWaitAck), int(kZmWaitEofAnswer)}) {
      if (!named(state, type))
        more.push_back({state, kZmEvHeader, type, state, {kZmActSendHex}, kZnak});
    }
    if (!named(kZmWaitFileAnswer, type)) {
      more.push_back({kZmWaitFileAnswer, kZmEvHeader, type, kZmWaitFileAnswer, kNone});
    }
  }
  t.insert(t.end(), more.begin(), more.end());
  // The ways out that every state before the end has: the local abort, the receiver's cancel
  // and a write that found no room for a whole transfer wait. Once only the session's end is
  // left (ZFIN to send or sent) they end it without changing the outcome.
  for (int state = 0; state < kZmFailed; ++state) {
    bool closing = state == kZmFinish || state == kZmWaitFin;
    int out = closing ? kZmEnd : kZmFailed;
    t.push_back({state, kZmEvLocalAbort, kNoType, out, {kZmActCancel}});
    if (ZmWaitsForHeader(uint8_t(state)) || closing) {
      t.push_back({state, kZmEvCancel, kNoType, out, kNone});
    }
    t.push_back({state, kZmEvOutputBlocked, kNoType, out, kNone});
  }
  return t;
}

ZmEvent EventOf(ZmEventKind kind, int type) {
  ZmEvent e = ZmEvent();
  e.kind = kind;
  e.type = uint8_t(type < 0 ? 0 : type);
  e.output_room = true;
  e.output_empty = true;
  e.timer_done = false;
  return e;
}

std::string Names(const ZmResult& r) {
  std::string s;
  for (int i = 0; i < r.count; ++i) s += std::to_string(int(r.actions[i].kind)) + " ";
  return s;
}

TEST(ZmodemMachine, WholeTransitionMatrix) {
  std::vector<Expect> table = Table();
  std::map<std::tuple<int, int, int>, const Expect*> index;
  for (const Expect& e : table) {
    auto key = std::make_tuple(e.state, int(e.event), e.type);
    ASSERT_EQ(index.count(key), 0u) << "table names " << e.state << "/" << e.event << " twice";
    index[key] = &e;
  }
  int checked = 0;
  for (int state = 0; state < kZmStates; ++state) {
    for (int kind = 0; kind < kZmEventKinds; ++kind) {
      std::vector<int> types = {kNoType};
      if (kind == kZmEvHeader) types.assign(std::begin(kHeaderTypes), std::end(kHeaderTypes));
      for (int type : types) {
        ZmMachine m = ZmInitialMachine();
        m.state = uint8_t(state);
        ZmResult r = ZmTransition(m, EventOf(ZmEventKind(kind), type));
        ASSERT_LE(r.count, kZmMaxActions);
        auto found = index.find(std::make_tuple(state, kind, type));
        std::string where = "state " + std::to_string(state) + " event " + std::to_string(kind) +
                            " type " + std::to_string(type) + ": " + Names(r);
        if (found == index.end()) {
          EXPECT_EQ(r.next.state, state) << where;
          EXPECT_EQ(r.count, 0) << where;
          continue;
        }
        const Expect& e = *found->second;
        EXPECT_EQ(r.next.state, e.next) << where;
        ASSERT_EQ(r.count, e.acts.size()) << where;
        for (size_t i = 0; i < e.acts.size(); ++i) EXPECT_EQ(r.actions[i].kind, e.acts[i]) << where;
        if (e.frame != 0xFF) {
          for (int i = 0; i < r.count; ++i) {
            ZmActionKind k = r.actions[i].kind;
            if (k == kZmActSendHex || k == kZmActSendBinary || k == kZmActSendHexAtPos ||
                k == kZmActSendBinaryAtPos) {
              if (e.frame != 0xFE) EXPECT_EQ(r.actions[i].frame, e.frame) << where;
              break;
            }
          }
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(size_t(checked), table.size());
}

// ---- What the matrix's single steps do not show ----
ZmResult Step(ZmMachine* m, ZmEventKind kind, int type = kNoType, uint32_t position = 0) {
  ZmEvent e = EventOf(kind, type);
  PositionBytes(position, e.bytes);
  ZmResult r = ZmTransition(*m, e);
  *m = r.next;
  return r;
}

// A step of the settling after the end with the line quiet for the quiet time.
void SettleStep(ZmMachine* m) {
  ZmEvent e = EventOf(kZmEvStep, kNoType);
  e.timer_done = true;
  *m = ZmTransition(*m, e).next;
}

TEST(ZmodemMachine, OutcomeStatusOfEveryFailure) {
  struct Case {
    const char* what;
    int state;
    ZmEventKind kind;
    int type;
    uint16_t status;
  };
  const Case cases[] = {
      {"local abort", kZmSendBlock, kZmEvLocalAbort, kNoType, kXferCancelled},
      {"receiver's CANs", kZmWaitAck, kZmEvCancel, kNoType, kXferCancelled},
      {"ZCAN", kZmSendBlock, kZmEvHeader, kZcan, kXferCancelled},
      {"ZABORT", kZmWaitEofAnswer, kZmEvHeader, kZabort, kXferCancelled},
      {"output blocked", kZmSendBlock, kZmEvTimeout, kNoType, kCommBufferFull},
      {"file CRC failed", kZmWaitFileAnswer, kZmEvCrcFailed, kNoType, 5},
      {"open failed", kZmNextFile, kZmEvFileFailed, kNoType, 2},
      {"read failed", kZmReadBlock, kZmEvReadFailed, kNoType, 6},
      {"write gave up", kZmWaitAck, kZmEvOutputBlocked, kNoType, kCommBufferFull},
  };
  for (const Case& c : cases) {
    ZmMachine m = ZmInitialMachine();
    m.state = uint8_t(c.state);
    ZmEvent e = EventOf(c.kind, c.type);
    e.code = c.status;
    e.output_room = false;
    m = ZmTransition(m, e).next;
    EXPECT_EQ(m.state, kZmFailed) << c.what;
    EXPECT_EQ(m.status, c.status) << c.what;
    // Through 14, 15 and the settling to the end, keeping the status.
    Step(&m, kZmEvStep);
    Step(&m, kZmEvStep);
    SettleStep(&m);
    EXPECT_EQ(m.state, kZmDone) << c.what;
    EXPECT_EQ(m.status, c.status) << c.what;
  }
}

TEST(ZmodemMachine, RetryLimitsOfTheHandshakes) {
  struct Case {
    int state;
    uint16_t limit;
    uint16_t status;  // after the last retry (timeouts)
  };
  const Case cases[] = {{kZmWaitInit, 10, kXferNoAnswer},
                        {kZmWaitFileAnswer, 10, kCommTimeout},
                        {kZmWaitEofAnswer, 20, kCommTimeout}};
  for (const Case& c : cases) {
    ZmMachine m = ZmInitialMachine();
    m.state = uint8_t(c.state);
    for (uint16_t i = 1; i <= c.limit; ++i) {
      Step(&m, kZmEvTimeout);
      ASSERT_NE(m.state, kZmFailed) << c.state << " retry " << i;
      m.state = uint8_t(c.state);  // (state 11 goes back through ZEOF each time)
    }
    Step(&m, kZmEvTimeout);
    EXPECT_EQ(m.state, kZmFailed) << c.state;
    EXPECT_EQ(m.status, c.status) << c.state;
  }
  // ZEOF's answer failing its CRC the last time ends with the CRC status.
  ZmMachine m = ZmInitialMachine();
  m.state = kZmWaitEofAnswer;
  m.retry_count = 20;
  Step(&m, kZmEvBadHeader);
  EXPECT_EQ(m.status, kXferBadHeaderCrc);
}

// A receiver that never acknowledges a ZCRCW subpacket ends the send instead of being waited
// for without end.
TEST(ZmodemMachine, UnansweredZcrcwWaitsAreBounded) {
  ZmMachine m = ZmInitialMachine();
  m.receiver_buffer = 2048;
  int waits = 0;
  m.state = kZmStartData;
  for (int guard = 0; guard < 1000 && m.state != kZmFailed; ++guard) {
    switch (m.state) {
      case kZmStartData:
        Step(&m, kZmEvStep);
        break;
      case kZmReadBlock:
        Step(&m, kZmEvStep);
        {
          ZmEvent e = EventOf(kZmEvBlockRead, kNoType);
          e.length = 1024;
          m = ZmTransition(m, e).next;
        }
        break;
      case kZmSendBlock:
        Step(&m, kZmEvStep);
        break;
      case kZmWaitAck:
        ++waits;
        Step(&m, kZmEvTimeout);
        break;
      default:
        FAIL() << "state " << int(m.state);
    }
  }
  EXPECT_EQ(m.state, kZmFailed);
  EXPECT_EQ(m.status, kCommTimeout);
  EXPECT_EQ(waits, 11);
  // An answer in between starts the count again.
  m = ZmInitialMachine();
  m.state = kZmWaitAck;
  m.ack_failures = 10;
  Step(&m, kZmEvHeader, kZack);
  EXPECT_EQ(m.ack_failures, 0);
}

TEST(ZmodemMachine, RepositionsThatGetNowhereAreBounded) {
  ZmMachine m = ZmInitialMachine();
  m.state = kZmSendBlock;
  // The first ZRPOS at 4096 is progress; twenty more that get no further are allowed (each
  // after more data than the window, so that none is taken for an echo of the one before).
  for (int i = 0; i < 21; ++i) {
    m.sent_since_reposition = m.reposition_window + 1;
    Step(&m, kZmEvHeader, kZrpos, 4096);
    ASSERT_EQ(m.state, kZmStartData) << i;
    m.state = kZmSendBlock;
  }
  m.sent_since_reposition = m.reposition_window + 1;
  ZmResult r = Step(&m, kZmEvHeader, kZrpos, 4096);
  EXPECT_EQ(m.state, kZmFailed);
  EXPECT_EQ(m.status, kCommTimeout);
  EXPECT_EQ(r.actions[r.count - 1].kind, kZmActCancel);
  // Progress resets the count.
  m = ZmInitialMachine();
  m.state = kZmSendBlock;
  for (int i = 0; i < 50; ++i) {
    Step(&m, kZmEvHeader, kZrpos, uint32_t(1024 * (i + 1)));
    ASSERT_EQ(m.state, kZmStartData) << i;
    m.state = kZmSendBlock;
  }
}

// ZRPOS for the position just gone back to, while the data sent since fits in the window: an
// echo of the data that was on its way, ignored; after more than the window it counts.
TEST(ZmodemMachine, EchoedRepositionsAreIgnored) {
  for (int state : {int(kZmSendBlock), int(kZmWaitAck), int(kZmWaitEofAnswer)}) {
    ZmMachine m = ZmInitialMachine();
    m.state = uint8_t(state);
    Step(&m, kZmEvHeader, kZrpos, 8192);
    ASSERT_EQ(m.state, kZmStartData);
    EXPECT_EQ(m.block_length, 512);
    m.state = uint8_t(state);
    m.sent_since_reposition = m.reposition_window;
    ZmResult r = Step(&m, kZmEvHeader, kZrpos, 8192);
    EXPECT_EQ(r.count, 0) << state;
    EXPECT_EQ(m.state, state);
    EXPECT_EQ(m.block_length, 512);
    // Another position, or the same after more data, is acted on.
    m.sent_since_reposition = m.reposition_window + 1;
    Step(&m, kZmEvHeader, kZrpos, 8192);
    EXPECT_EQ(m.state, kZmStartData) << state;
    EXPECT_EQ(m.block_length, 256);
    m.state = uint8_t(state);
    Step(&m, kZmEvHeader, kZrpos, 4096);
    EXPECT_EQ(m.state, kZmStartData) << state;
  }
}

// Two ZRPOS in a row: 1024, 512, 256; a third leaves 256; five good blocks later 1024 again.
TEST(ZmodemMachine, BlockLengthHalvesAndComesBack) {
  ZmMachine m = ZmInitialMachine();
  std::vector<uint16_t> lengths;
  uint32_t position = 1000;
  for (int i = 0; i < 3; ++i) {
    m.state = kZmSendBlock;
    Step(&m, kZmEvHeader, kZrpos, position += 100);
    lengths.push_back(m.block_length);
  }
  EXPECT_EQ(lengths, (std::vector<uint16_t>{512, 256, 256}));
  std::vector<uint16_t> reads;
  m.state = kZmReadBlock;
  for (int i = 0; i < 7; ++i) {
    ZmResult r = Step(&m, kZmEvStep);
    ASSERT_EQ(r.actions[0].kind, kZmActReadBlock);
    reads.push_back(r.actions[0].value);
  }
  EXPECT_EQ(reads, (std::vector<uint16_t>{256, 256, 256, 256, 1024, 1024, 1024}));
}

// With a receiver buffer of 4096 and 1024-byte blocks every fourth subpacket ends ZCRCW; the
// end of the file ends ZCRCE, the rest ZCRCG.
TEST(ZmodemMachine, SubpacketEnds) {
  for (uint16_t buffer : {uint16_t(0), uint16_t(4096)}) {
    ZmMachine m = ZmInitialMachine();
    m.receiver_buffer = buffer;
    m.state = kZmReadBlock;
    std::string ends;
    for (int i = 0; i < 10; ++i) {
      Step(&m, kZmEvStep);
      ZmEvent e = EventOf(kZmEvBlockRead, kNoType);
      e.length = 1024;
      e.end_of_file = i == 9;
      ZmResult r = ZmTransition(m, e);
      m = r.next;
      ends.push_back(char(r.actions[0].frame));
      ZmResult sent = Step(&m, kZmEvStep);
      ASSERT_EQ(sent.actions[0].kind, kZmActSendSubpacket);
      if (m.state == kZmWaitAck) Step(&m, kZmEvHeader, kZack);
      if (m.state == kZmStartData) Step(&m, kZmEvStep);
    }
    EXPECT_EQ(ends, buffer == 0 ? "iiiiiiiiih" : "iiikiiikih") << buffer;
    EXPECT_EQ(m.state, kZmEndOfFile);
  }
}

TEST(ZmodemMachine, ReceiverCapabilities) {
  struct Case {
    uint8_t bytes[4];
    uint16_t buffer;
    bool crc32, escape;
  };
  const Case cases[] = {{{0, 0, 0, 0x23}, 0, true, false},
                        {{0x00, 0x10, 0, 0x01}, 4096, false, false},
                        {{0x34, 0x12, 0, 0x60}, 0x1234, true, true}};
  for (const Case& c : cases) {
    ZmMachine m = ZmInitialMachine();
    m.state = kZmWaitInit;
    ZmEvent e = EventOf(kZmEvHeader, kZrinit);
    for (int i = 0; i < 4; ++i) e.bytes[i] = c.bytes[i];
    m = ZmTransition(m, e).next;
    EXPECT_EQ(m.receiver_buffer, c.buffer);
    EXPECT_EQ(m.crc32_allowed, c.crc32);
    EXPECT_EQ(m.escape_controls, c.escape);
  }
}

TEST(ZmodemMachine, EndWithoutAnyFileIsNoFile) {
  ZmMachine m = ZmInitialMachine();
  m.state = kZmNextFile;
  ZmEvent e = EventOf(kZmEvNoFile, kNoType);
  e.code = kXferNoDirectory;
  m = ZmTransition(m, e).next;
  EXPECT_EQ(m.status, kXferNoDirectory);
  // The batch's end after a file was sent is no failure.
  m = ZmInitialMachine();
  m.state = kZmNextFile;
  m.file_started = true;
  e.code = 0;
  m = ZmTransition(m, e).next;
  Step(&m, kZmEvStep);
  Step(&m, kZmEvTimeout);  // ZFIN unanswered
  Step(&m, kZmEvStep);
  SettleStep(&m);
  EXPECT_EQ(m.state, kZmDone);
  EXPECT_EQ(m.status, 0);
  // No file at all: 9906.
  m = ZmInitialMachine();
  m.state = kZmEnd;
  Step(&m, kZmEvStep);
  EXPECT_EQ(m.status, kXferNoFile);
}

TEST(ZmodemMachine, FailureClosesAnOpenFileOnce) {
  ZmMachine m = ZmInitialMachine();
  m.state = kZmSendBlock;
  m.file_started = true;
  m.file_open = true;
  Step(&m, kZmEvHeader, kZcan);
  ZmResult r = Step(&m, kZmEvStep);
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(r.actions[0].kind, kZmActCloseFile);
  EXPECT_EQ(r.actions[1].kind, kZmActLog);
  EXPECT_EQ(r.actions[1].value, kLogFileFailed);
  EXPECT_FALSE(m.file_open);
}

}  // namespace

namespace {

ZmEvent Flags(ZmEventKind kind, bool timer_done, bool pace_done, bool echo_over, bool input) {
  ZmEvent e = EventOf(kind, kNoType);
  e.timer_done = timer_done;
  e.pace_done = pace_done;
  e.echo_over = echo_over;
  e.input_waiting = input;
  return e;
}

bool Has(const ZmResult& r, ZmActionKind kind, int frame = -1) {
  for (int i = 0; i < r.count; ++i) {
    if (r.actions[i].kind == kind && (frame < 0 || r.actions[i].frame == frame)) return true;
  }
  return false;
}

// While no ZRINIT has come, ZRQINIT goes again each time the pace timer runs out; that is no
// retry (the handshake wait still bounds the whole start).
TEST(ZmodemMachine, ZrqinitRepeatsWhileTheReceiverIsSilent) {
  ZmMachine m = ZmInitialMachine();
  Step(&m, kZmEvStep);
  ASSERT_EQ(m.state, kZmWaitInit);
  ZmResult quiet = ZmTransition(m, Flags(kZmEvStep, false, false, false, false));
  EXPECT_EQ(quiet.count, 0);
  ZmResult r = ZmTransition(m, Flags(kZmEvStep, false, true, false, false));
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.actions[0].kind, kZmActSendHex);
  EXPECT_EQ(r.actions[0].frame, kZrqinit);
  EXPECT_EQ(r.actions[1].kind, kZmActStartPace);
  EXPECT_EQ(r.actions[1].value, kZmWaitRepeat);
  EXPECT_EQ(r.next.retry_count, 0);
  EXPECT_EQ(r.next.state, kZmWaitInit);
  // Other states do not repeat anything on the pace timer.
  for (int state : {int(kZmWaitFileAnswer), int(kZmWaitAck), int(kZmWaitEofAnswer)}) {
    m.state = uint8_t(state);
    EXPECT_FALSE(Has(ZmTransition(m, Flags(kZmEvStep, false, true, false, false)), kZmActSendHex))
        << state;
  }
}

// After the end: input is dropped and the quiet time starts again with each arrival; a quiet
// line ends the send, and so does the settling's bound, however much keeps coming.
TEST(ZmodemMachine, SettlingAfterTheEnd) {
  ZmMachine m = ZmInitialMachine();
  m.state = kZmEnd;
  m.file_started = true;
  ZmResult r = Step(&m, kZmEvStep);
  ASSERT_EQ(m.state, kZmSettle);
  EXPECT_TRUE(Has(r, kZmActPurgeInput));
  struct Case {
    bool timer_done, pace_done, input;
    int next;
    Acts acts;
  };
  const Case cases[] = {
      {false, false, false, kZmSettle, kNone},
      {false, false, true, kZmSettle, {kZmActPurgeInput, kZmActRestartTimer}},
      {true, false, true, kZmSettle, {kZmActPurgeInput, kZmActRestartTimer}},
      {true, false, false, kZmDone, kNone},
      {false, true, true, kZmDone, {kZmActPurgeInput}},
      {true, true, false, kZmDone, {kZmActPurgeInput}},
  };
  for (const Case& c : cases) {
    ZmResult s = ZmTransition(m, Flags(kZmEvStep, c.timer_done, c.pace_done, false, c.input));
    EXPECT_EQ(s.next.state, c.next) << c.timer_done << c.pace_done << c.input;
    ASSERT_EQ(s.count, c.acts.size());
    for (size_t i = 0; i < c.acts.size(); ++i) EXPECT_EQ(s.actions[i].kind, c.acts[i]);
    if (Has(s, kZmActRestartTimer)) EXPECT_EQ(s.actions[1].value, kZmWaitQuiet);
    EXPECT_EQ(s.next.status, 0);
  }
  EXPECT_TRUE(ZmStepIsBusy(kZmSettle));
}

// A ZRPOS for the place just gone back to, while the sender waits: kept as an echo until the
// echo time is over; unanswered then, it was the receiver asking again, and the data goes again
// from there. An answer in between shows it was an echo.
TEST(ZmodemMachine, RepeatedRepositionWhileWaitingIsActedOnAfterTheEchoTime) {
  for (int state : {int(kZmWaitAck), int(kZmWaitEofAnswer)}) {
    ZmMachine m = ZmInitialMachine();
    m.receiver_buffer = state == kZmWaitAck ? 1024 : 0;
    m.state = uint8_t(state);
    Step(&m, kZmEvHeader, kZrpos, 1000);
    ASSERT_EQ(m.state, kZmStartData);
    m.sent_since_reposition = 2000;  // the rest of the file, less than the window
    m.state = uint8_t(state);
    ZmResult echo = Step(&m, kZmEvHeader, kZrpos, 1000);
    EXPECT_EQ(echo.count, 0) << state;
    EXPECT_TRUE(m.reposition_pending);
    // Nothing while the echo time lasts.
    ZmResult early = ZmTransition(m, Flags(kZmEvStep, false, false, false, false));
    EXPECT_EQ(early.count, 0);
    ZmResult late = ZmTransition(m, Flags(kZmEvStep, false, false, true, false));
    EXPECT_EQ(late.next.state, kZmStartData) << state;
    ASSERT_TRUE(Has(late, kZmActReposition));
    EXPECT_EQ(BytesPosition(late.actions[1].bytes), 1000u);
    EXPECT_FALSE(late.next.reposition_pending);
    // One halving for each error acted on: 1024 → 512 → 256.
    EXPECT_EQ(late.next.block_length, 256);
    // The same ZRPOS after the echo time is acted on at once.
    ZmEvent again = Flags(kZmEvHeader, false, false, true, false);
    again.type = kZrpos;
    PositionBytes(1000, again.bytes);
    EXPECT_EQ(ZmTransition(m, again).next.state, kZmStartData);
    // The receiver's answer to the data clears it.
    ZmMachine answered = m;
    Step(&answered, kZmEvHeader, state == kZmWaitAck ? kZack : kZrinit);
    EXPECT_FALSE(answered.reposition_pending) << state;
    answered.state = uint8_t(state);
    EXPECT_FALSE(
        Has(ZmTransition(answered, Flags(kZmEvStep, false, false, true, false)), kZmActReposition));
  }
  // While the data still flows the echo guard keeps to the window: the receiver asks again by
  // itself there, and an echo taken then is not acted on later, when the sender waits.
  ZmMachine m = ZmInitialMachine();
  m.state = kZmSendBlock;
  Step(&m, kZmEvHeader, kZrpos, 1000);
  m.state = kZmSendBlock;
  EXPECT_EQ(Step(&m, kZmEvHeader, kZrpos, 1000).count, 0);
  for (int state : {int(kZmSendBlock), int(kZmWaitAck), int(kZmWaitEofAnswer)}) {
    m.state = uint8_t(state);
    EXPECT_FALSE(
        Has(ZmTransition(m, Flags(kZmEvStep, false, false, true, false)), kZmActReposition))
        << state;
  }
}

// After a reposition the count towards the next ZCRCW starts again: the receiver's buffer is
// full again only after its size in new data.
TEST(ZmodemMachine, ZcrcwCountRestartsAfterAReposition) {
  for (int where : {int(kZmSendBlock), int(kZmWaitAck)}) {
    ZmMachine m = ZmInitialMachine();
    m.receiver_buffer = 4096;
    m.state = kZmStartData;
    Step(&m, kZmEvStep);
    std::string ends;
    auto block = [&](uint16_t length) {
      Step(&m, kZmEvStep);
      ZmEvent e = EventOf(kZmEvBlockRead, kNoType);
      e.length = length;
      ZmResult r = ZmTransition(m, e);
      m = r.next;
      ends.push_back(char(r.actions[0].frame));
      Step(&m, kZmEvStep);  // sent
    };
    // Three blocks (3072 bytes) into the window, or the whole window, then ZRPOS.
    for (int i = 0; i < (where == kZmSendBlock ? 3 : 4); ++i) block(1024);
    if (where == kZmSendBlock) {
      m.state = kZmSendBlock;
    } else {
      ASSERT_EQ(m.state, kZmWaitAck);
    }
    Step(&m, kZmEvHeader, kZrpos, 2048);
    ASSERT_EQ(m.state, kZmStartData);
    Step(&m, kZmEvStep);
    ends.clear();
    for (int i = 0; i < 8; ++i) block(512);
    EXPECT_EQ(ends, "iiiiiiik") << where;
  }
}

// How each failure leaves the receiver: told once with the cancel sequence, unless it said so
// itself; and once every file is acknowledged, trouble at the session's end changes nothing.
TEST(ZmodemMachine, FailuresTellTheReceiverOnce) {
  struct Case {
    const char* what;
    int state;
    ZmEventKind kind;
    int type;
    int cancels;
    uint16_t status;
  };
  const Case cases[] = {
      {"local abort", kZmSendBlock, kZmEvLocalAbort, kNoType, 1, kXferCancelled},
      {"start unanswered", kZmWaitInit, kZmEvTimeout, kNoType, 1, kXferNoAnswer},
      {"ZFILE unanswered", kZmWaitFileAnswer, kZmEvTimeout, kNoType, 1, kCommTimeout},
      {"ZEOF unanswered", kZmWaitEofAnswer, kZmEvTimeout, kNoType, 1, kCommTimeout},
      {"output held", kZmSendBlock, kZmEvOutputBlocked, kNoType, 1, kCommBufferFull},
      {"receiver's CANs", kZmWaitAck, kZmEvCancel, kNoType, 0, kXferCancelled},
      {"ZCAN", kZmWaitEofAnswer, kZmEvHeader, kZcan, 0, kXferCancelled},
      {"Escape at the ZFIN", kZmWaitFin, kZmEvLocalAbort, kNoType, 1, 0},
      {"CANs at the ZFIN", kZmWaitFin, kZmEvCancel, kNoType, 0, 0},
      {"held at the ZFIN", kZmWaitFin, kZmEvOutputBlocked, kNoType, 0, 0},
  };
  for (const Case& c : cases) {
    ZmMachine m = ZmInitialMachine();
    m.state = uint8_t(c.state);
    m.file_started = true;
    m.retry_count = 100;  // the retries are used up
    int cancels = 0;
    for (int i = 0; i < 6 && m.state != kZmDone; ++i) {
      ZmEvent e = i == 0 ? EventOf(c.kind, c.type) : EventOf(kZmEvStep, kNoType);
      e.timer_done = i > 0;
      ZmResult r = ZmTransition(m, e);
      for (int k = 0; k < r.count; ++k) cancels += r.actions[k].kind == kZmActCancel;
      m = r.next;
    }
    EXPECT_EQ(m.state, kZmDone) << c.what;
    EXPECT_EQ(cancels, c.cancels) << c.what;
    EXPECT_EQ(m.status, c.status) << c.what;
  }
}

}  // namespace
