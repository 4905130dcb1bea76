// Start-up: the real executable started on a one-script game whose first
// frame shows a 1280x720 PNG picture (dummy sound), until it has shown that
// frame, which it reports through a pipe; the time from the start of the
// process to that report. Then the process's peak resident memory over the
// second that follows (VmHWM, read from /proc until the second is over; the
// process is ended after). Three starts: offscreen from a folder without
// the E-mote library, offscreen beside it, and beside it on a private X
// server, where the GPU device the library needs is made before the window
// shows.
// ORVANE_STARTUP_EXECUTABLE measures another build of the executable.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine_runs.h"
#include "e2e/engine_process.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "ratio.h"
#include "runtime/command_table.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t WIDTH = 1280;
constexpr int32_t HEIGHT = 720;
constexpr double FIRST_PICTURE_BUDGET_OFFSCREEN = 0.045;
constexpr double FIRST_PICTURE_BUDGET_DISPLAY = 0.100;
constexpr double RSS_BUDGET_KB = 30.0 * 1024;
// A start that has shown nothing by then has failed.
constexpr int START_LIMIT_MS = 20000;
// The peak memory is the peak of the first second after the first picture.
constexpr auto RSS_WINDOW = std::chrono::seconds(1);
constexpr auto RSS_SAMPLE_PERIOD = std::chrono::milliseconds(5);

enum Case { OFFSCREEN_PLAIN = 0, OFFSCREEN_EMOTE = 1, DISPLAY_EMOTE = 2, CASES = 3 };

struct Places {
  fs::path mRoot;
  fs::path mGame;
  std::string mPlainExe;  // a copy in a folder without the E-mote library
  std::string mEmoteExe;
};

const Places& Setup() {
  static const Places places = [] {
    Places p;
    p.mRoot = orv::bench::RunFolder("startup");
    p.mGame = p.mRoot / "game";
    fs::create_directories(p.mGame);
    orv::fixture::GameBuilder game;
    game.Settings().mWidth = WIDTH;
    game.Settings().mHeight = HEIGHT;
    game.SetFile("image\\bg.png",
                 orv::fixture::MakePngFromImage(orv::fixture::MakeTestPattern(WIDTH, HEIGHT, 7, false), false));
    orv::fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Command(orv::CMD_LAYER_SET, {orv::fixture::Text(0, "bg"), orv::fixture::Num(6, 1),
                                   orv::fixture::Text(33, "image\\bg")});
    s.Label("idle");
    s.Command(orv::CMD_WAIT, {orv::fixture::Num(0, 1)});
    s.Command(orv::CMD_JUMP, {orv::fixture::Text(0, "idle")});
    game.WritePacked(p.mGame);
    p.mEmoteExe = orv::bench::EngineExecutable("ORVANE_STARTUP_EXECUTABLE", ORVANE_EXECUTABLE);
    p.mPlainExe = orv::bench::PlainCopyOf(p.mEmoteExe, p.mRoot);
    return p;
  }();
  return places;
}


// The X server of the display runs, made at its first use, live until the
// program ends.
const std::string& DisplayName() {
  static orv::e2e::VirtualDisplay display("1920x1080x24");
  return display.Name();
}

// The high-water mark only grows, but the process is read until the end of
// the window: memory it takes later in the second counts, and a process
// that has ended meanwhile keeps the last value read.
long PeakRssOverWindow(pid_t pid) {
  long peak = -1;
  const auto until = std::chrono::steady_clock::now() + RSS_WINDOW;
  while (std::chrono::steady_clock::now() < until) {
    const long rss = orv::bench::PeakResidentKb(std::to_string(pid));
    if (rss > peak) peak = rss;
    std::this_thread::sleep_for(RSS_SAMPLE_PERIOD);
  }
  const long last = orv::bench::PeakResidentKb(std::to_string(pid));
  return last > peak ? last : peak;
}

long g_bestRssKb[CASES] = {-1, -1, -1};

