/*
 * Carries a test's callable into the simulated program, whose entry point takes no arguments.
 * RunProgram resets the machine, parks the callable's address in a file-level pointer and starts
 * the entry point, which reaches it through ProgramMain. TempDosRoot supplies the host directory
 * that its Config hands to the simulator as the DOS root.
 */
#include "tests/rtl/program_runner.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "rtl/system.h"

namespace {
const std::function<int()>* current_body;
}

int ProgramMain() {
  return current_body ? (*current_body)() : 0;
}

SimRunResult RunProgram(const std::function<int()>& body, const SimConfig& config) {
  SimReset(config);
  current_body = &body;
  SimRunResult result = SimRunProgram(PdProgramEntry);
  // The pointer refers to the caller's object, so it must not outlive this call.
  current_body = nullptr;
  return result;
}

TempDosRoot::TempDosRoot() {
  // mkdtemp replaces the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/rtl_test_XXXXXX";
  char* made = mkdtemp(pattern);
  if (!made) abort();
  path_ = made;
}

TempDosRoot::~TempDosRoot() {
  std::filesystem::remove_all(path_);
}

SimConfig TempDosRoot::Config() const {
  SimConfig c;
  c.dos_root = path_;
  return c;
}

void TempDosRoot::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDosRoot::ReadFile(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDosRoot::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}
