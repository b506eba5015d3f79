// Nothing lost: the password door from DoorInit to its end, with random drop and configuration
// records, through every way out. Only the minutes left may differ afterwards (the live value
// when the time-limit watch is on), and the exit code is what the BBS expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/password_door.h"
#include "platform/host/sim.h"
#include "rtl/system.h"
#include "runtime/call_watch.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

const char kHidden[] =
    "[General]\r\nPassWord_Mode=1\r\nPassWord=Secret\r\nString_iF_Pw_Right=In\r\n"
    "X-Position_of_txt=1\r\nY-Position_of_txt=1\r\n[Hidden Mode]\r\nX-Position=1\r\n"
    "Y-Position=2\r\n";
const char kScreenFileMode[] =
    "[General]\r\nPassWord_Mode=2\r\nPassWord=Secret\r\n[Normal Mode]\r\nDisplay_Ansi=1\r\n";

struct WayOut {
  const char* name;
  const char* settings;
  const char* tail;
  int16_t minutes;     // in the drop file
  const char* keys;    // typed at the sysop's keyboard
  bool minutes_live;   // the drop file gets MinutesLeft back
  bool hang_up;        // the line is dropped (remote)
  const char* screen;  // a text the local screen shows at the end
};

const WayOut kWaysOut[] = {
    {"right password", kHidden, "", 60, "Secret\r", true, false, "In"},
    {"wrong password", kHidden, "", 60, "secret\r", true, true, ""},
    {"inactivity time-out", kHidden, "", 60, "", true, true, "Torvan: Inactivity occured at"},
    {"time limit", kHidden, "", 1, "", true, true, "Your time limit has expired"},
    {"time limit override", kHidden, " -T", 60, "Secret\r", false, false, "In"},
    {"run-time error", kScreenFileMode, "", 60, "", true, true, "  DOS ERROR: File not found"},
};

ExitRoutine chain_rest;
int16_t minutes_at_end;
// Installed before DoorInit, so it runs right after the door's exit routine.
void NoteMinutesLeft() {
  exit_routine = chain_rest;
  minutes_at_end = MinutesLeft();
}

int closes;

TEST(NothingLostTest, EveryWayOutKeepsEveryByteButTheMinutesLeft) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const bool remote = seed == 2;
    for (const WayOut& way : kWaysOut) {
      SCOPED_TRACE(std::string(way.name) + (remote ? ", remote" : ", local"));
      TempDosRoot root;
      std::filesystem::create_directories(root.path() + "/BBS");
      const std::string drop = RandomCallerRecord(seed * 17, !remote, way.minutes);
      const std::string config = RandomConfigRecord(seed * 31);
      root.WriteFile("BBS/PCEDOOR.DA0", drop);
      root.WriteFile("BBS/EXPRESS.CF0", config);
      root.WriteFile("Mirt_Pas.Ini", way.settings);
      SimConfig sim = root.Config();
      sim.environment.push_back("PCEXPRESS=C:\\BBS");
      sim.command_tail = way.tail;
      closes = 0;
      SimRunResult r = RunInDoor(sim, [&] {
        SimTypeText(way.keys);
        // The port as the port layer would give it: the fake caller on the line.
        door_port_steps.open_door_port = ConnectFakeCaller;
        door_port_steps.close_door_port = [] { ++closes; };
        chain_rest = exit_routine;
        exit_routine = NoteMinutesLeft;
        DoorInit();
        RunPasswordDoor();
      });
      // A remote ending that drops the line ends with 0; locally the line cannot be dropped,
      // so only the right password does.
      EXPECT_EQ(r.exit_code, !remote && way.hang_up ? kLocalNotPassedCode : 0);
      EXPECT_TRUE(r.terminated);
      std::string expected = drop;
      if (way.minutes_live) {
        PutWord(expected, 1317, uint16_t(minutes_at_end));
        // The live value: the limit less the minutes the run took on the virtual clock.
        EXPECT_EQ(minutes_at_end, way.minutes - int(SimNowMicros() / 60000000));
      }
      EXPECT_EQ(root.ReadFile("BBS/PCEDOOR.DA0"), expected);
      EXPECT_EQ(root.ReadFile("BBS/EXPRESS.CF0"), config);
      EXPECT_NE(ScreenText().find(way.screen), std::string::npos) << ScreenText();
      EXPECT_EQ(fake_caller.hang_ups, remote && way.hang_up ? 1 : 0);
      EXPECT_EQ(closes, remote ? 1 : 0);
      if (remote && std::string(way.name) == "run-time error") {
        EXPECT_NE(fake_caller.received.find("  DOS ERROR: File not found\r\n"), std::string::npos);
      }
    }
  }
}

}  // namespace
