// Commands 23, 24 and 25 run from compiled scripts, over the default Flash
// backend (no control host) and over a test backend that plays a movie's
// side.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "fixture/files.h"
#include "platform/flash.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_test.h"
#include "shell/display_mode.h"
#include "sound/flash.h"

using namespace orv;
using namespace orv::test;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;

// What the test backend was asked and what it answers.
struct FakeFlash {
  int mHosts = 0;     // host areas alive
  int mControls = 0;  // controls alive
  // When set, host creation fails before it counts anything or stores the rectangle.
  bool mHostFails = false;
  // The last rectangle given to create or move, already scaled and offset by the command.
  PlatformRect mRect;
  // The full path handed to the load call.
  std::string mLoaded;
  // Written back through the load's total pointer; Info(8) reports it.
  int32_t mTotal = 120;
  bool mPlaying = true;
  // What the frame query answers; Info(6) expects it.
  int32_t mFrame = 17;
  // Root variables by name. A missing name makes the lookup return false and leaves the text
  // untouched.
  std::map<std::string, std::string> mVariables;
};
// The backend's lambdas capture nothing, so they all share this one global. SetUp resets it for
// each test.
FakeFlash s_fake;

// The lambdas fill FlashBackend positionally, so their order must match its members. The alive
// counts rise on create and load and fall on destroy and release, so a 0 after a close shows every
// host and control was let go.
const FlashBackend FAKE_BACKEND = {
    [](const PlatformRect& rect) {
      if (s_fake.mHostFails) return false;
      ++s_fake.mHosts;
      s_fake.mRect = rect;
      return true;
    },
    [](const PlatformRect& rect) { s_fake.mRect = rect; },
    [] { --s_fake.mHosts; },
    [](const std::string& path, int32_t* total) {
      // Loading always succeeds and counts a control, whatever the path.
      ++s_fake.mControls;
      s_fake.mLoaded = path;
      *total = s_fake.mTotal;
      return true;
    },
    [] { --s_fake.mControls; },
    [] { return s_fake.mPlaying; },
    [] { return s_fake.mFrame; },
    [](const std::string& name, std::string* text) {
      auto it = s_fake.mVariables.find(name);
      if (it == s_fake.mVariables.end()) return false;
      *text = it->second;
      return true;
    },
};

class FlashTest : public CommandTest {
 protected:
  // The 320x240 game is drawn into a 640x480 buffer, so game pixels scale by 2, at picture offset
  // (30, 10) in a 700x500 window. The movie file only has to exist, because the fake backend never
  // reads it.
  void SetUp() override {
    SetUpCommands({104060, 101140});
    BindFlashCommands();
    s_fake = FakeFlash{};
    ScreenGeometry& g = g_ScreenGeometry;
    g.mGameWidth = 320;
    g.mGameHeight = 240;
    g.mBufferWidth = 640;
    g.mBufferHeight = 480;
    g.mWindowWidth = 700;
    g.mWindowHeight = 500;
    g.mPictureOffsetX = 30;
    g.mPictureOffsetY = 10;
    fx::WriteFileBytes(mGame.Path() / "swf" / "intro.swf", std::vector<uint8_t>(16, 0x46));
  }
  // Without this call the default backend is used, which has no control host.
  void UseFake() { PlatformSetFlashBackend(&FAKE_BACKEND); }
  // Command 25 with one query into the integer variable (77 before).
  int64_t Info(uint8_t id) {
    EXPECT_EQ(InitIntVariable(NUM, 77), 0);
    EXPECT_EQ(Run(CMD_FLASH_INFO, {Flag(id), Into(9, fx::SIGIL_INT, NUM)}), 0);
    return GetIntElement(NUM, 0);
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const MessageBoxRequest& r : PlatformRecordedMessageBoxes()) texts.push_back(r.mText);
    return texts;
  }
};

