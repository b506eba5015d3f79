/*
 * Drives a Hayes-style modem over an open port. ModemOpen allocates a record with default settings
 * and points it at the command, response and code tables. ModemSendCommand finds an entry by its
 * code and builds the text in the record; the text then goes out slowly, character by character,
 * and ModemAwaitResponse normally reads the answer, skipping the echo. The answer line is
 * classified into a result, a connect rate and an error-correction flag. Outcomes are returned
 * through the record and CommStatus, so callers must look at these before the next command
 * overwrites them.
 */
#include "comm/modem.h"

#include "comm/comm_utils.h"
#include "comm/timers.h"
#include "rtl/numtext.h"

// Indexed by register number. ModemOpen copies the entries into each record, so changes to a
// record's registers leave this table alone.
const SRegisterRange kSRegisterDefaults[kSRegisters] = {
    {0, 255, 0},  {0, 255, 0}, {0, 127, 43}, {0, 127, 13}, {0, 127, 10}, {0, 32, 8},   {0, 255, 2},
    {1, 255, 30}, {0, 255, 2}, {1, 255, 6},  {1, 255, 7},  {1, 255, 70}, {20, 255, 50}};

// "hayes commands": length L, flags, L - 2 bytes of text, code; a 0 length ends the table.
const uint8_t kHayesCommands[] = {3, 0x07, 'A', 1,             //
                                  4, 0x00, 'A', '/', 2,        //
                                  3, 0x03, 'C', 3,             //
                                  3, 0x0F, 'D', 4,             //
                                  3, 0x03, 'E', 5,             //
                                  3, 0x03, 'F', 6,             //
                                  3, 0x03, 'H', 7,             //
                                  3, 0x03, 'M', 8,             //
                                  3, 0x03, 'O', 9,             //
                                  3, 0x03, 'Q', 10,            //
                                  3, 0x03, 'S', 11,            //
                                  3, 0x03, 'S', 12,            //
                                  3, 0x03, 'P', 13,            //
                                  3, 0x03, 'V', 14,            //
                                  3, 0x03, 'X', 15,            //
                                  3, 0x03, 'Z', 16,            //
                                  3, 0x03, 'T', 17,            //
                                  4, 0x03, '&', 'C', 19,       //
                                  4, 0x03, '&', 'D', 20,       //
                                  5, 0x00, '+', '+', '+', 21,  //
                                  0};
// The size goes into the record with the table, so a scan ends at the last byte as well as at a 0
// length.
const uint16_t kHayesCommandsSize = sizeof kHayesCommands;

// "hayes responses": length L, L - 1 bytes of text, result; a 0 length ends the table.
const uint8_t kHayesResponses[] = {8,  'C', 'O', 'N', 'N', 'E', 'C', 'T', 1,                 //
                                   11, 'N', 'O', ' ', 'C', 'A', 'R', 'R', 'I', 'E', 'R', 3,  //
                                   6,  'E', 'R', 'R', 'O', 'R', 4,                           //
                                   8,  'N', 'O', ' ', 'D', 'I', 'A', 'L', 6,                 //
                                   8,  'N', 'O', ' ', 'T', 'O', 'N', 'E', 6,                 //
                                   5,  'B', 'U', 'S', 'Y', 7,                                //
                                   10, 'N', 'O', ' ', 'A', 'N', 'S', 'W', 'E', 'R', 8,       //
                                   6,  'V', 'O', 'I', 'C', 'E', 9,                           //
                                   5,  'R', 'I', 'N', 'G', 2,                                //
                                   3,  'O', 'K', 0,                                          //
                                   0};
const uint16_t kHayesResponsesSize = sizeof kHayesResponses;

// "hayes codes": numeric code, rate mask (high, low), result; ends at a later code 0.
const uint8_t kHayesCodes[] = {0,   0x00, 0x00, 0,   //
                               1,   0x00, 0x02, 1,   //
                               2,   0x00, 0x00, 2,   //
                               3,   0x00, 0x00, 3,   //
                               4,   0x00, 0x00, 4,   //
                               5,   0x00, 0x08, 1,   //
                               6,   0x00, 0x00, 6,   //
                               7,   0x00, 0x00, 7,   //
                               8,   0x00, 0x00, 8,   //
                               9,   0x00, 0x00, 99,  //
                               10,  0x00, 0x10, 1,   //
                               255, 0x00, 0x00, 0,   //
                               0,   0x00, 0x00, 0};
