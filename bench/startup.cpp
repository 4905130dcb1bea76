// Start-up: the real executable started on a one-script game (offscreen
// video, dummy sound) until it has shown its first frame, which it reports
// through a pipe; the time from the start of the process to that report and
// the process's peak resident memory at that moment. Once from a folder with
// no E-mote library, once beside it (the library is loaded at start-up).
// ORVANE_STARTUP_EXECUTABLE measures another build of the executable.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ratio.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"

namespace fs = std::filesystem;

namespace {

constexpr double FIRST_FRAME_BUDGET_PLAIN = 0.025;
constexpr double FIRST_FRAME_BUDGET_EMOTE = 0.040;
constexpr double RSS_BUDGET_KB = 25.0 * 1024;
// A start that has shown nothing by then has failed.
constexpr int START_LIMIT_MS = 20000;

struct Places {
  fs::path mRoot;
  fs::path mGame;
  fs::path mPlainExe;  // a copy in a folder without the E-mote library
  std::string mEmoteExe;
};

const Places& Setup() {
  static const Places places = [] {
    Places p;
    p.mRoot = fs::temp_directory_path() / ("orvane-bench-startup-" + std::to_string(getpid()));
    p.mGame = p.mRoot / "game";
    fs::create_directories(p.mGame);
    orv::fixture::GameBuilder game;
    orv::fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Label("idle");
    s.Command(orv::CMD_WAIT, {orv::fixture::ExprArg(0, orv::fixture::IntExpr(1))});
    s.Command(orv::CMD_JUMP, {orv::fixture::ExprArg(0, orv::fixture::TextExpr("idle"), 3)});
    game.WritePacked(p.mGame);
    const char* other = std::getenv("ORVANE_STARTUP_EXECUTABLE");
    p.mEmoteExe = other != nullptr && *other != '\0' ? other : ORVANE_EXECUTABLE;
    fs::create_directories(p.mRoot / "plain");
    p.mPlainExe = p.mRoot / "plain" / "orvane";
    fs::copy_file(p.mEmoteExe, p.mPlainExe);
    return p;
  }();
  return places;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("orvane-bench-startup-" + std::to_string(getpid())), ec);
  }
} g_cleanup;

// The peak resident size of a process so far, in kB (-1 unknown).
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long g_bestRssKb[2] = {-1, -1};

// One start to the first frame: its seconds, or a negative number.
double StartOnce(bool emote, int run) {
  const Places& p = Setup();
  const fs::path runtime = p.mRoot / ("run" + std::to_string(run));
  fs::create_directories(runtime / "runtime");
  fs::create_directories(runtime / "data");
  fs::permissions(runtime / "runtime", fs::perms::owner_all);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string exe = emote ? p.mEmoteExe : p.mPlainExe.string();
  std::vector<std::string> env = {
      "ORVANE_GAME_DIR=" + p.mGame.string(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
      "ORVANE_UNATTENDED=1", "XDG_RUNTIME_DIR=" + (runtime / "runtime").string(),
      "XDG_DATA_HOME=" + (runtime / "data").string(), "ORVANE_TEST_FIRST_FRAME_FD=3", "LANG=C",
  };
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end goes first: it may be descriptor 3 itself.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string errors = (runtime / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, p.mGame.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  double seconds = -1;
  if (spawned == 0) {
    pollfd wait{fds[0], POLLIN, 0};
    char byte = 0;
    if (poll(&wait, 1, START_LIMIT_MS) == 1 && read(fds[0], &byte, 1) == 1) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long rss = PeakRssKb(pid);
      long& best = g_bestRssKb[emote ? 1 : 0];
      if (rss > 0 && (best < 0 || rss < best)) best = rss;
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  if (seconds < 0) {
    std::ifstream log(errors);
    std::fprintf(stderr, "%s: %s\n", exe.c_str(), std::string(std::istreambuf_iterator<char>(log), {}).c_str());
  }
  std::error_code ec;
  fs::remove_all(runtime, ec);
  return seconds;
}

void BM_FirstFrame(benchmark::State& state) {
  const bool emote = state.range(0) != 0;
  static int runs = 0;
  for (auto _ : state) {
    const double seconds = StartOnce(emote, ++runs);
    if (seconds < 0) {
      state.SkipWithError("the engine showed no first frame");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  BENCHMARK(BM_FirstFrame)->ArgName("emote")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();
  const std::vector<Ratio> ratios = {
      WithinBudget("first frame without E-mote library / 25 ms", "BM_FirstFrame/emote:0", FIRST_FRAME_BUDGET_PLAIN),
      WithinBudget("first frame with E-mote library / 40 ms", "BM_FirstFrame/emote:1", FIRST_FRAME_BUDGET_EMOTE),
  };
  const int result = RunWithRatios(argc, argv, ratios, 10);
  if (g_bestRssKb[0] > 0) {
    std::printf("ratio peak RSS at the first frame without E-mote library / 25 MB: %.3fx (goal <= 1)\n",
                static_cast<double>(g_bestRssKb[0]) / RSS_BUDGET_KB);
  } else {
    std::printf("ratio peak RSS at the first frame without E-mote library / 25 MB: not measured (goal <= 1)\n");
  }
  if (g_bestRssKb[1] > 0) std::printf("note: peak RSS with E-mote library: %ld kB\n", g_bestRssKb[1]);
  return result;
}
