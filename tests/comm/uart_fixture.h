// A simulated PC with a UART model where the BBS left it, and the UART driver active.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "comm/port.h"
#include "comm/uart.h"
#include "platform/host/uart_model.h"
#include "tests/comm/comm_fixture.h"

// What a BBS leaves on the chip before the door runs: 115200 8N1, DTR and RTS on, no
// interrupts, FIFOs off.
struct FoundState {
  uint8_t ier = 0x00;
  uint8_t mcr = 0x03;
  uint8_t lcr = 0x03;
  uint16_t divisor = 1;
  bool fifo = false;
};

void LeaveChipAs(uint16_t base, const FoundState& found);

class UartTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // A machine with one chip at `base` (the caller's modem: DCD, DSR and CTS on).
  UartModel* Machine(UartModelConfig config = UartModelConfig(),
                     const FoundState& found = FoundState());
  // Opens port `name` keeping the line as found; fails the test when it does not open.
  PortRecord* Open(uint8_t name = 0, uint16_t in_size = 5000, uint16_t out_size = 5000);
  // Reads everything that arrives until `count` characters were read or the time is up.
  std::string ReadAll(PortRecord* port, size_t count, uint64_t limit_us);

  UartModel* model = nullptr;
  PortRecord* port = nullptr;
};
