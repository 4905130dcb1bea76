#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace orv {

namespace {
std::atomic<bool> s_fake{false};
std::atomic<uint32_t> s_fakeNow{0};
}  // namespace

uint32_t PlatformMillis() {
  if (s_fake.load(std::memory_order_relaxed)) return s_fakeNow.load(std::memory_order_relaxed);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void PlatformSleep(uint32_t ms) {
  if (s_fake.load(std::memory_order_relaxed)) {
    s_fakeNow.fetch_add(ms, std::memory_order_relaxed);
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void PlatformUseFakeClock(bool on, uint32_t start) {
  s_fakeNow = start;
  s_fake = on;
}
bool PlatformFakeClockOn() { return s_fake; }
void PlatformAdvanceFakeClock(uint32_t ms) { s_fakeNow.fetch_add(ms); }
void PlatformSetFakeClock(uint32_t now) { s_fakeNow = now; }

}  // namespace orv
