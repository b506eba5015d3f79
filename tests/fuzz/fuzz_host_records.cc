// The BBS's files as the door's start reads them: the drop file, the configuration file,
// CONFER.CFG and BBS.DAT, each present or not, whole or cut short, with any bytes in them, in a
// BBS directory that DOS has or not. Checked against the rules as the board sees them: which
// start refuses the call (exit code 3, both host files left as they were) and which runs it; the
// gate (whatever the files say, the door ends with 0 only when the right password was typed;
// the port here has no line to drop, so no ending may count on a dropped line); every text field
// of the records as stored (cut to its maximum length, never reaching into its neighbours); the
// conference name that ReadConference finds; every macro word expanded over those records
// without a failure; what the end writes back (the drop file changed only in its minutes, the
// configuration not at all).
//
// Input: a flag byte (bit 0 drop file there, 1 cut short, 2 configuration there, 3 cut short,
// 4 CONFER.CFG there, 5 BBS.DAT there, 6 -L on the command line, 7 PCEXPRESS names C:\BBS),
// a second flag byte (bit 0 the right password is typed, else a wrong one; bit 1 PCEXPRESS names
// Q:\BBS, a drive the machine does not have, instead), then patches up to the end: a byte
// choosing the record (modulo 4: drop file, configuration, CONFER.CFG of three records, BBS.DAT),
// a 16-bit offset (modulo its size), a length byte and that many bytes. A short file loses 1 to
// 100 bytes (one more byte of the input).
#include <stdint.h>

#include <filesystem>
#include <string>

#include "door/password_door.h"
#include "runtime/door_init.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/macro_words.h"
#include "runtime/termination.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/runtime/door_fixture.h"

namespace {

int port_opens;
void CountPortOpen() {
  ++port_opens;
}

const TextField kTextFields[] = {
    caller::kUserName,        caller::kLocation,         caller::kPhone,
    caller::kLastCallTime,    caller::kLastCallDate,     caller::kFirstCallDate,
    caller::kBirthDate,       caller::kSysopComment,     config::kBbsName,
    config::kSysopName,       config::kDisplayDirectory, config::kThemeColour1,
    config::kThemeColour2,    config::kThemeColour3,     config::kThemeColour4,
    config::kSysopChatColour, config::kCallerChatColour, config::kBbsLocation,
};

std::string RefText(const std::string& record, uint16_t offset, uint8_t max_length) {
  size_t len = std::min<size_t>(uint8_t(record[offset]), max_length);
  return record.substr(offset + 1u, len);
}

const char kAllWords[] =
    "@USERNAME@@LOCATION@@BOARDNAME@@SYSOP@@BBSLOCATION@@KITVERSION@@SECLEVELS@@PHONENR@"
    "@LASTTIME@@LASTDATE@@LASTCONF@@MPOSTED@@MRECIVED@@UPS@@DOWNS@@RATIO@@RATIOTYPE@"
    "@COMPUTERTYPE@@TIMEDAY@@TOPUPCPS@@TOPDOWNCPS@@DOWNBDAY@@UPK@@DOWNK@@CONFNAME@@CALLS@"
    "@TIMELEFT@@DATE@@TIME@@NODENR@@TOTALSCALLS@@TODAYCALLS@@BAUD@@MOREOFF@@MOREON@";

// Pc-Express writes 0 in the drop file's local byte for a caller on the line and 1 for the
// sysop at the console; other values are a damaged file, for which either mode may be taken,
// as long as the gate holds.
enum class LocalByte { kRemote, kLocal, kDamaged };
LocalByte SaysLocal(uint8_t value) {
  return value == 0 ? LocalByte::kRemote : value == 1 ? LocalByte::kLocal : LocalByte::kDamaged;
}

const char kSettings[] =
    "[General]\r\nPassWord_Mode=1\r\nPassWord=Secret\r\nString_iF_Pw_Right=In\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t flags2 = in.Byte();
  const bool right_password = flags2 & 0x01, missing_drive = flags2 & 0x02;
  // On a drive the machine does not have, the BBS's files are nowhere the door can look.
  const bool reachable = !missing_drive;
  const bool drop_there = reachable && (flags & 0x01), drop_short = flags & 0x02;
  const bool config_there = reachable && (flags & 0x04), config_short = flags & 0x08;
  const bool confer_there = reachable && (flags & 0x10);
  const bool stats_there = reachable && (flags & 0x20);
  const bool local_switch = flags & 0x40;
  const bool pcexpress = (flags & 0x80) || missing_drive;
  const size_t drop_cut = drop_short ? 1 + in.Byte() % 100 : 0;
  const size_t config_cut = config_short ? 1 + in.Byte() % 100 : 0;
  std::string records[4] = {
      std::string(kCallerRecordSize, '\0'), std::string(kConfigRecordSize, '\0'),
      std::string(3u * kConferenceRecordSize, '\0'), std::string(kCallStatsRecordSize, '\0')};
  while (!in.Done()) {
    std::string& r = records[in.Byte() % 4];
    size_t at = in.Word() % r.size();
    std::string bytes = in.Bytes(in.Byte());
    r.replace(at, std::min(bytes.size(), r.size() - at), bytes.substr(0, r.size() - at));
  }
  const std::string& drop = records[0];
  const std::string& config = records[1];
  const std::string drop_file = drop.substr(0, drop.size() - drop_cut);
  const std::string config_file = config.substr(0, config.size() - config_cut);

