// The port interface: one port record per open port, a table of port operations that the active
// driver fills (the UART driver of comm/uart.h or a FOSSIL driver), and the port utilities built
// on that table. Everything above the drivers goes through the table.
//
// Outcomes are reported in the serial layer's status word (CommStatus, comm/comm_utils.h): every
// operation clears it when it starts and leaves an error code in it when something fails. Errors
// found on an open port usually go through the driver's ReportError with kCommReported added,
// so callers that do not care which form they got compare the code modulo 10000.
#pragma once

#include <stdint.h>

#include "comm/comm_utils.h"
#include "comm/timers.h"
#include "platform/machine.h"
#include "platform/uart_regs.h"
#include "rtl/shortstring.h"

// ---- Status codes ----
constexpr uint16_t kCommOk = 0;
constexpr uint16_t kCommNoMemory = 8;
constexpr uint16_t kCommNoSlot = 2900;
constexpr uint16_t kCommOverrun = 2901;
constexpr uint16_t kCommParityError = 2902;
constexpr uint16_t kCommFramingError = 2903;
constexpr uint16_t kCommBufferFull = 2921;
constexpr uint16_t kCommBufferEmpty = 2922;
constexpr uint16_t kCommTimeout = 2923;
constexpr uint16_t kCommStringPartial = 2924;
constexpr uint16_t kCommStringTooLong = 2925;
constexpr uint16_t kCommAborted = 2926;
constexpr uint16_t kCommNoFossil = 2950;
constexpr uint16_t kCommFossilRejected = 8900;
constexpr uint16_t kCommBadSize = 8901;
constexpr uint16_t kCommBadBaud = 8903;
constexpr uint16_t kCommBadArgument = 8904;
constexpr uint16_t kCommNoDriver = 8905;
constexpr uint16_t kCommNoUart = 8906;
constexpr uint16_t kCommBadParity = 8907;
constexpr uint16_t kCommNeedsBuffer = 8910;
constexpr uint16_t kCommNotSupported = 8911;
// Added to a code that an open port reports through ReportError.
constexpr uint16_t kCommReported = 10000;

// ---- Port options ----
constexpr uint16_t kOptionReturnPartial = 0x0001;
constexpr uint16_t kOptionKeepDelimiter = 0x0002;
constexpr uint16_t kOptionWriteWhatFits = 0x0004;
constexpr uint16_t kOptionIgnoreCase = 0x0008;
constexpr uint16_t kOptionRestoreAll = 0x0010;
constexpr uint16_t kOptionDropOnClose = 0x0020;
constexpr uint16_t kOptionRaiseOnOpen = 0x0040;
constexpr uint16_t kOptionSlaveIrq = 0x1000;
constexpr uint16_t kOptionFossilWaitWrite = 0x2000;
constexpr uint16_t kOptionFossilExactFree = 0x4000;
constexpr uint16_t kOptionFossilFreeBias = 0x8000;
// Bits that only drivers set: SetPortOptions and ClearPortOptions leave them alone.
constexpr uint16_t kProtectedOptions = 0x1000;
constexpr uint16_t kUartDefaultOptions = 0x0077;
constexpr uint16_t kFossilDefaultOptions = 0xA077;

// ---- Line settings ----
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityEven = 2;
constexpr uint8_t kParityMark = 3;
constexpr uint8_t kParitySpace = 4;

// Port names: 0 = COM1 ... 7 = COM8.
constexpr uint8_t kPortNames = 8;

// ---- Flow control ----
// Options of SetHardwareFlow.
constexpr uint8_t kFlowDropDtr = 0x01;
constexpr uint8_t kFlowDropRts = 0x02;
constexpr uint8_t kFlowHoldOnDsr = 0x04;
constexpr uint8_t kFlowHoldOnCts = 0x08;
constexpr uint8_t kFlowDtrInverted = 0x10;
constexpr uint8_t kFlowRtsInverted = 0x20;
constexpr uint8_t kFlowDsrInverted = 0x40;
constexpr uint8_t kFlowCtsInverted = 0x80;
// XON/XOFF options (SetSoftwareFlow, the record's xonxoff_options).
constexpr uint8_t kXonXoffSend = 0x01;
constexpr uint8_t kXonXoffObey = 0x02;
constexpr uint8_t kDefaultXon = 0x11;
constexpr uint8_t kDefaultXoff = 0x13;
// States of HardwareFlowState and SoftwareFlowState.
constexpr uint8_t kFlowOff = 0;
constexpr uint8_t kFlowRunning = 1;
constexpr uint8_t kFlowWeAreHeld = 2;
constexpr uint8_t kFlowWeHoldThem = 3;
constexpr uint8_t kFlowBothHeld = 4;
// Values of transmit_blocked.
constexpr uint8_t kNotBlocked = 0;
constexpr uint8_t kBlockedByLines = 1;
constexpr uint8_t kBlockedByXoff = 2;

