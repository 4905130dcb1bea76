// The real executable started the ways a player starts it: twice, as a copy
// elsewhere, again after a crash, as its own restart, with the start-up
// switches, and while another copy is starting. Each test gives the engines
// a runtime folder of its own, so that engines of other tests never meet
// these in their locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "platform/ipc.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixture::ExprArg;
using fixture::IntExpr;

// A player sees a second start leave within this.
constexpr auto SECOND_START_LIMIT = PlayerWaits(std::chrono::seconds(1));
// Generous limits for things a loaded machine may make slow.
constexpr auto WINDOW_LIMIT = std::chrono::seconds(15);
constexpr auto END_LIMIT = std::chrono::seconds(5);

// An idle game whose window has the title given.
fixture::GameBuilder TitledGame(const std::string& title) {
  fixture::GameBuilder game = IdleGame();
  game.Settings().mTitle = title;
  return game;
}

// What the engines of one test share: a runtime folder for their locks and
// data folders of their own.
struct Machine {
  test::TempDir mDir;
  fs::path mRuntime = mDir.Path() / "runtime";
  fs::path mData = mDir.Path() / "data";

  Machine() {
    fs::create_directories(mRuntime);
    fs::permissions(mRuntime, fs::perms::owner_all);
    fs::create_directories(mData);
  }
  std::map<std::string, std::string> Environment(const std::string& display) const {
    return PlayerEnvironment(mRuntime, mData, display);
  }
};

// A game installed with its own copy of the engine: the game folder is the
// executable's folder. The names have blanks and capitals, as players' do.
struct InstalledGame {
  fs::path mFolder;
  fs::path mExe;
  fs::path mLogs;
  int mStarts = 0;

  InstalledGame(const Machine& machine, const std::string& folder, const fixture::GameBuilder& game) {
    mFolder = machine.mDir.Path() / "My Games" / folder;
    mLogs = machine.mDir.Path() / ("logs of " + folder);
    fs::create_directories(mFolder);
    fs::create_directories(mLogs);
    game.WritePacked(mFolder);
    mExe = mFolder / "Orvane Game";
    fs::copy_file(ORVANE_EXECUTABLE, mExe);
  }
  // Starts the engine; its output goes to files of its own.
  void Start(Process& p, const std::map<std::string, std::string>& env, const std::string& argument = {}) {
    std::vector<std::string> args = {mExe.string()};
    if (!argument.empty()) args.push_back(argument);
    const std::string n = std::to_string(++mStarts);
    ASSERT_TRUE(StartProcess(p, args, env, mLogs / ("stdout" + n), mLogs / ("stderr" + n))) << mExe;
  }
  std::string Stderr(int start) const { return ReadFile(mLogs / ("stderr" + std::to_string(start))); }
};

// Every entry below a folder with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> Snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entries[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, modified};
  }
  return entries;
}

// The top-level windows of a display with a title, from the bottom of the
// stack to the top, as "<id>" → title pairs. Windows not yet mapped are
// listed too: an engine makes its window hidden and shows it after its
// first frame.
std::vector<std::pair<std::string, std::string>> StackedWindows(const std::string& xwininfo,
                                                                const std::string& display) {
  const std::string out = Output(xwininfo + " -root -children -display " + display + " 2>/dev/null");
  std::vector<std::pair<std::string, std::string>> windows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t id = line.find("0x");
    const size_t open = line.find(" \"");
    if (id == std::string::npos || open == std::string::npos || open < id) continue;
    const size_t close = line.find("\":", open + 2);
    if (close == std::string::npos) continue;
    windows.emplace_back(line.substr(id, open - id), line.substr(open + 2, close - open - 2));
  }
  // xwininfo lists the top of the stack first.
  std::reverse(windows.begin(), windows.end());
  return windows;
}

// Position of the window with the title in the stack (0 = bottom); -1 when
// it is not there.
int StackPosition(const std::vector<std::pair<std::string, std::string>>& windows, const std::string& title) {
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i].second == title) return static_cast<int>(i);
  return -1;
}

