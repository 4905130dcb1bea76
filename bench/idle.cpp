// An engine at rest: the CPU the real executable uses, the whole process
// with all its threads, while its game does nothing but move one 16x16
// layer over a still 640x480 picture at 60 frames per second, on a private
// virtual X server. Beside it the floor, a minimal SDL program that moves a
// 16x16 rectangle on a window of the same size at the same rate
// (bench/peers/sdl_moving_rect.cpp).
//
// GPU drawing is on when the E-mote library lies beside the executable, as
// for a player: the build's own executable (gpu:1), and a copy of it in a
// folder without the library (gpu:0).
//
// Each run starts the program, waits for its first frame and a moment for
// what start-up left for later, then reads utime + stime of /proc/<pid>/stat
// (every thread, ended ones too) over 10 s and kills it. A benchmark's
// "time" is those CPU seconds: the ratio is CPU against CPU over the same
// wall time. The kernel gives utime + stime in clock ticks (10 ms): where the
// floor takes well under 1 % of a core, one tick is some 15 % of its
// figure, so a ratio near its goal wants a quiet machine and a few runs.
// ORVANE_IDLE_EXECUTABLE measures another build of the executable (with the
// E-mote library of its own folder).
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
#include <memory>
#include <sstream>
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

constexpr int32_t GAME_W = 640;
constexpr int32_t GAME_H = 480;
constexpr int32_t FRAME_RATE = 60;
constexpr int32_t TRAVEL = 300;
constexpr auto MEASURED = std::chrono::seconds(10);
// After the first frame: the GL device and anything else start-up leaves
// for later are made in this time, and are no part of the rest.
constexpr auto SETTLE = std::chrono::milliseconds(1500);
// A start that has shown nothing by then has failed.
constexpr int START_LIMIT_MS = 20000;

// One 640x480 opaque picture; one 16x16 layer with alpha going right 300
// pixels, one a frame, and back.
orv::fixture::GameBuilder IdleGame() {
  using orv::fixture::Num;
  using orv::fixture::Str;
  orv::fixture::GameBuilder game;
  game.Settings().mWidth = GAME_W;
  game.Settings().mHeight = GAME_H;
  game.SetFile("image\\bg.png",
               orv::fixture::MakePngFromImage(orv::fixture::MakeTestPattern(GAME_W, GAME_H, 7, false), false));
  game.SetFile("image\\dot.png", orv::fixture::MakePngFromImage(orv::fixture::MakeTestPattern(16, 16, 9, true), true));
  orv::fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(orv::CMD_LAYER_SET, {Str(0, "bg"), Num(6, 1), Str(33, "image\\bg")});
  s.Command(orv::CMD_LAYER_SET, {Str(0, "dot"), Num(6, 2), Num(4, 100), Num(5, GAME_H / 2), Str(33, "image\\dot")});
  s.Label("move");
  // ops 1 and 2 add and subtract
  for (int32_t i = 0; i < 2 * TRAVEL; ++i) {
    s.Command(orv::CMD_LAYER_SET, {Str(0, "dot"), Num(4, 1, i < TRAVEL ? 1 : 2)});
    s.Command(orv::CMD_WAIT, {Num(0, 1)});
  }
  s.Command(orv::CMD_JUMP, {orv::fixture::ExprArg(0, orv::fixture::TextExpr("move"), 3)});
  return game;
}

struct Places {
  fs::path mRoot;
  fs::path mGame;
  std::string mEngineGpu;    // the build's executable, the E-mote library beside it
  std::string mEnginePlain;  // a copy in a folder without it
  std::unique_ptr<orv::e2e::VirtualDisplay> mDisplay;
};

Places& Setup() {
  static Places places = [] {
    Places p;
    p.mRoot = orv::bench::RunFolder("idle");
    p.mGame = p.mRoot / "game";
    fs::create_directories(p.mGame);
    IdleGame().WritePacked(p.mGame);
    p.mEngineGpu = orv::bench::EngineExecutable("ORVANE_IDLE_EXECUTABLE", ORVANE_EXECUTABLE);
    p.mEnginePlain = orv::bench::PlainCopyOf(p.mEngineGpu, p.mRoot);
    p.mDisplay = std::make_unique<orv::e2e::VirtualDisplay>();
    return p;
  }();
  return places;
}


