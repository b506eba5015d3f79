/*
 * Puts a simulated machine and its UART into a chosen starting state, then opens ports on it and
 * collects their input in simulated time. The machine has to be started before Open(), and the
 * chip is set up through the same port I/O that the driver uses.
 */
#include "tests/comm/uart_fixture.h"

void LeaveChipAs(uint16_t base, const FoundState& found) {
  // DLAB has to be on for the divisor bytes and off again before IER is written, because offset 1
  // serves both.
  PortOut8(uint16_t(base + 3), 0x80);
  PortOut8(uint16_t(base + 0), uint8_t(found.divisor));
  PortOut8(uint16_t(base + 1), uint8_t(found.divisor >> 8));
  PortOut8(uint16_t(base + 3), found.lcr);
  PortOut8(uint16_t(base + 1), found.ier);
  PortOut8(uint16_t(base + 4), found.mcr);
  PortOut8(uint16_t(base + 2), found.fifo ? 0xC7 : 0x00);
}

void UartTest::TearDown() {
  if (port != nullptr) ClosePort(&port);
}

UartModel* UartTest::Machine(UartModelConfig config, const FoundState& found) {
  StartSerialMachine();
  model = UartModelAttach(config);
  UartModelSetDcd(model, true);
  UartModelSetDsr(model, true);
  UartModelSetCts(model, true);
  LeaveChipAs(config.base, found);
  return model;
}

PortRecord* UartTest::Open(uint8_t name, uint16_t in_size, uint16_t out_size) {
  PortRecord* p = nullptr;
  OpenPortKeep(&p, name, in_size, out_size);
  EXPECT_EQ(CommStatus(), 0);
  EXPECT_NE(p, nullptr);
  return p;
}

std::string UartTest::ReadAll(PortRecord* p, size_t count, uint64_t limit_us) {
  std::string got;
  uint64_t end = SimNowMicros() + limit_us;
  while (got.size() < count && SimNowMicros() < end) {
    if (InputReady(p)) {
      uint8_t c;
      ReadChar(p, &c);
      got.push_back(char(c));
    } else {
      SimAdvance(20);
    }
  }
  return got;
}
