/*
 * Calls the start-up steps in sequence; the UART driver's table entries replace the dispatch
 * defaults.
 */
#include "comm/serial_start.h"

#include "comm/comm_utils.h"
#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart.h"

void SerialStart() {
  CommUtilsInit();
  PortDispatchInit();
  FossilDriverInit();
  UartDriverInit();
  TimersInit();
  PortInterfaceInit();
}
