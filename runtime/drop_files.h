// The text drop files that boards other than Pc-Express write for a door: DOOR.SYS and
// DORINFOn.DEF.
//
// A board names its drop file on the door's command line (PASSDOOR C:\NODE1\DOOR.SYS, or the
// directory that holds it); the door knows the format by the file's name and checks that the
// content parses. What a format gives goes into the caller record and the BBS configuration
// record at the places where Pc-Express keeps the same facts, so the status bar, the macro
// words and the sysop's keys work on them unchanged; everything the format does not give stays
// zero or empty.
//
// DOOR.SYS: 31 lines (the original form) or 52 (the newer one), CR LF or LF. Line 1 is the port
// ("COM1:", "COM0:" for a local session), 2 the caller's rate, 3 the data bits (7 or 8), 4 the
// node, 5 the locked rate between computer and modem: a number in the newer form, "Y" (locked
// at 19200) or "N" in the older one. 10 the caller's name, 11 where he calls from, 12 his
// phone, 15 his security level, 16 his calls, 17 the date of his last call, 18 the seconds and
// 19 the minutes left, 20 the graphics mode (GR or RIP is ANSI), 21 his page length, 28 and 29
// his uploads and downloads. The newer form adds 32 the birth date, 35 the sysop's name, 39 "Y"
// for an ANSI terminal in NG mode, 45 the time of the last call, 48 and 49 the kilobytes up and
// down, 50 the comment on the caller and 52 his messages.
//
// DORINFOn.DEF (n is the node, 0-9 or A-Z for 10-35): 13 lines, of which the door reads 12. 1
// the BBS's name, 2 and 3 the sysop's first and last name, 4 the port ("COM1", "COM0" local),
// 5 the port's rate and format ("38400 BAUD,N,8,1"), 7 and 8 the caller's first and last name,
// 9 his city, 10 his graphics (0 none; 1 ANSI, 2 the RBBS ANSI colour or AVATAR, 3 RIP: all
// ANSI terminals), 11 his security level, 12 his minutes left.
//
// A file of either kind that is there but is not whole (fewer lines than its form needs) or
// whose port, rates, node, security level or time left do not read as numbers refuses the
// call, as a Pc-Express drop file that cannot be read does.
#pragma once

#include <stdint.h>

#include "rtl/shortstring.h"

enum class TextDropFormat : uint8_t { kNone, kDoorSys, kDorinfo };

// Why a text drop file was refused; kOk when it parsed.
enum class DropFileFault : uint8_t {
  kOk,
  kMissingLine,  // fewer lines than the form needs
  kBadPort,      // not COMn (n 0-8)
  kBadNumber,    // a rate, the node, the level or the time is not a number in range
};

// The lines of DOOR.SYS that the door reads back at the end, and the fewest lines each form has.
constexpr uint8_t kDoorSysLevelLine = 15;
constexpr uint8_t kDoorSysSecondsLine = 18;
constexpr uint8_t kDoorSysMinutesLine = 19;
constexpr uint8_t kDoorSysShortLines = 31;
constexpr uint8_t kDoorSysLongLines = 52;
constexpr uint8_t kDorinfoLines = 12;

// Parity, as the port interface numbers it (comm/port.h kParityNone...).
struct DropFileLine {
  int32_t caller_rate;  // what the caller connected at; 0 when not given
  int32_t port_rate;    // the rate the port is locked at; 0 when the caller's rate is the port's
  uint8_t data_bits;
  uint8_t parity;  // 0 none, 2 even
  uint8_t stop_bits;
};

// What a text drop file tells the door.
struct DropFileFields {
  uint8_t port;  // 1-8 for COM1-COM8; 0 for a local session
  DropFileLine line;
  uint16_t node;
  bool ansi;
  uint16_t security_level;
  int16_t minutes_left;
  uint16_t calls, uploads, downloads, page_length, messages;
  int32_t kilobytes_up, kilobytes_down;
  ShortString user_name, location, phone, last_call_date, last_call_time, birth_date, comment;
  ShortString bbs_name, sysop_name;
  uint8_t lines;  // lines the file holds, as far as they were counted (at most 255)
};

// Reads a drop file's text in pieces of any size: begin, feed the bytes in order, finish. A
// line ends at LF (a CR before it is dropped); the text ends at its last byte or at a Ctrl-Z;
// a line longer than 255 characters keeps its first 255.
struct DropFileParser {
  TextDropFormat format;
  bool ended;  // a Ctrl-Z was met
  ShortString current;
  DropFileFields fields;
  DropFileFault fault;  // the first fault met so far
};
void DropFileBegin(DropFileParser* parser, TextDropFormat format);
void DropFileFeed(DropFileParser* parser, const char* bytes, uint16_t count);
DropFileFault DropFileFinish(DropFileParser* parser);

// The format a file's name gives: DOOR.SYS or DORINFOn.DEF as the last part of a path, in any
// case; kNone for any other name. `node` (may be null) gets the n of DORINFOn.DEF.
TextDropFormat TextDropFormatOfName(const ShortString& path, uint8_t* node);

// ---- The door's use ----

// The text drop file the door was started with (kNone: none, the Pc-Express files are read).
struct TextDropFile {
  TextDropFormat format;
  ShortString path;
  // Which driver opens the port: the door's -F and -U switches force one; otherwise a FOSSIL
  // driver that answers for the port, else the UART.
  uint8_t driver;  // kDropDriver...
  DropFileLine line;
};
constexpr uint8_t kDropDriverAuto = 0;
constexpr uint8_t kDropDriverFossil = 1;
constexpr uint8_t kDropDriverUart = 2;
extern TextDropFile text_drop_file;

// For the command line: whether a parameter that is not a switch names a text drop file (a
// file of that name that is there, or one DOS cannot tell about: a drive not ready may hide
// it), or a directory in which DOS finds DOOR.SYS, else DORINFO1.DEF. Keeps the file's path
// when it does.
bool TakeDropFileParameter(const ShortString& parameter);

// Reads the text drop file named on the command line into the caller record (and the BBS's
// and sysop's names into the configuration record), and sets the door switches from it: ANSI,
// local mode, the time limit and its watch, the start time. False when it cannot be read whole
// or does not parse; nothing is changed then but the records, which are left zero.
bool ReadTextDropFile();

// The end's write-back: DOOR.SYS gets the caller's security level and, with the time-limit
// watch on, his time left, in lines 15, 18 and 19; every other byte of it stays as it was.
// DORINFOn.DEF has nothing the board reads back and is left alone. A file that stays locked,
// or no longer has the lines, is left as it is.
void WriteBackTextDropFile(bool store_time_left);

// The unit's start-up step: no text drop file.
void DropFilesStart();
