// Games in script-thread mode driven through the real main loop: the frames
// run on the script thread while the main thread repaints, hit-tests and
// handles window messages, as a player's desktop makes it do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/window_system.h"
#include "runtime/command_table.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace orv::e2e {
namespace {


constexpr uint8_t ARG_NAME = 0;
constexpr uint8_t ARG_VISIBLE = 2;
constexpr uint8_t ARG_ORDER = 6;
constexpr uint8_t ARG_WIDTH = 7;
constexpr uint8_t ARG_HEIGHT = 8;
constexpr uint8_t ARG_IMAGE = 33;
constexpr uint8_t ARG_WINDOW_INDEX = 0;
constexpr uint8_t ARG_WINDOW_DRAG_LAYER = 24;
// Code of a picture the decoder refuses.
constexpr uint32_t BROKEN_PICTURE_CODE = 100210;

using fixture::Num;
using fixture::Str;

std::vector<uint8_t> SolidPng(int32_t width, int32_t height, uint32_t argb) {
  fixture::RgbaImage image;
  image.mWidth = width;
  image.mHeight = height;
  image.mPixels.assign(static_cast<size_t>(width) * height, argb);
  return fixture::MakePngFromImage(image, false);
}

enum class Ending { EXIT_COMMAND, BROKEN_PICTURE };

// Every frame the screen layer takes a new size (its pixels are freed and
// made again) and the caption-drag layer a picture of another size, for
// `cycles` rounds of two frames; then the game ends by the exit command or
// by a picture that cannot be read.
fixture::GameBuilder ReallocatingGame(int64_t cycles, Ending ending) {
  fixture::GameBuilder game;
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  game.Settings().mScriptThreadMode = 1;
  game.CommandDefs().SetArg(CMD_WINDOW_SET, ARG_WINDOW_INDEX, "index");
  game.CommandDefs().SetArg(CMD_WINDOW_SET, ARG_WINDOW_DRAG_LAYER, "drag_layer", fixture::KIND_STRING);
  game.SetFile("red.png", SolidPng(40, 30, 0xFFFF0000u));
  game.SetFile("green.png", SolidPng(64, 48, 0xFF00FF00u));
  game.SetFile("broken.jpg", {0xFF, 0xD8, 0xFF, 0x00});

  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  // Frames of a millisecond: the pacing sleep, when the lock is free, is short.
  s.Command(CMD_FRAME_RATE, {Num(0, 1000)});
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "drag"), Num(ARG_ORDER, 1), Str(ARG_IMAGE, "red"), Num(ARG_VISIBLE, 1)});
  s.Command(CMD_WINDOW_SET, {Num(ARG_WINDOW_INDEX, 0), Str(ARG_WINDOW_DRAG_LAYER, "drag")});
  const int loop = s.Command(CMD_LOOP, {Num(0, cycles), fixture::TargetArg(1, 0)});
  auto frame = [&](int64_t width, int64_t height, const char* picture) {
    s.Command(CMD_LAYER_SET, {Str(ARG_NAME, ":W0/"), Num(ARG_WIDTH, width), Num(ARG_HEIGHT, height)});
    s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "drag"), Str(ARG_IMAGE, picture)});
    s.Command(CMD_WAIT, {Num(0, 1)});
  };
  frame(352, 264, "green");
  frame(320, 240, "red");
  const int end = s.Command(CMD_LOOP_END);
  s.SetTarget(loop, 1, static_cast<uint32_t>(end));
  if (ending == Ending::EXIT_COMMAND) {
    s.Command(CMD_EXIT);
  } else {
    s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "drag"), Str(ARG_IMAGE, "broken")});
  }
  s.Command(CMD_WAIT, {Num(0, 1000)});
  return game;
}

struct MainThreadWork {
  int mPumps = 0;
  int mDrags = 0;  // hit tests answered from the drag layer's pixels
};

// Runs the real main loop until the game ends; every pump, the main thread
// first does what the desktop would make it do: paint and activation
// messages, a button press over the drag layer, the desktop's own hit test
// and a repaint.
MainThreadWork RunMainLoopWithDesktopTraffic() {
  MainThreadWork work;
  PlatformSetPumpOverride([&work] {
    ++work.mPumps;
    WindowRecord* main = g_WindowRecords[0];
    PlatformWindow* window = main != nullptr ? main->mWindow : nullptr;
    if (window == nullptr) return true;
    PlatformPostMessage(window, WindowMessage{WMSG_PAINT});
    PlatformPostMessage(window, WindowMessage{WMSG_ACTIVATE, work.mPumps % 2});
    PlatformPostMessage(window, WindowMessage{WMSG_LBUTTON_DOWN, 0, 5 | (5 << 16)});
    if (EngineWindowProc(window, WindowMessage{WMSG_HIT_TEST, 0, 5 | (5 << 16)}) == WPR_DRAG) ++work.mDrags;
    MarkWindowDirty(main);
    return true;
  });
  RunMainLoop();
  PlatformSetPumpOverride(nullptr);
  return work;
}

TEST(ScriptThread, TheMainThreadRepaintsAndHitTestsWhileFramesReallocateThePictures) {
  constexpr int64_t CYCLES = 150;
  const fixture::GameBuilder game = ReallocatingGame(CYCLES, Ending::EXIT_COMMAND);
  GameRun run(game);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());

  const MainThreadWork work = RunMainLoopWithDesktopTraffic();
  EXPECT_GE(g_FrameCount.load(), static_cast<uint64_t>(2 * CYCLES));
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  // Frames running back to back still leave the main thread its turns.
  EXPECT_GT(work.mDrags, 0) << work.mPumps << " pumps";
  EXPECT_EQ(g_WindowRecords[0]->mWindow, nullptr);  // closed by the main loop
  ShutdownEngine();
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_ENDED);
}

// A script error ends the game on the script thread; the window is closed by
// the main thread alone, and the shutdown that follows finds the script thread
// ended even though the main loop has stopped pumping.
TEST(ScriptThread, AScriptErrorEndsTheGameAndTheMainThreadClosesTheWindow) {
  const fixture::GameBuilder game = ReallocatingGame(20, Ending::BROKEN_PICTURE);
  GameRun run(game);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());

  RunMainLoopWithDesktopTraffic();
  EXPECT_EQ(run.ReportCodes(), std::vector<uint32_t>{BROKEN_PICTURE_CODE});
  EXPECT_EQ(g_WindowRecords[0]->mWindow, nullptr);
  EXPECT_EQ(g_WindowSlotStates[0], -1);
  EXPECT_EQ(g_WindowRecords[0]->mCloseMode, CLOSE_MODE_CLOSING);
  ShutdownEngine();
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_ENDED);
}

}  // namespace
}  // namespace orv::e2e
