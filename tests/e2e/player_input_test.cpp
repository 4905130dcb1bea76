// A player's keys and clicks reach the scripts of the real executable: under
// a virtual X server of the test's own, xdotool types and clicks into the
// game's window, and the game shows what its scripts saw in the window's
// title.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "fixture/commands.h"
#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixture::ElementExpr;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::SIGIL_INT;
using fixture::TargetArg;
using fixture::TextExpr;

constexpr int32_t GAME_WIDTH = 320;
constexpr int32_t GAME_HEIGHT = 240;
constexpr uint16_t HOLD = 134;             // hold counter by KeyCode
constexpr uint16_t MOUSE_X = 123;
constexpr uint16_t PRESSES_OF_A = 271 + 65;  // press count of key number 65 ('A')
constexpr auto WAIT_LIMIT = std::chrono::seconds(10);

// A game that shows what its scripts see in its window's title, frame by
// frame. Escape ends it.
struct TitleScript {
  fixture::GameBuilder mGame;
  fixture::ScriptBuilder& mScript;

  explicit TitleScript(bool scriptThread) : mScript(mGame.Script(0)) {
    mGame.Settings().mScriptThreadMode = scriptThread ? 1 : 0;
    mGame.Settings().mWidth = GAME_WIDTH;
    mGame.Settings().mHeight = GAME_HEIGHT;
    mGame.Settings().mTitle = "starting";
    mGame.CommandDefs().SetArg(CMD_WINDOW_SET, 0, "window");
    mGame.CommandDefs().SetArg(CMD_WINDOW_SET, 1, "title", fixture::KIND_STRING);
    fixture::VarDecl hold = fixture::IntDecl(HOLD, 0);
    hold.mDimensions = {1024};
    mGame.Declare(hold);
    mGame.Declare(fixture::IntDecl(MOUSE_X, 0));
    mGame.Declare(fixture::IntDecl(PRESSES_OF_A, 0));
    mGame.SetScriptSourceName(0, "main.txt");
    mScript.Label("SYSTEM_START");
    Title("waiting");
    mScript.Label("frame");
    mScript.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  }
  void Title(const char* text) {
    mScript.Command(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(1, TextExpr(text), 3)});
  }
  // if condition: the title; end if.
  void When(std::vector<uint8_t> condition, const char* title) {
    const int open = mScript.Command(CMD_IF, {ExprArg(0, std::move(condition)), TargetArg(1, 0), TargetArg(2, 0)});
    Title(title);
    const int end = mScript.Command(CMD_END_IF);
    mScript.SetTarget(open, 2, static_cast<uint32_t>(end));
  }
  static Expr Held(int64_t keyCode) { return Expr().Element(SIGIL_INT, HOLD, {keyCode}).Int(0).Gt(); }
  // Escape ends the game; the next frame.
  fixture::GameBuilder Finish() {
    const int open =
        mScript.Command(CMD_IF, {ExprArg(0, Held(27).Data()), TargetArg(1, 0), TargetArg(2, 0)});
    mScript.Command(CMD_EXIT);
    const int end = mScript.Command(CMD_END_IF);
    mScript.SetTarget(open, 2, static_cast<uint32_t>(end));
    mScript.Command(CMD_JUMP, {ExprArg(0, TextExpr("frame"), 3)});
    return mGame;
  }
};

// "key A" once A was pressed, "click left" or "click right" while the left
// button is down in that half of the picture.
fixture::GameBuilder TitleGame(bool scriptThread) {
  TitleScript t(scriptThread);
  t.When(Expr().IntVar(PRESSES_OF_A).Int(0).Gt().Data(), "key A");
  t.When(Expr(TitleScript::Held(1)).IntVar(MOUSE_X).Int(GAME_WIDTH / 2).Lt().And().Data(), "click left");
  t.When(Expr(TitleScript::Held(1)).IntVar(MOUSE_X).Int(GAME_WIDTH / 2).Ge().And().Data(), "click right");
  return t.Finish();
}

// Where the pointer is, no button held: "pointer left" near x = 70,
// "pointer right" near x = 250.
fixture::GameBuilder PointerGame(bool scriptThread) {
  TitleScript t(scriptThread);
  auto near = [](int64_t x) {
    return Expr().IntVar(MOUSE_X).Int(x - 10).Ge().IntVar(MOUSE_X).Int(x + 10).Le().And().Data();
  };
  t.When(near(70), "pointer left");
  t.When(near(250), "pointer right");
  return t.Finish();
}

class Desktop {
 public:
  explicit Desktop(std::string display) : mDisplay(std::move(display)) {}

