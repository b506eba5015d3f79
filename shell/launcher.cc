#include "shell/launcher.h"

#include "platform/dos_services.h"
#include "rtl/system.h"
#include "shell/child_env.h"
#include "shell/path_parser.h"

namespace {

constexpr uint16_t kShellMethods = kSwapEms | kSwapXms | kSwapFile | kSwapNoNetworkPrealloc;
// Beyond the time the queued characters take at the line's rate: the drain's margin.
constexpr int32_t kSuspendDrainTicks = 10;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

uint16_t LargestFreeBlock() {
  uint16_t segment = 0;
  uint16_t largest = 0;
  if (DosAlloc(0xFFFF, &segment, &largest) == kDosOk) {
    DosFreeBlock(segment);
    return 0xFFFF;
  }
  return largest;
}

// The environment block from the child environment table, in a DOS memory block.
uint16_t BuildEnvironment(uint16_t* segment, uint16_t* bytes) {
  uint16_t size = ChildEnvBlock(nullptr, 0);
  if (DosAlloc(uint16_t((uint32_t(size) + 15) / 16), segment) != kDosOk) {
    return kResultNoEnvironmentMemory;
  }
  ChildEnvBlockFar(MakeFar(*segment, 0));
  *bytes = size;
  return 0;
}

// The run time's vectors go back to what they were before it took them while the program runs,
// and are taken again afterwards: nothing of them may point into the memory given away.
uint16_t Start(int mode, const ShortString& path, const ShortString& args, uint16_t env_bytes,
               FarPtr environment, const Redirections* redirections,
               ProgramStartHook before_start) {
  if (before_start != nullptr) before_start();
  bool taken = RunTimeVectorsTaken();
  if (taken) SwapVectors();
  uint16_t result = SwapAndExec(mode, path, args, env_bytes, environment, redirections);
  if (taken) SwapVectors();
  return result;
}

}  // namespace

bool ParseRedirections(ShortString& arguments, Redirections* out) {
  for (int i = 0; i < 3; ++i) {
    StrClear(out->name[i]);
    out->append[i] = false;
  }
  int lt = StrPosChar('<', arguments);
  int gt = StrPosChar('>', arguments);
  if (lt == 0 && gt == 0) return true;
  int start = lt > gt ? lt : gt;
  int i = start;
  while (i <= arguments.len) {
    char mark = arguments.chars[i - 1];
    if (mark != '<' && mark != '>') break;
    ++i;
    int stream = 0;
    bool append = false;
    if (mark == '>') {
      stream = 1;
      if (i <= arguments.len && arguments.chars[i - 1] == '&') {
        stream = 2;
        ++i;
      }
      if (i <= arguments.len && arguments.chars[i - 1] == '>') {
        append = true;
        ++i;
      }
    }
    while (i <= arguments.len && IsBlank(arguments.chars[i - 1])) ++i;
    int name_start = i;
    while (i <= arguments.len && !IsNameEnd(arguments.chars[i - 1])) ++i;
    if (i == name_start || out->name[stream].len != 0) return false;
    out->name[stream] = StrCopy(arguments, name_start, i - name_start);
    out->append[stream] = append;
    while (i <= arguments.len && IsBlank(arguments.chars[i - 1])) ++i;
  }
  StrTruncate(arguments, start - 1);
  return true;
}

uint16_t RunProgram(const ShortString& program, const ShortString& arguments, uint16_t methods,
                    uint16_t needed, bool new_environment, ProgramStartHook before_start) {
  ShortString interpreter, interpreter_args;
  bool have_interpreter = CommandInterpreter(&interpreter, &interpreter_args);
  ShortString path = program;
  int kind = FindProgram(path);
  if (kind < 0) return uint16_t(kResultNotFound + (-kind));
  if (kind == kFoundNothing) return kResultNotFound;
  ShortString args = arguments;
  if (kind == kFoundBatch || kind == kFoundInterpreter) {
    if (!have_interpreter) return kResultNoInterpreter;
    ShortString a = interpreter_args;
    if (kind == kFoundBatch) {
      StrAppend(a, "/c ");
      StrAppend(a, path);
      StrAppendChar(a, ' ');
    }
    StrAppend(a, args);
    args = a;
    path = interpreter;
  }
  Redirections redirections;
  if (!ParseRedirections(args, &redirections)) return kResultBadRedirection;
  if (args.len > kCommandTailMax) return kResultTailTooLong;

  uint16_t env_segment = 0;
  uint16_t env_bytes = 0;
  if (new_environment && ChildEnvExists()) {
    uint16_t err = BuildEnvironment(&env_segment, &env_bytes);
    if (err != 0) return err;
  }
  FarPtr environment = env_segment != 0 ? MakeFar(env_segment, 0) : MakeFar(0, 0);

  int mode = kExecSwap;
  if (methods == 0) {
    mode = kExecChain;
  } else if (needed < LargestFreeBlock()) {
    mode = kExecPlain;
  }
  uint16_t result = 0;
  if (mode != kExecSwap) {
    result = Start(mode, path, args, env_bytes, environment, &redirections, before_start);
  } else {
    SwapDirectories dirs;
    dirs.count = 0;
    if (methods & kSwapFile) FindSwapDirectories(&dirs);
    if (dirs.count == 0) methods = uint16_t(methods & ~kSwapFile);
    if (env_segment == 0) methods |= kSwapKeepEnvironment;
    int first = 0;
    for (;;) {
      int chosen = PrepareSwapFrom(methods, dirs, first);
      if (chosen == kStubInsideResident) {
        result = kResultStubInside;
        break;
      }
      if (chosen == kNoSwapTarget) {
        // Nothing took the memory; a directory whose swap file failed on the way out before
        // says so, rather than "no target".
        if (first == 0) result = kResultNoSwapTarget;
        break;
      }
      result = Start(mode, path, args, env_bytes, environment, &redirections, before_start);
      // A swap file that could not take the whole stream (a disk that filled up, a network
      // drive without preallocation) is gone again: the next directory may have room.
      if (chosen != kSwapFile || result != kResultWriteFailed) break;
      first = SwapDirectoryUsed() + 1;
      methods = uint16_t(methods & ~(kSwapEms | kSwapXms));
    }
  }
  if (env_segment != 0) DosFreeBlock(env_segment);
  return result;
}

uint16_t RunShell(const ShortString& command, PortRecord* port, ProgramStartHook before_start,
                  bool (*caller_present)()) {
  SavedUartState saved;
  if (port != nullptr) {
    // What is still queued for the far end would wait in the ring until the port is resumed,
    // after the shell.
    DrainToLine(port, kSuspendDrainTicks, caller_present);
    SavePortState(port, &saved);
    SuspendPort(port, true);
  }
  ShortString args;
  StrClear(args);
  if (command.len > 0) {
    StrAssign(args, "/C ");
    StrAppend(args, command);
  }
  ShortString none;
  StrClear(none);
  uint16_t result = RunProgram(none, args, kShellMethods, 0xFFFF, true, before_start);
  if (port != nullptr) {
    RestorePortState(port, &saved);
    ResumePort(port, true);
  }
  return result;
}

void ShellStart() {
  ChildEnvStart();
  PathParserStart();
  SwapStart();
}
