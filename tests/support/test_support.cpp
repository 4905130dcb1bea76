#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "common/engine_state.h"
#include "platform/clock.h"
#include "shell/startup.h"

namespace orv::test {

ToneMeasure MeasureTone(const std::vector<float>& stereo, size_t from, size_t frames, uint32_t rate) {
  ToneMeasure m;
  const size_t end = std::min(from + frames, stereo.size() / 2);
  if (end <= from + 1) return m;
  int crossings = 0;
  double power = 0;
  for (size_t f = from + 1; f < end; ++f) {
    if ((stereo[2 * (f - 1)] < 0) != (stereo[2 * f] < 0)) ++crossings;
    power += static_cast<double>(stereo[2 * f]) * stereo[2 * f];
  }
  const double seconds = static_cast<double>(end - from) / rate;
  m.mHz = crossings / 2.0 / seconds;
  m.mRms = std::sqrt(power / static_cast<double>(end - from - 1));
  return m;
}

size_t ToneOnset(const std::vector<float>& stereo, float level) {
  size_t f = 0;
  while (f < stereo.size() / 2 && std::fabs(stereo[2 * f]) < level) ++f;
  return f;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    mPath = base / ("orvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(mPath)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(mPath, ec);
}

namespace {
// Every test starts from a clean engine and the real clock.
class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    PlatformUseFakeClock(false);
    ResetEngineForTest();
  }
};
struct RegisterListener {
  RegisterListener() {
    // A test program started by hand behaves as under ctest: headless, with
    // dialogs recorded and programs not started.
    setenv("ORVANE_TEST", "1", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    // Unit tests reach the layers and the runtime without the start.
    InstallEngineSeams();
  }
} s_register;
}  // namespace

}  // namespace orv::test
