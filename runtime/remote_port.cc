#include "runtime/remote_port.h"

#include "comm/fossil.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "runtime/console.h"
#include "runtime/door_port.h"
#include "runtime/door_state.h"
#include "runtime/drop_files.h"
#include "runtime/host_records.h"
#include "runtime/termination.h"

RemotePortSettings remote_port_settings = {
    /*input_size=*/5000,
    /*output_size=*/5000,
    /*flow_off_level=*/4000,
    /*flow_on_level=*/500,
    /*flow_options=*/kFlowDropRts | kFlowHoldOnCts,
    /*exit_drain_ticks=*/10,
    /*exit_settle_ms=*/30,
};

const char kPortOpenFailedText[] = "Failed to open port...";
const char kNoCarrierAtStartText[] = "No carrier...";

PortRecord* door_port = nullptr;
ModemRecord* door_modem = nullptr;

namespace {

// How long a modem may take to drop the carrier once told to hang up (2 s).
constexpr int32_t kHangUpCarrierTicks = 36;

// The modem inputs that say the caller is there, on a text drop file's line: those of DCD and
// DSR that were on when the port opened. A modem shows both; a null-modem line (DOSBox's
// nullmodem serial port, a socket bridge) never shows DCD, but drops DSR when the connection
// behind it closes. Zero when neither was on: no caller.
uint8_t carrier_lines = 0;

// Whether the caller is on the line: DCD on a Pc-Express line, every line of carrier_lines on
// a text drop file's.
bool CallerCarrier() {
  // CarrierDetect reads the inputs afresh into the record's copy.
  const bool dcd = CarrierDetect(door_port);
  if (text_drop_file.format == TextDropFormat::kNone) return dcd;
  const uint8_t status = door_port->modem_status_copy;
  return carrier_lines != 0 && (status & carrier_lines) == carrier_lines;
}

// ---- The console's caller link ----

bool LinkCarrierDetect() {
  return CallerCarrier();
}
bool LinkOutputReady() {
  return OutputReady(door_port);
}
void LinkWriteChar(uint8_t c) {
  WriteChar(door_port, c);
}
bool LinkInputReady() {
  return InputReady(door_port);
}
uint8_t LinkReadChar() {
  uint8_t c = 0;
  ReadChar(door_port, &c);
  return c;
}
void LinkPurgeInput() {
  PurgeInput(door_port);
}
uint16_t LinkWriteBlock(const uint8_t* bytes, uint16_t count) {
  uint16_t room = OutputFree(door_port);
  if (room == 0) return 0;
  uint16_t written = 0;
  WriteBlock(door_port, bytes, count < room ? count : room, &written);
  return written;
}

constexpr CallerLink kPortLink = {
    LinkCarrierDetect, LinkOutputReady, LinkWriteChar,  LinkInputReady, LinkReadChar,
    CommStatus,        LinkPurgeInput,  HangUpDoorPort, LinkWriteBlock,
};

// Lets what is queued for the caller go out while he is still there (DrainToLine), then a short
// pause for whatever stands between the chip and the line.
void DrainToCaller() {
  if (!CallerCarrier()) return;
  DrainToLine(door_port, remote_port_settings.exit_drain_ticks, CallerCarrier);
  // Even when the chip is empty already, its last character may have left it only just now.
  // The pause is measured on the clock, at least one whole tick: a calibrated delay runs short
  // where the machine's speed changes after the calibration (an emulator on automatic or
  // maximum speed), and then the last character is lost when the program ends.
  const uint32_t settle_ticks =
      (uint32_t(remote_port_settings.exit_settle_ms) * 182 + 9999) / 10000;
  WaitTicks(int32_t(settle_ticks));
}

[[noreturn]] void StartFailure(const char* text, uint8_t code) {
  FatalStartError(StrFrom(text), code);
}

}  // namespace

