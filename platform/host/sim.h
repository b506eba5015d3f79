// The simulated PC of the host build: what tests and the host programs use to set up, drive and
// inspect the machine that the machine layer (platform/machine.h) runs on.
//
// The simulation is deliberately an emulator without a CPU: the program runs natively, and every
// machine-layer call (port I/O, far memory, INT n, interrupt flag changes) is a point at which the
// simulated machine's time moves on and pending device interrupts are delivered to the handlers
// the program hooked. Device models plug into the I/O bus and the software-interrupt table
// without touching the rest.
//
// Interrupt delivery: a device raises a request line of the 8259 pair (ports 20h/21h, A0h/A1h,
// programmed by the BIOS as on an AT: IRQ 0-7 at INT 08h-0Fh, IRQ 8-15 at INT 70h-77h, slave on
// IRQ 2, master mask B8h, slave mask FFh). When the interrupt flag is set, no handler is running
// and the controllers grant a request, the vector in the interrupt table is followed: a
// HookInterrupt stub runs its C++ handler with the interrupt flag cleared (false from the handler
// chains to the vector that was there before); the BIOS default of an IRQ vector sends the
// end-of-interrupt; any other address counts as an IRET. Handlers do not nest: requests that
// arrive while one runs wait until it returns.
//
// Time: each machine-layer call costs call_cost_us of virtual time; the BIOS timer interrupt
// (IRQ 0) comes at 1193180/65536 Hz and its BIOS default brings the tick count at 0040:006C up to
// the clock (so a count never falls behind while IRQ 0 reaches the BIOS, even across long waits),
// calls INT 1Ch and sends the end-of-interrupt. The DOS date and time and the BIOS clock are the
// same clock: a day is 1573040 ticks, at whose end the count returns to 0, the midnight flag at
// 0040:0070 is set and the DOS date moves on.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/machine.h"

// ---- Machine set-up ----
struct SimConfig {
  // Host directory that DOS sees as the root directory of drive C: (the current directory at
  // start).
  std::string dos_root = ".";
  // Command tail after the program name, as DOS would put it at PSP:80h (usually with a leading
  // blank; at most 126 characters are kept).
  std::string command_tail;
  // Environment strings ("NAME=value"); COMSPEC (C:\COMMAND.COM) and PATH (C:\) are added when
  // missing.
  std::vector<std::string> environment;
  // Full DOS path of the program, as DOS reports it after the environment.
  std::string program_path = "C:\\PROGRAM.EXE";
  // Start of the clock: local date and time.
  int year = 1997, month = 1, day = 5, hour = 12, minute = 0, second = 0;
  // Text video: true for a colour adapter (mode 3 at B800h), false for monochrome (mode 7).
  bool colour = true;
  // A VGA BIOS: display combination (INT 10h AX=1A00h) and EGA information (AH=12h BL=10h)
  // answer. When false the machine has a plain CGA/MDA BIOS that leaves both unanswered.
  bool vga = true;
  // DOS file sharing is enforced as with SHARE loaded (a conflicting open fails with error 32).
  // False behaves like DOSBox on a mounted host directory: sharing modes accepted, not enforced.
  bool enforce_sharing = true;
  // A disk that fills up: files take at most this many bytes of writes through handles from the
  // reset on (each byte written counts, overwritten or not); a write beyond is cut short, as DOS
  // does on a full disk. 0: no limit.
  uint64_t disk_write_limit = 0;
  // Drive B: is a floppy drive without a disk: every call that names it raises a critical
  // error (INT 24h through the interrupt table, "drive not ready") and then fails: with error 83
  // when the handler answered "fail", with error 21 for any other answer. False: B: does not exist
  // (error 15 or 3, as for other drives).
  bool drive_b_not_ready = false;
  // Drive C: is a network drive: IOCTL says so for the drive (4409h, bit 12) and for the files
  // on it (440Ah, bit 15).
  bool drive_c_remote = false;
  // Top-level directories of drive C: (host names) that stand for drives of their own: on the
  // CD-ROM nothing can be created, although its directories carry no read-only attribute; on
  // the full disk a file can be created (its directory has room) but a write to it takes
  // nothing. Empty: none.
  std::string cdrom_directory;
  std::string full_directory;
  // Size of the program's memory block (PSP included) in paragraphs, as DOS gave it at load.
  // The rest of conventional memory up to A000h is one free block.
  uint16_t program_paragraphs = 0x1000;
  // Virtual time that each machine-layer call costs, in microseconds.
  uint32_t call_cost_us = 1;
  // Virtual time that a poll finding nothing costs (a time-slice release, DOS idle), so that
  // waiting loops move the clock at a useful pace.
  uint32_t idle_cost_us = 1000;
  // Virtual time that a keyboard status call (INT 16h AH=01h/11h) costs, key or no key: what
  // one key poll of the door costs in DOSBox at its default speed (measured with
  // tools/key_poll_bench.py: about 47 us a poll, the machine-layer call included). Loops that
  // count their polls (the wait for the rest of a cursor key after an Escape) then last as
  // long as there; a wait that gives time away still moves the clock by the idle cost.
  uint32_t key_poll_cost_us = 46;
};

