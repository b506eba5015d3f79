/*
 * Runs a test's body as the door program on a simulated PC and gives the test the means to prepare
 * its input and inspect the outcome. RunInDoor puts the runtime's globals back to their starting
 * values before the body runs, so tests do not inherit hooks from each other. Within the body,
 * ConnectTimedCaller and CountOpens hook the caller's line and the DOS opens. What they collect
 * stays in globals, which can still be read after the run has ended.
 */
#include "tests/runtime/door_fixture.h"

#include <ctype.h>

#include <random>

#include "rtl/system.h"
#include "runtime/console.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/local_screen.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/fake_caller.h"

std::vector<SentByte> sent_log;

namespace {

void (*untimed_write_char)(uint8_t c);

void TimedWriteChar(uint8_t c) {
  sent_log.push_back(SentByte{SimNowMicros(), c});
  untimed_write_char(c);
}

std::string open_name;
int open_fail_first;
int opens_counted;

std::string Upper(std::string s) {
  for (char& c : s) c = char(toupper(uint8_t(c)));
  return s;
}

// Returning false leaves the open to be handled as usual. With open_fail_first at 5, opens 1 to 5
// return error 32 with carry set and the sixth goes through, giving a count of 6.
bool OpenCounter(void*, uint8_t vector, Registers* regs) {
  if (vector != 0x21 || HighByte(regs->ax) != 0x3D) return false;
  std::string name = Upper(SimReadString(MakeFar(regs->ds, regs->dx), 127));
  // The length test comes first because the unsigned subtraction would wrap for a shorter name.
  if (name.size() < open_name.size() ||
      name.compare(name.size() - open_name.size(), open_name.size(), open_name) != 0) {
    return false;
  }
  ++opens_counted;
  if (opens_counted > open_fail_first) return false;
  regs->ax = 32;
  regs->flags |= kFlagCarry;
  return true;
}

}  // namespace

std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(count, '\0');
  // The standard fixes this generator's sequence, so a seed gives the same bytes with every
  // compiler.
  for (char& c : bytes) c = char(gen() & 0xFF);
  return bytes;
}

void PutByte(std::string& record, size_t offset, uint8_t value) {
  record[offset] = char(value);
}

void PutWord(std::string& record, size_t offset, uint16_t value) {
  record[offset] = char(value & 0xFF);
  record[offset + 1] = char(value >> 8);
}

void PutLong(std::string& record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// The text must fit in the record after its length byte, or the record grows. Bytes beyond the
// text keep their old values.
void PutText(std::string& record, size_t offset, const std::string& text) {
  record[offset] = char(text.size());
  record.replace(offset + 1, text.size(), text);
}

uint16_t GetWord(const std::string& record, size_t offset) {
  // Without the uint8_t casts, a byte of 0x80 or more could sign-extend and spoil the high half.
  return uint16_t(uint8_t(record[offset]) | (uint8_t(record[offset + 1]) << 8));
}

std::string RandomCallerRecord(uint32_t seed, bool local_call, int16_t minutes_left) {
  std::string r = RandomBytes(1704, seed);
  // The fixed fields go in after the random fill, which would otherwise overwrite them.
  PutByte(r, 1383, local_call ? 1 : 0);
  PutByte(r, 1319, 0);
  PutWord(r, 1317, uint16_t(minutes_left));
  return r;
}

std::string RandomConfigRecord(uint32_t seed) {
  return RandomBytes(15211, seed);
}

SimRunResult RunInDoor(const SimConfig& config, const std::function<void()>& body) {
  return RunProgram(
      [&] {
        ResetDoorRuntime();
        door_port_steps = {};
        error_report = true;
        hang_up_after_error = true;
        sent_log.clear();
        LocalScreenStart();
        DoorRuntimeStart();
        body();
        return 0;
      },
      config);
}

SimRunResult RunDoorInit(const SimConfig& config, const std::function<void()>& after_init) {
  return RunInDoor(config, [&] {
    DoorInit();
    after_init();
  });
}

void ConnectTimedCaller() {
  ConnectFakeCaller();
  // Saved after connecting, so that the wrapper forwards to the fake caller's own routine.
  untimed_write_char = caller_link.write_char;
  caller_link.write_char = TimedWriteChar;
  sent_log.clear();
}

std::string SentText() {
  std::string s;
  for (const SentByte& b : sent_log) s.push_back(char(b.c));
  return s;
}

uint64_t SentAt(const std::string& text) {
  std::string s = SentText();
  size_t at = s.find(text);
  if (at == std::string::npos) return 0;
  // Log entries and characters match one to one, so this is the time of the text's last byte.
  return sent_log[at + text.size() - 1].at_us;
}

void CountOpens(const std::string& name, int fail_first) {
  open_name = Upper(name);
  open_fail_first = fail_first;
  opens_counted = 0;
  // Removing the earlier registration keeps a second call from counting each open twice.
  SimUnregisterService(0x21, OpenCounter, nullptr);
  SimRegisterService(0x21, OpenCounter, nullptr);
}

int OpensCounted() {
  return opens_counted;
}

std::string TrimmedRow(int row) {
  std::string s = SimScreenRow(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ScreenCells() {
  std::string s;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      s.push_back(char(SimScreenCell(r, c).ch));
      s.push_back(char(SimScreenCell(r, c).attr));
    }
  }
  return s;
}

std::string ScreenText() {
  std::string all;
  for (int r = 0; r < SimScreenRows(); ++r) {
    // Blank rows between texts stay as empty lines; only those at the bottom are dropped below.
    if (r > 0) all += "\n";
    all += TrimmedRow(r);
  }
  while (!all.empty() && all.back() == '\n') all.pop_back();
  return all;
}
