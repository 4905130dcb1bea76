// Screen-saver builds (an executable whose appended block stores a preview
// bitmap before the game's pack): the game they run, the switches the
// desktop starts them with, and the preview inside another program's window
// on a virtual X server of the test's own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/engine_state.h"
#include "e2e/engine_process.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "platform/events.h"
#include "platform/window_system.h"
#include "runtime/command_table.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto END_LIMIT = std::chrono::seconds(10);
constexpr auto WINDOW_LIMIT = std::chrono::seconds(15);

// The preview: 3 pixels wide (rows padded by 3 bytes), 2 high, each pixel
// its own colour.
constexpr uint32_t PREVIEW[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x00FFFF, 0xFF00FF}};
std::vector<uint8_t> PreviewBitmap() {
  fixture::BmpDesc desc;
  desc.mWidth = 3;
  desc.mHeight = 2;
  for (const auto& row : PREVIEW)
    for (uint32_t c : row) desc.mPixels.push_back(0xFF000000u | c);
  return fixture::MakeBmp(desc);
}

// ---- the game a screen-saver build runs ----

// The game covers the desktop, its framed window stays above the others, it
// types past the input method, and the desktop's screen saver may start
// over it even while the scripts block the screen saver; an ordinary build
// keeps its own size and blocks it.
TEST(ScreenSaverBuild, TheGameCoversTheDesktopAndLetsTheScreenSaverStart) {
  static std::vector<std::string> steps;
  fixture::GameBuilder game = IdleGame(320, 240);
  game.Settings().mFramed = 1;
  for (bool saver : {false, true}) {
    SCOPED_TRACE(saver ? "screen-saver build" : "ordinary build");
    ResetEngineForTest();
    steps.clear();
    SetEngineStepRecorder([](const char* step) { steps.emplace_back(step); });
    PlatformSetDesktopSizeOverride(true, 800, 600);
    GameRun run(game, Layout::APPENDED);
    if (saver) run.SetPreview(PreviewBitmap());
    ASSERT_EQ(run.Start(), 0);
    EXPECT_EQ(g_AppendedData.mScreenSaver, saver ? 1 : 0);
    EXPECT_EQ(g_ScreenGeometry.mGameWidth, saver ? 800 : 320);
    EXPECT_EQ(g_ScreenGeometry.mGameHeight, saver ? 600 : 240);
    EXPECT_EQ(g_ScreenGeometry.mBufferWidth, saver ? 800 : 320);
    EXPECT_EQ(g_ScreenGeometry.mWindowWidth, 320);
    WindowRecord* main = g_WindowRecords[0];
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->mWindow, nullptr);
    EXPECT_EQ(PlatformGetWindowStyle(main->mWindow).mTopmost, saver);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "DisableInputMethod"), saver ? 1 : 0);

    g_BlockScreenSaver = 1;
    WindowMessage start;
    start.mCode = WMSG_SYS_COMMAND;
    start.mWParam = SYSCMD_SCREEN_SAVE;
    EXPECT_EQ(PlatformSendMessage(main->mWindow, start), saver ? WPR_DEFAULT : WPR_HANDLED);
    // Input alone does not end it: the scripts decide.
    EXPECT_EQ(run.RunFrames(3), 3);
    EXPECT_FALSE(run.Ending());
  }
  ResetEngineForTest();
}

// ---- the switches, as the desktop starts the program ----

// What one start printed and how it ended.
struct Outcome {
  bool mEnded = false;
  int mExitCode = -1;
  std::string mStderr;
};

struct Installed {
  test::TempDir mDir;
  fs::path mRuntime = mDir.Path() / "runtime";
  int mStarts = 0;

  Installed() {
    fs::create_directories(mRuntime);
    fs::permissions(mRuntime, fs::perms::owner_all);
  }
  // A copy of the engine with the game appended, and the preview before it
  // when one is given.
  fs::path Write(const std::string& name, const fixture::GameBuilder& game, const std::vector<uint8_t>& preview) {
    const fs::path folder = mDir.Path() / name;
    fs::create_directories(folder);
    const fs::path exe = folder / "game";
    game.WriteAppended(ORVANE_EXECUTABLE, exe, preview);
    return exe;
  }
  std::map<std::string, std::string> Environment(const std::string& display) const {
    return PlayerEnvironment(mRuntime, mDir.Path() / "data", display);
  }
  bool Start(Process& p, const fs::path& exe, const std::vector<std::string>& arguments, const std::string& display) {
    std::vector<std::string> args = {exe.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const std::string n = std::to_string(++mStarts);
    return StartProcess(p, args, Environment(display), mDir.Path() / ("stdout" + n), mDir.Path() / ("stderr" + n));
  }
  std::string Stderr() const { return ReadFile(mDir.Path() / ("stderr" + std::to_string(mStarts))); }
  Outcome Run(const fs::path& exe, const std::vector<std::string>& arguments) {
    Process p;
    Outcome o;
    if (!Start(p, exe, arguments, "")) return o;
    o.mEnded = p.WaitEnd(END_LIMIT);
    o.mExitCode = o.mEnded ? p.ExitCode() : -1;
    o.mStderr = Stderr();
    return o;
  }
};

struct SwitchCase {
  bool mSaver;
  std::vector<std::string> mArgs;
  bool mGameRuns;
  bool mInfoBox;
};

TEST(ScreenSaverSwitches, EachSwitchEndsOrRunsTheGameAndAnOrdinaryBuildIgnoresThem) {
  // The game says it runs in a box and ends.
  fixture::GameBuilder game;
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_MESSAGE_BOX, {fixture::ExprArg(0, fixture::TextExpr("game")),
                              fixture::ExprArg(1, fixture::TextExpr("running"))});
  s.Command(CMD_EXIT);
  Installed installed;
  const fs::path saver = installed.Write("saver", game, PreviewBitmap());
  const fs::path plain = installed.Write("plain", game, {});