// Puts a fresh machine in place: memory cleared, BIOS data area, interrupt table, DOS memory
// chain with a PSP and environment for the program, devices reset. I/O handlers, memory handlers,
// services and timers of device models are removed; reset hooks (below) run last so that models
// can plug themselves in again. A machine that is used before any SimReset is reset with the
// default SimConfig.
void SimReset(const SimConfig& config);
const SimConfig& SimCurrentConfig();
// Called at the end of every SimReset, in the order added; hooks are never removed. Safe to call
// from a static initialiser, so that a device model can attach itself to every machine.
typedef void (*SimResetHook)(void* context);
void SimAddResetHook(SimResetHook hook, void* context);

// ---- Memory ----
// The whole simulated address space: 1 MiB plus the 64 KB that segment FFFFh reaches. Direct
// access bypasses memory handlers and costs no time.
uint8_t* SimMemory();
constexpr uint32_t kSimMemorySize = 0x110000;
// A device model's memory handlers for a linear range (video memory of a planar mode, for
// example): far accesses through the machine layer into the range go to the handlers instead of
// the memory array. The last registration covering an address wins.
struct SimMemoryHandler {
  void* context;
  uint8_t (*read)(void* context, uint32_t linear);
  void (*write)(void* context, uint32_t linear, uint8_t value);
};
void SimRegisterMemory(uint32_t first_linear, uint32_t last_linear, SimMemoryHandler handler);
void SimUnregisterMemory(uint32_t first_linear, uint32_t last_linear);
// Byte access as the machine layer does it (memory handlers honoured, no time cost).
uint8_t SimMemoryRead(uint32_t linear);
void SimMemoryWrite(uint32_t linear, uint8_t value);
// Blocks and strings at far addresses (memory handlers honoured, no time cost). The far side must
// not run past offset FFFFh of its segment: that is a program fault, reported with abort().
void SimReadBytes(FarPtr src, void* dst, uint32_t count);
void SimWriteBytes(FarPtr dst, const void* src, uint32_t count);
// A zero-terminated string of at most max_length characters.
std::string SimReadString(FarPtr src, uint32_t max_length = 255);
// Little-endian words and far pointers (offset first) in the memory array, read and written
// directly as SimMemory() is (no memory handlers, no time cost): the tables that DOS, the BIOS
// and the device models keep in memory (MCBs, the BIOS data area, the interrupt table).
uint16_t SimPeek16(uint32_t linear);
void SimPoke16(uint32_t linear, uint16_t value);
uint32_t SimPeek32(uint32_t linear);
void SimPoke32(uint32_t linear, uint32_t value);
FarPtr SimPeekFar(uint32_t linear);
void SimPokeFar(uint32_t linear, FarPtr value);

// ---- I/O bus ----
// A device model's port handlers; unclaimed ports read FFh and ignore writes. The last
// registration covering a port wins, so a model can take over a built-in device's ports.
struct SimIoHandler {
  void* context;
  uint8_t (*read)(void* context, uint16_t port);
  void (*write)(void* context, uint16_t port, uint8_t value);
};
void SimRegisterIo(uint16_t first_port, uint16_t last_port, SimIoHandler handler);
void SimUnregisterIo(uint16_t first_port, uint16_t last_port);
// Bus cycles as the machine layer does them (no time cost).
uint8_t SimBusRead(uint16_t port);
void SimBusWrite(uint16_t port, uint8_t value);

