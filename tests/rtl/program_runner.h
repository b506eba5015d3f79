// Runs the run time on the simulated PC with a test's body as the program's main flow.
#pragma once

#include <functional>
#include <string>

#include "platform/host/sim.h"

// Resets the machine with `config` and runs PdProgramEntry, whose ProgramMain calls `body`.
// The program ends as on DOS (Halt, RunError, Ctrl-Break...), which leaves `body` by longjmp:
// objects in the body's frame are not destroyed, so keep owning objects outside it.
SimRunResult RunProgram(const std::function<int()>& body, const SimConfig& config = SimConfig());

// A fresh host directory for a DOS drive, removed with everything in it at the end.
class TempDosRoot {
 public:
  TempDosRoot();
  ~TempDosRoot();
  TempDosRoot(const TempDosRoot&) = delete;
  TempDosRoot& operator=(const TempDosRoot&) = delete;
  const std::string& path() const { return path_; }
  SimConfig Config() const;
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};
