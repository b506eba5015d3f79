// A small Hayes-modem layer on the port interface: a modem record per port with its command,
// response and numeric result tables, a routine that sends a command and classifies the
// modem's answer, and the hang-up.
//
// Outcomes go into CommStatus like the port's: 0 for OK, the connect and ring statuses as they
// are, the failures (NO CARRIER, NO DIALTONE, BUSY, NO ANSWER, ERROR) reported through the
// port's ReportError with kCommReported added, an unrecognised answer reported as
// kCommReported + kModemStatusUnknown and then left as kModemStatusUnknown.
#pragma once

#include <stdint.h>

#include "comm/port.h"
#include "rtl/shortstring.h"

// ---- Statuses ----
constexpr uint16_t kModemStatusNoCommand = 2931;  // a command code that is not in the table
constexpr uint16_t kModemStatusUnknown = 9940;    // an answer that is no known response or code
constexpr uint16_t kModemStatusConnect = 9941;
constexpr uint16_t kModemStatusRing = 9942;
constexpr uint16_t kModemStatusNoCarrier = 9943;
constexpr uint16_t kModemStatusNoDialTone = 9944;
constexpr uint16_t kModemStatusBusy = 9945;
constexpr uint16_t kModemStatusNoAnswer = 9947;
constexpr uint16_t kModemStatusError = 9950;

// ---- Results (of the response and numeric code tables) ----
constexpr uint8_t kModemResultOk = 0;
constexpr uint8_t kModemResultConnect = 1;
constexpr uint8_t kModemResultRing = 2;
constexpr uint8_t kModemResultNoCarrier = 3;
constexpr uint8_t kModemResultError = 4;
constexpr uint8_t kModemResultNoDialTone = 6;
constexpr uint8_t kModemResultBusy = 7;
constexpr uint8_t kModemResultNoAnswer = 8;
constexpr uint8_t kModemResultVoice = 9;
constexpr uint8_t kModemResultUnknown = 99;

// ---- Command codes ----
constexpr uint8_t kModemCmdAnswer = 1;   // A
constexpr uint8_t kModemCmdRepeat = 2;   // A/
constexpr uint8_t kModemCmdCarrier = 3;  // C
constexpr uint8_t kModemCmdDial = 4;     // D
constexpr uint8_t kModemCmdEcho = 5;     // E
constexpr uint8_t kModemCmdDuplex = 6;   // F
constexpr uint8_t kModemCmdHangUp = 7;   // H
constexpr uint8_t kModemCmdSpeaker = 8;  // M
constexpr uint8_t kModemCmdOnline = 9;   // O
constexpr uint8_t kModemCmdQuiet = 10;   // Q
// Two entries with the same text S: an S-register number follows as the parameter.
constexpr uint8_t kModemCmdRegister = 11;   // S
constexpr uint8_t kModemCmdRegister2 = 12;  // S
constexpr uint8_t kModemCmdPulse = 13;      // P
constexpr uint8_t kModemCmdVerbose = 14;    // V
constexpr uint8_t kModemCmdExtended = 15;   // X
constexpr uint8_t kModemCmdReset = 16;      // Z
constexpr uint8_t kModemCmdTone = 17;       // T
constexpr uint8_t kModemCmdDcdMode = 19;    // &C
constexpr uint8_t kModemCmdDtrMode = 20;    // &D
constexpr uint8_t kModemCmdEscape = 21;     // +++
// Flags of a command table entry.
constexpr uint8_t kModemFlagPrefix = 0x01;      // the command prefix goes in front
constexpr uint8_t kModemFlagTerminator = 0x02;  // the command terminator goes at the end
constexpr uint8_t kModemFlagLongWait = 0x04;    // the answer takes the long time-out
constexpr uint8_t kModemFlagDial = 0x08;        // dial-style command

// ---- Typed constants ----
constexpr uint8_t kModemRateEnd = '/';
constexpr int32_t kModemShortTimeout = 182;   // ticks (10 s)
constexpr int32_t kModemLongTimeout = 1092;   // ticks (60 s)
constexpr int32_t kModemPreCommandDelay = 2;  // ticks
constexpr uint16_t kModemCharSpacingMs = 10;
constexpr int32_t kModemDtrDropTicks = 8;
constexpr int32_t kModemEscapeGuardTicks = 27;

// Allowed range and default of one S-register.
struct SRegisterRange {
  uint8_t lowest;
  uint8_t highest;
  uint8_t default_value;
};
constexpr int kSRegisters = 13;  // S0-S12
extern const SRegisterRange kSRegisterDefaults[kSRegisters];

// A text of at most 10 characters (the command prefix, the error-correction marker).
constexpr int kModemShortTextMax = 10;
struct ModemShortText {
  uint8_t len;
  char chars[kModemShortTextMax];
};
void SetModemShortText(ModemShortText* text, const char* value);

// The three tables as typed constants (layouts in comm/modem.cc).
extern const uint8_t kHayesCommands[];
extern const uint16_t kHayesCommandsSize;
extern const uint8_t kHayesResponses[];
extern const uint16_t kHayesResponsesSize;
extern const uint8_t kHayesCodes[];
extern const uint16_t kHayesCodesSize;

// ---- The record ----
// On the heap, owned by whoever opened it (the door runtime) until ModemClose.
struct ModemRecord {
  PortRecord* port;
  ShortString command_text;
  uint8_t verbal;  // the last response came as text
  SRegisterRange s_registers[kSRegisters];
  uint8_t wait_for_response;
  uint8_t response_terminator;
  uint8_t line_feed;
  uint8_t rate_end;
  int32_t short_timeout;
  int32_t long_timeout;
  int32_t pre_command_delay;
  uint8_t command_flags;
  ModemShortText command_prefix;
  uint8_t command_terminator;
  int16_t last_numeric_code;  // -1 until a numeric answer came
  ModemShortText error_correction_marker;
  uint8_t error_correction;
  const uint8_t* commands;
  uint16_t commands_size;
  const uint8_t* responses;
  uint16_t responses_size;
  const uint8_t* codes;
  uint16_t codes_size;
  int32_t connect_rate;
  // The last answer as it came (blanks and control characters trimmed) and its result.
  ShortString response;
  uint8_t last_result;
};

// ---- Operations ----
// Allocates and fills a record for the port; without memory the port reports kCommNoMemory and
// *modem stays null.
void ModemOpen(ModemRecord** modem, PortRecord* port);
void ModemClose(ModemRecord** modem);
// Sends command `code` with the decimal `parameter` appended when it is 0 or more (-1: none) and,
// while response waiting is on, waits for the answer and classifies it.
void ModemSendCommand(ModemRecord* modem, uint8_t code, int32_t parameter);
// Waits up to `ticks` for the modem's answer (its echo of the command skipped) and classifies it.
void ModemAwaitResponse(ModemRecord* modem, int32_t ticks);
// From on line back to command mode: guard time, "+++", guard time, and the modem's OK.
void ModemEscape(ModemRecord* modem);
// With drop_dtr, DTR goes low for kModemDtrDropTicks and comes back; without it, the escape
// and the H command with the parameter. The connect rate is 0 afterwards.
void ModemHangUp(ModemRecord* modem, int32_t parameter, bool drop_dtr);

// The rate a numeric code's rate mask stands for (bit 0, error correction, aside).
int32_t ModemMaskRate(uint16_t mask);
