// Shared parts of the libFuzzer targets (tests/fuzz/fuzz_*.cc): a scratch drive for the files a
// target feeds to the door, a reader that splits one input into the pieces a target needs, and
// the check that turns a difference from a target's reference into a finding.
//
// Each target is one LLVMFuzzerTestOneInput that runs the code under test on a fresh simulated
// PC (RunInDoor or RunProgram), so that no state of one input leaks into the next.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/host/sim.h"
#include "rtl/shortstring.h"
#include "tests/rtl/short_text.h"

// Drive C: of the simulated PC, one host directory per fuzzing process, emptied by Config.
class FuzzDrive {
 public:
  // The machine configuration with this drive as C: and nothing on it; virtual time runs fast.
  SimConfig Config();
  // A file (a directory part such as "BBS/" is created).
  void Put(const std::string& name, const std::string& bytes);
  std::string Get(const std::string& name) const;
  const std::string& path();

 private:
  std::string path_;
};
FuzzDrive& TheFuzzDrive();

// Takes one input apart, front to back; past its end every read gives zeros or nothing.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint16_t Word();
  std::string Bytes(size_t count);
  std::string Rest();
  bool Done() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A finding: prints what differs (both sides escaped) and aborts, so that libFuzzer keeps the
// input.
void FuzzCheck(bool ok, const char* what);
void FuzzCheckEqual(const std::string& got, const std::string& want, const char* what);
void FuzzCheckEqual(long long got, long long want, const char* what);
