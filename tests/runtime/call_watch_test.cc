// The call watch on the simulated PC's virtual clock: inactivity warning and time-out, the
// two-minute warning and the expiry of the time limit, MinutesLeft across midnight, the carrier,
// and where the warnings are drawn.
#include "runtime/call_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/sim.h"
#include "rtl/console.h"
#include "runtime/console.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/termination.h"
#include "tests/rtl/program_runner.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

// The simulated clock counts microseconds, so delays and measured times are scaled by this.
constexpr uint64_t kSecond = 1000000;
// The bytes go up one row, ring twice, print 38 characters, then go down one row and 38 columns
// left. Bells do not move the cursor, so the last number must equal the length of the text, or the
// caller's cursor does not come back to its column.
const std::string kInactivityWarning =
    "\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
// Built in the same way with a text of 53 characters; a change of wording has to change the number
// in the final sequence too.
const std::string kTimeWarning =
    "\x1b[1A\x07\x07Warning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D";
// No line end follows the text, so the tests can look for it as the very last bytes sent.
const std::string kExpiry =
    "\x1b[0;37;40m\r\nYour time limit has expired, please call back tomorrow.";
// Key words carry the scan code in the high byte and the character in the low one: 0x1E and 0x61
// for 'a'. F1 has no character, so its low byte is 0.
constexpr uint16_t kKeyA = 0x1E61;
constexpr uint16_t kKeyF1 = 0x3B00;

// Each search starts one character past the last match, so overlapping matches count separately:
// "aa" occurs twice in "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// A remote caller on the fake line, ANSI on, with the call watch in the key wait.
void RemoteCaller() {
  ConnectTimedCaller();
  door.ansi = true;
}

// The subtraction is unsigned: a time before `from` wraps to a huge value, which then fails the
// upper bound of the check that uses it.
double Seconds(uint64_t micros, uint64_t from) {
  return double(micros - from) / double(kSecond);
}

// ---- Inactivity ----

TEST(InactivityTest, WarningAt120SecondsThenTheTimeoutScreenAndTheLineDroppedAt180) {
  TempDosRoot root;
  std::filesystem::create_directories(root.path() + "/DISPLAY");
  root.WriteFile("DISPLAY/TIMEOUT.ASC", "Too slow\r\n");
  uint64_t wait_start = 0;
  bool returned = false;
  SimRunResult r = RunInDoor(root.Config(), [&] {
    RemoteCaller();
    std::string dir = "C:\\DISPLAY\\";
    // The path is stored with its length in front. It has 11 characters, so a byte of 11 goes
    // first and 12 bytes are written into the record.
    dir.insert(dir.begin(), char(dir.size()));
    SimWriteBytes(FarAdvance(HostRecordAddress(HostRecordId::kConfig), 1798), dir.data(),
                  uint32_t(dir.size()));
    // The inactivity line turns the pipe codes on itself.
    console_switches.pipe_codes = false;
    wait_start = SimNowMicros();
    DoorReadKey();
    returned = true;
  });
  // A body that returns normally ends with exit code 0 too, so this flag is what shows that the
  // time-out ended the program inside the wait.
  EXPECT_FALSE(returned);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  const std::string sent = SentText();
  double warned = Seconds(SentAt(kInactivityWarning), wait_start);
  EXPECT_GE(warned, 119.0);
  EXPECT_LT(warned, 120.5);
  EXPECT_EQ(Count(sent, kInactivityWarning), 1u);
  std::smatch m;
  // The time-out falls close to 12:03:00 on the simulated clock, hence either minute. The final $
  // requires this line to be the last thing sent.
  ASSERT_TRUE(
      std::regex_search(sent, m,
                        std::regex("Too slow\r\n\r\n\x1b\\[0;37mTorvan: Inactivity occured at "
                                   "(12:0[23]:[0-5][0-9]) on Sunday January 5, 1997\\.$")))
      << sent;
  double timed_out = Seconds(SentAt("Too slow"), wait_start);
  EXPECT_GE(timed_out, 179.0);
  EXPECT_LT(timed_out, 180.5);
  // The time-out screen begins right where the warning ends, so nothing else was sent in the
  // minute between them.
  EXPECT_EQ(sent.find("Too slow"), sent.find(kInactivityWarning) + kInactivityWarning.size());
}