// Status bits as the 8250 reports them (ReadModemStatus, ReadLineStatus); both drivers hand
// them on in the chip's own layout.
constexpr uint8_t kModemDeltaCts = kMsrDeltaCts;
constexpr uint8_t kModemDeltaDsr = kMsrDeltaDsr;
constexpr uint8_t kModemDeltaDcd = kMsrDeltaDcd;
constexpr uint8_t kModemCts = kMsrCts;
constexpr uint8_t kModemDsr = kMsrDsr;
constexpr uint8_t kModemRing = kMsrRing;
constexpr uint8_t kModemDcd = kMsrDcd;
constexpr uint8_t kLineDataReady = kLsrDataReady;
constexpr uint8_t kLineOverrun = kLsrOverrun;
constexpr uint8_t kLineParity = kLsrParityError;
constexpr uint8_t kLineFraming = kLsrFramingError;
constexpr uint8_t kLineBreak = kLsrBreak;
constexpr uint8_t kLineHoldingEmpty = kLsrHoldingEmpty;
constexpr uint8_t kLineTransmitterEmpty = kLsrTransmitterEmpty;
// Modem control bits of the record's copy (both drivers keep DTR and RTS where the chip has them).
constexpr uint8_t kModemControlDtr = kMcrDtr;
constexpr uint8_t kModemControlRts = kMcrRts;

// ---- The port record ----
// What the UART driver finds on the hardware when it opens a port and puts back at the end.
struct SavedUartState {
  uint8_t interrupt_enable;
  uint8_t modem_control;
  uint8_t line_control;
  uint8_t divisor_low;
  uint8_t divisor_high;
  uint8_t interrupt_id;  // only read from a 16550A, to know whether its FIFOs were on
  FarPtr vector;
};

struct PortRecord;
typedef void (*PortCloseRoutine)(PortRecord** port);
typedef void (*PortErrorRoutine)(FarPtr user_pointer, uint16_t* code);
typedef bool (*PortAbortCheck)();

// Owned by the driver that opened it, from open to close. The interrupt handler writes the input
// head and count, the lost count, the status copies, the flow flags, the output tail and count.
struct PortRecord {
  uint16_t base_address;
  uint16_t options;
  uint16_t input_size;
  uint16_t input_count;
  uint16_t output_size;
  uint16_t output_count;
  uint16_t lost_count;
  uint16_t xoff_level;
  uint16_t xon_level;
  uint16_t flow_off_level;
  uint16_t flow_on_level;
  int32_t baud;
  // Rings in DOS memory blocks: head is where the next character goes in, tail where the next
  // one comes out; end is start + size (the same segment throughout).
  FarPtr input_start, input_head, input_tail, input_end;
  FarPtr output_start, output_head, output_tail, output_end;
  uint8_t name;
  uint8_t vector;
  uint8_t irq;
  uint8_t interrupt_enable_copy;
  uint8_t table_slot;    // 1-36
  uint8_t handler_slot;  // 1-8 (UART ports)
  uint8_t modem_status_copy;
  uint8_t modem_control_copy;
  uint8_t line_status_copy;
  uint8_t line_control_copy;
  uint8_t xonxoff_options;
  uint8_t xoff_received;
  uint8_t xoff_sent;
  uint8_t xon_char;
  uint8_t xoff_char;
  uint8_t break_received;
  uint8_t transmitter_idle;
  uint8_t output_buffered;
  uint8_t transmit_interrupt_on;
  uint8_t buffered;
  uint8_t no_scratch;
  uint8_t parity;
  uint8_t data_bits;
  uint8_t stop_bits;
  uint8_t last_received;
  uint8_t transmit_blocked;
  uint8_t cts_dsr_expected;
  uint8_t cts_dsr_mask;
  uint8_t flow_lines_asserted;
  uint8_t flow_lines_mask;
  uint8_t flow_lines_dropped;
  // UART ports: characters the chip takes at once when its holding register is empty (16 with a
  // 16550A's FIFOs on, else 1), as the last look at the identification register showed; and an
  // XON or XOFF waiting to go out ahead of the output ring.
  uint8_t transmit_fifo_depth;
  uint8_t flow_char;
  uint8_t flow_char_waiting;
  // UART ports: the main program holds the transmitter (to send a break); the handler loads
  // nothing meanwhile.
  uint8_t transmit_paused;
  PortCloseRoutine close_routine;
  PortErrorRoutine error_routine;
  FarPtr user_pointer;
  PortAbortCheck abort_check;
  SavedUartState saved_state;
};

