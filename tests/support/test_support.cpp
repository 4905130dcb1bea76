#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "common/engine_state.h"
#include "platform/clock.h"

namespace orv::test {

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
  }
} s_register;
}  // namespace

}  // namespace orv::test
