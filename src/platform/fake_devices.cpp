// The monitors and keyboard tests install in place of the window system's:
// a backend of their own, beside the real one that defers to them.
#include "platform/fake_devices.h"

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/engine_state.h"
#include "platform/input.h"

namespace orv {

namespace {

// Byte stored for a pressed key. A released key is 0, the values FakeKeyboardStates hands to
// callers.
constexpr uint8_t DOWN = 0x80;

// Every test override sits in one record, so the reset restores all of them with a single
// assignment of a default-constructed value. Each field's initializer is therefore both the start
// value and the reset value.
struct FakeDevices {
  std::vector<PlatformTestMonitor> mMonitors;
  bool mDisplayChangeFails = false;
  bool mKeyboard = false;
  // Indexed by virtual key 0 to 255. Cleared to all released whenever the test keyboard is
  // switched on or off.
  std::array<uint8_t, 256> mKeys{};
};
std::mutex s_testLock;
FakeDevices s_fake;  // under s_testLock

void ResetFakeDevices() {
  std::lock_guard<std::mutex> guard(s_testLock);
  s_fake = {};
}
// Registered during static initialization, so each engine reset clears the fake devices under the
// lock.
EngineResetRegistrar s_reset(&ResetFakeDevices);

}  // namespace

// ---- monitors ----

std::vector<PlatformTestMonitor> FakeMonitors() {
  std::lock_guard<std::mutex> guard(s_testLock);
  // Returns a copy, so callers can walk the list without holding the lock.
  return s_fake.mMonitors;
}

bool FakeMonitorsOn() {
  std::lock_guard<std::mutex> guard(s_testLock);
  return !s_fake.mMonitors.empty();
}

int32_t FakeMonitorNearest(int64_t x, int64_t y) {
  std::lock_guard<std::mutex> guard(s_testLock);
  int32_t best = -1;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < s_fake.mMonitors.size(); ++i) {
    const PlatformRect& b = s_fake.mMonitors[i].mBounds;
    // Distance along x from the point to the half-open span [mLeft, mRight), 0 inside it. For
    // example, bounds 0..1920 and x = 1925 give 1925 - 1920 + 1 = 6, the distance to the last
    // column, 1919.
    const int64_t dx = x < b.mLeft ? b.mLeft - x : (x >= b.mRight ? x - b.mRight + 1 : 0);
    const int64_t dy = y < b.mTop ? b.mTop - y : (y >= b.mBottom ? y - b.mBottom + 1 : 0);
    const int64_t d = dx * dx + dy * dy;
    // The strict comparison keeps the lower index on ties, so a point inside two overlapping
    // monitors picks the first.
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

bool FakeDisplayChangeFails() {
  std::lock_guard<std::mutex> guard(s_testLock);
  return s_fake.mDisplayChangeFails;
}

void PlatformSetTestMonitors(std::vector<PlatformTestMonitor> monitors) {
  std::lock_guard<std::mutex> guard(s_testLock);
  s_fake.mMonitors = std::move(monitors);
}

void PlatformSetTestDisplayChangeFails(bool fail) {
  std::lock_guard<std::mutex> guard(s_testLock);
  s_fake.mDisplayChangeFails = fail;
}

// ---- keyboard ----

bool FakeKeyboardStates(uint8_t (&states)[256]) {
  std::lock_guard<std::mutex> guard(s_testLock);
  // With the test keyboard off, the caller's array is left untouched.
  if (!s_fake.mKeyboard) return false;
  std::memcpy(states, s_fake.mKeys.data(), sizeof states);
  return true;
}

bool FakeKeyboardOn() {
  std::lock_guard<std::mutex> guard(s_testLock);
  return s_fake.mKeyboard;
}

void PlatformSetTestKeyboard(bool on) {
  std::lock_guard<std::mutex> guard(s_testLock);
  s_fake.mKeyboard = on;
  s_fake.mKeys.fill(0);
}

void PlatformSetTestKey(int32_t virtualKey, bool down) {
  // Keys outside the 256-entry table are dropped before the lock is taken.
  if (virtualKey < 0 || virtualKey >= 256) return;
  std::lock_guard<std::mutex> guard(s_testLock);
  s_fake.mKeys[static_cast<size_t>(virtualKey)] = down ? DOWN : 0;
}

}  // namespace orv