// ---- The driver table ----
struct PortDriver {
  void (*open_port)(PortRecord** port, uint8_t name, int32_t baud, uint8_t parity,
                    uint8_t data_bits, uint8_t stop_bits, uint16_t input_size, uint16_t output_size,
                    uint16_t options);
  void (*open_port_keep)(PortRecord** port, uint8_t name, uint16_t input_size,
                         uint16_t output_size);
  void (*close_port)(PortRecord** port);
  void (*set_line_params)(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                          uint8_t stop_bits);
  void (*get_line_params)(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                          uint8_t* stop_bits, bool from_hardware);
  void (*set_control_lines)(PortRecord* port, bool dtr, bool rts);
  void (*get_control_lines)(PortRecord* port, bool* dtr, bool* rts);
  void (*read_char)(PortRecord* port, uint8_t* c);
  void (*peek_input)(PortRecord* port, uint8_t* c, uint16_t position);
  void (*write_char)(PortRecord* port, uint8_t c);
  void (*kick_transmitter)(PortRecord* port);
  bool (*input_ready)(PortRecord* port);
  bool (*output_ready)(PortRecord* port);
  void (*send_break_signal)(PortRecord* port);
  void (*resume_port)(PortRecord* port, bool install_vector);
  void (*suspend_port)(PortRecord* port, bool restore_vector);
  void (*save_port_state)(PortRecord* port, SavedUartState* block);
  void (*restore_port_state)(PortRecord* port, SavedUartState* block);
  void (*report_error)(PortRecord* port, uint16_t code);
  uint8_t (*read_line_status)(PortRecord* port);
  uint8_t (*read_modem_status)(PortRecord* port);
  void (*set_hardware_flow)(PortRecord* port, bool enable, uint16_t off_level, uint16_t on_level,
                            uint8_t options);
  uint8_t (*hardware_flow_state)(PortRecord* port);
  void (*set_software_flow)(PortRecord* port, bool enable, uint16_t xoff_level, uint16_t xon_level,
                            uint8_t options);
  uint8_t (*software_flow_state)(PortRecord* port);
  void (*set_flow_chars)(PortRecord* port, uint8_t xon, uint8_t xoff, bool release);
  void (*buffer_counts)(PortRecord* port, uint16_t* input_free, uint16_t* output_free,
                        uint16_t* input_used, uint16_t* output_used);
  void (*purge_buffers)(PortRecord* port, bool input, bool output);
  void (*set_port_address)(uint8_t name, uint16_t base, uint8_t irq, uint8_t vector);
};
constexpr int kPortDriverSlots = 29;

// The active driver's operations; a driver activates itself by writing every slot.
extern PortDriver port_driver;
// Every slot to the stub that only reports kCommNoDriver.
void ResetPortDriver();

// Open ports by table slot 1-36 (port_table[slot - 1]); UART ports use slots 1-8, FOSSIL ports
// 9-36.
constexpr int kPortTableSlots = 36;
constexpr int kUartTableSlots = 8;
extern PortRecord* port_table[kPortTableSlots];
// The lowest free slot of first..last (1-based), 0 when all are taken.
uint8_t FreePortSlot(uint8_t first, uint8_t last);

// The defaults that a new record starts with.
void DefaultPortErrorRoutine(FarPtr user_pointer, uint16_t* code);
bool DefaultAbortCheck();

