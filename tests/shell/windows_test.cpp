/*
 * Tests the shell's window layer along three paths. First, the pure geometry helpers that keep a
 * window at the game's aspect and bound its track sizes. Second, the window message handler,
 * driven directly, through the platform send and post queue, or through real SDL events. Third,
 * the window script commands, run as a compiled one-command script. WindowProcTest opens video and
 * the window records and sets up a 640 x 480 main window with matching screen geometry on a 1920 x
 * 1080 desktop. WindowCommandTest adds command definitions and binds the window commands, and
 * WindowInfoTest adds a variable table. Several tests hold g_GlobalLock or g_FrameLock on a second
 * thread, using a condition-variable handshake, to show that the work is put off rather than
 * blocked.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "layers/layer_record.h"
#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/interp_harness.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

// ---- geometry ----

struct SizingCase {
  // edge is the border being dragged, dragged is the outer rectangle as proposed, and expected is
  // the rectangle after OnSizing.
  int64_t edge;
  PlatformRect dragged;
  PlatformRect expected;
};

// Worked example: dragging the right edge to 916 gives client width 916 − 100 − 16 = 800. The
// height becomes 800 × 3 / 4 = 600, so the bottom becomes 100 + 39 + 600 = 739. A side edge moves
// the opposite dimension, and a corner keeps whichever dimension was dragged further.
TEST(WindowGeometry, BorderDragsKeepTheClientAtFourToThree) {
  // Client 640 x 480 at (100, 100) with a 16 x 39 frame: outer (100, 100, 756, 619).
  const int32_t fw = 16;
  const int32_t fh = 39;
  const SizingCase cases[] = {
      {EDGE_RIGHT, {100, 100, 916, 619}, {100, 100, 916, 739}},
      {EDGE_LEFT, {0, 100, 756, 619}, {0, 100, 756, 694}},
      {EDGE_TOP, {100, 40, 756, 619}, {100, 40, 836, 619}},
      {EDGE_BOTTOM, {100, 100, 756, 679}, {100, 100, 836, 679}},
      {EDGE_TOP_LEFT, {20, 90, 756, 619}, {20, 40, 756, 619}},       // wider than tall: the top follows
      {EDGE_TOP_LEFT, {100, 40, 756, 619}, {20, 40, 756, 619}},      // taller: the left follows
      {EDGE_TOP_RIGHT, {100, 90, 836, 619}, {100, 40, 836, 619}},
      {EDGE_TOP_RIGHT, {100, 40, 756, 619}, {100, 40, 836, 619}},
      {EDGE_BOTTOM_LEFT, {20, 100, 756, 629}, {20, 100, 756, 679}},
      {EDGE_BOTTOM_LEFT, {100, 100, 756, 679}, {20, 100, 756, 679}},
      {EDGE_BOTTOM_RIGHT, {100, 100, 836, 629}, {100, 100, 836, 679}},
      {EDGE_BOTTOM_RIGHT, {100, 100, 756, 679}, {100, 100, 836, 679}},
  };
  const double a = GameAspect(640, 480);
  for (const SizingCase& c : cases) {
    PlatformRect r = c.dragged;
    OnSizing(c.edge, fw, fh, a, &r);
    EXPECT_EQ(r, c.expected) << "edge " << c.edge << " -> " << r.mLeft << "," << r.mTop << "," << r.mRight << ","
                             << r.mBottom;
    // Every result, corner cases included, must hold the client at exactly 4:3.
    EXPECT_EQ((r.Width() - fw) * 3, (r.Height() - fh) * 4) << "edge " << c.edge;
  }
  // Rectangles far out stay exact (64-bit arithmetic) and clamp instead of wrapping.
  PlatformRect huge{0, 0, 2000000000, 100};
  // A width of 2,000,000,000 at aspect 0.5 asks for a height of 4,000,000,000, which is beyond
  // int32. The bottom therefore clamps to INT32_MAX.
  OnSizing(EDGE_RIGHT, 0, 0, 0.5, &huge);
  EXPECT_EQ(huge.mBottom, INT32_MAX);
  // A zero game height gives aspect 1.0 instead of dividing by zero.
  EXPECT_EQ(GameAspect(640, 0), 1.0);
}

// Cases use a 16 x 39 frame. For example, the outer 2016 x 539 leaves a 2000 x 500 client, and 500
// × 16 / 9 = 888.9, which rounds to a width of 889.
TEST(WindowGeometry, AspectKeepingResizeRoundsAndStaysOnTheDesktop) {
  struct Case {
    int32_t gw, gh;
    int64_t desktopW, desktopH, outerW, outerH;
    int32_t cw, ch;
  };
  const Case cases[] = {
      {1280, 720, 1920, 1080, 1015, 739, 999, 562},   // 999 / (16/9) = 561.94 rounds up
      {1280, 720, 1920, 1080, 1019, 739, 1003, 564},  // 564.19 rounds down
      {1280, 720, 1920, 1080, 2016, 539, 889, 500},   // wider than 16:9: the width follows the height
      {1280, 720, 800, 600, 3000, 3000, 800, 450},    // at most the desktop
      {640, 480, 1920, 1080, 816, 639, 800, 600},     // already 4:3
  };
  for (const Case& c : cases) {
    int32_t cw = 0;
    int32_t ch = 0;
    FitClientKeepingAspect(GameAspect(c.gw, c.gh), c.desktopW, c.desktopH, c.outerW, c.outerH, 16, 39, &cw, &ch);
    EXPECT_EQ(cw, c.cw) << c.outerW << "x" << c.outerH;
    EXPECT_EQ(ch, c.ch) << c.outerW << "x" << c.outerH;
  }
}

// The minimum is a quarter of the game plus the frame, here 160 x 120. The maximum fits the game's
// aspect inside the desktop, so 1080 high allows 1440 wide for a 4:3 game.
TEST(WindowGeometry, TrackSizesRunFromAQuarterOfTheGameToTheFittedDesktop) {
  PlatformMinMax m;
  ComputeMinMaxTrack(640, 480, 1920, 1080, 16, 39, &m);
  EXPECT_TRUE(m.mSet);
  EXPECT_EQ(m.mMinWidth, 16 + 160);
  EXPECT_EQ(m.mMinHeight, 39 + 120);
  EXPECT_EQ(m.mMaxWidth, 16 + 1440);
  EXPECT_EQ(m.mMaxHeight, 39 + 1080);
  // A portrait game may still fill the desktop's height.
  ComputeMinMaxTrack(480, 640, 1920, 1080, 16, 39, &m);
  EXPECT_EQ(m.mMaxWidth, 16 + 810);
  EXPECT_EQ(m.mMaxHeight, 39 + 1080);
  EXPECT_EQ(m.mMinWidth, 16 + 120);
  EXPECT_EQ(m.mMinHeight, 39 + 160);
  // A 4:3 game on a portrait desktop: limited by the width.
  ComputeMinMaxTrack(640, 480, 1080, 1920, 0, 0, &m);
  EXPECT_EQ(m.mMaxWidth, 1080);
  EXPECT_EQ(m.mMaxHeight, 810);
}

// ---- the window procedure ----

class WindowProcTest : public ::testing::Test {
 protected:
  // Record 0 becomes the main window. The screen buffer is sized before the record is set up, and
  // slot state 1 marks the window as open.
  void SetUp() override {
    ASSERT_TRUE(PlatformInitVideo());
    ASSERT_EQ(CreateWindowRecords(), 0);
    mMain = g_WindowRecords[0];
    mMain->mGameWidth = 640;
    mMain->mGameHeight = 480;
    g_CompiledSettings.mFramed = 1;
    g_Paths.mWindowTitle = "title";
    ScreenGeometry& g = g_ScreenGeometry;
    g.mGameWidth = g.mWindowWidth = g.mBufferWidth = 640;
    g.mGameHeight = g.mWindowHeight = g.mBufferHeight = 480;
    g.mDesktopWidth = 1920;
    g.mDesktopHeight = 1080;
    ReallocScreenBuffer();
    InitMainWindowRecord(mMain, "title");
    g_WindowSlotStates[0] = 1;
  }
  // This calls the handler directly, bypassing the platform queue, and returns its WPR code.
  int32_t Send(WindowRecord* record, uint32_t code, int64_t w = 0, int64_t l = 0) {
    WindowMessage m;
    m.mCode = code;
    m.mWParam = w;
    m.mLParam = l;
    return HandleWindowMessage(record, record->mWindow, m);
  }
  // Builds a 128 x 128 sub window in the given record slot with a real platform window, and marks
  // the slot open.
  WindowRecord* MakeSubWindow(int index) {
    WindowRecord* sub = g_WindowRecords[index];
    sub->mGameWidth = 128;
    sub->mGameHeight = 128;
    EXPECT_EQ(CreateEngineWindow(sub, 1, "key_sub", "sub"), 1);
    InitMainWindowRecord(sub, "sub");
    g_WindowSlotStates[index] = 1;
    return sub;
  }
  WindowRecord* mMain = nullptr;
};

TEST_F(WindowProcTest, MaximiseThenRestoreGivesBackTheWindowAndBufferSizes) {
  // Maximise is allowed on the main window: it is counted and passed on to default handling.
  ASSERT_EQ(Send(mMain, WMSG_SYS_COMMAND, SYSCMD_MAXIMISE), WPR_DEFAULT);
  EXPECT_EQ(g_DisplayMode.mMaximised, 1);
  EXPECT_EQ(g_WindowReports.mMaximiseRequested, 1);
  // The maximised client: the buffer fits the game into it.
  ScreenGeometry& g = g_ScreenGeometry;
  g.mWindowWidth = 1920;
  g.mWindowHeight = 1040;
  // The 1920 x 1040 client is limited by its height: 1040 × 4 / 3 = 1386.67, which gives a buffer
  // 1386 wide.
  SizeScreenBuffer(640, 480, 1920, 1040);
  EXPECT_EQ(g.mBufferWidth, 1386);
  EXPECT_EQ(g.mBufferHeight, 1040);
  ASSERT_EQ(Send(mMain, WMSG_SYS_COMMAND, SYSCMD_RESTORE), WPR_DEFAULT);
  // The size is given back on the position change that follows the restore, not on the restore
  // command itself.
  Send(mMain, WMSG_POS_CHANGED);
  EXPECT_EQ(g_DisplayMode.mMaximised, 0);
  EXPECT_EQ(g.mWindowWidth, 640);
  EXPECT_EQ(g.mWindowHeight, 480);
  EXPECT_EQ(g.mBufferWidth, 640);
  EXPECT_EQ(g.mBufferHeight, 480);
  ASSERT_NE(g.mBuffer, nullptr);
  EXPECT_GE(g.mBufferBytes, PixelBufferBytes(640, 480));

  // Sub windows may not maximise: reported, refused.
  WindowRecord* sub = g_WindowRecords[1];
  InitMainWindowRecord(sub, "sub");
  // A sub window's maximise is still counted, but WPR_HANDLED stops the default action.
  EXPECT_EQ(Send(sub, WMSG_SYS_COMMAND, SYSCMD_MAXIMISE), WPR_HANDLED);
  EXPECT_EQ(g_WindowReports.mMaximiseRequested, 2);
  mMain->mMinimiseAllowed = 0;
  EXPECT_EQ(Send(mMain, WMSG_SYS_COMMAND, SYSCMD_MINIMISE), WPR_HANDLED);
  EXPECT_EQ(g_WindowReports.mMinimiseRequested, 1);
}

// Report mode only counts the close. Ask mode shows a confirmation box while the engine is
// suspended. Only-this on a sub window closes just that window. A Yes answer on the main window
// ends the engine.
TEST_F(WindowProcTest, CloseModesReportAskOrCloseOnlyTheirWindow) {
  ASSERT_EQ(CreateEngineWindow(mMain, 1, "key", "title"), 1);
  mMain->mCloseMode = CLOSE_MODE_REPORT;
  EXPECT_EQ(PlatformSendMessage(mMain->mWindow, WindowMessage{WMSG_SYS_COMMAND, SYSCMD_CLOSE}), WPR_HANDLED);
  EXPECT_EQ(g_WindowReports.mCloseRequested, 1);
  EXPECT_FALSE(g_Ending);
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());

  mMain->mCloseMode = CLOSE_MODE_ASK;
  uint8_t suspendedWhileAsking = 0;
  // The responder records g_Suspended while the box is up, and answers No.
  PlatformSetMessageBoxResponder([&](const MessageBoxRequest&) {
    suspendedWhileAsking = g_Suspended;
    return ID_NO;
  });
  EXPECT_EQ(PlatformSendMessage(mMain->mWindow, WindowMessage{WMSG_SYS_COMMAND, SYSCMD_CLOSE}), WPR_HANDLED);
  EXPECT_EQ(suspendedWhileAsking, 1);
  EXPECT_EQ(g_Suspended, 0);
  EXPECT_FALSE(g_Ending);
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mCaption, "title");
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mText, SjisText("終了します。よろしいですか？"));
  EXPECT_EQ(g_WindowSlotStates[0], 1);

  // Mode 3 on a sub window closes only it.
  WindowRecord* sub = MakeSubWindow(1);
  sub->mCloseMode = CLOSE_MODE_ONLY_THIS;
  PlatformSendMessage(sub->mWindow, WindowMessage{WMSG_SYS_COMMAND, SYSCMD_CLOSE});
  EXPECT_EQ(g_WindowSlotStates[1], -1);
  EXPECT_EQ(sub->mWindow, nullptr);
  EXPECT_FALSE(g_Ending);
  // No quit was posted, so pumping still returns true.
  EXPECT_TRUE(PlatformPumpEvents());

  // "Yes" ends the engine and closes the main window, which posts the quit.
  PlatformSetMessageBoxResponder([](const MessageBoxRequest&) { return ID_YES; });
  // A Yes answer lets the close through, which marks the slot closed and posts the quit, so the
  // next pump returns false.
  EXPECT_EQ(PlatformSendMessage(mMain->mWindow, WindowMessage{WMSG_SYS_COMMAND, SYSCMD_CLOSE}), WPR_DEFAULT);
  EXPECT_TRUE(g_Ending);
  EXPECT_EQ(g_WindowSlotStates[0], -1);
  EXPECT_FALSE(PlatformPumpEvents());
}

TEST_F(WindowProcTest, KeysMouseAndDropsReachTheReports) {
  // F10 and Alt system keys are swallowed, while other system keys go on to default handling.
  EXPECT_EQ(Send(mMain, WMSG_SYS_KEY_DOWN, 121), WPR_HANDLED);  // F10
  EXPECT_EQ(Send(mMain, WMSG_SYS_KEY_DOWN, 18), WPR_HANDLED);   // Alt
  EXPECT_EQ(Send(mMain, WMSG_SYS_KEY_DOWN, 115), WPR_DEFAULT);
  Send(mMain, WMSG_KEY_DOWN, 65);
  EXPECT_EQ(g_WindowReports.mLastKey, 65);
  Send(mMain, WMSG_RBUTTON_DOWN);
  EXPECT_EQ(g_WindowReports.mLastMouseButton, 2);
  Send(mMain, WMSG_MOUSE_MOVE);
  EXPECT_EQ(g_MouseMovedByte.load(), 0x80);
  // The wheel delta is the signed high 16 bits of wParam: 0xFF88 reads as −120.
  Send(mMain, WMSG_MOUSE_WHEEL, int64_t{0xFF88} << 16);
  EXPECT_EQ(g_WheelDelta.load(), -120);
  // Only the low 16 bits of a command id are kept: 0x12345 becomes 0x2345.
  Send(mMain, WMSG_COMMAND, 0x12345);
  EXPECT_EQ(g_WindowReports.mMenuCommand, 0x2345);
  EXPECT_EQ(Send(mMain, WMSG_SYS_COMMAND, SYSCMD_RESET_WINDOW_SIZE), WPR_HANDLED);
  EXPECT_EQ(g_WindowReports.mMenuCommand, 30001);

  // An existing folder gets a trailing backslash, and a 600-character name is cut to
  // MAX_DROPPED_NAME.
  std::vector<PlatformDroppedItem> items = {{"c:\\game\\a.png", false}, {"c:\\game\\data", true},
                                            {std::string(600, 'x'), false}};
  WindowMessage drop;
  drop.mCode = WMSG_DROP_FILES;
  drop.mDropped = &items;
  HandleWindowMessage(mMain, nullptr, drop);
  ASSERT_EQ(g_DroppedFiles.size(), 3u);
  EXPECT_EQ(g_DroppedFiles[0], "c:\\game\\a.png");
  EXPECT_EQ(g_DroppedFiles[1], "c:\\game\\data\\");
  EXPECT_EQ(g_DroppedFiles[2].size(), MAX_DROPPED_NAME);
}

// The handler does not block on g_GlobalLock. It keeps the drop and delivers it with the first
// message handled after the lock is free.
TEST_F(WindowProcTest, ADropWhileAnotherThreadHoldsTheGlobalLockWaitsForTheNextMessage) {
  std::vector<PlatformDroppedItem> items = {{"a", false}};
  WindowMessage drop;
  drop.mCode = WMSG_DROP_FILES;
  drop.mDropped = &items;
  std::mutex step;
  std::condition_variable cv;
  int stage = 0;
  // The helper thread takes the lock, announces stage 1, and keeps the lock until the main thread
  // sets stage 2.
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    std::unique_lock<std::mutex> lock(step);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
  });
  {
    // This waits until the other thread really owns the lock before sending the drop.
    std::unique_lock<std::mutex> lock(step);
    cv.wait(lock, [&] { return stage == 1; });
  }
  HandleWindowMessage(mMain, nullptr, drop);
  EXPECT_TRUE(g_DroppedFiles.empty());
  {
    std::lock_guard<std::mutex> lock(step);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
  // Any later message, here a mouse move, delivers the drop that was held back.
  Send(mMain, WMSG_MOUSE_MOVE);
  ASSERT_EQ(g_DroppedFiles.size(), 1u);
  EXPECT_EQ(g_DroppedFiles[0], "a");
}

// Pixels are 4 bytes each, and any non-zero byte makes a pixel non-black. Each row's runs of
// non-black pixels become rectangles with exclusive right and bottom edges.
TEST(WindowShape, RowRunsOfNonBlackPixelsIncludingTheLastRowUpTo1999) {
  // 3 x 2: row 0 = white, black, white; row 1 = black, white, white.
  std::vector<uint8_t> px(3 * 2 * 4 + 3 * 4 + 4, 0);
  auto set = [&](int x, int y) { px[(y * 3 + x) * 4] = 1; };
  set(0, 0);
  set(2, 0);
  set(1, 1);
  set(2, 1);
  std::vector<PlatformRect> rects;
  ASSERT_TRUE(MakeRegionFromBitmap(px.data(), 3, 2, &rects));
  const std::vector<PlatformRect> expected = {{0, 0, 1, 1}, {2, 0, 3, 1}, {1, 1, 3, 2}};
  EXPECT_EQ(rects, expected);

  // 2,000 runs: alternating pixels over 1,000 rows of 4.
  std::vector<uint8_t> many(4 * 1000 * 4 + 4 * 4 + 4, 0);
  for (int y = 0; y < 1000; ++y) {
    many[(y * 4 + 0) * 4 + 2] = 255;
    many[(y * 4 + 2) * 4 + 2] = 255;
  }
  EXPECT_FALSE(MakeRegionFromBitmap(many.data(), 4, 1000, &rects));
  EXPECT_TRUE(rects.empty());
  EXPECT_TRUE(MakeRegionFromBitmap(many.data(), 4, 999, &rects));
  EXPECT_EQ(rects.size(), 1998u);
  LayerRecord layer;
  layer.mWidth = 4;
  layer.mHeight = 1000;
  layer.mPixels = many.data();
  // The same 1000-row layer handed to MakeLayerBitmap with a null first argument gives −1.
  EXPECT_EQ(MakeLayerBitmap(nullptr, &layer), -1);
  layer.mPixels = nullptr;
}

// ---- commands ----

class WindowCommandTest : public WindowProcTest {
 protected:
  // Arguments 1 and 21 to 24 of the window-set command are texts, and the rest are numbers.
  // Window-hide takes a single index argument.
  void SetUp() override {
    WindowProcTest::SetUp();
    mDefs = fixture::DefaultCommandDefs();
    for (int id = 0; id <= 25; ++id) {
      const bool text = id == 1 || (id >= 21 && id <= 24);
      mDefs.SetArg(CMD_WINDOW_SET, id, "a" + std::to_string(id), text ? fixture::KIND_STRING : fixture::KIND_NUMBER);
    }
    mDefs.SetArg(CMD_WINDOW_HIDE, 0, "index");
  }
  // Definitions are reloaded and the commands rebound on every run. A load failure returns −100,
  // which cannot be confused with a command's 0 or −1. The task is kept as a member so it outlives
  // the call.
  int32_t Run(uint8_t command, std::vector<fixture::ArgDesc> args) {
    test::LoadCommandDefs(mDefs);
    BindWindowCommands();
    fixture::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  fixture::CommandDefsFile mDefs;
  std::unique_ptr<test::ScriptTask> mTask;
};

// An unframed sub window is centred on the work area rather than the full bounds: (960 − 64, 520 −
// 64).
TEST_F(WindowCommandTest, ANewSubWindowIs128SquareCentredAndShown) {
  PlatformTestMonitor monitor;
  monitor.mBounds = {0, 0, 1920, 1080};
  monitor.mWorkArea = {0, 0, 1920, 1040};
  monitor.mDesktop = {1920, 1080, 32, 60};
  PlatformSetTestMonitors({monitor});
  g_CompiledSettings.mFramed = 0;
  ASSERT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(2)), ExprArg(1, TextExpr("sub"))}), 0);
  WindowRecord* sub = g_WindowRecords[2];
  EXPECT_EQ(g_WindowSlotStates[2], 1);
  EXPECT_EQ(sub->mGameWidth, 128);
  EXPECT_EQ(sub->mGameHeight, 128);
  EXPECT_EQ(sub->mVisible, 1);
  EXPECT_TRUE(PlatformIsWindowShown(sub->mWindow));
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_TRUE(PlatformGetClientSize(sub->mWindow, &w, &h));
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  PlatformRect outer;
  ASSERT_TRUE(PlatformGetWindowRect(sub->mWindow, &outer));
  EXPECT_EQ(outer.mLeft, 960 - 64);
  EXPECT_EQ(outer.mTop, 520 - 64);
  EXPECT_STREQ(sub->mTitle, "sub");

  // A framed configuration puts sub windows at (0, 0).
  g_CompiledSettings.mFramed = 1;
  // An empty title is stored as a single space, and argument 7 sets the game width to 200.
  ASSERT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(3)), ExprArg(1, TextExpr("")), ExprArg(7, IntExpr(200))}), 0);
  ASSERT_TRUE(PlatformGetWindowRect(g_WindowRecords[3]->mWindow, &outer));
  EXPECT_EQ(outer.mLeft, 0);
  EXPECT_EQ(g_WindowRecords[3]->mGameWidth, 200);
  EXPECT_STREQ(g_WindowRecords[3]->mTitle, " ");
}

TEST_F(WindowCommandTest, MissingTitleZeroIndexAndBadCloseModesAreRefused) {
  // A window set without a title is refused, and the slot stays closed with no platform window.
  EXPECT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(1))}), -1);
  EXPECT_EQ(g_WindowSlotStates[1], -1);
  EXPECT_EQ(g_WindowRecords[1]->mWindow, nullptr);
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101320u);

  // The main window, index 0, cannot be hidden.
  EXPECT_EQ(Run(CMD_WINDOW_HIDE, {ExprArg(0, IntExpr(0))}), -1);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101330u);

  // Close mode 3 on the main window is refused only after it has been stored.
  EXPECT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(18, IntExpr(3))}), -1);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101310u);
  EXPECT_EQ(mMain->mCloseMode, 3);  // stored before the refusal
  EXPECT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(6, IntExpr(3))}), -1);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101310u);

  // Permissions and the sub window's close mode are taken as given.
  ASSERT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(16, IntExpr(0)), ExprArg(17, IntExpr(0))}), 0);
  EXPECT_EQ(mMain->mMaximiseAllowed, 0);
  EXPECT_EQ(mMain->mMinimiseAllowed, 0);
}

}  // namespace
}  // namespace orv

// ---- driven by the desktop's events ----

namespace orv {
namespace {

// The resize comes from SDL rather than from the engine. The handler treats a change of both sides
// as a bottom-right drag and lets the taller height drive: 700 × 4 / 3 = 933.33, which gives a
// width of 933. The screen geometry and buffer follow the new client size.
TEST_F(WindowProcTest, AUserResizeOfTheMainWindowIsPutBackToTheGameAspect) {
  g_CompiledSettings.mResizable = 1;
  ASSERT_EQ(CreateEngineWindow(mMain, 1, "key", "title"), 1);
  PlatformShowWindow(mMain->mWindow, true);
  PlatformPumpEvents();
  // The desktop (not the engine) makes the client 800 x 700.
  SDL_Window* sdl = SDL_GetWindowFromID(1);
  // The SDL window id is not exposed, so ids 1 to 63 are searched for the first window that
  // exists.
  for (uint32_t id = 1; id < 64 && sdl == nullptr; ++id) sdl = SDL_GetWindowFromID(id);
  ASSERT_NE(sdl, nullptr);
  SDL_SetWindowSize(sdl, 800, 700);
  PlatformPumpEvents();
  PlatformPumpEvents();
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain->mWindow, &w, &h));
  // Both edges moved: the drag is taken as the bottom-right corner, and the
  // width follows the taller height, rounded.
  EXPECT_EQ(w, 933);
  EXPECT_EQ(h, 700);
  EXPECT_EQ(g_ScreenGeometry.mWindowWidth, w);
  EXPECT_EQ(g_ScreenGeometry.mWindowHeight, h);
  EXPECT_EQ(g_ScreenGeometry.mBufferWidth, w);
  ASSERT_NE(g_ScreenGeometry.mBuffer, nullptr);
  EXPECT_GE(g_ScreenGeometry.mBufferBytes, PixelBufferBytes(w, h));
}

// Drops arrive as SDL begin, file and complete events. A path that is an existing folder gets a
// trailing backslash, and other paths are kept as given with separators flipped.
TEST_F(WindowProcTest, DroppedFoldersEndWithABackslash) {
  ASSERT_EQ(CreateEngineWindow(mMain, 1, "key", "title"), 1);
  PlatformPumpEvents();
  test::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "saves");
  uint32_t id = 0;
  for (uint32_t i = 1; i < 64 && id == 0; ++i)
    if (SDL_GetWindowFromID(i) != nullptr) id = i;
  auto push = [&](uint32_t type, const std::string& file) {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = id;
    // Begin and complete events carry no file, so they get a null pointer instead of a copied
    // string.
    e.drop.file = file.empty() ? nullptr : SDL_strdup(file.c_str());
    SDL_PushEvent(&e);
  };
  push(SDL_DROPBEGIN, "");
  push(SDL_DROPFILE, (dir.Path() / "saves").string());
  push(SDL_DROPFILE, (dir.Path() / "a.png").string());
  push(SDL_DROPCOMPLETE, "");
  PlatformPumpEvents();
  ASSERT_EQ(g_DroppedFiles.size(), 2u);
  std::string folder = (dir.Path() / "saves").string();
  for (char& c : folder)
    if (c == '/') c = '\\';
  EXPECT_EQ(g_DroppedFiles[0], folder + "\\");
  EXPECT_EQ(g_DroppedFiles[1].back(), 'g');
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// These variable ids must be below the 1100 entries of the table created in SetUp.
constexpr uint16_t INT_VAR = 1000;
constexpr uint16_t REAL_VAR = 1001;
constexpr uint16_t TEXT_VAR = 1002;

class WindowInfoTest : public WindowCommandTest {
 protected:
  void SetUp() override {
    WindowCommandTest::SetUp();
    for (int id = 0; id <= 17; ++id) mDefs.SetArg(CMD_WINDOW_INFO, id, "i" + std::to_string(id));
    ASSERT_EQ(CreateVariableTable(1100), 0);
    ASSERT_EQ(InitIntVariable(INT_VAR, 5), 0);
    const uint8_t real[8] = {};
    ASSERT_EQ(InitRealVariable(REAL_VAR, real), 0);
    ASSERT_EQ(InitStringVariable(TEXT_VAR, "x", 1), 0);
  }
  // The property is chosen by which argument index is present, given a dummy 0. The variable
  // reference uses the sigil that matches the variable's kind.
  int32_t Info(int64_t window, uint16_t var, int property) {
    const char sigil = var == REAL_VAR ? fixture::SIGIL_REAL : (var == TEXT_VAR ? fixture::SIGIL_STRING : fixture::SIGIL_INT);
    return Run(CMD_WINDOW_INFO, {ExprArg(0, IntExpr(window)), ExprArg(1, fixture::Expr().Ref(sigil, var)),
                                 ExprArg(static_cast<uint8_t>(property), IntExpr(0))});
  }
};

TEST_F(WindowInfoTest, AnswersByTheFirstPropertyAndRefusesYesNoIntoTexts) {
  // A window that is not open answers 0 of the variable's kind.
  ASSERT_EQ(Info(1, INT_VAR, 10), 0);
  EXPECT_EQ(GetIntElement(INT_VAR, 0), 0);
  ASSERT_EQ(Info(1, TEXT_VAR, 10), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "");

  // The same property answers 1 into an integer and 1.0 into a real.
  ASSERT_EQ(Info(0, INT_VAR, 2), 0);
  EXPECT_EQ(GetIntElement(INT_VAR, 0), 1);
  ASSERT_EQ(Info(0, REAL_VAR, 2), 0);
  EXPECT_EQ(GetRealElement(REAL_VAR, 0), 1.0);
  ASSERT_EQ(Info(0, INT_VAR, 10), 0);
  EXPECT_EQ(GetIntElement(INT_VAR, 0), 640);
  ASSERT_EQ(Info(0, INT_VAR, 3), 0);
  EXPECT_EQ(GetIntElement(INT_VAR, 0), 256);
  ASSERT_EQ(Info(0, TEXT_VAR, 6), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "title");
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Property 17 into a text is refused with an error report, while the earlier queries logged
  // none.
  EXPECT_EQ(Info(0, TEXT_VAR, 17), -1);
  ASSERT_FALSE(GetErrorReportLog().empty());
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101140u);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// In script-thread mode a frame on another thread owns the screen buffer:
// window messages and repaints wait for it instead of running alongside.
TEST_F(WindowProcTest, RepaintsAndWindowMessagesWaitWhileAFrameHoldsTheScreenBuffer) {
  // The root layer gets a real 640 x 480 pixel buffer through a node payload, so that a repaint
  // can be seen as a recorded blit.
  ASSERT_EQ(CreateEngineWindow(mMain, 1, "key", "title"), 1);
  PlatformPumpEvents();
  LayerRecord root;
  root.mWidth = 640;
  root.mHeight = 480;
  root.mPixels = ReallocPixelBuffer(nullptr, 640, 480, nullptr);
  ASSERT_NE(root.mPixels, nullptr);
  NamedNode node;
  node.mPayload = &root;
  mMain->mRootLayer = &node;
  g_ScriptThreadMode = 1;

  std::mutex step;
  std::condition_variable cv;
  int stage = 0;
  // The helper thread holds g_FrameLock, standing in for a running frame, until the main thread
  // sets stage 2.
  std::thread frame([&] {
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    std::unique_lock<std::mutex> lock(step);
    stage = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return stage == 2; });
  });
  {
    std::unique_lock<std::mutex> lock(step);
    cv.wait(lock, [&] { return stage == 1; });
  }
  PlatformRecordBlits(true);
  root.mChanged = 0;
  MarkWindowDirty(mMain);  // does not wait, leaves the picture to the next frame
  EXPECT_TRUE(PlatformRecordedBlits().empty());
  EXPECT_EQ(root.mChanged, 0);  // the frame owns the layer until it ends
  // The key is posted after the paint, so it must wait behind the paint.
  PlatformPostMessage(mMain->mWindow, WindowMessage{WMSG_PAINT});
  PlatformPostMessage(mMain->mWindow, WindowMessage{WMSG_KEY_DOWN, 66});
  // Pumping succeeds, but neither the paint nor the key is handled while the frame holds the lock.
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_TRUE(PlatformRecordedBlits().empty());
  EXPECT_NE(g_WindowReports.mLastKey, 66);  // held back behind the paint
  {
    std::lock_guard<std::mutex> lock(step);
    stage = 2;
  }
  cv.notify_all();
  frame.join();
  // The next frame that presents takes the repaint it was left.
  ApplyPendingRepaints();
  EXPECT_EQ(root.mChanged, 1);
  EXPECT_EQ(root.mPresentRect, (LayerRect{0, 0, 639, 479}));
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_FALSE(PlatformRecordedBlits().empty());
  EXPECT_EQ(g_WindowReports.mLastKey, 66);
  mMain->mRootLayer = nullptr;
  FreePixelBuffer(root.mPixels);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A hit test counts as a drag only if the point lies within the drag layer's size from the
// window's corner. The point is then mapped through the picture's offset and scale onto the layer,
// placed by adding its own and its parents' positions, and that pixel must be non-black.
TEST_F(WindowProcTest, TheDragLayersColouredPixelsDragTheWindowWherePlacedAndScaled) {
  // A 4 x 2 drag layer at (10, 20) inside a group at (100, 0): its left
  // column is red, the rest black.
  NamedNode root;
  NamedNode group;
  NamedNode drag;
  LayerRecord groupRecord;
  groupRecord.mX = 100;
  LayerRecord dragRecord;
  dragRecord.mX = 10;
  dragRecord.mY = 20;
  dragRecord.mWidth = 4;
  dragRecord.mHeight = 2;
  dragRecord.mPixels = ReallocPixelBuffer(nullptr, 4, 2, nullptr);
  ASSERT_NE(dragRecord.mPixels, nullptr);
  // Byte 2 is set in pixels (0, 0) and (0, 1), which makes up the left column.
  dragRecord.mPixels[2] = 255;
  dragRecord.mPixels[4 * 4 + 2] = 255;
  group.mParent = &root;
  group.mPayload = &groupRecord;
  drag.mParent = &group;
  drag.mPayload = &dragRecord;
  NamedNode* savedRoot = g_LayerTreeRoot;
  g_LayerTreeRoot = &root;
  g_CaptionDrag.mEnabled = 1;
  g_CaptionDrag.mNode = &drag;
  g_CaptionDrag.mRecord = &dragRecord;
  // This packs the client point like lParam, with x in the low 16 bits and y in the high.
  auto at = [](int x, int y) { return static_cast<int64_t>(x) | (static_cast<int64_t>(y) << 16); };
  // The point must also lie within the drag layer's size counted from the
  // window's corner, so a layer placed away from the corner never drags.
  EXPECT_EQ(Send(mMain, WMSG_HIT_TEST, 0, at(110, 21)), WPR_DEFAULT);
  // The layer moves to −100, so that with the group's 100 it sits at x = 0.
  dragRecord.mX = -100;
  dragRecord.mY = 0;
  EXPECT_EQ(Send(mMain, WMSG_HIT_TEST, 0, at(0, 1)), WPR_DRAG);
  EXPECT_EQ(Send(mMain, WMSG_HIT_TEST, 0, at(1, 1)), WPR_DEFAULT);  // black
  // A picture scaled by 2 at offset (3, 0): client (3..4, y) is game column 0.
  g_ScreenGeometry.mBufferWidth = 1280;
  g_ScreenGeometry.mBufferHeight = 960;
  g_ScreenGeometry.mPictureOffsetX = 3;
  EXPECT_EQ(Send(mMain, WMSG_HIT_TEST, 0, at(4, 2)), WPR_DRAG);
  EXPECT_EQ(Send(mMain, WMSG_HIT_TEST, 0, at(5, 2)), WPR_DEFAULT);
  // The caption-drag state and the tree root are globals, so they are put back for later tests.
  g_CaptionDrag = CaptionDrag{};
  g_LayerTreeRoot = savedRoot;
  FreePixelBuffer(dragRecord.mPixels);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(WindowCommandTest, TheDisplayedLayerSetMustExistAndHaveASize) {
  // Nodes are made under the layer tree as "W0/…". The window-set command finds them by the bare
  // name for window 0.
  CreateObjectTrees();
  ASSERT_NE(g_LayerTreeRoot, nullptr);
  NamedNode* good = CreateNamedNode(g_LayerTreeRoot, "W0/good", 1, 1);
  NamedNode* empty = CreateNamedNode(g_LayerTreeRoot, "W0/empty", 2, 1);
  ASSERT_NE(good, nullptr);
  ASSERT_NE(empty, nullptr);
  LayerRecord goodRecord;
  goodRecord.mWidth = 8;
  goodRecord.mHeight = 8;
  LayerRecord emptyRecord;
  emptyRecord.mWidth = 0;
  good->mPayload = &goodRecord;
  empty->mPayload = &emptyRecord;

  // A valid layer set becomes the root and is marked as window root, changed and fully redrawn.
  ASSERT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(21, TextExpr("good"))}), 0);
  EXPECT_EQ(mMain->mRootLayer, good);
  EXPECT_EQ(goodRecord.mIsWindowRoot, 1);
  EXPECT_EQ(goodRecord.mChanged, 1);
  EXPECT_EQ(goodRecord.mFullRedraw, 1);

  // An unknown name is refused with an error report, and the previous root loses its window-root
  // flag.
  EXPECT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(21, TextExpr("none"))}), -1);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 101250u);
  EXPECT_EQ(goodRecord.mIsWindowRoot, 0);

  // A layer set of zero size clears the root, shows a message box and ends the engine.
  EXPECT_EQ(Run(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(21, TextExpr("empty"))}), -1);
  EXPECT_EQ(mMain->mRootLayer, nullptr);
  EXPECT_TRUE(g_Ending);
  ASSERT_FALSE(PlatformRecordedMessageBoxes().empty());
  EXPECT_EQ(PlatformRecordedMessageBoxes().back().mText,
            SjisText("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
  // The stack records are detached before they go out of scope, so the nodes do not keep pointers
  // to them.
  good->mPayload = nullptr;
  empty->mPayload = nullptr;
}

}  // namespace
}  // namespace orv
