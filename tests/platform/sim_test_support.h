// Helpers for tests of the simulated PC: software interrupts with a register record, strings in
// the transfer buffer, a scratch host directory as drive C:.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/sim.h"
#include "platform/machine.h"

inline Registers Call(uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                      uint16_t dx = 0) {
  Registers r = {};
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  Interrupt(vector, &r);
  return r;
}

inline bool Carry(const Registers& r) {
  return r.flags & kFlagCarry;
}
inline bool Zero(const Registers& r) {
  return r.flags & kFlagZero;
}

// A zero-terminated string at an offset of the transfer buffer.
inline FarPtr PutString(const std::string& s, uint16_t offset = 0) {
  FarPtr p = TransferBuffer();
  p.off = uint16_t(p.off + offset);
  SimWriteBytes(p, s.c_str(), uint32_t(s.size() + 1));
  return p;
}

// INT 21h with DS:DX pointing at a name in the transfer buffer.
inline Registers DosName(uint16_t ax, const std::string& name, uint16_t cx = 0) {
  FarPtr p = PutString(name);
  Registers r = {};
  r.ax = ax;
  r.cx = cx;
  r.ds = p.seg;
  r.dx = p.off;
  Interrupt(0x21, &r);
  return r;
}

// Reads or writes through the transfer buffer (offset 1024 onwards).
inline Registers DosWrite(uint16_t handle, const std::string& data) {
  FarPtr p = TransferBuffer();
  p.off = uint16_t(p.off + 1024);
  SimWriteBytes(p, data.data(), uint32_t(data.size()));
  Registers r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = uint16_t(data.size());
  r.ds = p.seg;
  r.dx = p.off;
  Interrupt(0x21, &r);
  return r;
}

inline std::string DosRead(uint16_t handle, uint16_t count, Registers* out = nullptr) {
  FarPtr p = TransferBuffer();
  p.off = uint16_t(p.off + 1024);
  Registers r = {};
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.ds = p.seg;
  r.dx = p.off;
  Interrupt(0x21, &r);
  if (out) *out = r;
  if (Carry(r)) return "";
  std::string s(r.ax, '\0');
  SimReadBytes(p, &s[0], r.ax);
  return s;
}

// A fresh host directory for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/pd_sim_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

 private:
  std::string path_;
};