  // Runs xdotool to its end; its standard output.
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {mXdotool};
    all.insert(all.end(), args.begin(), args.end());
    Process p;
    const fs::path out = mDir.Path() / "tool.out";
    StartProcess(p, all, {{"DISPLAY", mDisplay}}, out, mDir.Path() / "tool.err");
    EXPECT_TRUE(p.WaitEnd(std::chrono::seconds(5))) << args.front();
    return ReadFile(out);
  }
  // The first shown window with this exact title ("" when none yet).
  std::string FindWindow(const std::string& title) {
    const std::string ids = Tool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return ids.substr(0, ids.find('\n'));
  }
  std::string Title(const std::string& window) {
    std::string name = Tool({"getwindowname", window});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // Waits until the window's title is the one asked for; the last title.
  std::string WaitForTitle(const std::string& window, const std::string& title) {
    const auto until = Clock::now() + WAIT_LIMIT;
    std::string now;
    while (Clock::now() < until) {
      now = Title(window);
      if (now == title) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return now;
  }
  // Held for a few frames, as a player's press is.
  void Press(const std::string& key) {
    Tool({"keydown", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Tool({"keyup", key});
  }
  void Click(const std::string& window, int x, int y) {
    Tool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Tool({"mousedown", "1"});
  }
  void Release() { Tool({"mouseup", "1"}); }

  std::string mXdotool = FindProgram("xdotool");

 private:
  std::string mDisplay;
  test::TempDir mDir;
};

// The real executable running a game on the display, its window found
// (titled "waiting") and given the keyboard.
struct RunningGame {
  test::TempDir mDir;
  Process mEngine;
  std::string mWindow;

  RunningGame(Desktop& desktop, const std::string& display, const fixture::GameBuilder& game) {
    const fs::path gameDir = mDir.Path() / "game";
    game.WritePacked(gameDir);
    const std::map<std::string, std::string> env = {{"ORVANE_GAME_DIR", gameDir.string()},
                                                     {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(mDir.Path())},
                                                     {"SDL_AUDIODRIVER", "dummy"},
                                                     {"SDL_VIDEODRIVER", "x11"},
                                                     {"DISPLAY", display},
                                                     {"ORVANE_UNATTENDED", "1"},
                                                     // The desktop libraries keep caches for the life of
                                                     // the process.
                                                     {"ASAN_OPTIONS", "detect_leaks=0"}};
    StartProcess(mEngine, {ORVANE_EXECUTABLE}, env, mDir.Path() / "stdout.txt", mDir.Path() / "stderr.txt");
    const auto until = Clock::now() + WAIT_LIMIT;
    while (mWindow.empty() && Clock::now() < until && !mEngine.WaitEnd(std::chrono::milliseconds(30)))
      mWindow = desktop.FindWindow("waiting");
    if (mWindow.empty()) return;
    // No window manager here: the window takes the keyboard when told to.
    desktop.Tool({"windowfocus", "--sync", mWindow});
  }
  std::string Stderr() const { return ReadFile(mDir.Path() / "stderr.txt"); }
  // Escape ends the game, with status 0.
  void End(Desktop& desktop) {
    desktop.Press("Escape");
    ASSERT_TRUE(mEngine.WaitEnd(WAIT_LIMIT)) << "Escape did not end the game";
    EXPECT_EQ(mEngine.ExitCode(), 0) << Stderr();
  }
};

void RunTitleGame(Desktop& desktop, const std::string& display, bool scriptThread) {
  RunningGame game(desktop, display, TitleGame(scriptThread));
  ASSERT_FALSE(game.mWindow.empty()) << game.Stderr();
  const std::string& window = game.mWindow;

  desktop.Press("a");
  EXPECT_EQ(desktop.WaitForTitle(window, "key A"), "key A");
  desktop.Click(window, 40, 60);
  EXPECT_EQ(desktop.WaitForTitle(window, "click left"), "click left");
  desktop.Release();
  desktop.Click(window, GAME_WIDTH - 40, 60);
  EXPECT_EQ(desktop.WaitForTitle(window, "click right"), "click right");
  desktop.Release();
  game.End(desktop);
}

// A virtual X server with xdotool to act as the player.
class PlayerInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mDisplay.Name().empty()) GTEST_SKIP() << "no Xvfb";
    if (mDesktop.mXdotool.empty()) GTEST_SKIP() << "no xdotool (scripts/setup.sh installs it)";
  }
  VirtualDisplay mDisplay;
  Desktop mDesktop{mDisplay.Name()};
};

// Frames on the main thread, and on the script thread while the main thread
// polls the keys.
TEST_F(PlayerInput, KeysAndClicksReachTheScripts) {
  for (bool scriptThread : {false, true}) {
    SCOPED_TRACE(scriptThread ? "script thread" : "main thread");
    RunTitleGame(mDesktop, mDisplay.Name(), scriptThread);
  }
}

// The scripts' mouse position follows a pointer that is only warped (moved
// by another program, as a tablet or a virtual machine's pointer moves it:
// no device motion, no click), within the window and by screen position.
TEST_F(PlayerInput, AWarpedPointerIsWhereTheScriptsSeeIt) {
  for (bool scriptThread : {false, true}) {
    SCOPED_TRACE(scriptThread ? "script thread" : "main thread");
    RunningGame game(mDesktop, mDisplay.Name(), PointerGame(scriptThread));
    ASSERT_FALSE(game.mWindow.empty()) << game.Stderr();
    mDesktop.Tool({"mousemove", "--window", game.mWindow, "250", "100"});
    EXPECT_EQ(mDesktop.WaitForTitle(game.mWindow, "pointer right"), "pointer right");
    // By screen position: the window's client area starts at its place.
    const std::string place = mDesktop.Tool({"getwindowgeometry", "--shell", game.mWindow});
    mDesktop.Tool({"mousemove", std::to_string(GeometryValue(place, "X") + 70),
                   std::to_string(GeometryValue(place, "Y") + 100)});
    EXPECT_EQ(mDesktop.WaitForTitle(game.mWindow, "pointer left"), "pointer left");
    game.End(mDesktop);
  }
}

}  // namespace
}  // namespace orv::e2e
