// Shared set-up of the tests of the door's start, end, call watch, macro words and file display:
// the door runtime started on a fresh simulated PC, host records built byte by byte, the bytes the
// caller receives with the virtual time at which each went out, and a count of the DOS opens of a
// file (optionally failing the first ones as a locked file would).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/sim.h"

// ---- Records ----
std::string RandomBytes(size_t count, uint32_t seed);
void PutByte(std::string& record, size_t offset, uint8_t value);
void PutWord(std::string& record, size_t offset, uint16_t value);
void PutLong(std::string& record, size_t offset, uint32_t value);
// A short string: the length byte, then the characters.
void PutText(std::string& record, size_t offset, const std::string& text);
uint16_t GetWord(const std::string& record, size_t offset);

// A caller record of random bytes that says: local call or not, this many minutes left, no
// ANSI. The rest is whatever the seed gives.
std::string RandomCallerRecord(uint32_t seed, bool local_call, int16_t minutes_left);
std::string RandomConfigRecord(uint32_t seed);

// ---- Running ----
// Runs `body` on a fresh machine as the door's program, after the start-up steps of the local
// screen and the door runtime, with every switch, link and hook of the runtime as at program
// start. The result is that of the program (exit code, terminated).
SimRunResult RunInDoor(const SimConfig& config, const std::function<void()>& body);
// The same, with DoorInit as the first step of the body.
SimRunResult RunDoorInit(const SimConfig& config, const std::function<void()>& after_init);

// ---- The caller's side ----
struct SentByte {
  uint64_t at_us;
  uint8_t c;
};
// Every byte sent to the fake caller since ConnectTimedCaller, with its virtual time.
extern std::vector<SentByte> sent_log;
// Puts the fake caller (tests/runtime/fake_caller.h) on the line and logs the time of each byte.
void ConnectTimedCaller();
std::string SentText();
// The virtual time at which `text` first appeared complete in what was sent; 0 when never.
uint64_t SentAt(const std::string& text);

// ---- DOS opens ----
// Counts INT 21h opens (AH=3Dh) of files whose DOS name ends in `name` (case ignored); the first
// `fail_first` of them fail with a sharing violation. Registered until the next SimReset.
void CountOpens(const std::string& name, int fail_first = 0);
int OpensCounted();

// The visible text screen, rows 0-24 joined by newlines, trailing blanks removed.
std::string ScreenText();
// Every cell of the 80x25 text screen, its character then its attribute, row by row.
std::string ScreenCells();
// Rows as written, trailing blanks removed.
std::string TrimmedRow(int row);
