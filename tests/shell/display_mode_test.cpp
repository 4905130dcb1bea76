/*
 * Tests how the shell sizes the screen buffer for each scale mode, allocates it, searches for a
 * full-screen mode of the desktop's aspect, and switches the main window between windowed and full
 * screen. The pure sizing and search functions are driven by case tables. The FullScreenTest
 * fixture starts the platform video layer, creates the window records and sets an 800 x 600 game
 * in g_ScreenGeometry. It also allocates the buffer before each test creates the window on the
 * test monitors. Failures are checked through the error report log, the recorded message boxes and
 * g_Ending.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/engine_state.h"
#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/window_system.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {
namespace {

// gw and gh are the game size, ww and wh the window size, and the last two are the expected buffer
// size.
struct ScaleCase {
  uint8_t mode;
  bool maximised;
  int64_t gw, gh, ww, wh;
  int64_t expectW, expectH;
};

TEST(ScreenBufferSize, ScaleModesFitCoverStretchOrKeepTheGameAndCapAtHalfTheDesktop) {
  // An 800 x 600 game in a 1920 x 1080 window shows each mode. Fitting (1) scales by 1080 / 600 =
  // 1.8 to 1440 x 1080. Covering (2) scales by 1920 / 800 = 2.4 to 1920 x 1440. Stretching (3)
  // takes the window size, and mode 0 keeps the game size. When a result is larger than the 1920 x
  // 1080 desktop, as with the 3840 x 2160 window or the 2000 x 1500 game, the buffer becomes half
  // the desktop, 960 x 540.
  const ScaleCase cases[] = {
      {1, false, 800, 600, 1920, 1080, 1440, 1080},
      {2, false, 800, 600, 1920, 1080, 1920, 1440},  // covering is never capped
      {3, false, 800, 600, 1920, 1080, 1920, 1080},
      {0, false, 800, 600, 1920, 1080, 800, 600},
      {1, false, 800, 600, 1200, 1000, 1200, 900},    // a tall window: fit by width
      {1, false, 800, 600, 3840, 2160, 960, 540},     // larger than the desktop: half of it
      {0, false, 2000, 1500, 1920, 1080, 960, 540},
      {3, true, 800, 600, 1920, 1080, 1440, 1080},    // maximised windowed always fits
      {1, false, 0, 0, 1000, 1000, 1000, 1000},       // no game size: the height is the window width
  };
  for (const ScaleCase& c : cases) {
    BufferSize size;
    ASSERT_TRUE(ChooseScreenBufferSize(c.mode, c.maximised, c.gw, c.gh, c.ww, c.wh, 1920, 1080, &size));
    EXPECT_EQ(size.mWidth, c.expectW) << int(c.mode) << " " << c.gw << "x" << c.gh << " in " << c.ww << "x" << c.wh;
    EXPECT_EQ(size.mHeight, c.expectH) << int(c.mode) << " " << c.gw << "x" << c.gh << " in " << c.ww << "x" << c.wh;
  }
  BufferSize untouched{7, 7};
  // Mode 4 is refused, and the output is left as it was.
  EXPECT_FALSE(ChooseScreenBufferSize(4, false, 800, 600, 1920, 1080, 1920, 1080, &untouched));
  EXPECT_EQ(untouched.mWidth, 7);
  // Strong enlargements stay exact in 64 bits.
  BufferSize big;
  // The width 8192 x 2147483647 needs more than 32 bits.
  ASSERT_TRUE(ChooseScreenBufferSize(2, false, 8192, 1, 2147483647, 2147483647, 1920, 1080, &big));
  EXPECT_EQ(big.mWidth, int64_t{8192} * 2147483647);
  EXPECT_EQ(big.mHeight, 2147483647);
}

TEST(ScreenBufferSize, OversizedBuffersShowTheBoxAndEndWithoutABuffer) {
  g_ScreenGeometry.mDesktopWidth = 1920;
  g_ScreenGeometry.mDesktopHeight = 1080;
  g_DisplayMode.mScaleMode = 2;
  // Covering an 8192 x 1 game in a 2000 x 2000 window asks for a width of 8192 x 2000. The sizing
  // then reports 100010 with mEnd 1, shows one message box, sets g_Ending and leaves no buffer.
  SizeScreenBuffer(8192, 1, 2000, 2000);
  EXPECT_EQ(g_ScreenGeometry.mBuffer, nullptr);
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 100010u);
  EXPECT_EQ(GetErrorReportLog().back().mEnd, 1);
  EXPECT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_TRUE(g_Ending);

  ResetEngineForTest();
  g_ScreenGeometry.mBufferWidth = 8192;
  g_ScreenGeometry.mBufferHeight = 100;
  ReallocScreenBuffer();
  ASSERT_NE(g_ScreenGeometry.mBuffer, nullptr);
  // The block holds 4 bytes per pixel for one row more than the height, plus 4 bytes: 8192 x 4 x
  // 101 + 4.
  EXPECT_EQ(g_ScreenGeometry.mBufferBytes, size_t{8192} * 4 * 101 + 4);
  // A height whose block would pass what a pixel buffer may hold.
  g_ScreenGeometry.mBufferHeight = 1 << 20;
  ReallocScreenBuffer();
  // The failed allocation leaves the buffer null and reports the same code as the oversized sizing
  // above.
  EXPECT_EQ(g_ScreenGeometry.mBuffer, nullptr);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 100010u);
}

TEST(SameAspectSearch, PicksTheSmallestModeOfTheDesktopsAspectByIntegerRatio) {
  const std::vector<PlatformDisplayMode> modes = {
      {1920, 1080, 32, 60}, {1366, 768, 32, 60}, {1600, 900, 32, 60}, {1280, 720, 32, 60},
      {1280, 720, 16, 60},  {1024, 768, 32, 60}, {640, 360, 32, 60},  {1360, 768, 32, 60}};
  int32_t w = 0;
  int32_t h = 0;
  // Modes are compared by the integer ratio w x 1000 / h, so 1920 x 1080, 1600 x 900, 1280 x 720
  // and 640 x 360 all give 1777. Of these, 1280 x 720 is the smallest one that is at least 800 x
  // 600 at depth 32. The 16-bit mode of the same size does not count.
  ASSERT_TRUE(FindSameAspectMode(modes, 1920, 1080, 800, 600, 32, &w, &h));
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  // 1366 x 768 gives 1778, 1920 x 1080 gives 1777: not the same aspect.
  ASSERT_TRUE(FindSameAspectMode(modes, 1366, 768, 800, 600, 32, &w, &h));
  EXPECT_EQ(w, 1366);
  EXPECT_EQ(h, 768);
  // A 1300-wide game rules out 1280 x 720, which leaves 1600 x 900.
  ASSERT_TRUE(FindSameAspectMode(modes, 1920, 1080, 1300, 600, 32, &w, &h));
  EXPECT_EQ(w, 1600);
  // A 2000-wide game fits no mode, no mode has depth 24, and a desktop height of 0 gives no match.
  EXPECT_FALSE(FindSameAspectMode(modes, 1920, 1080, 2000, 600, 32, &w, &h));
  EXPECT_FALSE(FindSameAspectMode(modes, 1920, 1080, 800, 600, 24, &w, &h));
  EXPECT_FALSE(FindSameAspectMode(modes, 1920, 0, 800, 600, 32, &w, &h));
}

// The work area is the monitor minus a 40-pixel strip at the bottom, and the desktop mode is the
// monitor's own size at depth 32.
PlatformTestMonitor Monitor(int32_t left, int32_t width, int32_t height, std::vector<PlatformDisplayMode> modes) {
  PlatformTestMonitor m;
  m.mBounds = PlatformRect{left, 0, left + width, height};
  m.mWorkArea = PlatformRect{left, 0, left + width, height - 40};
  m.mName = "test";
  m.mDesktop = PlatformDisplayMode{width, height, 32, 60};
  m.mModes = std::move(modes);
  return m;
}

// An 800 x 600 game in a real (offscreen) main window on test monitors.
class FullScreenTest : public ::testing::Test {
 protected:
  // Framed is set and the geometry is fully seeded before the buffer is allocated, so every test
  // starts windowed at 800 x 600 with a buffer that fits.
  void SetUp() override {
    ASSERT_TRUE(PlatformInitVideo());
    ASSERT_EQ(CreateWindowRecords(), 0);
    mMain = g_WindowRecords[0];
    mMain->mGameWidth = 800;
    mMain->mGameHeight = 600;
    g_CompiledSettings.mFramed = 1;
    ScreenGeometry& g = g_ScreenGeometry;
    g.mGameWidth = g.mWindowWidth = g.mBufferWidth = 800;
    g.mGameHeight = g.mWindowHeight = g.mBufferHeight = 600;
    g.mDesktopWidth = 1920;
    g.mDesktopHeight = 1080;
    g.mFullScreenDepth = 32;
    ReallocScreenBuffer();
  }
  // Slot 0 is marked in use before the window is created, and creation must return 1.
  void MakeWindow() {
    InitMainWindowRecord(mMain, "game");
    g_WindowSlotStates[0] = 1;
    ASSERT_EQ(CreateEngineWindow(mMain, 1, "key", "game"), 1);
  }
  void ExpectWindowedSizes() {
    const ScreenGeometry& g = g_ScreenGeometry;
    EXPECT_EQ(g_DisplayMode.mFullScreen, 0);
    EXPECT_EQ(g.mWindowWidth, 800);
    EXPECT_EQ(g.mWindowHeight, 600);
    EXPECT_EQ(g.mBufferWidth, 800);
    EXPECT_EQ(g.mBufferHeight, 600);
    EXPECT_FALSE(PlatformIsFullScreen(mMain->mWindow));
  }
  WindowRecord* mMain = nullptr;
};

const std::vector<PlatformDisplayMode> kModes = {
    {1920, 1080, 32, 60}, {1366, 768, 32, 60}, {1600, 900, 32, 60}, {1280, 720, 32, 60}, {1024, 768, 32, 60}};

TEST_F(FullScreenTest, EntersTheSmallestSameAspectModeAndLeavesForTheGameSize) {
  PlatformSetTestMonitors({Monitor(0, 1920, 1080, kModes)});
  MakeWindow();
  // The smallest 16:9 mode that holds 800 x 600 is 1280 x 720. A second request for the same mode
  // changes nothing and returns 0.
  ASSERT_EQ(SetScreenMode(1), 1);
  EXPECT_EQ(SetScreenMode(1), 0);
  const ScreenGeometry& g = g_ScreenGeometry;
  EXPECT_EQ(g_DisplayMode.mFullScreen, 1);
  EXPECT_EQ(g.mWindowWidth, 1280);
  EXPECT_EQ(g.mWindowHeight, 720);
  // The 4:3 game fits into 720 rows, and 720 x 4 / 3 = 960 columns.
  EXPECT_EQ(g.mBufferWidth, 960);  // scale mode 1 fits 4:3 into 16:9
  EXPECT_EQ(g.mBufferHeight, 720);
  EXPECT_TRUE(PlatformIsFullScreen(mMain->mWindow));
  int32_t cw = 0;
  int32_t ch = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain->mWindow, &cw, &ch));
  EXPECT_EQ(cw, 1280);
  EXPECT_EQ(ch, 720);

  // A stray mode value means windowed.
  ASSERT_EQ(SetScreenMode(2), 1);
  ExpectWindowedSizes();
  // Going back to windowed starts the frame-border countdown at 20 and restores the caption and
  // the sizing border.
  EXPECT_EQ(g_FrameBorderCountdown, 20);
  EXPECT_TRUE(PlatformGetWindowStyle(mMain->mWindow).mCaption);
  EXPECT_TRUE(PlatformGetWindowStyle(mMain->mWindow).mSizingBorder);
  // The window is already windowed, so this request returns 0.
  EXPECT_EQ(SetScreenMode(0), 0);
}

// A game larger than the work area gets the largest window of its aspect
// that fits there, centred in it, at start and again back from full screen.
TEST_F(FullScreenTest, AGameLargerThanTheWorkAreaGetsAWindowThatFits) {
  PlatformSetTestMonitors({Monitor(0, 1280, 1024, {{1280, 1024, 32, 60}})});  // work area 1280 x 984
  struct Case {
    int32_t gw, gh, w, h;
  };
  // The work area is 1280 x 984. A 1920 x 1080 game is limited by width, giving 1280 x 1920 x 1080
  // / 1920... that is, 1080 x 1280 / 1920 = 720. A 1000 x 2000 game is limited by height, giving
  // 984 x 1000 / 2000 = 492. Sizes that already fit are kept unchanged.
  for (const Case c : {Case{1920, 1080, 1280, 720}, Case{1000, 2000, 492, 984}, Case{800, 600, 800, 600},
                       Case{1280, 984, 1280, 984}}) {
    int32_t w = 0;
    int32_t h = 0;
    WindowedClientSize(c.gw, c.gh, nullptr, &w, &h);
    EXPECT_EQ(w, c.w) << c.gw << " x " << c.gh;
    EXPECT_EQ(h, c.h) << c.gw << " x " << c.gh;
  }

  mMain->mGameWidth = 1920;
  mMain->mGameHeight = 1080;
  ScreenGeometry& g = g_ScreenGeometry;
  g.mGameWidth = 1920;
  g.mGameHeight = 1080;
  MakeWindow();
  int32_t cw = 0;
  int32_t ch = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain->mWindow, &cw, &ch));
  EXPECT_EQ(cw, 1280);
  EXPECT_EQ(ch, 720);
  PlatformRect outer;
  ASSERT_TRUE(PlatformGetWindowRect(mMain->mWindow, &outer));
  EXPECT_EQ(outer.mLeft, 0);
  // Centring 720 rows in the 984-row work area gives a top of (984 - 720) / 2 = 132.
  EXPECT_EQ(outer.mTop, 492 - 360);

  ASSERT_EQ(SetScreenMode(1), 1);
  // Leaving full screen applies the work-area limit again, so the game keeps its 1280 x 720 window
  // and buffer.
  ASSERT_EQ(SetScreenMode(0), 1);
  EXPECT_EQ(g.mWindowWidth, 1280);
  EXPECT_EQ(g.mWindowHeight, 720);
  EXPECT_EQ(g.mBufferWidth, 1280);
  EXPECT_EQ(g.mBufferHeight, 720);
}

TEST_F(FullScreenTest, WithoutASameAspectModeOrWithTheSearchOffTheMonitorSizeIsUsed) {
  // The only 16:9 mode here is the desktop itself, and 1024 x 768 has another aspect, so full
  // screen uses 1920 x 1080.
  PlatformSetTestMonitors({Monitor(0, 1920, 1080, {{1920, 1080, 32, 60}, {1024, 768, 32, 60}})});
  MakeWindow();
  ASSERT_EQ(SetScreenMode(1), 1);
  EXPECT_EQ(g_ScreenGeometry.mWindowWidth, 1920);
  EXPECT_EQ(g_ScreenGeometry.mWindowHeight, 1080);
  SetScreenMode(0);
  // With the search off, the monitor size is used even though kModes offers 1280 x 720.
  g_DisplayMode.mSameAspectSearch = 0;
  PlatformSetTestMonitors({Monitor(0, 1920, 1080, kModes)});
  ASSERT_EQ(SetScreenMode(1), 1);
  EXPECT_EQ(g_ScreenGeometry.mWindowWidth, 1920);
  EXPECT_EQ(g_DisplayMode.mFullScreen, 1);
}

TEST_F(FullScreenTest, NoModeOfTheSizeShowsTheBoxAndStaysWindowedWithItsSizes) {
  // 1600 x 900 is chosen but only its desktop exists as a mode of another depth.
  PlatformSetTestMonitors({Monitor(0, 1600, 900, {{1600, 900, 16, 60}})});
  g_DisplayMode.mSameAspectSearch = 0;
  MakeWindow();
  // The request still returns 1. The window keeps its windowed sizes, and the box names the
  // missing size. Nothing goes to the error log, and the engine keeps running.
  EXPECT_EQ(SetScreenMode(1), 1);
  ExpectWindowedSizes();
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_NE(PlatformRecordedMessageBoxes()[0].mText.find("1600 x 900"), std::string::npos);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_FALSE(g_Ending);
}

TEST_F(FullScreenTest, AFailedDisplayChangeReports105210AndRestoresTheWindowedSizes) {
  PlatformSetTestMonitors({Monitor(0, 1920, 1080, kModes)});
  PlatformSetTestDisplayChangeFails(true);
  MakeWindow();
  EXPECT_EQ(SetScreenMode(1), 1);
  ExpectWindowedSizes();
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  // The failed display change reports 105210 with mEnd 0, so the engine keeps running and no box
  // is shown.
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 105210u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 0);
  EXPECT_FALSE(g_Ending);
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  ASSERT_NE(g_ScreenGeometry.mBuffer, nullptr);
  // The windowed buffer is allocated again, at least 800 x 4 x 601 + 4 bytes by the same
  // row-plus-one layout as above.
  EXPECT_GE(g_ScreenGeometry.mBufferBytes, size_t{800} * 4 * 601 + 4);
}

TEST_F(FullScreenTest, MonitorTableCountsFifteenAndAnIndexOutsideItMeansTheFirst) {
  std::vector<PlatformTestMonitor> monitors;
  // Monitors sit 2000 pixels apart. The first is 1280 x 1024 and the rest are 1920 x 1080.
  for (int i = 0; i < 17; ++i) monitors.push_back(Monitor(i * 2000, i == 0 ? 1280 : 1920, i == 0 ? 1024 : 1080, kModes));
  PlatformSetTestMonitors(monitors);
  EnumerateMonitors();
  // The sixteenth monitor, at index 15, has its left edge at 15 x 2000 = 30000.
  EXPECT_EQ(g_Monitors.mCount, 15);
  EXPECT_EQ(g_Monitors.mEntries[15].mLeft, 30000);  // stored, not counted
  MakeWindow();
  // On the seventeenth monitor: outside the table, so the first one counts.
  PlatformSetWindowPosition(mMain->mWindow, 32100, 100);
  EXPECT_EQ(FindWindowMonitor(mMain->mWindow), 0);
  // Finding the window's monitor also copies that monitor's size into the desktop fields of
  // g_ScreenGeometry.
  EXPECT_EQ(g_ScreenGeometry.mDesktopWidth, 1280);
  EXPECT_EQ(g_ScreenGeometry.mDesktopHeight, 1024);
  // The point 2100 lies on the second monitor, which starts at 2000.
  PlatformSetWindowPosition(mMain->mWindow, 2100, 100);
  EXPECT_EQ(FindWindowMonitor(mMain->mWindow), 1);
  EXPECT_EQ(g_ScreenGeometry.mDesktopWidth, 1920);
}

}  // namespace
}  // namespace orv