TEST(InactivityTest, WithoutATimeoutScreenTheLineStillComesAndShowsGreyLocally) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    door.ansi = true;
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  // Local mode. The cursor was on the top row, so the warning stays on it; the inactivity line
  // follows a line end below the row the cursor came back to.
  EXPECT_EQ(TrimmedRow(0), "Warning: Inactivity timeout in 60 sec.");
  // Traced from row 0: the move up has nowhere to go, the move down reaches row 1, and the line
  // end before the inactivity line leads to row 2. Row 1 therefore stays empty.
  EXPECT_EQ(TrimmedRow(1), "");
  std::string line = TrimmedRow(2);
  EXPECT_TRUE(std::regex_match(
      line, std::regex("Torvan: Inactivity occured at 12:0[23]:[0-5][0-9] on Sunday January 5, "
                       "1997\\.")))
      << line;
  for (int c = 0; c < int(line.size()); ++c) EXPECT_EQ(SimScreenCell(2, c).attr, 0x07) << c;
}

TEST(InactivityTest, TheWarningIsDrawnOnTheRowAboveAndTheCursorComesBack) {
  int row = 0, column = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    RemoteCaller();
    // DoorGotoXY counts from 1, TrimmedRow from 0. The cursor's row 10 is index 9 and the warning
    // above it is index 8, with 19 blanks before column 20.
    DoorGotoXY(20, 10);
    // 150 seconds lies after the warning at 120 and before the time-out at 180, so the wait
    // returns with the warning already drawn.
    SimPushKeyAt(SimNowMicros() + 150 * kSecond, kKeyA);
    EXPECT_EQ(DoorReadKey(), 'a');
    row = CursorRow();
    column = CursorColumn();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(row, 10);
  EXPECT_EQ(column, 20);
  EXPECT_EQ(TrimmedRow(8), std::string(19, ' ') + "Warning: Inactivity timeout in 60 sec.");
  EXPECT_EQ(TrimmedRow(9), "");
  EXPECT_EQ(fake_caller.hang_ups, 0);
}

TEST(InactivityTest, AKeyEndsTheWaitAndTheNextWaitStartsFromZero) {
  uint64_t first_start = 0, key_at = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    RemoteCaller();
    first_start = SimNowMicros();
    key_at = first_start + 150 * kSecond;
    SimPushKeyAt(key_at, kKeyA);
    DoorReadKey();
    // No key is queued for this wait, so it runs into the time-out. Counted from the key at 150
    // seconds, the warning comes near 270 and the end near 330 seconds of the whole run.
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 0);
  const std::string sent = SentText();
  ASSERT_EQ(Count(sent, kInactivityWarning), 2u);
  size_t second = sent.find(kInactivityWarning, sent.find(kInactivityWarning) + 1);
  // A position in the sent text serves as an index into sent_log, which gives the time at which
  // that byte went out.
  double second_warning = Seconds(sent_log[second].at_us, key_at);
  EXPECT_GE(second_warning, 119.0);
  EXPECT_LT(second_warning, 120.5);
  double end = Seconds(sent_log.back().at_us, key_at);
  EXPECT_GE(end, 179.0);
  EXPECT_LT(end, 180.5);
}

// The handler gets the folded key code, for F1 its scan code 59 plus 128. Returning true consumes
// the key.
bool ConsumeF1(uint8_t& key) {
  return key == 187;
}

TEST(InactivityTest, AConsumedHotKeyRestartsTheTimerAndTheWarningMayComeAgain) {
  uint64_t start = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    RemoteCaller();
    console_hooks.handle_sysop_key = ConsumeF1;
    start = SimNowMicros();
    // The first warning has come at 120 seconds. The restart at 130 puts the second at 130 + 120 =
    // 250 and the end at 130 + 180 = 310.
    SimPushKeyAt(start + 130 * kSecond, kKeyF1);
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 0);
  const std::string sent = SentText();
  ASSERT_EQ(Count(sent, kInactivityWarning), 2u);
  size_t second = sent.find(kInactivityWarning, sent.find(kInactivityWarning) + 1);
  EXPECT_NEAR(Seconds(sent_log[second].at_us, start), 250.0, 1.0);
  EXPECT_NEAR(Seconds(sent_log.back().at_us, start), 310.0, 1.0);
}

// ---- The time limit ----