// Starts a program whose descriptor 3 gets a byte at its first frame, lets it
// settle, and gives the CPU seconds it used over MEASURED (negative on a
// failure).
double MeasureRun(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int run) {
  Places& p = Setup();
  const fs::path runtime = p.mRoot / ("run" + std::to_string(run));
  fs::create_directories(runtime / "runtime");
  fs::create_directories(runtime / "data");
  fs::permissions(runtime / "runtime", fs::perms::owner_all);
  std::vector<std::string> env = {
      "DISPLAY=" + p.mDisplay->Name(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LANG=C",
      "XDG_RUNTIME_DIR=" + (runtime / "runtime").string(), "XDG_DATA_HOME=" + (runtime / "data").string(),
      // A session bus that does not exist: the tray and the desktop's
      // services stay out of the figure.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvane-bench-has-no-session-bus"};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const orv::bench::FirstFrameRun started =
      orv::bench::StartUntilFirstFrame(args, env, p.mGame, runtime / "stderr.txt", START_LIMIT_MS);
  double seconds = -1;
  if (started.mSeconds >= 0) {
    std::this_thread::sleep_for(SETTLE);
    const double before = orv::bench::ProcessCpuSeconds(started.mPid);
    std::this_thread::sleep_for(MEASURED);
    const double after = orv::bench::ProcessCpuSeconds(started.mPid);
    int status = 0;
    // A program that ended meanwhile has not idled for the whole time.
    if (before >= 0 && after >= before && waitpid(started.mPid, &status, WNOHANG) == 0) seconds = after - before;
  }
  orv::bench::EndRun(started, seconds >= 0);
  std::error_code ec;
  fs::remove_all(runtime, ec);
  return seconds;
}

int g_runs = 0;

void Report(benchmark::State& state, double seconds, const char* what) {
  if (seconds < 0) {
    state.SkipWithError(what);
    return;
  }
  state.SetIterationTime(seconds);
  state.counters["cpu_percent"] = 100.0 * seconds / std::chrono::duration<double>(MEASURED).count();
}

void BM_IdleEngine(benchmark::State& state) {
  const Places& p = Setup();
  if (p.mDisplay->Name().empty()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const bool gpu = state.range(0) != 0;
  for (auto _ : state) {
    const std::string& exe = gpu ? p.mEngineGpu : p.mEnginePlain;
    const double seconds = MeasureRun(
        {exe}, {"ORVANE_GAME_DIR=" + p.mGame.string(), "ORVANE_UNATTENDED=1", "ORVANE_TEST_FIRST_FRAME_FD=3"},
        ++g_runs);
    Report(state, seconds, "the engine showed no first frame or ended");
  }
}

void BM_MinimalSdl(benchmark::State& state) {
  const Places& p = Setup();
  if (p.mDisplay->Name().empty()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) {
    const double seconds = MeasureRun({ORVANE_FLOOR_EXECUTABLE, std::to_string(GAME_W), std::to_string(GAME_H),
                                       std::to_string(FRAME_RATE), "3"},
                                      {}, ++g_runs);
    Report(state, seconds, "the minimal SDL program showed no frame or ended");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  BENCHMARK(BM_IdleEngine)->ArgName("gpu")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();
  BENCHMARK(BM_MinimalSdl)->Iterations(1)->UseManualTime();
  const std::vector<Ratio> ratios = {
      Compare("idle engine, one 16x16 layer moving, GPU drawing off / minimal SDL program", "BM_IdleEngine/gpu:0",
              "BM_MinimalSdl", Goal::AT_MOST, 2),
      Compare("idle engine, one 16x16 layer moving, GPU drawing on / minimal SDL program", "BM_IdleEngine/gpu:1",
              "BM_MinimalSdl", Goal::AT_MOST, 2),
  };
  return RunWithRatios(argc, argv, ratios, 3);
}
