/*
 * Backs the fuzz targets with a temporary host directory, a bounds-checked cursor over the input
 * and checks that abort the process on a mismatch. A target calls Config first, since it wipes the
 * directory, then Put before the run and Get after it. The directory is made on the first use of
 * path() and kept until the process ends.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

SimConfig FuzzDrive::Config() {
  std::filesystem::remove_all(path());
  std::filesystem::create_directories(path());
  SimConfig c;
  c.dos_root = path();
  // Waits (a beep's Delay, time-outs) pass in far fewer machine-layer calls: the inputs, not the
  // waits, are what a target is about.
  c.call_cost_us = 100;
  c.idle_cost_us = 5000;
  return c;
}

const std::string& FuzzDrive::path() {
  if (path_.empty()) {
    char pattern[] = "/tmp/pd_fuzz_XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    path_ = made;
    // One directory per process, removed when it ends normally.
    atexit([] { std::filesystem::remove_all(TheFuzzDrive().path()); });
  }
  return path_;
}

void FuzzDrive::Put(const std::string& name, const std::string& bytes) {
  std::filesystem::path file = std::filesystem::path(path()) / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Being const, this cannot create the directory, so Config or Put must have run before; a file
// that cannot be opened reads as an empty string.
std::string FuzzDrive::Get(const std::string& name) const {
  std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FuzzDrive& TheFuzzDrive() {
  static FuzzDrive drive;
  return drive;
}

uint8_t FuzzReader::Byte() {
  return at_ < size_ ? data_[at_++] : 0;
}

uint16_t FuzzReader::Word() {
  // Low byte first: 34 12 gives 0x1234, and a lone last byte 34 gives 0x0034.
  uint16_t low = Byte();
  return uint16_t(low | (Byte() << 8));
}

std::string FuzzReader::Bytes(size_t count) {
  // Clamped so that at_ never passes size_: with 10 bytes and at_ at 8, a count of 5 yields 2.
  size_t n = at_ < size_ ? std::min(count, size_ - at_) : 0;
  std::string s(reinterpret_cast<const char*>(data_ + at_), n);
  at_ += n;
  return s;
}

std::string FuzzReader::Rest() {
  return Bytes(size_);
}

namespace {

std::string Escaped(const std::string& s) {
  std::string out;
  // As a signed char, byte FE would be negative and print as FFFFFFFE.
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(char(c));
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

void FuzzCheck(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz finding: %s\n", what);
  abort();
}

void FuzzCheckEqual(const std::string& got, const std::string& want, const char* what) {
  if (got == want) return;
  fprintf(stderr, "fuzz finding: %s\n  got:  \"%s\"\n  want: \"%s\"\n", what, Escaped(got).c_str(),
          Escaped(want).c_str());
  abort();
}

void FuzzCheckEqual(long long got, long long want, const char* what) {
  if (got == want) return;
  fprintf(stderr, "fuzz finding: %s\n  got:  %lld\n  want: %lld\n", what, got, want);
  abort();
}
