// COMLOOP.EXE: interrupt-driven full duplex through the UART driver on COM1, for the DOSBox
// loopback test. Command tail: the byte count of each direction, then optionally NOFIFO, CTS
// (transmission held while CTS is off, RTS dropped when the input fills) and RXONLY or TXONLY.
//
// The program opens COM1 at 115200 8N1 (FIFOs on at trigger level 8 unless NOFIFO), sends one
// 'S' to tell the peer it is ready, then sends `count` bytes of one pseudo-random stream while
// it receives `count` bytes of another and compares them with what they must be. It stops when
// both directions are done or nothing has moved for five seconds, drains the output and writes
// COMLOOP.TXT (key=value lines); the exit code is 0 when every byte came in right.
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

// The streams: x = x * 1103515245 + 12345, byte = bits 16-23; seed 1 towards DOS, 2 from it.
struct Stream {
  uint32_t x;
  uint8_t Next() {
    x = x * 1103515245u + 12345u;
    return uint8_t(x >> 16);
  }
};

TextFile report;

void Put(const char* key, uint32_t value) {
  ShortString line = StrFrom(key);
  StrAppendChar(line, '=');
  StrAppend(line, UIntToText(value));
  WriteLine(report, line);
}

ShortString CommandTail() {
  char tail[128];
  uint8_t n = FarRead8(MakeFar(ProgramPsp(), 0x80));
  if (n > 127) n = 127;
  for (uint8_t i = 0; i < n; ++i)
    tail[i] = char(FarRead8(MakeFar(ProgramPsp(), uint16_t(0x81 + i))));
  tail[n] = 0;
  return StrUpperCase(StrFrom(tail));
}

}  // namespace

int ProgramMain() {
  ShortString tail = CommandTail();
  uint32_t count = 0;
  int i = 1;
  while (i <= tail.len && tail.chars[i - 1] == ' ') ++i;
  while (i <= tail.len && tail.chars[i - 1] >= '0' && tail.chars[i - 1] <= '9') {
    count = count * 10 + uint32_t(tail.chars[i - 1] - '0');
    ++i;
  }
  bool fifo = StrPos("NOFIFO", tail) == 0;
  // RXONLY / TXONLY: one direction only, for measuring each on its own.
  uint32_t to_send = StrPos("RXONLY", tail) ? 0 : count;
  uint32_t to_receive = StrPos("TXONLY", tail) ? 0 : count;
  bool cts_flow = StrPos("CTS", tail) != 0;

  SerialStart();
  uint8_t kind = UartKind(uart_base_table[0], true);
  if (fifo && !UartFifoOn(uart_base_table[0])) SetUartFifo(uart_base_table[0], true, 8);
  if (!fifo) SetUartFifo(uart_base_table[0], false, 0);
  PortRecord* port = nullptr;
  OpenPortKeep(&port, 0, 8192, 8192);
  uint16_t open_status = CommStatus();
  if (port != nullptr) SetLineParams(port, 115200, kParityNone, 8, 1);
  if (port != nullptr && cts_flow)
    EnableHardwareFlow(port, 6000, 1000, kFlowDropRts | kFlowHoldOnCts);

  Stream in{1}, out{2};
  uint32_t received = 0, sent = 0, mismatches = 0, errors = 0;
  uint16_t last_error = 0;
  // CTS changes that reached the driver (the modem status interrupt's delta bit, which stays
  // set until taken here).
  uint32_t cts_changes = 0;
  int32_t start_tick = TickCount();
  EventTimer idle;
  if (port != nullptr) {
    WriteChar(port, 'S');
    StartTimerSecs(&idle, 5);
    while ((received < to_receive || sent < to_send) && !TimerDone(idle)) {
      bool moved = false;
      // Fill the output ring in blocks, as the door's writer does.
      if (sent < to_send) {
        uint8_t block[256];
        uint16_t room = OutputFree(port);
        uint32_t n = to_send - sent;
        if (n > sizeof block) n = sizeof block;
        if (n > room) n = room;
        if (n != 0) {
          for (uint32_t k = 0; k < n; ++k) block[k] = out.Next();
          uint16_t written = 0;
          WriteBlock(port, block, uint16_t(n), &written);
          sent += written;
          moved = true;
        }
      }
      while (InputReady(port)) {
        uint8_t c;
        ReadChar(port, &c);
        if (CommStatus() != 0) {
          ++errors;
          last_error = CommStatus();
        }
        if (c != in.Next()) ++mismatches;
        ++received;
        moved = true;
      }
      if (cts_flow && (port->modem_status_copy & kModemDeltaCts)) {
        uint16_t flags = DisableInterrupts();
        port->modem_status_copy = uint8_t(port->modem_status_copy & ~kModemDeltaCts);
        RestoreInterrupts(flags);
        ++cts_changes;
      }
      if (moved) StartTimerSecs(&idle, 5);
    }
    DrainOutput(port, 182);
    // The chip still holds up to two characters, and DOSBox loses what is sent right before
    // the program ends.
    while (!TransmitterEmpty(port)) {
    }
    WaitTicks(2);
  }
  int32_t ticks = ElapsedTicks(EventTimer{start_tick, start_tick});

  Assign(report, "COMLOOP.TXT");
  Rewrite(report);
  Put("open_status", open_status);
  Put("kind", kind);
  Put("fifo", (port != nullptr && UartFifoOn(port->base_address)) ? 1 : 0);
  Put("count", count);
  Put("sent", sent);
  Put("received", received);
  Put("mismatches", mismatches);
  Put("errors", errors);
  Put("last_error", last_error);
  Put("lost", port != nullptr ? port->lost_count : 0);
  Put("cts_changes", cts_changes);
  Put("ticks", uint32_t(ticks));
  Close(report);
  bool ok = port != nullptr && received == to_receive && sent == to_send && mismatches == 0 &&
            errors == 0;
  ClosePort(&port);
  return ok ? 0 : 1;
}
