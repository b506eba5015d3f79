// BBSLINE.EXE: the BBS's part of a call around the door, for the DOSBox tests of remote mode
// and the board of `make board` (tools/board.py).
// It drives the modem on a COM port through the serial layer, the way a BBS would before it
// runs a door and after the door has ended, and always leaves the port with DTR and RTS up, so
// that a call stays connected from one program to the next.
//
//   BBSLINE ANSWER n [IRQ k] [BAUD b]
//                              COMn at 115200 (or b) 8N1, FIFOs on, DTR and RTS up; the modem
//                              without echo (ATQ0E0V1, which must give OK); then creates LINE.RDY
//                              (the caller may dial now), waits up to a minute for RING and answers
//                              with ATQ1A, quietly, so that no result text (NO CARRIER when the
//                              caller hangs up) ever reaches the door as typed keys; waits for
//                              the carrier.
//   BBSLINE ANSWERDATA n [IRQ k]
//                              ANSWER with the modem's escape sequence off (ATS2=19, which
//                              must give OK as well), the set-up a BBS needs for file
//                              transfers on DOSBox's soft modem: its escape guard otherwise
//                              eats "+" characters of data that follow a second in which the
//                              caller sent nothing, and a streaming download is just that.
//   BBSLINE QUIET n [IRQ k]    the same up to OK, then ATQ1 and no call: the modem neither
//                              echoes nor answers whatever the door sends it.
//   BBSLINE SAY n [IRQ k] text sends the text and CR LF to the caller and waits until it has
//                              left the chip; without a carrier it sends nothing.
//   BBSLINE HANGUP n [IRQ k]   drops DTR, so that the modem ends the call, waits for the
//                              carrier to go, and raises DTR again: the modem turns away
//                              calls that come in while DTR is down.
//
// Each command writes <COMMAND>.TXT, one line of key=value pairs, and ends with exit code 0
// when it did what it should (for SAY: the carrier was there; for HANGUP: it is gone), 1 when
// not, 2 when the port did not open. ANSWER and HANGUP may follow each other any number of
// times on one line, call after call, as a board's loop runs them.
#include "comm/port.h"
#include "comm/serial_start.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "platform/dos_services.h"
#include "platform/machine.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"
#include "rtl/textfile.h"

