/*
 * Gives millisecond time and the local date, either from the system clocks or from values a test
 * sets. While the fake flag is on, PlatformMillis returns a counter that PlatformSleep and the
 * setters move. A fixed local time, once set, replaces the real one until PlatformUseFakeClock is
 * called again.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace orv {

namespace {
std::atomic<bool> s_fake{false};
std::atomic<uint32_t> s_fakeNow{0};
std::mutex s_localLock;
bool s_fakeLocal = false;
PlatformLocalTime s_fakeLocalTime;
}  // namespace

uint32_t PlatformMillis() {
  if (s_fake.load(std::memory_order_relaxed)) return s_fakeNow.load(std::memory_order_relaxed);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The 64-bit sum is cut to 32 bits, so it wraps. For example, tv_sec 5 and tv_nsec 1500000 give
  // 5001.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void PlatformSleep(uint32_t ms) {
  if (s_fake.load(std::memory_order_relaxed)) {
    s_fakeNow.fetch_add(ms, std::memory_order_relaxed);
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When nanosleep is interrupted, it writes the time still left into ts, so the loop sleeps only
  // for the remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void PlatformUseFakeClock(bool on, uint32_t start) {
  {
    std::lock_guard<std::mutex> guard(s_localLock);
    // Switching the fake clock either way also drops any fixed local time.
    s_fakeLocal = false;
  }
  s_fakeNow = start;
  s_fake = on;
}
bool PlatformFakeClockOn() { return s_fake; }
void PlatformAdvanceFakeClock(uint32_t ms) { s_fakeNow.fetch_add(ms); }
void PlatformSetFakeClock(uint32_t now) { s_fakeNow = now; }

PlatformLocalTime PlatformGetLocalTime() {
  {
    std::lock_guard<std::mutex> guard(s_localLock);
    if (s_fakeLocal) return s_fakeLocalTime;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  PlatformLocalTime t;
  // tm counts years from 1900 and months from 0.
  t.mYear = static_cast<uint16_t>(local.tm_year + 1900);
  t.mMonth = static_cast<uint16_t>(local.tm_mon + 1);
  t.mDay = static_cast<uint16_t>(local.tm_mday);
  t.mDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.mHour = static_cast<uint16_t>(local.tm_hour);
  t.mMinute = static_cast<uint16_t>(local.tm_min);
  t.mSecond = static_cast<uint16_t>(local.tm_sec);
  // The milliseconds come from the same reading, so 123456789 ns gives 123.
  t.mMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

void PlatformSetFakeLocalTime(const PlatformLocalTime& time) {
  std::lock_guard<std::mutex> guard(s_localLock);
  s_fakeLocal = true;
  s_fakeLocalTime = time;
}

}  // namespace orv