// ---- Records, for the drivers ----
// A new record on the heap with what both drivers start from: everything 0 but the XON and XOFF
// characters, the transmitter idle, the default error routine and abort check, no user pointer,
// and `close` as its close routine. Null with CommStatus kCommNoMemory when the heap has no room.
PortRecord* NewPortRecord(PortCloseRoutine close);
// Enters the record in the lowest free slot of first..last (1-based) and keeps the slot in it;
// false with CommStatus kCommNoSlot when every one is taken.
bool EnterPortTable(PortRecord* port, uint8_t first, uint8_t last);
// Clears the record's table slot when it holds this record, releases the record and sets the
// variable to nil (which may be the table slot itself). Nothing for nil.
void ReleasePortRecord(PortRecord** port);

// Moves a ring pointer on by one, back to the start at the end.
inline void RingAdvance(FarPtr* p, const FarPtr& start, const FarPtr& end) {
  p->off = uint16_t(p->off + 1);
  if (p->off == end.off) *p = start;
}
// ReportError as both drivers do it: sets CommStatus to the code and calls the port's error
// routine unless it is the default.
void ReportPortError(PortRecord* port, uint16_t code);

// ---- Driver operations through the table ----
inline void OpenPort(PortRecord** port, uint8_t name, int32_t baud, uint8_t parity,
                     uint8_t data_bits, uint8_t stop_bits, uint16_t input_size,
                     uint16_t output_size, uint16_t options) {
  port_driver.open_port(port, name, baud, parity, data_bits, stop_bits, input_size, output_size,
                        options);
}
inline void OpenPortKeep(PortRecord** port, uint8_t name, uint16_t input_size,
                         uint16_t output_size) {
  port_driver.open_port_keep(port, name, input_size, output_size);
}
inline void ClosePort(PortRecord** port) {
  port_driver.close_port(port);
}
inline void SetLineParams(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits,
                          uint8_t stop_bits) {
  port_driver.set_line_params(port, baud, parity, data_bits, stop_bits);
}
inline void GetLineParams(PortRecord* port, int32_t* baud, uint8_t* parity, uint8_t* data_bits,
                          uint8_t* stop_bits, bool from_hardware) {
  port_driver.get_line_params(port, baud, parity, data_bits, stop_bits, from_hardware);
}
inline void SetControlLines(PortRecord* port, bool dtr, bool rts) {
  port_driver.set_control_lines(port, dtr, rts);
}
inline void GetControlLines(PortRecord* port, bool* dtr, bool* rts) {
  port_driver.get_control_lines(port, dtr, rts);
}
inline void ReadChar(PortRecord* port, uint8_t* c) {
  port_driver.read_char(port, c);
}
inline void PeekInput(PortRecord* port, uint8_t* c, uint16_t position) {
  port_driver.peek_input(port, c, position);
}
inline void WriteChar(PortRecord* port, uint8_t c) {
  port_driver.write_char(port, c);
}
inline void KickTransmitter(PortRecord* port) {
  port_driver.kick_transmitter(port);
}
inline bool InputReady(PortRecord* port) {
  return port_driver.input_ready(port);
}
inline bool OutputReady(PortRecord* port) {
  return port_driver.output_ready(port);
}
inline void SendBreakSignal(PortRecord* port) {
  port_driver.send_break_signal(port);
}
inline void ResumePort(PortRecord* port, bool install_vector) {
  port_driver.resume_port(port, install_vector);
}
inline void SuspendPort(PortRecord* port, bool restore_vector) {
  port_driver.suspend_port(port, restore_vector);
}
inline void SavePortState(PortRecord* port, SavedUartState* block) {
  port_driver.save_port_state(port, block);
}
inline void RestorePortState(PortRecord* port, SavedUartState* block) {
  port_driver.restore_port_state(port, block);
}
inline void ReportError(PortRecord* port, uint16_t code) {
  port_driver.report_error(port, code);
}
inline uint8_t ReadLineStatus(PortRecord* port) {
  return port_driver.read_line_status(port);
}
inline uint8_t ReadModemStatus(PortRecord* port) {
  return port_driver.read_modem_status(port);
}
inline void SetHardwareFlow(PortRecord* port, bool enable, uint16_t off_level, uint16_t on_level,
                            uint8_t options) {
  port_driver.set_hardware_flow(port, enable, off_level, on_level, options);
}
inline uint8_t HardwareFlowState(PortRecord* port) {
  return port_driver.hardware_flow_state(port);
}
inline void SetSoftwareFlow(PortRecord* port, bool enable, uint16_t xoff_level, uint16_t xon_level,
                            uint8_t options) {
  port_driver.set_software_flow(port, enable, xoff_level, xon_level, options);
}
inline uint8_t SoftwareFlowState(PortRecord* port) {
  return port_driver.software_flow_state(port);
}
inline void SetFlowChars(PortRecord* port, uint8_t xon, uint8_t xoff, bool release) {
  port_driver.set_flow_chars(port, xon, xoff, release);
}
inline void BufferCounts(PortRecord* port, uint16_t* input_free, uint16_t* output_free,
                         uint16_t* input_used, uint16_t* output_used) {
  port_driver.buffer_counts(port, input_free, output_free, input_used, output_used);
}
inline void PurgeBuffers(PortRecord* port, bool input, bool output) {
  port_driver.purge_buffers(port, input, output);
}
inline void SetPortAddress(uint8_t name, uint16_t base, uint8_t irq, uint8_t vector) {
  port_driver.set_port_address(name, base, irq, vector);
}

