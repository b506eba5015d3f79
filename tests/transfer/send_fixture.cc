/*
 * Sets up the simulated PC for the sender tests and records what a transfer reports while it runs.
 * StartLine has to come first, since it opens the port that MakeSender builds the sender on. The
 * status and log hooks are plain functions with no test object, so they record through a
 * file-level pointer that is set in SetUp and cleared in TearDown.
 */
#include "tests/transfer/send_fixture.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "platform/host/sim.h"

namespace {

SendTest* current = nullptr;

// Copies the counters at the moment of the call, so a test can follow their course after the
// transfer has ended.
void RecordStatus(TransferRecord* t, bool starting, bool ending) {
  StatusCall c;
  c.starting = starting;
  c.ending = ending;
  c.comm_status = CommStatus();
  c.size = TransferFileSize(t);
  c.done = TransferBytesDone(t);
  c.left = TransferBytesLeft(t);
  c.start_offset = TransferStartOffset(t);
  c.errors = TransferErrors(t);
  current->calls.push_back(c);
}

// A step that waits gives the rest of its time away, as the door's idle release does.
void IdleStep(TransferRecord* t) {
  if (!InputReady(t->port)) SimIdlePoint();
}

void RecordLog(TransferRecord*, uint8_t event) {
  current->log.push_back(event);
}

}  // namespace

void SendTest::SetUp() {
  current = this;
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/xfer_test_XXXXXX";
  char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  root = made;
}

void SendTest::TearDown() {
  // The sender is released before the base class takes its part down, and `current` is cleared
  // last, so a hook called on the way still has a test to record into.
  if (zmodem != nullptr) DoneZmodem(&zmodem);
  UartTest::TearDown();
  std::filesystem::remove_all(root);
  current = nullptr;
}

void SendTest::StartLine(uint16_t divisor) {
  SimConfig config;
  config.dos_root = root;
  StartSerialMachine(config);
  UartModelConfig mc;
  mc.peer_honours_rts = true;
  model = UartModelAttach(mc);
  UartModelSetDcd(model, true);
  UartModelSetDsr(model, true);
  UartModelSetCts(model, true);
  FoundState found;
  found.divisor = divisor;
  found.fifo = true;
  LeaveChipAs(mc.base, found);
  port = Open(0, 5000, 5000);
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
}

ZmodemRecord* SendTest::MakeSender() {
  InitZmodem(&zmodem, port);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_NE(zmodem, nullptr);
  if (zmodem != nullptr) {
    SetStatusCallback(zmodem->transfer, RecordStatus);
    zmodem->transfer->log_hook = RecordLog;
    zmodem->transfer->step_hook = IdleStep;
  }
  return zmodem;
}

uint16_t SendTest::Send(const std::string& mask) {
  // A test that needs special options calls MakeSender first and sets them; that sender is then
  // kept.
  if (zmodem == nullptr) MakeSender();
  SetFileMask(zmodem->transfer, StrFrom(mask.c_str()));
  ZmodemSend(zmodem);
  return CommStatus();
}

std::string TextBytes(size_t count, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "door ",  "asks ", "for ",  "a ",     "password ",
                                       "caller ", "sysop ", "file ", "line ", "modem ", "BBS "};
  std::string s;
  uint32_t x = seed;
  size_t column = 0;
  while (s.size() < count) {
    x = x * 1103515245u + 12345u;
    const char* w = kWords[(x >> 16) % 12];
    s += w;
    column += strlen(w);
    // Breaks only after a whole word, so a line has 65 to 73 characters before its CR LF; the
    // final resize may cut a word or a CR LF in two.
    if (column > 64) {
      s += "\r\n";
      column = 0;
    }
  }
  s.resize(count);
  return s;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
