// The 8253/8254 timer chip and the PC speaker behind it: ports, the control word's fields, and
// the system control port's speaker bits. The console's sound and the simulated chip build every
// access from these.
#pragma once

#include <stdint.h>

// ---- Ports ----
constexpr uint16_t kPitChannel0 = 0x40;  // channel n at kPitChannel0 + n
constexpr uint16_t kPitChannel2 = 0x42;  // the speaker's tone
constexpr uint16_t kPitControl = 0x43;

// The chip's input clock.
constexpr uint32_t kPitInputHz = 1193180;

// ---- Control word ----
// Channel in bits 6-7 (3 is the read-back command), access in bits 4-5, mode in bits 1-3,
// BCD counting in bit 0.
constexpr int kPitChannelShift = 6;
constexpr int kPitAccessShift = 4;
constexpr int kPitModeShift = 1;
constexpr uint8_t kPitReadBack = 3;
constexpr uint8_t kPitAccessLatch = 0;  // latch the count for reading
constexpr uint8_t kPitAccessLow = 1;
constexpr uint8_t kPitAccessHigh = 2;
constexpr uint8_t kPitAccessWord = 3;  // low byte, then high byte
constexpr uint8_t kPitSquareWave = 3;  // mode 3
// Channel 2, 16-bit access, square wave, binary: how a tone is set up (B6h).
constexpr uint8_t kPitToneControl = uint8_t(
    2 << kPitChannelShift | kPitAccessWord << kPitAccessShift | kPitSquareWave << kPitModeShift);

// ---- System control port (port B) ----
constexpr uint16_t kSystemControlPort = 0x61;
constexpr uint8_t kSpeakerGate = 0x01;     // channel 2 counts while set
constexpr uint8_t kSpeakerData = 0x02;     // the speaker follows channel 2's output while set
constexpr uint8_t kRefreshToggle = 0x10;   // read: flips with every memory refresh cycle
constexpr uint8_t kChannel2Output = 0x20;  // read: channel 2's output
constexpr uint8_t kSpeakerOn = kSpeakerGate | kSpeakerData;
static_assert(kPitToneControl == 0xB6, "channel 2, low then high byte, mode 3, binary");