// ---- Software-interrupt services ----
// A service model answers INT n when the interrupt table still points at the simulated BIOS or
// DOS entry of that vector (the program has not hooked it, or its handler chained on). Models
// are asked newest first; one returns true when it handled the call, false to pass it on to the
// next model and finally to the built-in service (INT 10h, 11h, 12h, 15h, 16h, 1Ah, 20h, 21h,
// 28h, 29h, 2Fh and the IRQ defaults). A vector without a built-in service then acts as IRET.
// Models for FOSSIL, EMS, XMS and the VGA BIOS plug in here.
typedef bool (*SimService)(void* context, uint8_t vector, Registers* regs);
void SimRegisterService(uint8_t vector, SimService service, void* context);
void SimUnregisterService(uint8_t vector, SimService service, void* context);
// The far address at which the interrupt table's default entry for a vector points: BIOS vectors
// at F000:F000h + 4n, DOS vectors (20h-2Fh) at 0070:0400h + 4n. A model may move a vector's entry
// elsewhere (an EMS driver's segment with its device name, say); the table entry follows.
FarPtr SimDefaultVector(uint8_t vector);
// A model's driver entry point for CallFar (the XMS driver's, say): a far call to that address
// runs the service (with vector 0); an interrupt whose vector points at it runs the service with
// that vector (a handler whose code the program brings along, which returns with IRET). A far call
// to an address that no model answers is a test bug and aborts.
void SimRegisterFarEntry(FarPtr entry, SimService service, void* context);
void SimUnregisterFarEntry(FarPtr entry);
void SimInvokeFarCall(FarPtr entry, Registers* regs);
void SimSetDefaultVector(uint8_t vector, FarPtr entry);

// ---- Hardware interrupts ----
// Request lines of the interrupt controller model (0-15; IRQ 2 on the bus arrives as IRQ 9, as
// on an AT). The controllers work edge-triggered (as the BIOS programs them): raising a low line
// latches a request, which stays until the CPU takes it or the line is lowered again before
// that. A device that wants another interrupt must lower its line and raise it again (a UART
// does so when its interrupt identification has been read). SimPulseIrq latches a request
// and leaves the line low (the timer's edge).
void SimRaiseIrq(int irq);
void SimLowerIrq(int irq);
void SimPulseIrq(int irq);

// ---- Clock ----
uint64_t SimNowMicros();
// Moves the clock on, running the timers that fall due in order (each sees its own due time)
// and delivering interrupts between them.
void SimAdvance(uint64_t micros);
// Timers that device models use to act at a virtual time (transmit pacing, retrace, scripted
// keys). The callback runs from inside the machine layer when the time is reached; a time in the
// past runs at the next machine-layer call. Timers due at the same time run in the order set.
typedef void (*SimTimerCallback)(void* context);
void SimScheduleAt(uint64_t micros, SimTimerCallback callback, void* context);
// Removes every pending timer with this callback and context.
void SimCancelTimer(SimTimerCallback callback, void* context);
// The due time of the earliest pending timer whose callback is not `except`; false when none.
bool SimNextTimerTime(SimTimerCallback except, uint64_t* when);

// ---- Keyboard ----
// Keys go through the BIOS keyboard buffer at 0040:001Eh (15 keys, head and tail at 001Ah/001Ch,
// which INT 16h reads and a program may flush); keys beyond its room wait in order and are never
// lost. A key that becomes available also becomes the keyboard controller's last scan code
// (port 60h reads its make code, port 64h bit 0 is set until port 60h is read); the BIOS
// keyboard interrupt (IRQ 1) is not simulated.
// Queues a key as INT 16h returns it (scan code in the high byte, character in the low byte).
void SimPushKey(uint16_t key);
// Queues typed text: printable characters with their US-layout scan codes, '\r' as Enter (1C0Dh),
// '\b' as Backspace (0E08h), '\x1b' as Escape (011Bh), '\t' as Tab, other control characters as
// Ctrl with the letter's key.
void SimTypeText(const std::string& text);
// Queues a key that becomes available only at the given virtual time.
void SimPushKeyAt(uint64_t micros, uint16_t key);
// The shift-state byte at 0040:0017.
void SimSetShiftFlags(uint8_t flags);
// Simulates Ctrl-Break on the keyboard as the BIOS does: the keyboard buffer is emptied, INT 1Bh
// is raised through the program's vector, and a 0000h key is stored.
void SimCtrlBreak();
// Keys in the BIOS buffer plus keys waiting (scheduled ones too).
size_t SimPendingKeys();
// Keyboard controller events without a key for INT 16h: a make code (port 60h reads scan) and a
// break code (port 60h reads scan | 80h).
void SimPressScan(uint8_t scan);
void SimReleaseScan(uint8_t scan);

