// A game larger than the player's desktop, run by the real executable on a
// virtual X server with a small screen: its window fits the desktop and the
// picture fills the window at the game's aspect.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "fixture/script.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixture::Num;
using fixture::Text;

constexpr int32_t SCREEN_W = 1280;
constexpr int32_t SCREEN_H = 1024;
constexpr int32_t GAME_W = 1920;
constexpr int32_t GAME_H = 1080;
constexpr uint32_t LEFT = 0x3060C0;
constexpr uint32_t RIGHT = 0xC08020;
constexpr auto WINDOW_LIMIT = std::chrono::seconds(15);

// A full-size picture: its left half one colour, its right half another.
fixture::GameBuilder BigGame() {
  fixture::GameBuilder game;
  game.Settings().mWidth = GAME_W;
  game.Settings().mHeight = GAME_H;
  game.Settings().mTitle = "big game";
  fixture::RgbaImage picture{GAME_W, GAME_H, {}};
  picture.mPixels.reserve(static_cast<size_t>(GAME_W) * GAME_H);
  for (int32_t y = 0; y < GAME_H; ++y)
    for (int32_t x = 0; x < GAME_W; ++x) picture.mPixels.push_back(0xFF000000u | (x < GAME_W / 2 ? LEFT : RIGHT));
  game.SetFile("image\\bg.png", fixture::MakePngFromImage(picture, false));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {Text(0, "bg"), Num(6, 1), Text(33, "image\\bg")});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {Text(0, "idle")});
  return game;
}

// Scaling may round a channel by one or two.
bool Near(uint32_t pixel, uint32_t colour) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((colour >> shift) & 0xFF);
    if (a - b > 2 || b - a > 2) return false;
  }
  return true;
}

// Starts the big game on the display.
bool StartBigGame(Process& engine, const test::TempDir& dir, const std::string& display) {
  const fs::path gameDir = dir.Path() / "game";
  BigGame().WritePacked(gameDir);
  std::map<std::string, std::string> env = PlayerEnvironment(PrivateRuntimeFolder(dir.Path()), dir.Path() / "data", display);
  env["ORVANE_GAME_DIR"] = gameDir.string();
  return StartProcess(engine, {ORVANE_EXECUTABLE}, env, dir.Path() / "stdout.txt", dir.Path() / "stderr.txt");
}

// The big game's window fits the small screen, the picture fills it at the
// game's aspect, and the game ends when asked.
void ExpectFitted(const std::string& display, Process& engine, const test::TempDir& dir) {
  const std::string xdotool = FindProgram("xdotool");
  const std::string xwd = FindProgram("xwd");
  const std::string tool = "DISPLAY=" + display + " " + xdotool;
  std::string window;
  const auto until = Clock::now() + WINDOW_LIMIT;
  while (window.empty() && Clock::now() < until && !engine.WaitEnd(std::chrono::milliseconds(50))) {
    const std::string ids = Output(tool + " search --onlyvisible --name '^big game$' 2>/dev/null");
    window = ids.substr(0, ids.find('\n'));
  }
  ASSERT_FALSE(window.empty()) << ReadFile(dir.Path() / "stderr.txt");

  // The picture: both halves shown side by side over the whole client area.
  Dump dump;
  auto shown = [&] {
    return dump.mWidth > 10 && dump.mHeight > 10 && Near(dump.At(4, 4), LEFT) &&
           Near(dump.At(dump.mWidth - 5, dump.mHeight - 5), RIGHT);
  };
  while (!shown() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ParseDump(Output(xwd + " -silent -nobdrs -display " + display + " -id " + window + " 2>/dev/null"), &dump);
  }
  const std::string geometry = Output(tool + " getwindowgeometry --shell " + window + " 2>/dev/null");
  ASSERT_TRUE(shown()) << "the picture did not fill the window: " << dump.mWidth << " x " << dump.mHeight << "\n"
                       << geometry;

  const int32_t x = GeometryValue(geometry, "X");
  const int32_t y = GeometryValue(geometry, "Y");
  const int32_t w = GeometryValue(geometry, "WIDTH");
  const int32_t h = GeometryValue(geometry, "HEIGHT");
  EXPECT_GE(x, 0) << geometry;
  EXPECT_GE(y, 0) << geometry;
  EXPECT_LE(x + w, SCREEN_W) << geometry;
  EXPECT_LE(y + h, SCREEN_H) << geometry;
  // The largest window of the game's aspect on this screen.
  EXPECT_EQ(w, SCREEN_W) << geometry;
  EXPECT_EQ(h, SCREEN_W * GAME_H / GAME_W) << geometry;
  ASSERT_EQ(dump.mWidth, w);
  ASSERT_EQ(dump.mHeight, h);
  // The halves meet in the middle, and every corner is picture, not black.
  const std::vector<std::pair<int32_t, uint32_t>> samples = {
      {2, LEFT}, {w / 2 - 3, LEFT}, {w / 2 + 3, RIGHT}, {w - 3, RIGHT}};
  for (const auto& [sx, colour] : samples)
    for (int32_t sy : {2, h / 2, h - 3}) EXPECT_TRUE(Near(dump.At(sx, sy), colour)) << std::hex << dump.At(sx, sy) << " at " << std::dec << sx << ", " << sy;

  kill(engine.mPid, SIGTERM);
  EXPECT_TRUE(engine.WaitEnd(std::chrono::seconds(5)));
}

const std::string SCREEN = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";

bool ToolsThere() { return !FindProgram("xdotool").empty() && !FindProgram("xwd").empty(); }

TEST(SmallDesktop, AGameLargerThanTheDesktopFitsItsWorkArea) {
  VirtualDisplay display(SCREEN);
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (!ToolsThere()) GTEST_SKIP() << "no xdotool or xwd";
  test::TempDir dir;
  Process engine;
  ASSERT_TRUE(StartBigGame(engine, dir, display.Name()));
  ExpectFitted(display.Name(), engine, dir);
}

// A display that answers only a moment after the game starts (a session
// still starting, a server too busy to take a client at once): the game
// waits for it, and still knows the desktop it places its window on.
TEST(SmallDesktop, AGameWhoseDisplayAnswersLateStillFitsIt) {
  if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
  if (!ToolsThere()) GTEST_SKIP() << "no xdotool or xwd";
  const int number = VirtualDisplay::FreeNumber();
  ASSERT_GE(number, 0);
  test::TempDir dir;
  Process engine;
  ASSERT_TRUE(StartBigGame(engine, dir, ":" + std::to_string(number)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  VirtualDisplay display(SCREEN, number);
  ASSERT_FALSE(display.Name().empty());
  ExpectFitted(display.Name(), engine, dir);
}

}  // namespace
}  // namespace orv::e2e
