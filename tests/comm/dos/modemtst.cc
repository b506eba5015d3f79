// MODEMTST.EXE: runs modem commands through the modem layer on COM1 (UART driver, 115200 8N1,
// FIFOs on) for the DOSBox soft-modem test, following the script in MODEM.SCR and writing what
// happened to MODEM.TXT, one line per step.
//
// Script lines (anything after ';' is a comment):
//   CMD code param       ModemSendCommand (param -1: none)
//   AWAIT ticks          ModemAwaitResponse
//   ESCAPE               ModemEscape
//   HANGUP DTR|CMD       ModemHangUp with or without dropping DTR (parameter 0)
//   DCD                  the carrier as CarrierDetect sees it
//   WAITDCD on ticks     waits until the carrier is on (1) or off (0)
//   SEND text            the text (blanks kept) and a drain of the output
//   RECV count ticks     reads that many characters or until the time runs out
//   RAW ticks            what arrives in that time, as it comes
//   WAIT on              response waiting on (1) or off (0)
//   SLEEP ticks          waits
//   SIGNAL name          creates the file `name`, so that the test knows where the script is
// Every step's line starts with the step's own words and goes on with key=value pairs.
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/serial_start.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "platform/machine.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"
#include "rtl/textfile.h"

namespace {

TextFile script;
TextFile report;
PortRecord* port = nullptr;
ModemRecord* modem = nullptr;

// The next blank-separated word of `line` from position *at (1-based).
ShortString Word(const ShortString& line, int* at) {
  while (*at <= line.len && line.chars[*at - 1] == ' ') ++*at;
  int start = *at;
  while (*at <= line.len && line.chars[*at - 1] != ' ') ++*at;
  return StrCopy(line, start, *at - start);
}

int32_t Number(const ShortString& line, int* at) {
  int32_t v = 0;
  ShortString w = Word(line, at);
  if (TextToInt(w, &v) != 0) return 0;
  return v;
}

void Add(ShortString& out, const char* key, int32_t value) {
  StrAppendChar(out, ' ');
  StrAppend(out, key);
  StrAppendChar(out, '=');
  StrAppend(out, IntToText(value));
}

// Control characters as \xHH, so that every answer fits one report line.
void AddText(ShortString& out, const char* key, const ShortString& text) {
  StrAppendChar(out, ' ');
  StrAppend(out, key);
  StrAppend(out, "=[");
  for (int i = 0; i < text.len; ++i) {
    uint8_t c = uint8_t(text.chars[i]);
    if (c < 0x20 || c >= 0x7F) {
      StrAppend(out, "\\x");
      StrAppend(out, HexToText(c, 2));
    } else {
      StrAppendChar(out, char(c));
    }
  }
  StrAppendChar(out, ']');
}

void AddModem(ShortString& out) {
  Add(out, "status", CommStatus());
  Add(out, "result", modem->last_result);
  Add(out, "rate", modem->connect_rate);
  Add(out, "verbal", modem->verbal);
  Add(out, "numeric", modem->last_numeric_code);
  AddText(out, "response", modem->response);
}

void Step(const ShortString& line) {
  int at = 1;
  ShortString verb = StrUpperCase(Word(line, &at));
  ShortString out = verb;
  if (StrEqual(verb, "CMD")) {
    int32_t code = Number(line, &at);
    int32_t parameter = Number(line, &at);
    Add(out, "code", code);
    Add(out, "param", parameter);
    ModemSendCommand(modem, uint8_t(code), parameter);
    AddModem(out);
  } else if (StrEqual(verb, "AWAIT")) {
    ModemAwaitResponse(modem, Number(line, &at));
    AddModem(out);
  } else if (StrEqual(verb, "ESCAPE")) {
    ModemEscape(modem);
    Add(out, "status", CommStatus());
  } else if (StrEqual(verb, "HANGUP")) {
    bool dtr = StrEqual(StrUpperCase(Word(line, &at)), "DTR");
    int32_t start = TickCount();
    ModemHangUp(modem, 0, dtr);
    Add(out, "dtr", dtr ? 1 : 0);
    Add(out, "status", CommStatus());
    Add(out, "ticks", ElapsedTicks(EventTimer{start, start}));
    Add(out, "rate", modem->connect_rate);
    AddText(out, "response", modem->response);
  } else if (StrEqual(verb, "DCD")) {
    Add(out, "dcd", CarrierDetect(port) ? 1 : 0);
  } else if (StrEqual(verb, "WAITDCD")) {
    bool wanted = Number(line, &at) != 0;
    EventTimer timer;
    StartTimer(&timer, Number(line, &at));
    while (CarrierDetect(port) != wanted && !TimerDone(timer)) {
    }
    Add(out, "dcd", CarrierDetect(port) ? 1 : 0);
    Add(out, "ticks", ElapsedTicks(timer));
  } else if (StrEqual(verb, "SEND")) {
    while (at <= line.len && line.chars[at - 1] == ' ') ++at;
    WriteString(port, StrCopy(line, at, kShortStringMax));
    Add(out, "status", CommStatus());
    DrainOutput(port, 182);
    while (!TransmitterEmpty(port)) {
    }
  } else if (StrEqual(verb, "RECV")) {
    int32_t count = Number(line, &at);
    EventTimer timer;
    StartTimer(&timer, Number(line, &at));
    ShortString got;
    StrClear(got);
    while (got.len < count && !TimerDone(timer)) {
      if (InputReady(port)) {
        uint8_t c;
        ReadChar(port, &c);
        StrAppendChar(got, char(c));
      }
    }
    AddText(out, "text", got);
  } else if (StrEqual(verb, "RAW")) {
    // Whatever comes in the time, as it comes (after a command sent with WAIT 0).
    EventTimer timer;
    StartTimer(&timer, Number(line, &at));
    ShortString got;
    StrClear(got);
    while (!TimerDone(timer)) {
      if (InputReady(port) && got.len < 120) {
        uint8_t c;
        ReadChar(port, &c);
        StrAppendChar(got, char(c));
      }
    }
    AddText(out, "text", got);
  } else if (StrEqual(verb, "WAIT")) {
    // Response waiting of the modem record on (1) or off (0).
    modem->wait_for_response = uint8_t(Number(line, &at));
  } else if (StrEqual(verb, "SLEEP")) {
    WaitTicks(Number(line, &at));
  } else if (StrEqual(verb, "SIGNAL")) {
    TextFile signal;
    Assign(signal, Word(line, &at));
    Rewrite(signal);
    WriteLine(signal, "1");
    Close(signal);
  } else {
    StrAppend(out, " unknown");
  }
  // Out at once: the test reads the report while the script goes on.
  WriteLine(report, out);
  Close(report);
  Append(report);
}

}  // namespace