const uint16_t kHayesCodesSize = sizeof kHayesCodes;

namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
// Verbal answers are compared on at most this many characters.
constexpr int kCompareLength = 30;
// Shares the mask with the rate bits, so ModemMaskRate removes it before comparing.
constexpr uint16_t kErrorCorrectionBit = 0x0001;

// Rates of the mask bits 2-9.
struct MaskRate {
  uint16_t mask;
  int32_t rate;
};
constexpr MaskRate kMaskRates[] = {{0x0004, 600},   {0x0008, 1200}, {0x0010, 2400},
                                   {0x0020, 4800},  {0x0040, 7200}, {0x0080, 9600},
                                   {0x0100, 12000}, {0x0200, 14400}};

ShortString ShortTextString(const ModemShortText& text) {
  ShortString s;
  StrAssignBytes(s, text.chars, text.len);
  return s;
}

bool IsBlankOrControl(char c) {
  // The cast matters where char is signed: characters from 80h up would otherwise be negative and
  // be trimmed as blanks.
  return uint8_t(c) <= ' ';
}

ShortString Trimmed(const ShortString& s) {
  int first = 1, last = s.len;
  while (first <= last && IsBlankOrControl(s.chars[first - 1])) ++first;
  while (last >= first && IsBlankOrControl(s.chars[last - 1])) --last;
  return StrCopy(s, first, last - first + 1);
}

bool AllDigits(const ShortString& s) {
  // An empty line must not count as digits, or ModemAwaitResponse would treat an empty answer as a
  // numeric code.
  if (s.len == 0) return false;
  for (int i = 0; i < s.len; ++i) {
    if (s.chars[i] < '0' || s.chars[i] > '9') return false;
  }
  return true;
}

// Drops the delimiter that a string read keeps with option 0002h.
ShortString WithoutDelimiter(const ShortString& s, uint8_t delimiter) {
  ShortString t = s;
  if (t.len != 0 && uint8_t(t.chars[t.len - 1]) == delimiter) --t.len;
  return t;
}

CharSet SetOf(uint8_t c) {
  CharSet set;
  CharSetClear(&set);
  CharSetAdd(&set, c);
  return set;
}

// Reads up to and including `delimiter`; false when the read failed (status left).
bool ReadLine(ModemRecord* modem, uint8_t delimiter, int32_t ticks, ShortString* line) {
  ReceiveStringTimeout(modem->port, line, 0, SetOf(delimiter), ticks);
  *line = WithoutDelimiter(*line, delimiter);
  return CommStatus() == kCommOk;
}

// Waits up to `ticks` for a character and looks at it without taking it.
bool PeekNext(ModemRecord* modem, int32_t ticks, uint8_t* c) {
  PortRecord* port = modem->port;
  // Clears an earlier error, which would otherwise be taken for a failed peek at the end.
  SetCommStatus(kCommOk);
  if (!InputReady(port)) {
    EventTimer timer;
    StartTimer(&timer, ticks);
    while (!InputReady(port)) {
      if (TimedOutOrAborted(port, timer)) {
        // The wait has left its reason, timeout or abort, in CommStatus; it is passed on with
        // kCommReported added.
        ReportError(port, uint16_t(CommStatus() + kCommReported));
        return false;
      }
    }
  }
  PeekInput(port, c, 1);
  return CommStatus() == kCommOk;
}

bool FindCommand(const ModemRecord* modem, uint8_t code, const uint8_t** entry) {
  const uint8_t* p = modem->commands;
  const uint8_t* end = modem->commands + modem->commands_size;
  while (p < end && p[0] != 0) {
    // The length counts everything after itself, so p[p[0]] is the last byte, the code, and the
    // next entry starts one byte further. For 3, flags, 'H', 7 the code is p[3] and the next entry
    // is at p + 4.
    if (p[p[0]] == code) {
      *entry = p;
      return true;
    }
    p += p[0] + 1;
  }
  return false;
}

