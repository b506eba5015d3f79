// The text-file display: any bytes as a BBS display file shown to a caller, with or without the
// More prompt, against the rule for what the caller receives: every byte up to the end or the
// first Ctrl-Z as it is, a line end (CR LF) sent as DoorNewLine wherever a character is followed
// by CR (that CR and an LF after it taken) and after the last character, and with the More
// prompt on, after every screenful "More [Y/n] >" between a saved and a restored cursor; an
// answer of n or N ends the display with a line end.
//
// Input: a flag byte (bit 0: More prompt), the caller's screen length (a byte modulo 30), eight
// answers the caller types to the prompt (then "n"), then the file.
#include <stdint.h>

#include <string>

#include "runtime/door_state.h"
#include "runtime/host_records.h"
#include "runtime/text_display.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/runtime/door_fixture.h"
#include "tests/runtime/fake_caller.h"

namespace {

std::string Reference(const std::string& file, bool more, uint16_t screen_length,
                      const std::string& answers) {
  const std::string text = file.substr(0, file.find('\x1A'));
  const uint16_t per_page = uint16_t(screen_length - 1);
  std::string out;
  size_t next_answer = 0;
  uint16_t lines = 0;
  size_t i = 0;
  while (i < text.size()) {
    out.push_back(text[i++]);
    if (i < text.size() && text[i] != '\r') continue;
    if (i < text.size()) {
      ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    }
    out += "\r\n";
    ++lines;
    if (more && lines >= per_page) {
      out += "\x1b[sMore [Y/n] >";
      char answer = next_answer < answers.size() ? answers[next_answer++] : 'n';
      if (answer == 'n' || answer == 'N') return out + "\r\n";
      out += "\x1b[u";
      lines = 0;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const bool more = in.Byte() & 1;
  const uint16_t screen_length = in.Byte() % 30;
  std::string answers = in.Bytes(8);
  // A NUL from the caller is no key at all, and an ESC starts a key sequence that takes the
  // answers after it: both stand for "y" here.
  for (char& c : answers) {
    if (c == 0 || c == 27) c = 'y';
  }
  const std::string file = in.Bytes(8192);

  FuzzDrive& drive = TheFuzzDrive();
  SimConfig sim = drive.Config();
  drive.Put("SHOW.TXT", file);
  std::string received;
  RunInDoor(sim, [&] {
    ConnectFakeCaller();
    door.carrier_watch = false;
    WriteWord(caller::kScreenLength, screen_length);
    for (char c : answers) fake_caller.typed.push_back(uint8_t(c));
    for (int i = 0; i < 64; ++i) fake_caller.typed.push_back('n');
    ShowTextFile(Short("SHOW.TXT"), more);
    received = fake_caller.received;
  });
  FuzzCheckEqual(received, Reference(file, more, screen_length, answers),
                 "what the caller received");
  return 0;
}
