// LINESTAT.EXE: what a program sees of COM1's modem inputs over time, for the DOSBox test of
// the null-modem line (tests/dosbox/test_nullmodem_lines.py).
//
// The program sets COM1 to 115200 8N1 with DTR, RTS and OUT2 up and then, for the number of
// seconds in its command tail (20 without one), writes a line to LINESTAT.TXT each time the
// modem status register's CTS, DSR, RI or DCD bits change: "t=<ticks since start> msr=<value>".
// After two thirds of the time it drops DTR for one second ("dtr=0" and "dtr=1" lines), so
// the test can see whether dropping DTR reaches the other end. The UART is driven by its
// registers directly, with no driver in between, so what is logged is what the chip shows.
#include "comm/timers.h"
#include "platform/machine.h"
#include "platform/uart_regs.h"
#include "rtl/numtext.h"
#include "rtl/shortstring.h"
#include "rtl/system.h"
#include "rtl/textfile.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kInputBits = 0xF0;

TextFile report;

uint32_t TailSeconds() {
  uint8_t n = FarRead8(MakeFar(ProgramPsp(), 0x80));
  uint32_t value = 0;
  for (uint8_t i = 0; i < n && i < 127; ++i) {
    char c = char(FarRead8(MakeFar(ProgramPsp(), uint16_t(0x81 + i))));
    if (c >= '0' && c <= '9') value = value * 10 + uint32_t(c - '0');
  }
  return value == 0 ? 20 : value;
}

void Put(const char* key, uint32_t ticks, uint32_t value) {
  ShortString line = StrFrom("t=");
  StrAppend(line, UIntToText(ticks));
  StrAppendChar(line, ' ');
  StrAppend(line, key);
  StrAppendChar(line, '=');
  StrAppend(line, UIntToText(value));
  WriteLine(report, line);
}

}  // namespace

int ProgramMain() {
  const uint32_t seconds = TailSeconds();
  Assign(report, "LINESTAT.TXT");
  Rewrite(report);
  PortOut8(uint16_t(kBase + kUartLcr), kLcrDlab | 0x03);
  PortOut8(uint16_t(kBase + kUartDll), 1);
  PortOut8(uint16_t(kBase + kUartDlm), 0);
  PortOut8(uint16_t(kBase + kUartLcr), 0x03);
  PortOut8(uint16_t(kBase + kUartIer), 0);
  PortOut8(uint16_t(kBase + kUartMcr), kMcrDtr | kMcrRts | kMcrOut2);
  const uint32_t start = uint32_t(TickCount());
  const uint32_t end = start + seconds * 182 / 10;
  const uint32_t dtr_drop = start + seconds * 182 / 15;
  bool dropped = false, raised = false;
  int last = -1;
  while (uint32_t(TickCount()) < end) {
    const uint32_t now = uint32_t(TickCount()) - start;
    // Whatever arrives is taken, so that the receiver never holds the line up.
    while (PortIn8(uint16_t(kBase + kUartLsr)) & kLsrDataReady) PortIn8(uint16_t(kBase + kUartRbr));
    const int msr = PortIn8(uint16_t(kBase + kUartMsr)) & kInputBits;
    if (msr != last) {
      Put("msr", now, uint32_t(msr));
      last = msr;
    }
    if (!dropped && uint32_t(TickCount()) >= dtr_drop) {
      PortOut8(uint16_t(kBase + kUartMcr), kMcrRts | kMcrOut2);
      Put("dtr", now, 0);
      dropped = true;
    }
    if (dropped && !raised && uint32_t(TickCount()) >= dtr_drop + 18) {
      PortOut8(uint16_t(kBase + kUartMcr), kMcrDtr | kMcrRts | kMcrOut2);
      Put("dtr", now, 1);
      raised = true;
    }
  }
  Close(report);
  return 0;
}