  const SwitchCase cases[] = {
      {true, {}, false, true},
      {true, {"/c"}, false, true},
      {true, {"-C"}, false, true},
      {true, {"/"}, true, false},
      {true, {"/s"}, true, false},
      {true, {"/a"}, true, false},
      {true, {"/a", "1234"}, false, false},
      // No window 1234 to show the preview in: it ends instead of waiting.
      {true, {"/p", "1234"}, false, false},
      {true, {"/p", "1234", "/s"}, true, false},
      {false, {}, true, false},
      {false, {"/c"}, true, false},
      {false, {"/a", "1234"}, true, false},
      {false, {"/p", "1234"}, true, false},
  };
  for (const SwitchCase& c : cases) {
    std::string shown = c.mSaver ? "screen-saver build:" : "ordinary build:";
    for (const std::string& a : c.mArgs) shown += " " + a;
    SCOPED_TRACE(shown);
    const Outcome o = installed.Run(c.mSaver ? saver : plain, c.mArgs);
    ASSERT_TRUE(o.mEnded);
    EXPECT_EQ(o.mExitCode, 0) << o.mStderr;
    EXPECT_EQ(o.mStderr.find("orvane: game: running") != std::string::npos, c.mGameRuns) << o.mStderr;
    EXPECT_EQ(o.mStderr.find("orvane: 情報: スクリーンセーバー Version 1.00") != std::string::npos, c.mInfoBox)
        << o.mStderr;
  }
}

// ---- the preview on a virtual X server ----

// Whether the dump shows the preview bitmap in its top left corner with
// black beside and below it.
bool ShowsPreview(const Dump& d) {
  if (d.mWidth < 5 || d.mHeight < 4) return false;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      if (d.At(x, y) != (x < 3 && y < 2 ? PREVIEW[y][x] : 0u)) return false;
  return true;
}
bool AllBlack(const Dump& d) {
  return d.mWidth > 0 && std::all_of(d.mPixels.begin(), d.mPixels.end(), [](uint32_t p) { return p == 0; });
}

// The display settings' window (another program's) gets the preview inside
// it; a damaged bitmap leaves it black. Closing that window ends the
// preview with status 0.
TEST(ScreenSaverPreview, ShowsTheBitmapInsideTheSettingsWindowUntilItCloses) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  const std::string xmessage = FindProgram("xmessage");
  const std::string xdotool = FindProgram("xdotool");
  const std::string xwd = FindProgram("xwd");
  if (xmessage.empty() || xdotool.empty() || xwd.empty()) GTEST_SKIP() << "no xmessage, xdotool or xwd";

  std::vector<uint8_t> damaged = PreviewBitmap();
  damaged.resize(damaged.size() - 1);  // the last row one byte short
  Installed installed;
  for (bool intact : {true, false}) {
    SCOPED_TRACE(intact ? "intact bitmap" : "damaged bitmap");
    const fs::path exe = installed.Write(intact ? "intact" : "damaged", IdleGame(), intact ? PreviewBitmap() : damaged);
    const std::string title = intact ? "settings-intact" : "settings-damaged";
    Process settings;
    ASSERT_TRUE(StartProcess(settings, {xmessage, "-geometry", "160x120+20+20", "-title", title, title},
                             {{"DISPLAY", display.Name()}}, installed.mDir.Path() / "xmessage.out",
                             installed.mDir.Path() / "xmessage.err"));
    const std::string id =
        Output("DISPLAY=" + display.Name() + " " + xdotool + " search --sync --name " + title + " 2>/dev/null");
    ASSERT_FALSE(id.empty());
    const std::string window = id.substr(0, id.find('\n'));

    Process preview;
    ASSERT_TRUE(installed.Start(preview, exe, {"/p", window}, display.Name()));
    Dump dump;
    bool shown = false;
    const auto until = Clock::now() + WINDOW_LIMIT;
    while (!shown && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string bytes =
          Output(xwd + " -silent -nobdrs -display " + display.Name() + " -id " + window + " 2>/dev/null");
      if (!ParseDump(bytes, &dump) || dump.mWidth < 100) continue;
      shown = intact ? ShowsPreview(dump) : AllBlack(dump);
    }
    EXPECT_TRUE(shown) << "the window's top left pixel: " << std::hex << (dump.mPixels.empty() ? 0 : dump.At(0, 0));
    EXPECT_FALSE(preview.WaitEnd(std::chrono::milliseconds(0)));

    kill(settings.mPid, SIGTERM);
    ASSERT_TRUE(settings.WaitEnd(END_LIMIT));
    ASSERT_TRUE(preview.WaitEnd(END_LIMIT));
    EXPECT_EQ(preview.ExitCode(), 0);
    const std::string err = installed.Stderr();
    EXPECT_EQ(err.find("preview bitmap is missing or damaged") != std::string::npos, !intact) << err;
  }
}

}  // namespace
}  // namespace orv::e2e