// Finds table texts anywhere in the answer, which must already be in upper case. An entry as long
// as the answer wins at once; otherwise the longest one found wins, and the earlier one among
// equals. "CONNECT 2400/VOICE" contains both CONNECT and VOICE, and the longer CONNECT decides.
uint8_t LookUpText(const ModemRecord* modem, const ShortString& text) {
  const uint8_t* p = modem->responses;
  const uint8_t* end = modem->responses + modem->responses_size;
  uint8_t result = kModemResultUnknown;
  int best = 0;
  while (p < end && p[0] != 0) {
    ShortString entry;
    StrAssignBytes(entry, reinterpret_cast<const char*>(p + 1), p[0] - 1);
    if (StrPos(entry, text) != 0) {
      if (entry.len == text.len) return p[p[0]];
      if (entry.len > best) {
        best = entry.len;
        result = p[p[0]];
      }
    }
    p += p[0] + 1;
  }
  return result;
}

bool LookUpCode(const ModemRecord* modem, int32_t code, uint16_t* mask, uint8_t* result) {
  for (uint16_t at = 0; at + 4 <= modem->codes_size; at += 4) {
    const uint8_t* e = modem->codes + at;
    // Code 0 is both the first real entry and the end mark, so it ends the scan only after the
    // first entry.
    if (at != 0 && e[0] == 0) break;
    if (e[0] == code) {
      *mask = uint16_t((e[1] << 8) | e[2]);
      *result = e[3];
      return true;
    }
  }
  return false;
}

// The number after CONNECT, up to the rate end; 0 when there is none.
int32_t ConnectRate(const ModemRecord* modem, const ShortString& text) {
  int at = StrPos("CONNECT", text);
  if (at == 0) return 0;
  // Skips the seven letters of CONNECT. "CONNECT 2400" leaves " 2400", which yields 2400 as long
  // as rate_end does not occur in it.
  ShortString rest = StrCopy(text, at + 7, kShortStringMax);
  int end = StrPosChar(char(modem->rate_end), rest);
  if (end != 0) StrTruncate(rest, end - 1);
  end = StrPosChar(char(modem->response_terminator), rest);
  if (end != 0) StrTruncate(rest, end - 1);
  rest = Trimmed(rest);
  int32_t rate = 0;
  // A connect message with no readable number is still a connection; its rate is just reported as
  // 0.
  if (rest.len == 0 || TextToInt(rest, &rate) != 0) return 0;
  return rate;
}

// Sends the record's command text as the command flags say.
void SendCommandText(ModemRecord* modem) {
  PortRecord* port = modem->port;
  PurgeInput(port);
  EventTimer timer;
  StartTimer(&timer, modem->pre_command_delay);
  // The delay polls for an abort as it waits. Running out of time is the normal end here, so only
  // an abort stops the command, and the status is reset before sending.
  while (!TimedOutOrAborted(port, timer)) {
  }
  if (CommStatus() == kCommAborted) {
    ReportError(port, kCommReported + kCommAborted);
    modem->command_flags = 0;
    return;
  }
  // What came in during the delay (the end of an earlier answer) cannot be this command's.
  PurgeInput(port);
  SetCommStatus(kCommOk);
  ShortString& text = modem->command_text;
  // The terminator is added to the record's own text, not just sent: ModemAwaitResponse looks for
  // it there to decide how to read the echo. A text that already has one, or is full, is left as
  // it is.
  if ((modem->command_flags & kModemFlagTerminator) &&
      StrPosChar(char(modem->command_terminator), text) == 0 && text.len < kShortStringMax) {
    StrAppendChar(text, char(modem->command_terminator));
  }
  for (int i = 0; i < text.len; ++i) {
    // Some modems lose characters that come faster than a typist's.
    DelayMs(kModemCharSpacingMs);
    WriteChar(port, uint8_t(text.chars[i]));
    // The failed write's status stays for the caller. The flags are cleared on each way out of
    // this function, so they do not outlast the command.
    if (CommStatus() != kCommOk) {
      modem->command_flags = 0;
      return;
    }
  }
  if (modem->wait_for_response) {
    // The limit is passed on as ticks for each single wait, so the whole exchange can take longer
    // than the chosen timeout.
    ModemAwaitResponse(modem, (modem->command_flags & kModemFlagLongWait) ? modem->long_timeout
                                                                          : modem->short_timeout);
  }
  modem->command_flags = 0;
}