// ---- Text screen ----
struct SimCell {
  uint8_t ch;
  uint8_t attr;
};
// A cell of the visible text page (0-based row and column).
SimCell SimScreenCell(int row, int column);
// One row as characters, trailing blanks kept.
std::string SimScreenRow(int row);
int SimCursorRow();
int SimCursorColumn();
// Where the display shows the cursor: the CRT controller's cursor location, which the video
// services program when they move the active page's cursor; writing the BIOS's record of the
// position (what SimCursorRow and SimCursorColumn read) does not move it.
int SimHardwareCursorRow();
int SimHardwareCursorColumn();
int SimScreenRows();
int SimScreenColumns();
// Bytes that the program wrote to the console device through DOS (functions 02h, 06h, 09h, 40h
// on a handle open on CON: 1 and 2 unless redirected), in order.
std::string SimDosOutput();
void SimClearDosOutput();
// Count of beeps (BEL through the BIOS, or speaker gate turned on).
int SimBeepCount();
// The speaker: on while port 61h has both the timer-2 gate and the speaker data bit set; the
// divisor last loaded into timer 2 (0 stands for 65536).
bool SimSpeakerOn();
uint16_t SimSpeakerDivisor();
// Every tone the speaker played since the reset (or the last SimClearToneLog), in order: the
// channel 2 divisor, its frequency, and the virtual times at which it started and stopped (a
// new divisor while the speaker sounds ends one tone and starts the next; kSimToneSounding
// while it still plays).
constexpr uint64_t kSimToneSounding = ~0ull;
struct SimTone {
  uint16_t divisor;  // 0 stands for 65536
  double hertz;
  uint64_t start_us;
  uint64_t stop_us;
};
const std::vector<SimTone>& SimToneLog();
void SimClearToneLog();

// ---- Program execution (INT 21h AH=4Bh) ----
struct SimExecRequest {
  uint8_t function;                  // AL of the call (0 load and execute)
  std::string path;                  // the program path as given
  std::string command_tail;          // text of the tail, without count byte and CR
  uint16_t environment_segment;      // from the parameter block (0: a copy of the parent's)
  uint16_t largest_free_paragraphs;  // what DOS could have given the child
};
// Every exec request since the reset, in order.
const std::vector<SimExecRequest>& SimExecRequests();
// A stand-in for child programs: returns the child's exit code (0-255) when it "ran", or -e to
// fail the exec with DOS error e. It runs as plain C++ (it may use the machine layer to look at
// memory), with the parent's PSP current; it must not call TerminateProcess. Without one every
// exec fails with error 2 (file not found).
typedef int (*SimChildProgram)(void* context, const SimExecRequest& request);
void SimSetChildProgram(SimChildProgram child, void* context);

// ---- Running a program ----
struct SimRunResult {
  int exit_code;
  bool terminated;  // ended through TerminateProcess (false when the entry returned)
};
// Runs a program entry on the current machine until it terminates; TerminateProcess inside it
// returns here instead of ending the host process. TerminateProcess leaves by longjmp, so, as on
// DOS, no destructor of the frames it leaves runs. The files the program left open are closed
// when it ends. Runs may nest.
SimRunResult SimRunProgram(void (*entry)());

// ---- Core of the machine layer (platform/host/machine_host.cc; device models may use them) ----
// One machine-layer call: the clock moves on by the call cost, due timers run and pending
// interrupts are delivered.
void SimCallPoint();
// Costs the idle time of a poll that found nothing.
void SimIdlePoint();
bool SimInterruptsEnabled();
void SimSetInterruptsEnabled(bool enabled);
// A software interrupt through the interrupt table, as INT n does: regs->flags comes back with
// the service's carry and zero flags and the current interrupt flag.
void SimInvokeInterrupt(uint8_t vector, Registers* regs);
// Handler slots of HookInterrupt: each slot's entry stub has its own far address in the
// program's code segment, which is what the interrupt table holds while the slot is hooked.
FarPtr SimSlotStub(int slot);
bool SimSlotInUse(int slot);
void SimSetSlot(int slot, uint8_t vector, InterruptHandler handler, FarPtr previous);
void SimClearSlot(int slot);
uint8_t SimSlotVector(int slot);
FarPtr SimSlotPrevious(int slot);
// The program's process values.
uint16_t SimProgramPsp();
uint16_t SimCodeSegment();
FarPtr SimTransferBuffer();
[[noreturn]] void SimTerminate(uint8_t exit_code);
