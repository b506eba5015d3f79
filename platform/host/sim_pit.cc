/*
 * Works out timer counts on demand instead of ticking: a load stores the reload value and the
 * clock time, and a read derives the count from the time passed since. Port 61h writes are
 * compared before and after to find where the speaker starts or stops, and a new channel 2 divisor
 * splits a sounding tone; both paths feed one tone log. All state sits in one global that PitReset
 * replaces before it claims the ports.
 */
#include "platform/host/sim_pit.h"

#include <vector>

#include "platform/host/sim.h"
#include "platform/pit.h"

namespace {

constexpr uint64_t kRefreshMicros = 15;

struct Channel {
  uint16_t reload;  // 0 stands for 65536; a 16-bit load changes it byte by byte
  uint16_t loaded;  // the reload value of the last complete load
  uint8_t access;
  uint8_t mode;
  bool read_high;
  bool write_high;
  bool latched;
  uint16_t latch;
  int64_t start;  // chip clock at which the counter was last loaded
};

struct Pit {
  PitClock clock = nullptr;
  Channel channel[3] = {};
  uint8_t port61 = 0;
  int beeps = 0;
  std::vector<SimTone> tones;
};

Pit pit;

int64_t Now() {
  return pit.clock != nullptr ? pit.clock() : 0;
}

// The count falls from the reload value to 1 and starts over, so the remainder of the elapsed
// clocks is enough: reload 1000 after 2300 clocks gives 1000 - 300 = 700. A full count of 65536
// comes out as 0 in 16 bits.
uint16_t Count(int n) {
  const Channel& c = pit.channel[n];
  int64_t r = c.reload ? c.reload : 65536;
  int64_t elapsed = Now() - c.start;
  if (elapsed < 0) elapsed = 0;
  return uint16_t(r - elapsed % r);
}

bool Sounding() {
  return (pit.port61 & kSpeakerOn) == kSpeakerOn;
}

void StartTone() {
  const uint16_t divisor = pit.channel[2].reload;
  const double hertz = double(kPitInputHz) / double(divisor ? divisor : 65536);
  pit.tones.push_back(SimTone{divisor, hertz, SimNowMicros(), kSimToneSounding});
}

// Closes only a tone that is still open; when the log was cleared in mid-tone there is nothing to
// close.
void StopTone() {
  if (!pit.tones.empty() && pit.tones.back().stop_us == kSimToneSounding) {
    pit.tones.back().stop_us = SimNowMicros();
  }
}

uint8_t PortRead(void*, uint16_t port) {
  if (port == kPitControl) return 0xFF;
  const int n = port - kPitChannel0;
  Channel& c = pit.channel[n];
  uint16_t v = c.latched ? c.latch : Count(n);
  uint8_t out;
  if (c.access == kPitAccessLow) {
    out = uint8_t(v);
    c.latched = false;
  } else if (c.access == kPitAccessHigh) {
    out = uint8_t(v >> 8);
    c.latched = false;
  } else {
    // Word access alternates low and high byte. A latched count is held until its high byte is
    // read, so both halves belong to one moment.
    out = c.read_high ? uint8_t(v >> 8) : uint8_t(v);
    if (c.read_high) c.latched = false;
    c.read_high = !c.read_high;
  }
  return out;
}

void Loaded(int n) {
  Channel& c = pit.channel[n];
  c.start = Now();
  // Compared with the last complete load, since reload has already changed byte by byte. Loading
  // the same divisor again does not split a tone.
  const bool changed = c.reload != c.loaded;
  c.loaded = c.reload;
  // A new frequency while the speaker sounds ends one tone and starts the next.
  if (n == 2 && Sounding() && changed) {
    StopTone();
    StartTone();
  }
}

void PortWrite(void*, uint16_t port, uint8_t value) {
  if (port == kPitControl) {
    const int n = value >> kPitChannelShift;
    if (n == kPitReadBack) return;  // not modelled
    Channel& c = pit.channel[n];
    const uint8_t access = (value >> kPitAccessShift) & 3;
    if (access == kPitAccessLatch) {
      // A second latch command before the first was read out keeps the older count.
      if (!c.latched) {
        c.latched = true;
        c.latch = Count(n);
      }
      return;
    }
    c.access = access;
    c.mode = (value >> kPitModeShift) & 7;
    c.read_high = false;
    c.write_high = false;
    c.latched = false;
    return;
  }
  const int n = port - kPitChannel0;
  Channel& c = pit.channel[n];
  if (c.access == kPitAccessLow) {
    c.reload = value;
  } else if (c.access == kPitAccessHigh) {
    c.reload = uint16_t(value << 8);
  } else if (!c.write_high) {
    c.reload = uint16_t((c.reload & 0xFF00) | value);
    c.write_high = true;
    return;
  } else {
    c.reload = uint16_t((c.reload & 0x00FF) | (value << 8));
    c.write_high = false;
  }
  Loaded(n);
}

uint8_t SystemRead(void*, uint16_t) {
  uint8_t v = uint8_t(pit.port61 & 0x0F);
  if ((SimNowMicros() / kRefreshMicros) & 1) v |= kRefreshToggle;
  bool out2 = true;
  if (pit.port61 & kSpeakerGate) {
    int32_t r = pit.channel[2].reload ? pit.channel[2].reload : 65536;
    // High for the first half of the period: with reload 1000, counts 1000 to 501 read high and
    // 500 to 1 low.
    out2 = Count(2) > r / 2;
  }
  if (out2) v |= kChannel2Output;
  return v;
}

void SystemWrite(void*, uint16_t, uint8_t value) {
  const bool was = Sounding();
  pit.port61 = value;
  const bool now = Sounding();
  if (!was && now) {
    pit.beeps++;
    StartTone();
  } else if (was && !now) {
    StopTone();
  }
}

}  // namespace

void PitReset(PitClock clock, uint16_t beep_divisor) {
  pit = Pit{};
  pit.clock = clock;
  for (Channel& c : pit.channel) {
    c = Channel{0, 0, kPitAccessWord, kPitSquareWave, false, false, false, 0, 0};
  }
  // Both fields are set, so loading this same divisor later does not count as a change.
  pit.channel[2].reload = pit.channel[2].loaded = beep_divisor;
  SimRegisterIo(kPitChannel0, kPitControl, SimIoHandler{nullptr, PortRead, PortWrite});
  SimRegisterIo(kSystemControlPort, kSystemControlPort,
                SimIoHandler{nullptr, SystemRead, SystemWrite});
}

void PitCountBell() {
  pit.beeps++;
}

int SimBeepCount() {
  SimMemory();
  return pit.beeps;
}

bool SimSpeakerOn() {
  SimMemory();
  return Sounding();
}

uint16_t SimSpeakerDivisor() {
  SimMemory();
  return pit.channel[2].reload;
}

const std::vector<SimTone>& SimToneLog() {
  SimMemory();
  return pit.tones;
}

void SimClearToneLog() {
  SimMemory();
  pit.tones.clear();
}