// The CommStatus a result stands for before the failures are reported.
uint16_t ModemResultStatus(uint8_t result) {
  // A result without a case here ends up as unknown. A new result in the tables needs a case here
  // and, if it is a failure, one in ClassifyResponse's switch too.
  switch (result) {
    case kModemResultOk:
      return kCommOk;
    case kModemResultConnect:
      return kModemStatusConnect;
    case kModemResultRing:
      return kModemStatusRing;
    case kModemResultNoCarrier:
      return kModemStatusNoCarrier;
    case kModemResultError:
      return kModemStatusError;
    case kModemResultNoDialTone:
      return kModemStatusNoDialTone;
    case kModemResultBusy:
      return kModemStatusBusy;
    case kModemResultNoAnswer:
      return kModemStatusNoAnswer;
    default:
      return kModemStatusUnknown;
  }
}

// Classifies one answer line: verbal answers by the response table, numeric ones by the code
// table; sets the record's result fields and CommStatus.
void ClassifyResponse(ModemRecord* modem, const ShortString& line, bool verbal) {
  PortRecord* port = modem->port;
  SetCommStatus(kCommOk);
  ShortString text = Trimmed(line);
  // The record keeps the answer as the modem wrote it, trimmed; the upper-case copy used for
  // matching is cut to kCompareLength.
  modem->response = text;
  uint8_t result;
  if (verbal) {
    ShortString compare = StrUpperCase(StrCopy(text, 1, kCompareLength));
    result = LookUpText(modem, compare);
    // Rate and error correction are set on a connect only, so other answers leave the values of
    // the last connection in place. Both are looked for in the shortened copy, and a marker beyond
    // its end is not seen.
    if (result == kModemResultConnect) {
      modem->connect_rate = ConnectRate(modem, compare);
      ShortString marker = StrUpperCase(ShortTextString(modem->error_correction_marker));
      modem->error_correction = StrPos(marker, compare) != 0 ? 1 : 0;
    }
  } else {
    int32_t code = 0;
    // On this way out last_numeric_code stays at the -1 that ModemAwaitResponse put there.
    if (text.len == 0 || TextToInt(text, &code) != 0) {
      modem->last_result = kModemResultUnknown;
      ReportError(port, kCommReported + kModemStatusUnknown);
      return;
    }
    modem->last_numeric_code = int16_t(code);
    uint16_t mask = 0;
    // The range is tested first because table codes are single bytes. Result is still unset if the
    // test or the lookup fails, so the branch must fill it. Code 10 finds mask 0010h and result 1,
    // a connect at 2400.
    if (code < 0 || code > 255 || !LookUpCode(modem, code, &mask, &result)) {
      result = kModemResultUnknown;
    }
    if (result == kModemResultConnect) {
      modem->connect_rate = ModemMaskRate(mask);
      modem->error_correction = (mask & kErrorCorrectionBit) ? 1 : 0;
    }
  }
  modem->last_result = result;
  uint16_t status = ModemResultStatus(result);
  switch (status) {
    case kModemStatusUnknown:
      // For an unknown answer the plain code is set after the report, so that is what callers see.
      // The failures below report last, and CommStatus stays as ReportError leaves it.
      ReportError(port, kCommReported + kModemStatusUnknown);
      SetCommStatus(kModemStatusUnknown);
      break;
    case kModemStatusNoCarrier:
    case kModemStatusNoDialTone:
    case kModemStatusBusy:
    case kModemStatusNoAnswer:
    case kModemStatusError:
      SetCommStatus(status);
      ReportError(port, uint16_t(status + kCommReported));
      break;
    default:
      // OK, connect and ring are not reported as errors, but connect and ring still leave their
      // own codes in CommStatus.
      SetCommStatus(status);
      break;
  }
}

}  // namespace

