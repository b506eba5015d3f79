// The BBS's files as the door's start reads them: the drop file, the configuration file,
// CONFER.CFG and BBS.DAT, each present or not, whole or cut short, with any bytes in them.
// Checked against the rules: which start refuses the call (exit code 3, both host files left as
// they were) and which runs it, local or remote; every text field of the records as stored (cut
// to its maximum length, never reaching into its neighbours); the conference name that
// ReadConference finds; every macro word expanded over those records without a failure; what
// the end writes back (the drop file changed only in its minutes, the configuration not at all).
//
// Input: a flag byte (bit 0 drop file there, 1 cut short, 2 configuration there, 3 cut short,
// 4 CONFER.CFG there, 5 BBS.DAT there, 6 -L on the command line, 7 PCEXPRESS names C:\BBS),
// then patches up to the end: a byte choosing the record (modulo 4: drop file, configuration,
// CONFER.CFG of three records, BBS.DAT), a 16-bit offset (modulo its size), a length byte and
// that many bytes. A short file loses 1 to 100 bytes (one more byte of the input).
#include <stdint.h>

#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t flags = in.Byte();
  const bool drop_there = flags & 0x01, drop_short = flags & 0x02;
  const bool config_there = flags & 0x04, config_short = flags & 0x08;
  const bool confer_there = flags & 0x10, stats_there = flags & 0x20;
  const bool local_switch = flags & 0x40, pcexpress = flags & 0x80;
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
  if (pcexpress) sim.environment.push_back("PCEXPRESS=C:\\BBS");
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
  });

  const bool drop_whole = drop_there && !drop_short;
  const bool config_whole = config_there && !config_short;
  const bool drop_local = drop_whole && drop[1383] != 0;
  const bool refused =
      !local_switch && drop_there && (!drop_whole || (!drop_local && !config_whole));
  FuzzCheckEqual(returned, !refused, "the start returned");
  FuzzCheckEqual(result.exit_code, refused ? kHostFilesUnreadableCode : 0, "exit code");
  if (refused) {
    if (drop_there) FuzzCheckEqual(drive.Get(dir + "PCEDOOR.DA0"), drop_file, "drop file kept");
    if (config_there) {
      FuzzCheckEqual(drive.Get(dir + "EXPRESS.CF0"), config_file, "configuration kept");
    }
    return 0;
  }
  const bool local = !(drop_whole && config_whole) || drop_local || local_switch;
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