TEST_F(FlashTest, AnOpenWithoutArgumentOneOnlyRecords) {
  UseFake();
  // With id 1 set to 0, the path and rectangle are stored but nothing is opened. The path is kept
  // lower-cased with backslashes.
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "SWF/Intro.swf"), Num(1, 0), Num(2, 10), Num(5, 100), Num(6, 9)}), 0);
  const FlashState& f = g_FlashState;
  EXPECT_EQ(f.mPath, "swf\\intro.swf");
  EXPECT_EQ(f.mX, 10);
  EXPECT_EQ(f.mY, 0);
  EXPECT_EQ(f.mW, 320);  // absent sides take the game size
  EXPECT_EQ(f.mH, 100);
  EXPECT_EQ(f.mOpen, 0);
  EXPECT_EQ(s_fake.mHosts, 0);
  EXPECT_EQ(s_fake.mControls, 0);
  EXPECT_EQ(Info(7), 0);  // the user value waits for a real open
  EXPECT_EQ(Info(8), 0);

  // The rectangle's operators, then an open without a path: the stored one.
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Num(1, 1), Num(2, 5, ASSIGN_ADD), Num(4, 2, ASSIGN_DIV), Num(6, 9)}), 0);
  EXPECT_EQ(f.mX, 15);
  EXPECT_EQ(f.mW, 160);
  EXPECT_EQ(f.mOpen, 1);
  EXPECT_EQ(s_fake.mControls, 1);
  EXPECT_EQ(s_fake.mLoaded, (mGame.Path() / "swf" / "intro.swf").string());
  // The host area: game pixels scaled to the screen buffer, at the picture
  // offset.
  EXPECT_EQ(s_fake.mRect.mLeft, 30 + 30);
  EXPECT_EQ(s_fake.mRect.mTop, 10 + 0);
  EXPECT_EQ(s_fake.mRect.Width(), 320);
  EXPECT_EQ(s_fake.mRect.Height(), 200);
  // Playing, X, Y, W, H, current frame, user value and total frames. Id 1, the root variable, is
  // tested separately.
  for (const auto& [id, want] : std::vector<std::pair<uint8_t, int64_t>>{
           {0, 1}, {2, 15}, {3, 0}, {4, 160}, {5, 100}, {6, 17}, {7, 9}, {8, 120}}) {
    EXPECT_EQ(Info(id), want) << int(id);
  }
  // Id 0 follows the backend's playing answer.
  s_fake.mPlaying = false;
  EXPECT_EQ(Info(0), 0);

  // The window procedure moves the host after a resize, centring the buffer.
  g_ScreenGeometry.mBufferWidth = 960;
  g_ScreenGeometry.mBufferHeight = 720;
  g_ScreenGeometry.mWindowWidth = 1000;
  g_ScreenGeometry.mWindowHeight = 720;
  // A 960 buffer gives scale 3, centred in the 1000-wide window at (1000-960)/2=20. So left is
  // 20+15*3=65, top 0, width 160*3=480 and height 100*3=300; the stored offset of 30 is not used.
  FollowFlashHost();
  EXPECT_EQ(s_fake.mRect.mLeft, 20 + 45);
  EXPECT_EQ(s_fake.mRect.mTop, 0);
  EXPECT_EQ(s_fake.mRect.Width(), 480);
  EXPECT_EQ(s_fake.mRect.Height(), 300);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FlashTest, ASecondOpenClosesTheFirstAndCloseForgetsAll) {
  UseFake();
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/intro.swf"), Num(1, 1), Num(6, 4)}), 0);
  s_fake.mTotal = 30;
  // The second open reuses the stored path, and the fake now reports 30 frames.
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Num(1, 1)}), 0);
  // Still one host and one control, because the first pair was released before the new one was
  // made.
  EXPECT_EQ(s_fake.mHosts, 1);
  EXPECT_EQ(s_fake.mControls, 1);
  EXPECT_EQ(Info(8), 30);
  EXPECT_EQ(Info(7), 0);  // the newest open's user value

  // Close releases both and forgets the path, so id 8 falls to 0.
  ASSERT_EQ(Run(CMD_FLASH_CLOSE, {}), 0);
  EXPECT_EQ(s_fake.mHosts, 0);
  EXPECT_EQ(s_fake.mControls, 0);
  EXPECT_EQ(g_FlashState.mPath, "");
  EXPECT_EQ(Info(8), 0);
  EXPECT_EQ(Info(0), 0);  // no control: not asked
  // Ids 6 to 8 while closed: 0 into numbers, a mismatch into a text.
  for (uint8_t id : {6, 7, 8}) {
    SCOPED_TRACE(int(id));
    EXPECT_EQ(Info(id), 0);
    ASSERT_EQ(Run(CMD_FLASH_INFO, {Flag(id), Into(9, fx::SIGIL_REAL, REAL)}), 0);
    EXPECT_EQ(GetRealElement(REAL, 0), 0.0);
    EXPECT_EQ(ReportedCodes(), Codes{});
    ASSERT_EQ(Run(CMD_FLASH_INFO, {Flag(id), Into(9, fx::SIGIL_STRING, TEXT)}), 0);
    EXPECT_EQ(ReportedCodes(), Codes{101140});
    ClearErrorReportLog();
  }
  // No query: nothing stored.
  ASSERT_EQ(InitIntVariable(NUM, 77), 0);
  ASSERT_EQ(Run(CMD_FLASH_INFO, {Into(9, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 77);
}

TEST_F(FlashTest, TheRootVariableIsReadAsAnInteger) {
  UseFake();
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/intro.swf"), Num(1, 1)}), 0);
  // Digits are read from the start of the text: "12abc" gives 12, and "" or "x" give 0, all
  // without a box.
  for (const auto& [text, want] : std::vector<std::pair<std::string, int64_t>>{
           {"42", 42}, {"-7", -7}, {"12abc", 12}, {"", 0}, {"x", 0}}) {
    s_fake.mVariables["orvane"] = text;
    EXPECT_EQ(Info(1), want) << text;
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  // Only a missing variable shows the box, and Info still gives 0.
  s_fake.mVariables.clear();
  EXPECT_EQ(Info(1), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{SjisText(
                         "変数 orvane が見つかりませんでした。\r\nルートの変数になっているか、また整数が格納されているか、"
                         "\r\n確認してください。")});
}

TEST_F(FlashTest, WithoutAControlHostEachOpenShowsTheBoxAndLeavesAnEmptyArea) {
  // With the default backend, each open shows the ATL box, yet the host area and the open flag are
  // still set and the user value is kept.
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/intro.swf"), Num(1, 1), Num(6, 3)}), 0);
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Num(1, 1), Num(6, 5)}), 0);
  const std::string atl = SjisText("ATL.DLLが見つかりませんでした。");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{atl, atl}));
  EXPECT_EQ(g_FlashState.mOpen, 1);
  EXPECT_EQ(g_FlashState.mHostOpen, 1);
  // No control was loaded, so total and frame are 0, while id 7 holds the second open's 5.
  EXPECT_EQ(Info(8), 0);
  EXPECT_EQ(Info(7), 5);
  EXPECT_EQ(Info(6), 0);
  EXPECT_EQ(Info(0), 0);
  EXPECT_EQ(Info(1), 0);  // no control to ask: no box either
  EXPECT_EQ(Boxes().size(), 2u);
  ASSERT_EQ(Run(CMD_FLASH_CLOSE, {}), 0);
  EXPECT_EQ(g_FlashState.mHostOpen, 0);
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FlashTest, AMissingMovieOrHostIsReported) {
  UseFake();
  // A missing movie returns -1 with 104060 and clears the stored path before anything is loaded.
  EXPECT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/none.swf"), Num(1, 1)}), -1);
  EXPECT_EQ(ReportedCodes(), Codes{104060});
  EXPECT_EQ(g_FlashState.mPath, "");
  EXPECT_EQ(s_fake.mControls, 0);
  ClearErrorReportLog();

  // A failed host shows its own box and returns 0, leaving mOpen at 0 with no control loaded.
  s_fake.mHostFails = true;
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/intro.swf"), Num(1, 1)}), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{SjisText("ウィンドウを生成できませんでした。")});
  EXPECT_EQ(g_FlashState.mOpen, 0);
  EXPECT_EQ(s_fake.mControls, 0);
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FlashTest, ExtremeRectanglesAreHeldToTheWindowRange) {
  UseFake();
  // X+W and Y+H go past the 32-bit range, and each edge is held at the limit instead. Both
  // horizontal edges become INT32_MAX and both vertical ones INT32_MIN, while the stored width
  // keeps INT32_MAX.
  ASSERT_EQ(Run(CMD_FLASH_OPEN, {Text(0, "swf/intro.swf"), Num(1, 1), Num(2, INT32_MAX), Num(3, INT32_MIN),
                                 Num(4, INT32_MAX), Num(5, -5)}),
            0);
  EXPECT_EQ(s_fake.mRect.mLeft, INT32_MAX);
  EXPECT_EQ(s_fake.mRect.mRight, INT32_MAX);
  EXPECT_EQ(s_fake.mRect.mTop, INT32_MIN);
  EXPECT_EQ(s_fake.mRect.mBottom, INT32_MIN);
  EXPECT_EQ(Info(4), INT32_MAX);
}

}  // namespace