// Waits until the display shows the window with the title: mapped, not
// merely made. A game still hidden may be mapped later on top of windows
// shown meanwhile, which would undo any order the test sets up.
bool WaitForWindow(const std::string& xwininfo, const std::string& display, const std::string& title) {
  const auto until = Clock::now() + WINDOW_LIMIT;
  while (Clock::now() < until) {
    const auto windows = StackedWindows(xwininfo, display);
    const int at = StackPosition(windows, title);
    if (at >= 0 && Output(xwininfo + " -id " + windows[static_cast<size_t>(at)].first + " -display " + display +
                          " 2>/dev/null")
                           .find("Map State: IsViewable") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A virtual X server with xwininfo to read its windows.
struct Screen {
  VirtualDisplay mDisplay;
  std::string mXwininfo = FindProgram("xwininfo");
  // Why a test cannot run here; empty when it can.
  std::string Missing() const {
    if (mDisplay.Name().empty()) return "no Xvfb";
    return mXwininfo.empty() ? "no xwininfo" : "";
  }
};

// One instance per game path: a second start of the same executable brings
// the running game's window to the front and leaves at once with status 0,
// touching nothing of the running game's; a copy at another path is a game
// of its own; a killed instance leaves nothing that keeps the game from
// starting again.
TEST(SingleInstance, SecondStartRaisesTheFirstAndLeaves) {
  const Screen screen;
  if (!screen.Missing().empty()) GTEST_SKIP() << screen.Missing();
  const VirtualDisplay& display = screen.mDisplay;
  const std::string& xwininfo = screen.mXwininfo;

  Machine machine;
  const std::map<std::string, std::string> env = machine.Environment(display.Name());
  InstalledGame first(machine, "First Game", TitledGame("first game"));
  InstalledGame copy(machine, "Copied Game", TitledGame("copied game"));

  Process running;
  first.Start(running, env);
  ASSERT_TRUE(WaitForWindow(xwininfo, display.Name(), "first game")) << first.Stderr(1);

  // The copy at another path runs beside it, its window on top.
  Process copyRunning;
  copy.Start(copyRunning, env);
  ASSERT_TRUE(WaitForWindow(xwininfo, display.Name(), "copied game")) << copy.Stderr(1);
  {
    const auto windows = StackedWindows(xwininfo, display.Name());
    ASSERT_LT(StackPosition(windows, "first game"), StackPosition(windows, "copied game"));
  }
  EXPECT_FALSE(copyRunning.WaitEnd(std::chrono::milliseconds(0)));

  // The second start of the first game.
  const auto before = Snapshot(first.mFolder);
  const auto dataBefore = Snapshot(machine.mData);
  {
    Process second;
    const auto started = Clock::now();
    first.Start(second, env);
    ASSERT_TRUE(second.WaitEnd(SECOND_START_LIMIT)) << "the second start still runs after 1 s";
    EXPECT_LE(Clock::now() - started, SECOND_START_LIMIT);
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_EQ(first.Stderr(2), "");
  }
  const auto until = Clock::now() + WINDOW_LIMIT;
  std::vector<std::pair<std::string, std::string>> windows;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    windows = StackedWindows(xwininfo, display.Name());
  } while (StackPosition(windows, "first game") < StackPosition(windows, "copied game") && Clock::now() < until);
  EXPECT_GT(StackPosition(windows, "first game"), StackPosition(windows, "copied game"))
      << "the first game's window did not come to the front";
  EXPECT_EQ(Snapshot(first.mFolder), before);
  EXPECT_EQ(Snapshot(machine.mData), dataBefore);
  EXPECT_FALSE(running.WaitEnd(std::chrono::milliseconds(0)));

  // A crash of the first instance: the kernel lets its locks go.
  kill(running.mPid, SIGKILL);
  ASSERT_TRUE(running.WaitEnd(END_LIMIT));
  Process again;
  first.Start(again, env);
  EXPECT_FALSE(again.WaitEnd(std::chrono::milliseconds(1500))) << "the start after the crash left: "
                                                               << first.Stderr(3);
  EXPECT_TRUE(WaitForWindow(xwininfo, display.Name(), "first game"));

  for (Process* p : {&again, &copyRunning}) {
    kill(p->mPid, SIGTERM);
    EXPECT_TRUE(p->WaitEnd(END_LIMIT));
    EXPECT_EQ(p->ExitCode(), 0);
  }
}

// Holds the start-up lock of the machine's engines, as a copy that is
// starting right now does.
struct StartingCopy {
  const Machine& mMachine;
  PlatformNamedLock mLock;
  explicit StartingCopy(const Machine& machine) : mMachine(machine) { Take(); }
  void Take() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", mMachine.mRuntime.c_str(), 1);
    EXPECT_EQ(mLock.Acquire("orvane1"), NamedLockResult::ACQUIRED);
    if (old != nullptr) {
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
};

// While another copy of the engine is starting, a start waits for it and
// then runs; a copy whose start never finishes holds it back only a few
// seconds.
TEST(SingleInstance, AStartWaitsWhileAnotherCopyStartsThenRuns) {
  const Screen screen;
  if (!screen.Missing().empty()) GTEST_SKIP() << screen.Missing();
  const VirtualDisplay& display = screen.mDisplay;
  const std::string& xwininfo = screen.mXwininfo;
  Machine machine;
  const std::map<std::string, std::string> env = machine.Environment(display.Name());
  InstalledGame waiting(machine, "Waiting Game", TitledGame("waiting game"));
  InstalledGame held(machine, "Held Game", TitledGame("held game"));

  {
    StartingCopy starting(machine);
    Process p;
    waiting.Start(p, env);
    EXPECT_FALSE(p.WaitEnd(std::chrono::milliseconds(1000))) << waiting.Stderr(1);
    EXPECT_EQ(StackPosition(StackedWindows(xwininfo, display.Name()), "waiting game"), -1)
        << "the start did not wait";
    starting.mLock.Release();
    EXPECT_TRUE(WaitForWindow(xwininfo, display.Name(), "waiting game")) << waiting.Stderr(1);

    // A start that never lets go.
    starting.Take();
    Process q;
    held.Start(q, env);
    EXPECT_TRUE(WaitForWindow(xwininfo, display.Name(), "held game")) << held.Stderr(1);
    EXPECT_FALSE(q.WaitEnd(std::chrono::milliseconds(0)));
    for (Process* r : {&p, &q}) {
      kill(r->mPid, SIGTERM);
      EXPECT_TRUE(r->WaitEnd(END_LIMIT));
      EXPECT_EQ(r->ExitCode(), 0);
    }
  }
}

// Games started at the same instant: two different games both run; of two
// starts of one game, one runs and the other leaves at once with status 0.
TEST(SingleInstance, StartsAtTheSameInstant) {
  const Screen screen;
  if (!screen.Missing().empty()) GTEST_SKIP() << screen.Missing();
  const VirtualDisplay& display = screen.mDisplay;
  const std::string& xwininfo = screen.mXwininfo;
  Machine machine;
  const std::map<std::string, std::string> env = machine.Environment(display.Name());
  InstalledGame one(machine, "One", TitledGame("one"));
  InstalledGame other(machine, "Other", TitledGame("other"));

  Process a, b, c;
  one.Start(a, env);
  other.Start(b, env);
  one.Start(c, env);
  EXPECT_TRUE(WaitForWindow(xwininfo, display.Name(), "one")) << one.Stderr(1) << one.Stderr(2);
  EXPECT_TRUE(WaitForWindow(xwininfo, display.Name(), "other")) << other.Stderr(1);
  EXPECT_FALSE(b.WaitEnd(std::chrono::milliseconds(0)));
  // Exactly one start of the first game has left, without a word.
  const auto until = Clock::now() + END_LIMIT;
  while (!a.WaitEnd(std::chrono::milliseconds(0)) && !c.WaitEnd(std::chrono::milliseconds(0)) &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a.WaitEnd(std::chrono::milliseconds(0));
  c.WaitEnd(std::chrono::milliseconds(0));
  ASSERT_NE(a.mEnded, c.mEnded) << one.Stderr(1) << one.Stderr(2);
  const Process& left = a.mEnded ? a : c;
  EXPECT_EQ(left.ExitCode(), 0);
  EXPECT_EQ(one.Stderr(a.mEnded ? 1 : 2), "");
  for (Process* r : {a.mEnded ? &c : &a, &b}) {
    kill(r->mPid, SIGTERM);
    EXPECT_TRUE(r->WaitEnd(END_LIMIT));
    EXPECT_EQ(r->ExitCode(), 0);
  }
}

// Without a runtime folder where the lock can be made the game does not
// start, and the run says why and is no success.
TEST(SingleInstance, LockThatCannotBeMadeFailsTheStart) {
  Machine machine;
  InstalledGame game(machine, "Game", TitledGame("game"));
  std::map<std::string, std::string> env = machine.Environment("");
  const fs::path missing = machine.mRuntime / "missing";
  env["XDG_RUNTIME_DIR"] = missing.string();
  Process p;
  game.Start(p, env);
  ASSERT_TRUE(p.WaitEnd(END_LIMIT));
  EXPECT_EQ(p.ExitCode(), 1);
  EXPECT_EQ(game.Stderr(1).rfind("orvane: cannot make the lock file " + missing.string() + "/", 0), 0u)
      << game.Stderr(1);
}

// The exit command's restart starts the executable by its real path (blanks
// and capitals kept) as the only argument, once the instance has let its
// lock go, so the new process runs the game.
TEST(SingleInstance, RestartStartsTheSameExecutableAgain) {
  // The restarted engine outlives its parent: it comes to this process.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Machine machine;
  fixture::GameBuilder restarting;
  {
    fixture::ScriptBuilder& s = restarting.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_WAIT, {ExprArg(0, IntExpr(30))});
    s.Command(CMD_EXIT, {ExprArg(0, IntExpr(1))});
  }
  InstalledGame game(machine, "Restarting Game", restarting);
  Process first;
  game.Start(first, machine.Environment(""), "first");
  ASSERT_TRUE(first.WaitEnd(std::chrono::seconds(10))) << game.Stderr(1);
  EXPECT_EQ(first.ExitCode(), 0) << game.Stderr(1);

  pid_t restarted = -1;
  const auto until = Clock::now() + END_LIMIT;
  while (restarted < 0 && Clock::now() < until) {
    for (pid_t child : ChildrenOf(getpid())) {
      std::error_code error;
      if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == game.mExe) restarted = child;
    }
    if (restarted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(restarted, 0) << "no restarted engine";
  const std::string commandLine = ReadFile("/proc/" + std::to_string(restarted) + "/cmdline");
  // Still running its game after a while: it took the lock the first let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  const bool stillRunning = waitpid(restarted, &status, WNOHANG) == 0;
  kill(restarted, SIGKILL);
  waitpid(restarted, &status, 0);
  EXPECT_EQ(commandLine, game.mExe.string() + std::string(1, '\0'));
  EXPECT_TRUE(stillRunning);
}

// "/ovcfg" starts the game's settings tool by its name, with the switch, and
// shows no game; without the tool it says so and leaves.
TEST(SingleInstance, SettingsToolSwitch) {
  Machine machine;
  InstalledGame game(machine, "Game", TitledGame("game"));
  Process p;
  game.Start(p, machine.Environment(""), "/OvCfg");
  ASSERT_TRUE(p.WaitEnd(END_LIMIT));
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_NE(game.Stderr(1).find("orvane: /ovcfg: no settings tool \"エンジン設定.exe\" in " + game.mFolder.string()),
            std::string::npos)
      << game.Stderr(1);

  // The tool notes its arguments where the test finds them.
  const fs::path tool = game.mFolder / "エンジン設定.exe";
  const fs::path note = game.mLogs / "tool arguments";
  {
    std::ofstream script(tool);
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << note.string() << ".part'\nmv '" << note.string() << ".part' '"
           << note.string() << "'\n";
  }
  fs::permissions(tool, fs::perms::owner_all);
  Process withTool;
  game.Start(withTool, machine.Environment(""), "/ovcfg");
  ASSERT_TRUE(withTool.WaitEnd(END_LIMIT));
  EXPECT_EQ(withTool.ExitCode(), 0);
  EXPECT_EQ(game.Stderr(2), "");
  const auto until = Clock::now() + END_LIMIT;
  while (!fs::exists(note) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(note), "/ovcfg|");
}

// A start that cannot make its window says so in a box and ends with a
// failure status.
TEST(SingleInstance, WindowThatCannotBeMadeFailsTheStart) {
  Machine machine;
  InstalledGame game(machine, "Game", TitledGame("game"));
  std::map<std::string, std::string> env = machine.Environment("");
  env["SDL_VIDEODRIVER"] = "no-such-driver";
  Process p;
  game.Start(p, env);
  ASSERT_TRUE(p.WaitEnd(END_LIMIT));
  EXPECT_EQ(p.ExitCode(), 1);
  EXPECT_NE(game.Stderr(1).find("orvane: エラー: ウィンドウが生成できませんでした。\n"), std::string::npos)
      << game.Stderr(1);
}

}  // namespace
}  // namespace orv::e2e