// One start to the first picture: its seconds, or a negative number.
double StartOnce(Case which, int run) {
  const Places& p = Setup();
  const bool onDisplay = which == DISPLAY_EMOTE;
  if (onDisplay && DisplayName().empty()) return -1;
  const fs::path runtime = p.mRoot / ("run" + std::to_string(run));
  fs::create_directories(runtime / "data");
  const std::string exe = which == OFFSCREEN_PLAIN ? p.mPlainExe : p.mEmoteExe;
  std::map<std::string, std::string> set = orv::e2e::PlayerEnvironment(
      orv::e2e::PrivateRuntimeFolder(runtime), runtime / "data", onDisplay ? DisplayName() : std::string());
  set["ORVANE_GAME_DIR"] = p.mGame.string();
  set["ORVANE_TEST_FIRST_FRAME_FD"] = "3";
  set["LANG"] = "C";
  // A player's desktop has its session bus running; here there is none to
  // find, and a library that asks would have one launched, which is not
  // start-up's cost.
  set["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/orvane-bench-has-no-session-bus";
  std::vector<std::string> env;
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  const orv::bench::FirstFrameRun started =
      orv::bench::StartUntilFirstFrame({exe}, env, p.mGame, runtime / "stderr.txt", START_LIMIT_MS);
  const double seconds = started.mSeconds;
  if (seconds >= 0) {
    const long rss = PeakRssOverWindow(started.mPid);
    long& best = g_bestRssKb[which];
    if (rss > 0 && (best < 0 || rss < best)) best = rss;
  }
  orv::bench::EndRun(started, seconds >= 0);
  std::error_code ec;
  fs::remove_all(runtime, ec);
  return seconds;
}

void BM_FirstPicture(benchmark::State& state) {
  const Case which = static_cast<Case>(state.range(0));
  static int runs = 0;
  for (auto _ : state) {
    const double seconds = StartOnce(which, ++runs);
    if (seconds < 0) {
      state.SkipWithError(which == DISPLAY_EMOTE && DisplayName().empty() ? "no X server (Xvfb) to start"
                                                                           : "the engine showed no first frame");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void PrintRss(const char* what, Case which, bool goal) {
  const long kb = g_bestRssKb[which];
  if (goal) {
    if (kb > 0) {
      std::printf("ratio %s / 30 MB: %.3fx (goal <= 1)\n", what, static_cast<double>(kb) / RSS_BUDGET_KB);
    } else {
      std::printf("ratio %s / 30 MB: not measured (goal <= 1)\n", what);
    }
  } else if (kb > 0) {
    std::printf("note: %s: %.1f MB\n", what, static_cast<double>(kb) / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  // case 0: offscreen, no E-mote library; 1: offscreen with it; 2: on Xvfb
  // with it.
  BENCHMARK(BM_FirstPicture)
      ->ArgName("case")
      ->Arg(OFFSCREEN_PLAIN)
      ->Arg(OFFSCREEN_EMOTE)
      ->Arg(DISPLAY_EMOTE)
      ->Iterations(1)
      ->UseManualTime();
  const std::vector<Ratio> ratios = {
      WithinBudget("first picture offscreen without the E-mote library / 45 ms", "BM_FirstPicture/case:0",
                   FIRST_PICTURE_BUDGET_OFFSCREEN),
      WithinBudget("first picture on Xvfb with the E-mote library / 100 ms", "BM_FirstPicture/case:2",
                   FIRST_PICTURE_BUDGET_DISPLAY),
      Compare("first picture offscreen with / without the E-mote library", "BM_FirstPicture/case:1",
              "BM_FirstPicture/case:0", Goal::NONE, 0),
  };
  const int result = RunWithRatios(argc, argv, ratios, 10);
  PrintRss("peak RSS in the first second without the E-mote library", OFFSCREEN_PLAIN, true);
  PrintRss("peak RSS in the first second offscreen with the E-mote library", OFFSCREEN_EMOTE, false);
  PrintRss("peak RSS in the first second on Xvfb with the E-mote library", DISPLAY_EMOTE, false);
  return result;
}