void OpenDoorPort() {
  const bool text_file = text_drop_file.format != TextDropFormat::kNone;
  bool fossil = text_file
                    ? text_drop_file.driver == kDropDriverFossil ||
                          (text_drop_file.driver == kDropDriverAuto && FossilDriverInstalled())
                    : ReadByte(caller::kCommType) == kFossilCommType;
  if (fossil) {
    ActivateFossilDriver();
  } else {
    ActivateUartDriver();
  }
  // Port numbers 1-8 are COM1-COM8. Any other number gives a name the drivers refuse, so the
  // door ends as for any port that does not open, instead of guessing which port was meant.
  const uint8_t name = uint8_t(ReadByte(caller::kSerialPort) - 1);
  if (fossil) {
    OpenPortKeep(&door_port, name, remote_port_settings.input_size,
                 remote_port_settings.output_size);
    // A FOSSIL driver that is there but does not serve this port leaves it to the UART,
    // unless the sysop asked for the FOSSIL driver.
    if (text_file && text_drop_file.driver == kDropDriverAuto && CommStatus() == kCommNoFossil) {
      fossil = false;
      ActivateUartDriver();
    }
  }
  if (!fossil) {
    // The BBS configuration may name the port's address; the driver takes it where it holds.
    OpenUartCallerPort(&door_port, name, ReadWord(config::kExtraPortBase),
                       ReadByte(config::kExtraPortIrq), remote_port_settings.input_size,
                       remote_port_settings.output_size, kDoorFifoTrigger);
  }
  if (CommStatus() != kCommOk) StartFailure(kPortOpenFailedText, LowByte(CommStatus()));
  if (text_file) {
    // The board wrote the line's rate; a port locked at a rate of its own wins over the
    // caller's. A FOSSIL driver keeps the rate it was set up with, unless the file names a
    // locked rate that the driver can set.
    const DropFileLine& line = text_drop_file.line;
    const int32_t rate = line.port_rate != 0 ? line.port_rate : line.caller_rate;
    if (rate != 0 && (!fossil || (line.port_rate != 0 && FossilBaudCode(rate) >= 0))) {
      SetLineParams(door_port, rate, line.parity, line.data_bits, line.stop_bits);
    }
    carrier_lines = uint8_t(ReadModemStatus(door_port) & (kModemDcd | kModemDsr));
  }
  if (door.carrier_watch && !CallerCarrier()) {
    StartFailure(kNoCarrierAtStartText, kNoCarrierExitCode);
  }
  if (fossil) SetPortOptions(door_port, kDoorFossilOptions);
  SetDTR(door_port, true);
  SetRTS(door_port, true);
  EnableHardwareFlow(door_port, remote_port_settings.flow_off_level,
                     remote_port_settings.flow_on_level, remote_port_settings.flow_options);
  ModemOpen(&door_modem, door_port);
  if (PortOptionsOn(door_port, kOptionDropOnClose)) ClearPortOptions(door_port, kOptionDropOnClose);
  caller_link = kPortLink;
}

void CloseDoorPort() {
  if (door_port == nullptr) return;
  DrainToCaller();
  PurgeInput(door_port);
  ClosePort(&door_port);
  caller_link = CallerLink{};
  door.carrier_watch = false;
  ModemClose(&door_modem);
}

// Waits, giving idle time away, until the carrier has gone or the time is up; true when it went.
bool CarrierGoneWithin(int32_t ticks) {
  EventTimer timer;
  StartTimer(&timer, ticks);
  while (CallerCarrier()) {
    if (TimerDone(timer)) return false;
    ReleaseTimeSlice();
  }
  return true;
}

void HangUpDoorPort() {
  if (door_port == nullptr) return;
  DrainToCaller();
  if (door_modem != nullptr) {
    ModemHangUp(door_modem, 0, true);
  } else {
    // Without a modem record the line is dropped the same way, through the port itself.
    SetDTR(door_port, false);
    WaitTicks(kModemDtrDropTicks);
    SetDTR(door_port, true);
  }
  // A modem set to ignore DTR (&D0), or a driver whose DTR call does nothing, keeps the caller
  // on the line. Where the carrier means something, see it go; else try the modem's own hang-up
  // command. Whoever called this looks at the carrier afterwards.
  if (!door.carrier_watch || CarrierGoneWithin(kHangUpCarrierTicks)) return;
  // A null-modem line has no modem to take the command: the caller would only see it.
  const bool null_modem =
      text_drop_file.format != TextDropFormat::kNone && (carrier_lines & kModemDcd) == 0;
  if (door_modem != nullptr && !null_modem) {
    ModemHangUp(door_modem, 0, false);
    CarrierGoneWithin(kHangUpCarrierTicks);
  }
}

void RemotePortStart() {
  carrier_lines = 0;
  door_port = nullptr;
  door_modem = nullptr;
  door_port_steps.open_door_port = OpenDoorPort;
  door_port_steps.close_door_port = CloseDoorPort;
}
