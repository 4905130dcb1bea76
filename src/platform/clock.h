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

// The local date and time (day of week 0 = Sunday).
struct PlatformLocalTime {
  uint16_t mYear = 0;
  uint16_t mMonth = 0;
  uint16_t mDay = 0;
  uint16_t mDayOfWeek = 0;
  uint16_t mHour = 0;
  uint16_t mMinute = 0;
  uint16_t mSecond = 0;
  uint16_t mMilliseconds = 0;
};
PlatformLocalTime PlatformGetLocalTime();
// Tests fix the local time (until PlatformUseFakeClock is called again).
void PlatformSetFakeLocalTime(const PlatformLocalTime& time);

}  // namespace orv