// A call started at 12:00 with `limit` minutes, the time-limit watch on.
void TimedCall(int16_t limit) {
  RemoteCaller();
  door.time_limit_watch = true;
  door.time_limit = limit;
  // This must agree with the simulated clock, which starts at 12:00, so that the time left begins
  // at `limit`.
  door.start_hour = 12;
  door.start_minute = 0;
}

TEST(TimeLimitTest, TheTwoMinuteWarningComesOncePerRunThenTheExpiryAndTheHangUp) {
  uint64_t start = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    TimedCall(4);
    start = SimNowMicros();
    // A key every 45 seconds keeps the inactivity watch quiet.
    for (int i = 1; i <= 20; ++i) {
      // The expiry at 300 seconds falls between the sixth key at 270 and the seventh at 315, so
      // the loop does not get to its 20 rounds.
      SimPushKeyAt(start + uint64_t(i) * 45 * kSecond, kKeyA);
      DoorReadKey();
      // At 12:02:15 the sysop gives a minute back: the time left is 2 again at 12:03.
      if (i == 3) door.time_limit = 5;
    }
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  const std::string sent = SentText();
  EXPECT_EQ(Count(sent, kTimeWarning), 1u);
  // With a limit of 4, two minutes are left at 12:02, 120 seconds in. The raised limit of 5 moves
  // the expiry to 12:05, 300 seconds in.
  EXPECT_NEAR(Seconds(SentAt(kTimeWarning), start), 120.0, 1.0);
  ASSERT_EQ(sent.size() - sent.rfind(kExpiry), kExpiry.size());
  EXPECT_NEAR(Seconds(sent_log.back().at_us, start), 300.0, 1.0);
  EXPECT_EQ(Count(sent, kInactivityWarning), 0u);
}

TEST(TimeLimitTest, ATimeLeftOfZeroOrLessEndsTheCallAtTheFirstWait) {
  // A limit of 0 counts as time used up, not as no limit.
  for (int16_t limit : {0, -1, -30}) {
    SCOPED_TRACE(limit);
    uint64_t start = 0;
    SimRunResult r = RunInDoor(SimConfig(), [&] {
      TimedCall(limit);
      start = SimNowMicros();
      DoorReadKey();
    });
    EXPECT_EQ(r.exit_code, 0);
    // Comparing the whole text also shows that no two-minute warning comes before the expiry,
    // though fewer than two minutes are left.
    EXPECT_EQ(SentText(), kExpiry);
    EXPECT_LT(Seconds(sent_log.back().at_us, start), 0.1);
  }
}

TEST(TimeLimitTest, ATimeLeftThatSkipsFromOneToBelowZeroStillEnds) {
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    TimedCall(1);
    // The door is busy elsewhere for two minutes: no wait sees 0.
    SimAdvance(125 * kSecond);
    // At 12:02:05 the time left is 1 - 2 = -1, so a watch that looked for exactly 0 would let the
    // call go on.
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SentText(), kExpiry);
}

TEST(TimeLimitTest, WithoutTheWatchNeitherWarningNorExpiry) {
  uint8_t key = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    TimedCall(2);
    door.time_limit_watch = false;
    SimPushKeyAt(SimNowMicros() + 60 * kSecond, kKeyA);
    key = DoorReadKey();
    door.time_limit = -5;
    SimPushKeyAt(SimNowMicros() + 10 * kSecond, kKeyA);
    key = DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(SentText(), "");
}

TEST(TimeLimitTest, TheWarningMarkIsClearedOnlyByTheStartUpStep) {
  bool before = true, after = false, restarted = true;
  RunInDoor(SimConfig(), [&] {
    before = TimeWarningShown();
    // With two minutes left from the start the warning is due at once, so it is shown during the
    // one-second wait for the key.
    TimedCall(2);
    SimPushKeyAt(SimNowMicros() + kSecond, kKeyA);
    DoorReadKey();
    after = TimeWarningShown();
    CallWatchStart();
    restarted = TimeWarningShown();
  });
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_FALSE(restarted);
}

// ---- MinutesLeft ----

struct MinutesCase {
  int start_hour, start_minute, limit;
  int now_hour, now_minute, now_second;
  int expected;
};