void SetModemShortText(ModemShortText* text, const char* value) {
  text->len = 0;
  // Longer values are cut at kModemShortTextMax. No closing zero is stored, so readers must go by
  // len.
  while (value[text->len] != 0 && text->len < kModemShortTextMax) {
    text->chars[text->len] = value[text->len];
    ++text->len;
  }
}

int32_t ModemMaskRate(uint16_t mask) {
  // What remains must equal one table mask exactly. Code 1 of the code table has mask 0002h, which
  // is not listed, so it connects with rate 0.
  uint16_t bits = uint16_t(mask & ~kErrorCorrectionBit);
  for (const MaskRate& m : kMaskRates) {
    if (m.mask == bits) return m.rate;
  }
  return 0;
}

void ModemOpen(ModemRecord** modem, PortRecord* port) {
  SetCommStatus(kCommOk);
  *modem = nullptr;
  void* memory = nullptr;
  // The caller's pointer was set to null above and is filled in last, so it stays null when memory
  // runs out.
  if (!TryAlloc(&memory, sizeof(ModemRecord))) {
    ReportError(port, kCommNoMemory);
    return;
  }
  ModemRecord* m = static_cast<ModemRecord*>(memory);
  *m = ModemRecord{};
  m->port = port;
  StrClear(m->command_text);
  m->verbal = 0;
  for (int i = 0; i < kSRegisters; ++i) m->s_registers[i] = kSRegisterDefaults[i];
  m->wait_for_response = 1;
  m->response_terminator = kTerminator;
  m->line_feed = kLineFeed;
  m->rate_end = kModemRateEnd;
  m->short_timeout = kModemShortTimeout;
  m->long_timeout = kModemLongTimeout;
  m->pre_command_delay = kModemPreCommandDelay;
  m->command_flags = 0;
  // The first character of the prefix is also how ModemAwaitResponse recognises an echo.
  SetModemShortText(&m->command_prefix, "AT");
  m->command_terminator = kTerminator;
  m->last_numeric_code = -1;
  SetModemShortText(&m->error_correction_marker, "");
  m->error_correction = 0;
  // The record only points to the tables and does not own them; ModemClose frees the record alone.
  m->commands = kHayesCommands;
  m->commands_size = kHayesCommandsSize;
  m->responses = kHayesResponses;
  m->responses_size = kHayesResponsesSize;
  m->codes = kHayesCodes;
  m->codes_size = kHayesCodesSize;
  m->connect_rate = 0;
  StrClear(m->response);
  m->last_result = kModemResultUnknown;
  *modem = m;
}

void ModemClose(ModemRecord** modem) {
  // A null record is accepted, since ReleaseBlock ignores null. The port stays open and belongs to
  // the caller.
  void* p = *modem;
  ReleaseBlock(&p, sizeof(ModemRecord));
  *modem = nullptr;
}

void ModemSendCommand(ModemRecord* modem, uint8_t code, int32_t parameter) {
  SetCommStatus(kCommOk);
  const uint8_t* entry = nullptr;
  if (!FindCommand(modem, code, &entry)) {
    ReportError(modem->port, kCommReported + kModemStatusNoCommand);
    return;
  }
  // SendCommandText and ModemAwaitResponse take the command from the record, so flags and text
  // must be in place before sending.
  modem->command_flags = entry[1];
  ShortString& text = modem->command_text;
  StrClear(text);
  if (modem->command_flags & kModemFlagPrefix)
    StrAppend(text, ShortTextString(modem->command_prefix));
  // The length byte also counts the flags and the code, so the text is two bytes shorter than it
  // says.
  StrAppendBytes(text, reinterpret_cast<const char*>(entry + 2), entry[0] - 2);
  // A negative parameter means no number, while 0 is sent: code 7 with parameter 0 gives H0 after
  // any prefix.
  if (parameter >= 0) StrAppend(text, IntToText(parameter));
  SendCommandText(modem);
}

