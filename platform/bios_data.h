// The PC BIOS data area at segment 0040h: the offsets of the fields this system reads or writes,
// in both builds (the simulated PC's BIOS keeps them where a real one does). Every access to the
// area names its field here instead of writing the number.
#pragma once

#include <stdint.h>

constexpr uint16_t kBiosDataSegment = 0x0040;
// Linear address of the area, for the simulated PC's devices that reach memory directly.
constexpr uint32_t kBiosDataLinear = uint32_t(kBiosDataSegment) << 4;

// ---- Equipment ----
constexpr uint16_t kBdaComBases = 0x00;    // four words: I/O bases of COM1-COM4
constexpr uint16_t kBdaEquipment = 0x10;   // word: equipment list (set at boot, then left alone)
constexpr uint16_t kBdaMemorySize = 0x13;  // word: conventional memory in KB

// ---- Keyboard ----
constexpr uint16_t kBdaShiftFlags = 0x17;   // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt
constexpr uint16_t kBdaShiftFlags2 = 0x18;  // keys held down (left Ctrl, left Alt, ...)
constexpr uint16_t kBdaKeyHead = 0x1A;      // word: offset of the next key to take
constexpr uint16_t kBdaKeyTail = 0x1C;      // word: offset where the next key goes
constexpr uint16_t kBdaKeyRing = 0x1E;      // 16 words: the default key buffer
constexpr uint16_t kBdaKeyRingEnd = 0x3E;
constexpr uint16_t kBdaKeyBufferStart = 0x80;  // word: offset of the key buffer's first word
constexpr uint16_t kBdaKeyBufferEnd = 0x82;    // word: offset just past its last word
constexpr uint16_t kBdaBreakFlag = 0x71;       // bit 7: Ctrl-Break was pressed

// ---- Video ----
constexpr uint16_t kBdaVideoMode = 0x49;     // byte: current mode (7 = monochrome text)
constexpr uint16_t kBdaColumns = 0x4A;       // word: text columns
constexpr uint16_t kBdaPageSize = 0x4C;      // word: bytes per video page
constexpr uint16_t kBdaPageStart = 0x4E;     // word: offset of the active page
constexpr uint16_t kBdaCursorPos = 0x50;     // 8 words: column, row of pages 0-7
constexpr uint16_t kBdaCursorShape = 0x60;   // word: end and start scan lines
constexpr uint16_t kBdaActivePage = 0x62;    // byte
constexpr uint16_t kBdaCrtcPort = 0x63;      // word: 3D4h colour, 3B4h monochrome
constexpr uint16_t kBdaModeControl = 0x65;   // byte: last mode control register value
constexpr uint16_t kBdaRows = 0x84;          // byte: text rows minus one (EGA and later)
constexpr uint16_t kBdaCharHeight = 0x85;    // word: scan lines per character
constexpr uint16_t kBdaVideoControl = 0x87;  // byte: EGA control (bit 7: memory kept on set mode)
constexpr uint16_t kBdaVideoSwitches = 0x88;
constexpr uint16_t kBdaVgaFlags = 0x89;

// ---- Timer ----
constexpr uint16_t kBdaTickCount = 0x6C;  // dword: timer ticks since midnight (about 18.2 a second)
constexpr uint16_t kBdaMidnight = 0x70;   // byte: non-zero once the count has passed midnight
constexpr uint32_t kTicksPerDay = 0x1800B0;
