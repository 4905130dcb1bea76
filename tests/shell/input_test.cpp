/*
 * Tests per-frame input: key counters and press counts, mapping of the mouse from window pixels to
 * game pixels, joysticks, cursor auto-hide, and the input and cursor script commands. Frame()
 * stands for one main-loop pass followed by one frame. PollWindowInput samples keys and the mouse
 * into the window record, and UpdateInputStates turns those samples into g_KeyCounters (positive
 * while held, negative while up) and g_KeyPressCounts. The tests use a fake clock and a test
 * keyboard, and create a real window only where mouse mapping or cursor warping needs one. The
 * last test updates the states on a second thread under g_FrameLock while the main thread polls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/window_system.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/window.h"

namespace orv {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;

constexpr int32_t VK_A = 65;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseFakeClock(true, 1'000'000);
    InstallKeyStateHandlers();
    PlatformSetTestKeyboard(true);
    mMain.mActive = 1;
    mMain.mGameWidth = 320;
    mMain.mGameHeight = 240;
    g_WindowRecords[0] = &mMain;
    g_CursorState.mMenuBarShown = 0;
  }
  // The window is destroyed only if a test made one. Clearing the cursor override keeps a placed
  // cursor from carrying into later tests.
  void TearDown() override {
    if (mMain.mWindow != nullptr) PlatformDestroyWindow(mMain.mWindow);
    for (WindowRecord*& r : g_WindowRecords)
      if (r == &mMain) r = nullptr;
    PlatformSetCursorOverride(false);
  }

  // One main-loop pass and one frame; the mouse is placed inside the picture
  // unless a test says otherwise.
  void Frame(bool outsideMargin = false) {
    PollWindowInput();
    // The margin flag is written after the poll has set it, so the test, not the mouse position,
    // decides whether presses count as inside.
    mMain.mOutsideMargin = outsideMargin ? 1 : 0;
    UpdateInputStates();
  }

  // A real (offscreen) main window for the mouse mapping.
  void MakeWindow() {
    ASSERT_TRUE(PlatformInitVideo());
    mMain.mWindow = PlatformCreateWindow("input", 100, 50, 640, 480, PlatformWindowStyle{}, nullptr);
    ASSERT_NE(mMain.mWindow, nullptr);
    PlatformRect r;
    ASSERT_TRUE(PlatformGetWindowRect(mMain.mWindow, &r));
    int32_t cx = 0;
    int32_t cy = 0;
    // With the cursor override at screen point (0, 0), the client position read back is the
    // negative of the client origin. PutCursor adds the origin back to place the cursor at client
    // coordinates.
    PlatformSetCursorOverride(true, 0, 0);
    ASSERT_TRUE(PlatformCursorClientPos(mMain.mWindow, &cx, &cy));
    mClientOriginX = -cx;
    mClientOriginY = -cy;
  }
  void PutCursor(int32_t clientX, int32_t clientY) {
    PlatformSetCursorOverride(true, mClientOriginX + clientX, mClientOriginY + clientY);
  }
  int32_t mClientOriginX = 0;
  int32_t mClientOriginY = 0;
  WindowRecord mMain;
};

TEST_F(InputTest, CountersAndPressCounts) {
  PlatformSetTestKey(VK_A, true);
  for (int i = 0; i < 3; ++i) Frame();
  // KEY_ANY follows the held A key and also reads 3.
  EXPECT_EQ(g_KeyCounters[VK_A], 3);
  EXPECT_EQ(g_KeyCounters[KEY_ANY], 3);
  PlatformSetTestKey(VK_A, false);
  Frame();
  // On release the counter jumps to -1 and then drops by one for each frame the key stays up.
  EXPECT_EQ(g_KeyCounters[VK_A], -1);
  Frame();
  EXPECT_EQ(g_KeyCounters[VK_A], -2);
  EXPECT_EQ(g_KeyCounters[KEY_ANY], -2);
  PlatformSetTestKey(VK_A, true);
  Frame();
  // A new press restarts the counter at 1 and brings the press count to 2.
  EXPECT_EQ(g_KeyCounters[VK_A], 1);
  EXPECT_EQ(g_KeyPressCounts[VK_A], 2);
  // A key that is not polled has no counter; one never pressed counts down.
  PlatformSetTestKey(21, true);
  Frame();
  // Key 21 is held yet reads 0. Key 66 was never pressed and reads -7 after the seven frames run
  // so far.
  EXPECT_EQ(g_KeyCounters[21], 0);
  EXPECT_EQ(g_KeyCounters[66], -7);

  // No active window: every held key reads up in the next frame.
  mMain.mActive = 0;
  Frame();
  EXPECT_EQ(g_KeyCounters[VK_A], -1);
  // -1 means that no window takes input.
  EXPECT_EQ(g_ActiveInputWindow.load(), -1);
  mMain.mActive = 1;
  Frame();
  // Once the window is active again, A, which is still held, reads as a fresh press at 1.
  EXPECT_EQ(g_KeyCounters[VK_A], 1);

  // Keyboard input switched off: the states keep their last values.
  g_InputEnable.mKeyboard = 0;
  PlatformSetTestKey(VK_A, false);
  Frame();
  EXPECT_EQ(g_KeyCounters[VK_A], 1);
}

TEST_F(InputTest, PressesOutsideTheMarginAreDroppedWhileHeldOnesStay) {
  PlatformSetTestKey(KEY_MOUSE_LEFT, true);
  Frame();
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_LEFT], 1);
  PlatformSetTestKey(KEY_MOUSE_RIGHT, true);
  Frame(true);
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_LEFT], 2);   // held from inside: stays down
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_RIGHT], -2);  // new press outside: dropped
  EXPECT_EQ(g_KeyPressCounts[KEY_MOUSE_RIGHT], 0);
  Frame();
  // With the mouse back inside, the right button, which is still held, counts as a new press.
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_RIGHT], 1);
  // Mouse input off: nothing moves, but the moved byte and wheel are cleared.
  g_InputEnable.mMouse = 0;
  g_MouseMovedByte = 0x80;
  g_WheelDelta = 120;
  Frame();
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_RIGHT], 1);
  EXPECT_EQ(g_MouseMovedByte.load(), 0);
  EXPECT_EQ(g_WheelDelta.load(), 0);
}

TEST_F(InputTest, WheelAndMovementLastOneFrame) {
  g_WheelDelta = -120;
  g_MouseMovedByte = 0x80;
  Frame();
  // A negative wheel delta reads as wheel down for this frame only. Wheel up reads -1.
  EXPECT_EQ(g_KeyCounters[KEY_WHEEL_DOWN], 1);
  EXPECT_EQ(g_KeyCounters[KEY_WHEEL_UP], -1);
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_MOVED], 1);
  Frame();
  EXPECT_EQ(g_KeyCounters[KEY_WHEEL_DOWN], -1);
  EXPECT_EQ(g_KeyCounters[KEY_MOUSE_MOVED], -1);
  // With the wheel idle, codes 5 and 6 are the extra buttons.
  PlatformSetTestKey(KEY_WHEEL_UP, true);
  Frame();
  // With no wheel delta, the test key held on the KEY_WHEEL_UP code reads as held.
  EXPECT_EQ(g_KeyCounters[KEY_WHEEL_UP], 1);
}

TEST_F(InputTest, MousePositionInGamePixelsWithOutsideAndMargin) {
  ASSERT_NO_FATAL_FAILURE(MakeWindow());
  // A 320 x 240 game shown at twice its size 80 pixels from the left.
  ScreenGeometry& g = g_ScreenGeometry;
  // The picture is 640 x 480, twice the 320 x 240 game, and starts 80 pixels from the left. So
  // game x = (client x - 80) / 2 and game y = client y / 2.
  g.mGameWidth = 320;
  g.mGameHeight = 240;
  g.mBufferWidth = 640;
  g.mBufferHeight = 480;
  g.mPictureOffsetX = 80;
  g.mPictureOffsetY = 0;
  struct Case {
    int32_t mClientX, mClientY, mGameX, mGameY;
    uint8_t mOutside, mOutsideMargin;
  };
  // For example, (280 - 80) / 2 = 100. Client x 0 maps to game x -40, which is outside but within
  // the margin, while -2 maps to -41 and is past it. On the right, 720 maps to 320 and is within
  // the margin, while 802 maps to 361 and is past it. Client y 480 maps to 240 and is past the
  // margin.
  const Case cases[] = {
      {280, 100, 100, 50, 0, 0},  {80, 0, 0, 0, 0, 0},     {719, 479, 319, 239, 0, 0},
      {40, 100, -20, 50, 1, 0},   {0, 100, -40, 50, 1, 0}, {-2, 100, -41, 50, 1, 1},
      {720, 100, 320, 50, 1, 0},  {802, 100, 361, 50, 1, 1}, {300, 480, 110, 240, 1, 1},
  };
  for (const Case& c : cases) {
    PutCursor(c.mClientX, c.mClientY);
    PollWindowInput();
    EXPECT_EQ(mMain.mMouseX, c.mGameX) << c.mClientX;
    EXPECT_EQ(mMain.mMouseY, c.mGameY) << c.mClientY;
    EXPECT_EQ(mMain.mOutside, c.mOutside) << c.mClientX << "," << c.mClientY;
    EXPECT_EQ(mMain.mOutsideMargin, c.mOutsideMargin) << c.mClientX << "," << c.mClientY;
  }
  // A record without a window reads (0, 0), outside.
  WindowRecord sub;
  sub.mIndex = 1;
  sub.mMouseX = 5;
  // The record is given a nonzero mouse x, so the zero it reads back must come from the poll.
  g_WindowRecords[1] = &sub;
  PollWindowInput();
  EXPECT_EQ(sub.mMouseX, 0);
  EXPECT_EQ(sub.mOutsideMargin, 1);
  g_WindowRecords[1] = nullptr;
}

TEST_F(InputTest, PadsThroughTheVirtualJoystick) {
  ASSERT_TRUE(PlatformAttachTestJoystick());
  ASSERT_EQ(InitJoysticks(), 1);
  const int32_t pad = g_Joysticks.mCount - 1;  // attached last
  // Each pad owns KEY_JOYSTICK_STRIDE codes. The cases show up, down, left and right at base + 0
  // to 3, and button n at base + 4 + n.
  const int32_t base = KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * pad;
  g_InputEnable.mPad = 1;
  // Resting at 32767 on both axes: no direction.
  PlatformSetTestJoystick(pad, 0, 0, 0, 0);
  Frame();
  EXPECT_EQ(g_Joysticks.mInfo[pad].mX, 32767);
  EXPECT_EQ(g_Joysticks.mConnected[pad], 1);
  for (int d = 0; d < 4; ++d) EXPECT_LT(g_KeyCounters[base + d], 0) << d;
  // 32768 reads down and right; buttons 0 and 31.
  PlatformSetTestJoystick(pad, 1, 1, 0x80000001u, 0);
  Frame();
  EXPECT_EQ(g_Joysticks.mInfo[pad].mY, 32768);
  EXPECT_LT(g_KeyCounters[base + 0], 0);
  EXPECT_EQ(g_KeyCounters[base + 1], 1);
  EXPECT_LT(g_KeyCounters[base + 2], 0);
  EXPECT_EQ(g_KeyCounters[base + 3], 1);
  EXPECT_EQ(g_KeyCounters[base + 4], 1);
  EXPECT_EQ(g_KeyCounters[base + 4 + 31], 1);
  EXPECT_LT(g_KeyCounters[base + 5], 0);
  // Full travel up and left; the hat's up and left too.
  PlatformSetTestJoystick(pad, -32768, -32768, 0, 0);
  Frame();
  // An axis input of -32768 is stored as 0.
  EXPECT_EQ(g_Joysticks.mInfo[pad].mX, 0);
  EXPECT_EQ(g_KeyCounters[base + 0], 1);
  EXPECT_EQ(g_KeyCounters[base + 2], 1);
  PlatformSetTestJoystick(pad, 0, 0, 0, 1 | 8);
  Frame();
  // Up and left stay held from the axis frame into the hat frame, so their counters reach 2 while
  // up still has only one press.
  EXPECT_EQ(g_KeyCounters[base + 0], 2);
  EXPECT_EQ(g_KeyCounters[base + 2], 2);
  EXPECT_EQ(g_KeyPressCounts[base + 0], 1);
  // Pads counted but not there read neutral, never up and left.
  const int32_t absent = pad + 1;
  // The count is raised past the attached pads and the absent pad's axes are zeroed, values that
  // would otherwise read full up and left. No code of that pad may register a press.
  g_Joysticks.mCount = absent + 1;
  g_Joysticks.mInfo[absent].mX = 0;
  g_Joysticks.mInfo[absent].mY = 0;
  Frame();
  EXPECT_EQ(g_Joysticks.mConnected[absent], 0);
  const int32_t absentBase = KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * absent;
  for (int code = absentBase; code < absentBase + KEY_JOYSTICK_STRIDE; ++code)
    EXPECT_EQ(g_KeyPressCounts[code], 0) << code;
  // Pad input off: the pads are not read.
  g_InputEnable.mPad = 0;
  PlatformSetTestJoystick(pad, 0, 0, 2, 0);
  Frame();
  EXPECT_LT(g_KeyCounters[base + 5], 0);
  PlatformDetachTestJoysticks();
}

TEST_F(InputTest, CursorHidesAfterTheDelayAndShowsOnMovement) {
  // The auto-hide delay starts at 2500 ms.
  ASSERT_EQ(g_CursorState.mAutoHideDelay, 2500);
  auto frameAt = [&](uint32_t ms) {
    // The fake clock and g_FramePacing.mFrameClock are set to the same time, so both stand ms
    // after the first frame.
    PlatformSetFakeClock(1'000'000 + ms);
    g_FramePacing.mFrameClock = PlatformMillis();
    Frame();
  };
  PlatformSetTestKey(VK_A, true);
  frameAt(0);
  EXPECT_EQ(mMain.mIdleTimerOn, 1);
  PlatformSetTestKey(VK_A, false);
  // At exactly 2500 ms of idle time the cursor still shows. It hides at 2501, so the delay must be
  // exceeded.
  frameAt(2500);
  EXPECT_EQ(g_CursorState.mShown, 1);
  frameAt(2501);
  EXPECT_EQ(g_CursorState.mShown, 0);
  EXPECT_EQ(g_CursorState.mPendingRequest, 0);  // carried out in the frame
  frameAt(4000);
  EXPECT_EQ(g_CursorState.mShown, 0);
  // Moving the mouse (wake on move) shows it again and stops the timer.
  g_MouseMovedByte = 0x80;
  // Moving 16 ms later shows the cursor again, and the idle timer stops.
  frameAt(4016);
  EXPECT_EQ(g_CursorState.mShown, 1);
  EXPECT_EQ(mMain.mIdleTimerOn, 0);
  // Without wake on move, moving does not; the delay spans the clock's wrap.
  mMain.mWakeOnMove = 0;
  PlatformSetFakeClock(0xFFFFF000u);
  PlatformSetTestKey(VK_A, true);
  g_FramePacing.mFrameClock = PlatformMillis();
  Frame();
  PlatformSetTestKey(VK_A, false);
  EXPECT_EQ(mMain.mIdleStart, 0xFFFFF000u);
  PlatformSetFakeClock(0xFFFFF000u + 2000);
  g_FramePacing.mFrameClock = PlatformMillis();
  g_MouseMovedByte = 0x80;
  // Without wake on move, the movement at 2000 ms does not restart the idle time. The cursor
  // therefore hides at 2600 ms, counted from the key release at 0xFFFFF000.
  Frame();
  EXPECT_EQ(g_CursorState.mShown, 1);
  PlatformSetFakeClock(0xFFFFF000u + 2600);  // past the wrap
  g_FramePacing.mFrameClock = PlatformMillis();
  Frame();
  EXPECT_EQ(g_CursorState.mShown, 0);
}

class CursorCommandTest : public InputTest {
 protected:
  // Works like FrameCommandTest::Run: -100 means the script failed to load.
  int32_t Run(uint8_t command, std::vector<fixture::ArgDesc> args) {
    test::LoadCommandDefs(fixture::DefaultCommandDefs());
    BindInputCommands();
    fixture::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  std::unique_ptr<test::ScriptTask> mTask;
};

TEST_F(CursorCommandTest, InputEnableShowsAndHidesTheCursor) {
  // Argument 2 set to 0 turns mouse input off and hides the cursor, leaving request 2 pending for
  // the next frame.
  ASSERT_EQ(Run(CMD_INPUT_ENABLE, {ExprArg(2, IntExpr(0))}), 0);
  EXPECT_EQ(g_CursorState.mShown, 0);
  EXPECT_EQ(g_CursorState.mPendingRequest, 2);
  EXPECT_EQ(g_InputEnable.mMouse, 0);
  // 0x101 turns mouse input on and shows the cursor (request 1). Pad input goes on and keyboard
  // input goes off in the same run.
  ASSERT_EQ(Run(CMD_INPUT_ENABLE, {ExprArg(2, IntExpr(0x101)), ExprArg(1, IntExpr(1)), ExprArg(0, IntExpr(0))}), 0);
  EXPECT_EQ(g_CursorState.mShown, 1);
  EXPECT_EQ(g_CursorState.mPendingRequest, 1);
  EXPECT_EQ(g_InputEnable.mMouse, 1);
  EXPECT_EQ(g_InputEnable.mPad, 1);
  EXPECT_EQ(g_InputEnable.mKeyboard, 0);
}

TEST_F(CursorCommandTest, ModesDelayWakeBytesAndShapes) {
  mMain.mIdleTimerOn = 1;
  // Mode 0 hides the cursor, turns auto-hide off, stops the idle timer and clears all three wake
  // flags. The delay becomes 900 ms.
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(0, IntExpr(0)), ExprArg(1, IntExpr(900)), ExprArg(2, IntExpr(0)),
                             ExprArg(3, IntExpr(0)), ExprArg(4, IntExpr(0))}),
            0);
  EXPECT_EQ(g_CursorState.mShown, 0);
  EXPECT_EQ(g_CursorState.mAutoHide, 0);
  EXPECT_EQ(g_CursorState.mAutoHideDelay, 900);
  EXPECT_EQ(mMain.mIdleTimerOn, 0);
  EXPECT_EQ(mMain.mWakeOnMove + mMain.mWakeOnButtons + mMain.mWakeOnWheel, 0);
  // Mode 1 shows the cursor with auto-hide, and mode 2 turns auto-hide off.
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(0, IntExpr(1))}), 0);
  EXPECT_EQ(g_CursorState.mShown, 1);
  EXPECT_EQ(g_CursorState.mAutoHide, 1);
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(0, IntExpr(2))}), 0);
  EXPECT_EQ(g_CursorState.mAutoHide, 0);

  ASSERT_TRUE(PlatformInitVideo());
  // Argument 7 selects the cursor shape: 4 gives the up arrow, 13 the help cursor and 14 the plain
  // arrow.
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(7, IntExpr(4))}), 0);
  EXPECT_EQ(PlatformCurrentCursorShape(), CURSOR_UP_ARROW);
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(7, IntExpr(13))}), 0);
  EXPECT_EQ(PlatformCurrentCursorShape(), CURSOR_HELP);
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(7, IntExpr(14))}), 0);
  EXPECT_EQ(PlatformCurrentCursorShape(), CURSOR_ARROW);
  // A layer path that names nothing changes nothing.
  ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(10, fixture::TextExpr("nothing"), 3)}), 0);
}

TEST_F(CursorCommandTest, WarpGoesToWhereTheGamePointIsShown) {
  ASSERT_NO_FATAL_FAILURE(MakeWindow());
  ScreenGeometry& g = g_ScreenGeometry;
  struct Case {
    int32_t mBufferWidth, mBufferHeight, mOffsetX, mOffsetY;
  };
  // Game size, fitted with bars, and stretched.
  const Case cases[] = {{320, 240, 0, 0}, {640, 480, 80, 0}, {800, 300, 0, 90}};
  // The cursor should land at game point * buffer size / game size + offset. Fitted case: 100 *
  // 640 / 320 + 80 = 280 and 60 * 480 / 240 = 120. Stretched case: 100 * 800 / 320 = 250 and 60 *
  // 300 / 240 + 90 = 165.
  for (const Case& c : cases) {
    g.mGameWidth = 320;
    g.mGameHeight = 240;
    g.mBufferWidth = c.mBufferWidth;
    g.mBufferHeight = c.mBufferHeight;
    g.mPictureOffsetX = c.mOffsetX;
    g.mPictureOffsetY = c.mOffsetY;
    PutCursor(5, 7);
    // x and y are set by separate runs. Both end at 100 and 60, so each run leaves the other
    // coordinate alone.
    ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(5, IntExpr(100))}), 0);
    ASSERT_EQ(Run(CMD_CURSOR, {ExprArg(6, IntExpr(60))}), 0);
    EXPECT_EQ(mMain.mMouseX, 100);
    EXPECT_EQ(mMain.mMouseY, 60);
    int32_t x = 0;
    int32_t y = 0;
    ASSERT_TRUE(PlatformCursorClientPos(mMain.mWindow, &x, &y));
    EXPECT_EQ(x, 100 * c.mBufferWidth / 320 + c.mOffsetX);
    EXPECT_EQ(y, 60 * c.mBufferHeight / 240 + c.mOffsetY);
    // Read back by the poll, the position is the one the script set.
    PollWindowInput();
    EXPECT_EQ(mMain.mMouseX, 100);
    EXPECT_EQ(mMain.mMouseY, 60);
  }
}

// Script-thread mode: the main thread polls keys while frames read them on
// another thread.
TEST_F(InputTest, ScriptThreadReadsKeysTheMainThreadPolls) {
  constexpr int64_t PRESSES = 20;
  std::atomic<bool> done{false};
  std::thread frames([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        // States are read under g_FrameLock, as a frame on the script thread would. The loop stops
        // at 20 presses or after 10 seconds.
        std::lock_guard<std::recursive_mutex> frame(g_FrameLock);
        UpdateInputStates();
        if (g_KeyPressCounts[VK_A] >= PRESSES) break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::yield();
    }
    // Setting done stops the main thread's polling loop below.
    done = true;
  });
  bool down = false;
  while (!done) {
    // The key toggles on every poll, with a 200 µs pause between polls. The frame thread may miss
    // some of these presses, so polling continues until it has counted 20.
    down = !down;
    PlatformSetTestKey(VK_A, down);
    PollWindowInput();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  frames.join();
  EXPECT_GE(g_KeyPressCounts[VK_A], PRESSES);
}

}  // namespace
}  // namespace orv
