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

// A game that tells in its title what it saw: "waiting" at first, "key A"
// once A was pressed, "click left" or "click right" while the left button
// is down in that half of the picture; Escape ends it.
fixture::GameBuilder TitleGame(bool scriptThread) {
  fixture::GameBuilder game;
  game.Settings().mScriptThreadMode = scriptThread ? 1 : 0;
  game.Settings().mWidth = GAME_WIDTH;
  game.Settings().mHeight = GAME_HEIGHT;
  game.Settings().mTitle = "starting";
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 0, "window");
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 1, "title", fixture::KIND_STRING);
  fixture::VarDecl hold = fixture::IntDecl(HOLD, 0);
  hold.mDimensions = {1024};
  game.Declare(hold);
  game.Declare(fixture::IntDecl(MOUSE_X, 0));
  game.Declare(fixture::IntDecl(PRESSES_OF_A, 0));
  game.SetScriptSourceName(0, "main.txt");

  fixture::ScriptBuilder& s = game.Script(0);
  auto title = [&](const char* text) {
    s.Command(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(1, TextExpr(text), 3)});
  };
  // if condition: body; end if.
  auto when = [&](std::vector<uint8_t> condition, const std::function<void()>& body) {
    const int open = s.Command(CMD_IF, {ExprArg(0, std::move(condition)), TargetArg(1, 0), TargetArg(2, 0)});
    body();
    const int end = s.Command(CMD_END_IF);
    s.SetTarget(open, 2, static_cast<uint32_t>(end));
  };
  auto held = [](int64_t keyCode) { return Expr().Element(SIGIL_INT, HOLD, {keyCode}).Int(0).Gt(); };

  s.Label("SYSTEM_START");
  title("waiting");
  s.Label("frame");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  when(Expr().IntVar(PRESSES_OF_A).Int(0).Gt().Data(), [&] { title("key A"); });
  when(Expr(held(1)).IntVar(MOUSE_X).Int(GAME_WIDTH / 2).Lt().And().Data(), [&] { title("click left"); });
  when(Expr(held(1)).IntVar(MOUSE_X).Int(GAME_WIDTH / 2).Ge().And().Data(), [&] { title("click right"); });
  when(held(27).Data(), [&] { s.Command(CMD_EXIT); });
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("frame"), 3)});
  return game;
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

void RunTitleGame(Desktop& desktop, const std::string& display, bool scriptThread) {
  test::TempDir dir;
  const fs::path gameDir = dir.Path() / "game";
  TitleGame(scriptThread).WritePacked(gameDir);
  Process engine;
  const std::map<std::string, std::string> env = {{"ORVANE_GAME_DIR", gameDir.string()},
                                                   {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(dir.Path())},
                                                   {"SDL_AUDIODRIVER", "dummy"},
                                                   {"SDL_VIDEODRIVER", "x11"},
                                                   {"DISPLAY", display},
                                                   {"ORVANE_UNATTENDED", "1"},
                                                   // The desktop libraries keep caches for the life of
                                                   // the process.
                                                   {"ASAN_OPTIONS", "detect_leaks=0"}};
  StartProcess(engine, {ORVANE_EXECUTABLE}, env, dir.Path() / "stdout.txt", dir.Path() / "stderr.txt");

  std::string window;
  const auto until = Clock::now() + WAIT_LIMIT;
  while (window.empty() && Clock::now() < until && !engine.WaitEnd(std::chrono::milliseconds(30)))
    window = desktop.FindWindow("waiting");
  ASSERT_FALSE(window.empty()) << ReadFile(dir.Path() / "stderr.txt");
  // No window manager here: the window takes the keyboard when told to.
  desktop.Tool({"windowfocus", "--sync", window});

  desktop.Press("a");
  EXPECT_EQ(desktop.WaitForTitle(window, "key A"), "key A");
  desktop.Click(window, 40, 60);
  EXPECT_EQ(desktop.WaitForTitle(window, "click left"), "click left");
  desktop.Release();
  desktop.Click(window, GAME_WIDTH - 40, 60);
  EXPECT_EQ(desktop.WaitForTitle(window, "click right"), "click right");
  desktop.Release();
  desktop.Press("Escape");
  ASSERT_TRUE(engine.WaitEnd(WAIT_LIMIT)) << "Escape did not end the game";
  EXPECT_EQ(engine.ExitCode(), 0) << ReadFile(dir.Path() / "stderr.txt");
}

// Frames on the main thread, and on the script thread while the main thread
// polls the keys.
TEST(PlayerInput, KeysAndClicksReachTheScripts) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  Desktop desktop(display.Name());
  if (desktop.mXdotool.empty()) GTEST_SKIP() << "no xdotool (scripts/setup.sh installs it)";
  for (bool scriptThread : {false, true}) {
    SCOPED_TRACE(scriptThread ? "script thread" : "main thread");
    RunTitleGame(desktop, display.Name(), scriptThread);
  }
}

}  // namespace
}  // namespace orv::e2e
