// The run-time self-test: checks of the run time on real DOS, split over two code segments.
#pragma once

#include <stdint.h>

// Second code segment.
[[noreturn]] void SelfTestFailDeep(uint16_t code);
uint32_t SelfTestChecksum(const uint8_t* data, uint16_t count, uint32_t seed);
