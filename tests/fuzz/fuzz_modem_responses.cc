// The modem's answers: any bytes arriving from the modem on a 16550A at 115200 while the modem
// layer waits for an answer. In framed mode the input is one answer line, sent as CR LF, the
// text, CR LF, and its result is checked against the rule: the text trimmed of blanks and
// control characters, cut to 30 characters and upper-cased; of the response table's texts that
// occur in it the longest wins, an exact match at once; none gives 99. A text of digits only is
// a numeric answer and is not compared. Raw bytes are only checked for ending in time.
//
// Input: a flag byte (bit 0: framed), then the answer.
#include <stdint.h>

#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "platform/host/uart_model.h"
#include "platform/machine.h"
#include "tests/comm/comm_fixture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Response {
  const char* text;
  uint8_t result;
};
const Response kResponses[] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};

int RefResult(const std::string& line) {
  size_t first = 0, last = line.size();
  while (first < last && uint8_t(line[first]) <= ' ') ++first;
  while (last > first && uint8_t(line[last - 1]) <= ' ') --last;
  std::string compare = line.substr(first, std::min<size_t>(last - first, 30));
  if (compare.find_first_not_of("0123456789") == std::string::npos) return -1;
  for (char& c : compare) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  const Response* best = nullptr;
  for (const Response& r : kResponses) {
    if (compare == r.text) return r.result;
    if (compare.find(r.text) != std::string::npos &&
        (best == nullptr || std::string(r.text).size() > std::string(best->text).size())) {
      best = &r;
    }
  }
  return best != nullptr ? best->result : kModemResultUnknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const bool framed = in.Byte() & 1;
  std::string answer = in.Bytes(120);
  if (framed) {
    std::string text;
    for (char c : answer.substr(0, 60)) {
      if (c != '\r' && c != '\n') text.push_back(c);
    }
    answer = "\r\n" + text + "\r\n";
  }

  // At 115200 a character arrives every 87 us; with the FIFO on (as the door's port opening
  // leaves it) machine-layer calls of 5 us keep up and let the waits pass more quickly.
  SimConfig sim;
  sim.call_cost_us = 5;
  StartSerialMachine(sim);
  UartModel* model = UartModelAttach(UartModelConfig());
  UartModelSetDcd(model, true);
  UartModelSetDsr(model, true);
  UartModelSetCts(model, true);
  // 115200 8N1, DTR and RTS on, FIFOs on.
  PortOut8(0x3FB, 0x80);
  PortOut8(0x3F8, 1);
  PortOut8(0x3F9, 0);
  PortOut8(0x3FB, 0x03);
  PortOut8(0x3FC, 0x03);
  PortOut8(0x3FA, 0xC7);
  PortRecord* port = nullptr;
  OpenPortKeep(&port, 0, 5000, 5000);
  FuzzCheck(port != nullptr, "the port opened");
  ModemRecord* modem = nullptr;
  ModemOpen(&modem, port);
  FuzzCheck(modem != nullptr, "the modem record");
  UartModelSend(model, answer);
  const uint64_t start = SimNowMicros();
  ModemAwaitResponse(modem, 2);
  // Two ticks of waiting, plus the bytes of the answer on the line, plus slack.
  FuzzCheck(SimNowMicros() - start < 2 * 54925 + answer.size() * 100 + 400000,
            "the wait for an answer ended in time");
  if (framed) {
    const int want = RefResult(answer.substr(2, answer.size() - 4));
    if (want >= 0) FuzzCheckEqual(modem->last_result, want, "result of the answer");
  }
  ModemClose(&modem);
  ClosePort(&port);
  return 0;
}
