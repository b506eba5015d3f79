// Alt+J on the simulated PC: the texts around the shell, the shell's PROMPT, the shell started
// with the door swapped out (XMS), and what either side typed meanwhile thrown away.
#include "runtime/sysop_shell.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/host/sim.h"
#include "platform/host/xms_model.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

struct ShellLog {
  int runs = 0;
  std::string environment;
  uint16_t largest_free = 0;
  int cells_not_blank = -1;  // cells of the 80x25 page that are not a grey blank at the start
  uint8_t cursor_column = 0xFF, cursor_row = 0xFF;
};

int Shell(void* context, const SimExecRequest& request) {
  ShellLog* log = static_cast<ShellLog*>(context);
  log->runs++;
  log->largest_free = request.largest_free_paragraphs;
  // The interpreter starts on a clear screen, its cursor at the top.
  log->cells_not_blank = 0;
  for (uint32_t i = 0; i < 80 * 25; ++i) {
    const uint8_t* cell = SimMemory() + 0xB8000 + i * 2;
    if (cell[0] != ' ' || cell[1] != 0x07) log->cells_not_blank++;
  }
  log->cursor_column = SimMemory()[0x450];
  log->cursor_row = SimMemory()[0x451];
  const char* env = reinterpret_cast<const char*>(SimMemory() + request.environment_segment * 16u);
  while (request.environment_segment != 0 && *env) {
    log->environment += std::string(env) + ";";
    env += strlen(env) + 1;
  }
  // The shell leaves the screen in another mode, written all over.
  Registers r = {};
  r.ax = 0x0001;
  SimInvokeInterrupt(0x10, &r);
  memset(SimMemory() + 0xB8000, 'S', 2000);
  // Both sides type while the sysop is away.
  fake_caller.typed.push_back('z');
  SimPushKey(0x1071);  // q
  return 0;
}

TEST(SysopShellTest, AltJRunsTheShellSwappedOutAndTheDoorGoesOn) {
  TempDosRoot root;
  root.WriteFile("COMMAND.COM", "x");
  ShellLog log;
  uint8_t key = 0;
  uint16_t mode = 0;
  int window_top = 0;
  std::string bar_before;
  RunInDoor(root.Config(), [&]() {
    XmsModelAttach();
    SimSetChildProgram(Shell, &log);
    SysopShellStart();
    ConnectTimedCaller();
    ShowBarPage(1);
    bar_before = TrimmedRow(0);
    MoveCursor(1, 3);
    DoorWrite("before the shell ");
    SimPushKey(0x2400);                               // Alt+J
    SimPushKeyAt(SimNowMicros() + 10000000, 0x1E61);  // a, long after the shell
    key = DoorReadKey();
    mode = CurrentTextMode();
    window_top = WindowTop();
  });
  // The door's screen is back: its mode, the bar with the window below it, the text.
  EXPECT_EQ(3, mode);
  EXPECT_EQ(3, window_top);
  EXPECT_EQ(bar_before, TrimmedRow(0));
  EXPECT_EQ("before the shell SysOp has left the building...Thnx for waiting.", TrimmedRow(4));
  EXPECT_EQ(1, log.runs);
  EXPECT_EQ(0, log.cells_not_blank);
  EXPECT_EQ(0, log.cursor_column);
  EXPECT_EQ(0, log.cursor_row);
  EXPECT_EQ('a', key);
  EXPECT_NE(std::string::npos,
            log.environment.find("PROMPT=Type \"EXIT\" to return to Torvan Version 2.66$_$p$g;"))
      << log.environment;
  EXPECT_GT(log.largest_free, 0x9000);
  EXPECT_NE(std::string::npos, SentText().find("SysOp has left the building...Thnx for waiting."))
      << SentText();
}

TEST(SysopShellTest, NoShellIsNotReported) {
  TempDosRoot root;  // no COMMAND.COM anywhere
  SimConfig config = root.Config();
  config.environment = {"COMSPEC=C:\\NONE.COM", "PATH=C:\\"};
  ShellLog log;
  RunInDoor(config, [&]() {
    SimSetChildProgram(Shell, &log);
    SysopShellStart();
    ConnectTimedCaller();
    SysopShell();
  });
  EXPECT_EQ(0, log.runs);
  EXPECT_EQ("SysOp has left the building...Thnx for waiting.", SentText());
}

}  // namespace
