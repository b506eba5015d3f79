// The sender on the simulated PC: a UART port opened as the door opens its caller's line (the
// line as the BBS left it, RTS/CTS flow control), a DOS drive in a scratch directory, and the
// ZMODEM sender with its status callback and log hook recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/comm/uart_fixture.h"
#include "transfer/zmodem.h"

struct StatusCall {
  bool starting, ending;
  uint16_t comm_status;
  uint32_t size, done, left, start_offset;
  uint16_t errors;
};

class SendTest : public UartTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The machine with the port open at `divisor` (115200 / divisor bps).
  void StartLine(uint16_t divisor = 1);
  // A sender on the port (the test fails when it cannot be made).
  ZmodemRecord* MakeSender();
  // Runs ZmodemSend for `mask`; the status it ended with.
  uint16_t Send(const std::string& mask);

 public:
  std::string root;  // the DOS drive C:
  ZmodemRecord* zmodem = nullptr;
  std::vector<StatusCall> calls;
  std::vector<uint8_t> log;
};

// `count` bytes of text lines.
std::string TextBytes(size_t count, uint32_t seed = 3);
void WriteHostFile(const std::string& path, const std::string& bytes);
std::string ReadHostFile(const std::string& path);
