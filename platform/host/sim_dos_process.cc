/*
 * Builds the memory a program starts with and passes on its requests to run other programs.
 * SetUpMemory lays out the shell's block, the environment, the program and the free rest, and
 * writes a PSP for both shell and program. Exec hands a request to the registered host callback
 * and turns the result into registers. DosProgramEnded closes the files the program left open.
 */
#include "platform/host/sim_dos_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/host/sim_dos_files.h"
#include "platform/host/sim_dos_memory.h"

namespace sim_dos {

// ---- Execution ----

void Exec(Registers* r) {
  Dos& d = dos();
  uint8_t fn = Al(r);
  if (fn != 0 && fn != 1 && fn != 3) return Fail(r, kErrFunction);
  SimExecRequest req;
  req.function = fn;
  req.path = ReadPath(r->ds, r->dx);
  uint32_t block = Lin(r->es, r->bx);
  req.environment_segment = fn == 3 ? 0 : Get16(block);
  if (fn != 3) {
    FarPtr tail = MakeFar(Get16(block + 4), Get16(block + 2));
    uint8_t count = SimMemoryRead(FarLinear(tail));
    std::string t(count, '\0');
    SimReadBytes(MakeFar(tail.seg, uint16_t(tail.off + 1)), &t[0], count);
    req.command_tail = t;
  }
  req.largest_free_paragraphs = LargestFree();
  // Recorded before the callback is checked, so the request shows up in SimExecRequests even when
  // it fails.
  d.exec_requests.push_back(req);
  if (d.child == nullptr) return Fail(r, kErrFileNotFound);
  int result = d.child(d.child_context, req);
  // A negative result is a DOS error code with its sign changed, so -2 fails with AX = 2;
  // otherwise the low byte becomes the return code.
  if (result < 0) return Fail(r, uint16_t(-result));
  d.return_code = uint16_t(result & 0xFF);
  Ok(r);
}

// ---- Process set-up ----

static void WritePsp(uint16_t psp, uint16_t parent, uint16_t env, uint16_t top,
                     const std::string& tail) {
  uint32_t p = Lin(psp, 0);
  memset(Mem() + p, 0, 256);
  Mem()[p] = 0xCD;
  Mem()[p + 1] = 0x20;
  Put16(p + 0x02, top);
  Mem()[p + 0x05] = 0x9A;
  // Saves the current INT 22h to 24h vectors; INT 23h, read at 8Ch, lands at offset 0Eh. Vectors
  // changed later do not reach this copy.
  for (int v = 0x22; v <= 0x24; ++v) {
    FarPtr vec = MakeFar(Get16(uint32_t(v * 4 + 2)), Get16(uint32_t(v * 4)));
    Put16(p + 0x0A + (v - 0x22) * 4, vec.off);
    Put16(p + 0x0C + (v - 0x22) * 4, vec.seg);
  }
  Put16(p + 0x16, parent);
  // Handles 0 to 2 share system file 1, handle 3 uses 0 and handle 4 uses 2; the FFh entries are
  // free.
  static const uint8_t kJft[5] = {1, 1, 1, 0, 2};
  memset(Mem() + p + 0x18, 0xFF, kHandles);
  memcpy(Mem() + p + 0x18, kJft, 5);
  Put16(p + 0x2C, env);
  Put16(p + 0x32, kHandles);
  Put16(p + 0x34, 0x0018);
  Put16(p + 0x36, psp);
  Put16(p + 0x38, 0xFFFF);
  Put16(p + 0x3A, 0xFFFF);
  Mem()[p + 0x50] = 0xCD;
  Mem()[p + 0x51] = 0x21;
  Mem()[p + 0x52] = 0xCB;
  memset(Mem() + p + 0x5C, 0, 0x24);
  size_t pos = 0;
  ParseFcbName(tail, &pos, 1, Mem() + p + 0x5C);
  ParseFcbName(tail, &pos, 1, Mem() + p + 0x6C);
  // 126 characters from 81h leave FFh, the PSP's last byte, for the carriage return.
  std::string t = tail.substr(0, 126);
  Mem()[p + 0x80] = uint8_t(t.size());
  memcpy(Mem() + p + 0x81, t.data(), t.size());
  Mem()[p + 0x81 + t.size()] = 0x0D;
}

static std::string ProgramName(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return Upper(base.substr(0, base.find('.')));
}

void SetUpMemory(const SimConfig& config) {
  std::vector<std::string> env = config.environment;
  auto has = [&](const char* name) {
    size_t n = strlen(name);
    for (const std::string& e : env) {
      if (e.size() > n && e[n] == '=' && Upper(e.substr(0, n)) == name) return true;
    }
    return false;
  };
  if (!has("COMSPEC")) env.push_back("COMSPEC=C:\\COMMAND.COM");
  if (!has("PATH")) env.push_back("PATH=C:\\");
  std::string block;
  for (const std::string& e : env) block += e + '\0';
  block += '\0';
  // After the empty string that ends the variables come a word of 1 and the program's path, where
  // DOS programs look for their own name.
  block += '\x01';
  block += '\0';
  block += config.program_path + '\0';
  uint16_t env_paras = uint16_t((block.size() + 15) / 16);
  uint16_t program_mcb = kPsp - 1;
  // The environment sits right below the program: 33 bytes round up to 3 paragraphs, giving header
  // 7FBh and segment 7FCh.
  uint16_t env_mcb = uint16_t(program_mcb - env_paras - 1);
  if (env_mcb < kFirstMcb + 0x12) {
    fprintf(stderr, "sim: the environment (%zu bytes) does not fit\n", block.size());
    abort();
  }
  uint16_t env_seg = uint16_t(env_mcb + 1);
  uint32_t size = config.program_paragraphs;
  size = std::max<uint32_t>(size, 0x100);
  // At the upper limit the last header falls at 9FFFh with a size of 0, so the chain still ends in
  // a 'Z' block.
  size = std::min<uint32_t>(size, kMemoryTop - kPsp - 1);
  uint16_t free_mcb = uint16_t(kPsp + size);
  std::string name = ProgramName(config.program_path);

  Put16(Lin(kDosSegment, kListOfLists - 2), kFirstMcb);
  WriteMcb(kFirstMcb, 'M', kShellPsp, uint16_t(env_mcb - kFirstMcb - 1));
  SetMcbName(kFirstMcb, "COMMAND");
  WritePsp(kShellPsp, kShellPsp, 0, kMemoryTop, "");
  WriteMcb(env_mcb, 'M', kPsp, env_paras);
  memcpy(Mem() + Lin(env_seg, 0), block.data(), block.size());
  WriteMcb(program_mcb, 'M', kPsp, uint16_t(size));
  SetMcbName(program_mcb, name);
  WriteMcb(free_mcb, 'Z', 0, uint16_t(kMemoryTop - free_mcb - 1));
  WritePsp(kPsp, kShellPsp, env_seg, free_mcb, config.command_tail);
}

}  // namespace sim_dos

using namespace sim_dos;

void DosProgramEnded() {
  Dos& d = dos();
  uint16_t saved = d.current_psp;
  // The handle functions take no PSP argument, so the current one is switched to the program's for
  // the loop and put back after.
  d.current_psp = kPsp;
  for (int h = 0; h < JftSize(); ++h) {
    SystemFile* f = FileOf(uint16_t(h));
    if (f != nullptr && f->kind == kFile) CloseHandle(uint16_t(h));
  }
  d.current_psp = saved;
  d.con_line.clear();
}

// Returns the live list, so a later Exec may move its elements.
const std::vector<SimExecRequest>& SimExecRequests() {
  SimMemory();
  return dos().exec_requests;
}

void SimSetChildProgram(SimChildProgram child, void* context) {
  SimMemory();
  dos().child = child;
  dos().child_context = context;
}

uint16_t SimProgramPsp() {
  return kPsp;
}
uint16_t SimCodeSegment() {
  return kCodeSegment;
}
FarPtr SimTransferBuffer() {
  return MakeFar(kTransferSegment, 0);
}