namespace {

constexpr int32_t kOkTicks = 3 * 18;
constexpr int32_t kRingTicks = 60 * 18;
constexpr int32_t kCarrierTicks = 10 * 18;
constexpr int32_t kDrainTicks = 5 * 18;
constexpr uint16_t kSettleMs = 50;

ShortString tail;
int at = 1;
PortRecord* port = nullptr;
ShortString report;
uint8_t irq = 0;
int32_t baud = 115200;

ShortString CommandTail() {
  char text[128];
  uint8_t n = FarRead8(MakeFar(ProgramPsp(), 0x80));
  if (n > 127) n = 127;
  for (uint8_t i = 0; i < n; ++i)
    text[i] = char(FarRead8(MakeFar(ProgramPsp(), uint16_t(0x81 + i))));
  text[n] = 0;
  return StrFrom(text);
}

ShortString Word() {
  while (at <= tail.len && tail.chars[at - 1] == ' ') ++at;
  int start = at;
  while (at <= tail.len && tail.chars[at - 1] != ' ') ++at;
  return StrUpperCase(StrCopy(tail, start, at - start));
}

int32_t Number() {
  int32_t v = 0;
  if (TextToInt(Word(), &v) != 0) return 0;
  return v;
}

void Put(const char* key, int32_t value) {
  if (report.len > 0) StrAppendChar(report, ' ');
  StrAppend(report, key);
  StrAppendChar(report, '=');
  StrAppend(report, IntToText(value));
}

int Finish(const char* command, int code) {
  Put("exit", code);
  TextFile file;
  ShortString name = StrFrom(command);
  StrAppend(name, ".TXT");
  Assign(file, name);
  Rewrite(file);
  WriteLine(file, report);
  Close(file);
  return code;
}

void Send(const char* text) {
  WriteString(port, StrFrom(text));
  DrainOutput(port, kDrainTicks);
}

// Opens COMn as the BBS runs it: FIFOs on, 115200 (or the BAUD option's rate) 8N1, DTR and RTS
// up.
bool OpenLine(uint8_t number) {
  uint8_t name = uint8_t(number - 1);
  if (irq != 0) SetPortAddress(name, 0, irq, 0);
  if (name < kPortNames) {
    uint16_t base = uart_base_table[name];
    UartKind(base, false);
    if (!UartFifoOn(base)) SetUartFifo(base, true, 8);
  }
  OpenPortKeep(&port, name, 1024, 1024);
  Put("open_status", CommStatus());
  if (port == nullptr) return false;
  SetLineParams(port, baud, kParityNone, 8, 1);
  SetDTR(port, true);
  SetRTS(port, true);
  return true;
}

// Closes the port without touching DTR and RTS.
void LeaveLine() {
  ClearPortOptions(port, kOptionRestoreAll | kOptionDropOnClose);
  ClosePort(&port);
}

// Q0 as well: the previous call's ATQ1 would keep the modem from answering OK.
bool ModemAnswersOk() {
  PurgeInput(port);
  Send("ATQ0E0V1\r");
  WaitForText(port, StrFrom("OK"), kOkTicks);
  bool ok = CommStatus() == 0;
  Put("ok", ok);
  return ok;
}

void CreateFile(const char* name) {
  uint16_t handle;
  if (DosCreate(name, 0, &handle) == kDosOk) DosClose(handle);
}

bool WaitForCarrier(bool on, int32_t ticks) {
  EventTimer timer;
  StartTimer(&timer, ticks);
  while (CarrierDetect(port) != on && !TimerDone(timer)) {
  }
  return CarrierDetect(port) == on;
}

int Answer(uint8_t number, bool escape_off) {
  if (!OpenLine(number)) return Finish("ANSWER", 2);
  bool ok = ModemAnswersOk();
  if (ok && escape_off) {
    Send("ATS2=19\r");
    WaitForText(port, StrFrom("OK"), kOkTicks);
    ok = CommStatus() == 0;
    Put("escape_off", ok);
  }
  CreateFile("LINE.RDY");
  bool ring = false, carrier = false;
  if (ok) {
    WaitForText(port, StrFrom("RING"), kRingTicks);
    ring = CommStatus() == 0;
  }
  if (ring) {
    Send("ATQ1A\r");
    carrier = WaitForCarrier(true, kCarrierTicks);
  }
  Put("ring", ring);
  Put("dcd", carrier);
  PurgeInput(port);
  LeaveLine();
  return Finish("ANSWER", carrier ? 0 : 1);
}

int Quiet(uint8_t number) {
  if (!OpenLine(number)) return Finish("QUIET", 2);
  bool ok = ModemAnswersOk();
  if (ok) Send("ATQ1\r");
  WaitTicks(4);
  PurgeInput(port);
  Put("dcd", CarrierDetect(port));
  LeaveLine();
  return Finish("QUIET", ok ? 0 : 1);
}

int Say(uint8_t number) {
  while (at <= tail.len && tail.chars[at - 1] == ' ') ++at;
  ShortString text = StrCopy(tail, at, tail.len - at + 1);
  at = tail.len + 1;
  if (!OpenLine(number)) return Finish("SAY", 2);
  bool carrier = CarrierDetect(port);
  Put("dcd_before", carrier);
  // Without a call the modem is in command mode and would take the text for commands.
  if (!carrier) {
    LeaveLine();
    return Finish("SAY", 1);
  }
  StrAppend(text, "\r\n");
  WriteString(port, text);
  DrainOutput(port, kDrainTicks);
  EventTimer timer;
  StartTimer(&timer, kDrainTicks);
  while (!TransmitterEmpty(port) && !TimerDone(timer)) {
  }
  DelayMs(kSettleMs);
  Put("dcd_after", CarrierDetect(port));
  LeaveLine();
  return Finish("SAY", 0);
}

int HangUp(uint8_t number) {
  if (!OpenLine(number)) return Finish("HANGUP", 2);
  Put("dcd_before", CarrierDetect(port));
  SetDTR(port, false);
  bool gone = WaitForCarrier(false, kCarrierTicks);
  Put("dcd_after", !gone);
  SetDTR(port, true);
  PurgeInput(port);
  LeaveLine();
  return Finish("HANGUP", gone ? 0 : 1);
}

}  // namespace

int ProgramMain() {
  tail = CommandTail();
  StrClear(report);
  ShortString command = Word();
  uint8_t number = uint8_t(Number());
  int before_option = at;
  if (StrEqual(Word(), "IRQ")) {
    irq = uint8_t(Number());
  } else {
    at = before_option;
  }
  before_option = at;
  if (StrEqual(Word(), "BAUD")) {
    baud = Number();
  } else {
    at = before_option;
  }
  SerialStart();
  if (StrEqual(command, StrFrom("ANSWER"))) return Answer(number, false);
  if (StrEqual(command, StrFrom("ANSWERDATA"))) return Answer(number, true);
  if (StrEqual(command, StrFrom("QUIET"))) return Quiet(number);
  if (StrEqual(command, StrFrom("SAY"))) return Say(number);
  if (StrEqual(command, StrFrom("HANGUP"))) return HangUp(number);
  return Finish("BBSLINE", 1);
}