void ModemAwaitResponse(ModemRecord* modem, int32_t ticks) {
  PortRecord* port = modem->port;
  modem->last_numeric_code = -1;
  StrClear(modem->response);
  // Waits until the command has gone out, so that the timeouts below measure the modem and not the
  // line.
  DrainOutput(port, ticks);
  if (CommStatus() != kCommOk) return;
  // An empty prefix turns echo skipping off. With "AT" an answer starting with 'A' would pass for
  // an echo; no text in the response table does.
  uint8_t echo = modem->command_prefix.len != 0 ? uint8_t(modem->command_prefix.chars[0]) : 0;
  ShortString line;
  // Only a skipped echo goes round again; each other case ends the loop or the function.
  for (;;) {
    uint8_t c;
    if (!PeekNext(modem, ticks, &c)) return;
    if (echo != 0 && c == echo) {
      // The modem echoes the command: skip it. The echo of a command without a terminator
      // (A/) is just its text; the terminator that follows starts the answer.
      if (StrPosChar(char(modem->command_terminator), modem->command_text) == 0 &&
          modem->command_text.len != 0) {
        CharSet none;
        CharSetClear(&none);
        ReceiveStringTimeout(port, &line, modem->command_text.len, none, ticks);
        if (CommStatus() != kCommOk) return;
      } else if (!ReadLine(modem, modem->response_terminator, ticks, &line)) {
        return;
      }
      continue;
    }
    if (c == modem->response_terminator) {
      modem->verbal = 1;
      // CR LF, then the text and CR LF; some modems put out one more empty line first.
      if (!ReadLine(modem, modem->line_feed, ticks, &line)) return;
      // In CR LF OK CR LF the first read takes the leading CR LF and this one "OK" with its CR,
      // which Trimmed removes later. A line holding just a CR is the extra empty line.
      if (!ReadLine(modem, modem->line_feed, ticks, &line)) return;
      if (line.len == 1 && uint8_t(line.chars[0]) == modem->response_terminator) {
        if (!ReadLine(modem, modem->line_feed, ticks, &line)) return;
      }
      // Some modems frame their numeric codes like texts (DOSBox's sends CR LF 001 CR LF); no
      // text answer is made of digits.
      if (AllDigits(Trimmed(line))) modem->verbal = 0;
      break;
    }
    // A bare numeric answer has no leading CR LF and ends with the terminator, so one read takes
    // it.
    if (c >= '0' && c <= '9') {
      modem->verbal = 0;
      if (!ReadLine(modem, modem->response_terminator, ticks, &line)) return;
      break;
    }
    // The character was only peeked at and stays in the input until something reads it or the next
    // command purges it.
    ReportError(port, kCommReported + kModemStatusUnknown);
    return;
  }
  ClassifyResponse(modem, line, modem->verbal != 0);
}

void ModemEscape(ModemRecord* modem) {
  // The usual answer handling is switched off because "+++" is not echoed as other commands are;
  // the setting is restored on success and failure alike.
  uint8_t saved = modem->wait_for_response;
  modem->wait_for_response = 0;
  // Hayes modems accept the escape only with silence on both sides, hence a pause before and after
  // it. The +++ entry has no flags set, so neither prefix nor terminator spoils it.
  WaitTicks(kModemEscapeGuardTicks);
  ModemSendCommand(modem, kModemCmdEscape, -1);
  if (CommStatus() == kCommOk) {
    WaitTicks(kModemEscapeGuardTicks);
    // The modem echoes nothing of "+++"; it answers OK once back in command mode.
    WaitForText(modem->port, StrFrom("OK"), modem->pre_command_delay);
  }
  modem->wait_for_response = saved;
}

void ModemHangUp(ModemRecord* modem, int32_t parameter, bool drop_dtr) {
  SetCommStatus(kCommOk);
  // Dropping DTR sends no text and reads no answer; it relies on the modem being set to hang up
  // when DTR falls.
  if (drop_dtr) {
    SetDTR(modem->port, false);
    WaitTicks(kModemDtrDropTicks);
    SetDTR(modem->port, true);
  } else {
    // While connected, a modem passes commands on to the other end as data, so it must be brought
    // back to command mode first.
    ModemEscape(modem);
    ModemSendCommand(modem, kModemCmdHangUp, parameter);
  }
  // Cleared whatever the modem answered; the last result and the error-correction flag keep their
  // values.
  modem->connect_rate = 0;
}