  FuzzDrive& drive = TheFuzzDrive();
  SimConfig sim = drive.Config();
  const std::string dir = pcexpress ? "BBS/" : "";
  if (pcexpress)
    sim.environment.push_back(missing_drive ? "PCEXPRESS=Q:\\BBS" : "PCEXPRESS=C:\\BBS");
  drive.Put("Mirt_Pas.Ini", kSettings);
  // The board's directory is there even when it holds none of the files.
  if (pcexpress && reachable) std::filesystem::create_directories(drive.path() + "/BBS");
  if (local_switch) sim.command_tail = " -L";
  if (drop_there) drive.Put(dir + "PCEDOOR.DA0", drop_file);
  if (config_there) drive.Put(dir + "EXPRESS.CF0", config_file);
  if (confer_there) drive.Put(dir + "CONFER.CFG", records[2]);
  if (stats_there) drive.Put(dir + "BBS.DAT", records[3]);

  DoorState state{};
  std::string texts[sizeof kTextFields / sizeof kTextFields[0]];
  std::string computer_types[36];
  std::string conference_name;
  bool returned = false;
  port_opens = 0;
  SimRunResult result = RunInDoor(sim, [&] {
    door_port_steps.open_door_port = CountPortOpen;
    DoorInit();
    state = door;
    for (size_t i = 0; i < sizeof kTextFields / sizeof kTextFields[0]; ++i) {
      texts[i] = ToStd(ReadText(kTextFields[i]));
    }
    for (uint16_t i = 0; i < 36; ++i) {
      computer_types[i] = ToStd(ReadTableText(config::kComputerTypes, i));
    }
    ReadConference(ReadByte(caller::kConference));
    conference_name = ToStd(ReadText(conference::kName));
    ShortString words = Short(kAllWords);
    ExpandMacroWords(words);
    for (int i = 0; i < 4; ++i) {
      words = Short(texts[i]);
      ExpandMacroWords(words);
    }
    returned = true;
    SimTypeText(right_password ? "Secret\r" : "Wrong\r");
    RunPasswordDoor();
  });

  const bool drop_whole = drop_there && !drop_short;
  const bool config_whole = config_there && !config_short;
  const LocalByte says = drop_whole ? SaysLocal(uint8_t(drop[1383])) : LocalByte::kRemote;
  // A drop file means a caller may be on the line: the call is refused when the door cannot
  // read it whole, when it is a call on the line and the configuration cannot be read whole, and
  // when the BBS directory is not there for DOS to look in. -L is the sysop's own choice.
  const bool must_refuse =
      !local_switch &&
      (missing_drive ||
       (drop_there && (!drop_whole || (says == LocalByte::kRemote && !config_whole))));
  const bool may_refuse =
      must_refuse || (!local_switch && drop_whole && says == LocalByte::kDamaged && !config_whole);
  const bool refused = result.exit_code == kHostFilesUnreadableCode && !returned;
  if (must_refuse) FuzzCheck(refused, "the call is refused");
  if (!may_refuse) FuzzCheck(!refused, "the call is run");
  // The gate: nobody passes without the password, whatever the files say.
  if (result.exit_code == 0) FuzzCheck(right_password, "exit code 0 only for the right password");
  FuzzCheck(result.exit_code == 0 || result.exit_code == kHostFilesUnreadableCode ||
                result.exit_code == kLineStillUpCode || result.exit_code == kLocalNotPassedCode,
            "an exit code the board knows");
  if (refused) {
    if (drop_there) FuzzCheckEqual(drive.Get(dir + "PCEDOOR.DA0"), drop_file, "drop file kept");
    if (config_there) {
      FuzzCheckEqual(drive.Get(dir + "EXPRESS.CF0"), config_file, "configuration kept");
    }
    return 0;
  }
  // Remote needs both files and a drop file that says so; a damaged local byte may go either way.
  const bool local = !(drop_whole && config_whole) || local_switch || says == LocalByte::kLocal ||
                     (says == LocalByte::kDamaged && state.local_mode);
  FuzzCheckEqual(state.local_mode, local, "local mode");
  FuzzCheckEqual(port_opens, local ? 0 : 1, "port opened");
  FuzzCheckEqual(state.drop_file_read, drop_whole, "drop file read");
  FuzzCheckEqual(state.config_read, config_whole, "configuration read");
  FuzzCheckEqual(state.ansi, drop_whole && drop[1319] != 0, "ANSI");
  for (size_t i = 0; i < sizeof kTextFields / sizeof kTextFields[0]; ++i) {
    const TextField f = kTextFields[i];
    const bool read = f.record == HostRecordId::kCaller ? drop_whole : config_whole;
    const std::string& r = f.record == HostRecordId::kCaller ? drop : config;
    FuzzCheckEqual(texts[i], read ? RefText(r, f.offset, f.max_length) : "", "text field");
  }
  for (uint16_t i = 0; i < 36; ++i) {
    FuzzCheckEqual(computer_types[i],
                   config_whole && i < 35 ? RefText(config, uint16_t(1232 + 16 * i), 15) : "",
                   "computer type name");
  }
  const uint8_t k = drop_whole ? uint8_t(drop[1315]) : 0;
  const size_t index = k > 1 ? k - 1u : 0u;
  const bool conference_read = confer_there && k <= 200 && index < 3;
  FuzzCheckEqual(
      conference_name,
      conference_read ? RefText(records[2], uint16_t(index * kConferenceRecordSize), 16) : "",
      "conference name");
  if (drop_whole) {
    std::string back = drive.Get(dir + "PCEDOOR.DA0");
    FuzzCheck(back.size() == drop.size(), "drop file written back whole");
    back.replace(1317, 2, drop.substr(1317, 2));
    FuzzCheckEqual(back, drop, "drop file written back with only its minutes changed");
  }
  if (config_whole) FuzzCheckEqual(drive.Get(dir + "EXPRESS.CF0"), config, "configuration");
  return 0;
}
