// Benchmark helper, not a test: the door's ZMODEM sender on the simulated PC, speaking for the
// simulated serial port on stdin and stdout in real time (the line runs at 115200 bps, 11,520
// bytes a second), so that it can be put on the same line as any other sender.
//
//   zmodem_send_host FILE...   sends the files (names in the current directory, which is C:)
//
// Ends with the sender's status (0 when everything was sent, else the status modulo 256).
#include <stdio.h>

#include <string>

#include "comm/port.h"
#include "platform/host/sim.h"
#include "platform/host/uart_model.h"
#include "tests/comm/comm_fixture.h"
#include "tests/comm/uart_fixture.h"
#include "tests/transfer/rz_link.h"
#include "transfer/zmodem.h"

namespace {

void IdleStep(TransferRecord* t) {
  if (!InputReady(t->port)) SimIdlePoint();
}

}  // namespace

int main(int argc, char** argv) {
  SimConfig config;
  config.dos_root = ".";
  StartSerialMachine(config);
  UartModelConfig mc;
  mc.peer_honours_rts = true;
  UartModel* model = UartModelAttach(mc);
  UartModelSetDcd(model, true);
  UartModelSetDsr(model, true);
  UartModelSetCts(model, true);
  FoundState found;
  found.fifo = true;
  LeaveChipAs(mc.base, found);
  PortRecord* port = nullptr;
  OpenPortKeep(&port, 0, 5000, 5000);
  if (port == nullptr) return 99;
  EnableHardwareFlow(port, 4000, 500, kFlowDropRts | kFlowHoldOnCts);
  RzLink link;
  link.config.speedup = 1.0;
  RzLinkAttachFds(&link, model, 0, 1);
  uint16_t status = 0;
  for (int i = 1; i < argc && status == 0; ++i) {
    ZmodemRecord* z = nullptr;
    InitZmodem(&z, port);
    if (z == nullptr) return 98;
    z->transfer->step_hook = IdleStep;
    SetFileMask(z->transfer, StrFrom(argv[i]));
    ZmodemSend(z);
    status = CommStatus();
    fprintf(stderr, "zmodem_send_host: %s status %u, %u errors\n", argv[i], status,
            z->transfer->total_errors);
    DoneZmodem(&z);
  }
  // What is still queued reaches the line.
  RunFor(200000);
  return status % 256;
}