// ---- Port utilities ----
// A set of 256 characters, for the delimiters of ReceiveString.
struct CharSet {
  uint8_t bits[32];
};
void CharSetClear(CharSet* set);
void CharSetAdd(CharSet* set, uint8_t c);
bool CharSetHas(const CharSet& set, uint8_t c);

// True with CommStatus kCommTimeout when the timer has run out, else true with kCommAborted when
// the port's abort check asks to stop. Waiting loops ask it on every pass, so it releases the
// pass's idle time to a multitasker (ReleaseIdleTime) before it looks.
bool TimedOutOrAborted(PortRecord* port, EventTimer timer);
void ReadCharTimeout(PortRecord* port, uint8_t* c, int32_t ticks);
void WriteString(PortRecord* port, const ShortString& text);
// Queues up to `length` bytes; *written gets how many were taken.
void WriteBlock(PortRecord* port, const void* block, uint16_t length, uint16_t* written);
void PurgeInput(PortRecord* port);
void PurgeOutput(PortRecord* port);
uint16_t InputUsed(PortRecord* port);
uint16_t OutputUsed(PortRecord* port);
uint16_t OutputFree(PortRecord* port);
// Waits until the driver's own output ring is empty, at most `ticks`.
void DrainOutput(PortRecord* port, int32_t ticks);
// The time `characters` take at the port's rate, in ticks, rounded up.
int32_t LineTicks(PortRecord* port, uint32_t characters);
// Lets what is queued go out while the carrier stays: the driver's ring, then the chip (or,
// behind a FOSSIL, the resident driver's buffer) until its transmitter is empty. Bounded by the
// time the queued characters and a full chip take at the port's rate, plus `extra_ticks`, so
// that a line held by flow control cannot stop it. For every step that leaves the port to
// someone else while output may be queued: once it is suspended or closed, what is still in
// the ring waits there. `caller_present` says whether the far end is still there where DCD
// alone does not (a null-modem line watched on DSR); without it, DCD.
void DrainToLine(PortRecord* port, int32_t extra_ticks, bool (*caller_present)() = nullptr);
void EnableHardwareFlow(PortRecord* port, uint16_t off_level, uint16_t on_level, uint8_t options);
void SetDTR(PortRecord* port, bool on);
void SetRTS(PortRecord* port, bool on);
bool CarrierDetect(PortRecord* port);
bool TransmitterEmpty(PortRecord* port);
void SetAbortCheck(PortRecord* port, PortAbortCheck check);
void SetPortOptions(PortRecord* port, uint16_t bits);
void ClearPortOptions(PortRecord* port, uint16_t bits);
bool PortOptionsOn(PortRecord* port, uint16_t bits);
// Reads characters until a delimiter, `max_length` characters (0: no limit) or the end of what
// has arrived.
void ReceiveString(PortRecord* port, ShortString* text, uint8_t max_length,
                   const CharSet& delimiters);
void ReceiveStringTimeout(PortRecord* port, ShortString* text, uint8_t max_length,
                          const CharSet& delimiters, int32_t ticks);
// Reads until `text` has arrived or the time runs out.
void WaitForText(PortRecord* port, const ShortString& text, int32_t ticks);

// ---- Start-up ----
// The dispatch defaults: every slot reports kCommNoDriver, the port table is empty, and the
// end-of-program routine that closes every port still open is chained in.
void PortDispatchInit();
// The port interface's own start-up step (after the drivers and the timers).
void PortInterfaceInit();