TEST(MinutesLeftTest, WholeMinutesOfTheClockAcrossMidnightForAnyStart) {
  // Seconds do not count: 13:27 plus 45 minutes is 14:12, which still gives 0 at 14:12:30 and -1
  // at 14:13:00. A clock earlier than the start means midnight has passed: 23:50 to 0:10 is 20
  // minutes, leaving 10 of 30. In the last case the clock is one minute before the start, which
  // counts as 1439 minutes gone.
  const MinutesCase cases[] = {
      {12, 0, 45, 12, 0, 0, 45},
      {12, 0, 45, 12, 0, 59, 45},
      {12, 0, 45, 12, 1, 0, 44},
      {13, 27, 45, 14, 12, 30, 0},
      {13, 27, 45, 14, 13, 0, -1},
      {23, 50, 30, 0, 10, 0, 10},
      // Mended: any start before midnight, not only from 23 o'clock.
      {22, 50, 120, 0, 10, 0, 40},
      {20, 0, 300, 1, 0, 0, 0},
      {0, 30, 60, 1, 29, 0, 1},
      {12, 0, 999, 11, 59, 0, 999 - 1439},
  };
  for (const MinutesCase& c : cases) {
    SimConfig config;
    config.hour = c.now_hour;
    config.minute = c.now_minute;
    config.second = c.now_second;
    int16_t left = 0;
    RunInDoor(config, [&] {
      door.start_hour = uint16_t(c.start_hour);
      door.start_minute = uint16_t(c.start_minute);
      door.time_limit = int16_t(c.limit);
      left = MinutesLeft();
    });
    EXPECT_EQ(left, c.expected) << c.start_hour << ":" << c.start_minute << " + " << c.limit
                                << " at " << c.now_hour << ":" << c.now_minute;
  }
}

TEST(MinutesLeftTest, ACallThatRunsPastMidnightIsStillLimited) {
  SimConfig config;
  config.hour = 23;
  config.minute = 58;
  uint64_t start = 0;
  SimRunResult r = RunInDoor(config, [&] {
    TimedCall(5);
    // TimedCall sets the start to 12:00, so the real start time has to be written after it.
    door.start_hour = 23;
    door.start_minute = 58;
    start = SimNowMicros();
    for (int i = 1; i <= 10; ++i) {
      // Keys 55 seconds apart keep the inactivity watch quiet. The limit ends at 00:03, 300
      // seconds in, between the fifth key at 275 and the sixth at 330.
      SimPushKeyAt(start + uint64_t(i) * 55 * kSecond, kKeyA);
      DoorReadKey();
    }
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(SentText().substr(SentText().size() - kExpiry.size()), kExpiry);
  EXPECT_NEAR(Seconds(sent_log.back().at_us, start), 300.0, 1.0);
}

// ---- Carrier ----

TEST(CarrierTest, ALostCarrierEndsTheWaitWithCode99OnTheLocalScreenOnly) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    RemoteCaller();
    fake_caller.carrier = false;
    DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 99);
  EXPECT_EQ(TrimmedRow(0), "No carrier..., Exiting with error level 99.");
  EXPECT_EQ(SentText(), "");
}

TEST(CarrierTest, WithoutTheCarrierWatchTheCarrierIsNotTested) {
  uint8_t key = 0;
  SimRunResult r = RunInDoor(SimConfig(), [&] {
    RemoteCaller();
    door.carrier_watch = false;
    fake_caller.carrier = false;
    // The character is still read from the port although the carrier is down, so the wait ends
    // with a key.
    fake_caller.typed.push_back('z');
    key = DoorReadKey();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(key, 'z');
}

// ---- DoorHangUp ----

// A dropped line tells the BBS nobody passed; in local mode there is no line, so the exit code
// says it.
TEST(HangUpTest, DropsTheLineAndEndsWith0OrLocallyWithTheLocalCode) {
  SimRunResult r = RunInDoor(SimConfig(), [] {
    RemoteCaller();
    DoorHangUp();
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(fake_caller.hang_ups, 1);
  r = RunInDoor(SimConfig(), [] {
    RemoteCaller();
    // Set after the connect, so a caller is attached and local mode alone has to keep DoorHangUp
    // from dropping the line.
    door.local_mode = true;
    DoorHangUp();
  });
  EXPECT_EQ(r.exit_code, kLocalNotPassedCode);
  EXPECT_EQ(fake_caller.hang_ups, 0);
}

}  // namespace
