#pragma once
#include <cstdint>

namespace orv {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the original's
// multimedia timer.
uint32_t PlatformMillis();
// Sleeps; under the fake clock it advances the clock instead.
void PlatformSleep(uint32_t ms);

// Tests drive time by hand: while the fake clock is on, PlatformMillis returns
// its value and PlatformSleep adds to it.
void PlatformUseFakeClock(bool on, uint32_t start = 0);
bool PlatformFakeClockOn();
void PlatformAdvanceFakeClock(uint32_t ms);
void PlatformSetFakeClock(uint32_t now);

}  // namespace orv