int ProgramMain() {
  SerialStart();
  uint16_t base = uart_base_table[0];
  UartKind(base, true);
  if (!UartFifoOn(base)) SetUartFifo(base, true, 8);
  OpenPortKeep(&port, 0, 4096, 4096);
  Assign(report, "MODEM.TXT");
  Rewrite(report);
  ShortString first = StrFrom("OPEN");
  Add(first, "status", CommStatus());
  if (port == nullptr) {
    WriteLine(report, first);
    Close(report);
    return 1;
  }
  SetLineParams(port, 115200, kParityNone, 8, 1);
  SetDTR(port, true);
  SetRTS(port, true);
  ModemOpen(&modem, port);
  Add(first, "modem", modem != nullptr ? 1 : 0);
  WriteLine(report, first);
  Assign(script, "MODEM.SCR");
  Reset(script);
  while (!Eof(script)) {
    ShortString line;
    ReadLine(script, line);
    int comment = StrPosChar(';', line);
    if (comment != 0) StrTruncate(line, comment - 1);
    int at = 1;
    if (Word(line, &at).len == 0) continue;
    Step(line);
  }
  Close(script);
  Close(report);
  ModemClose(&modem);
  // The door keeps the line up at its end: no DTR drop on close.
  ClearPortOptions(port, kOptionDropOnClose);
  ClosePort(&port);
  return 0;
}
