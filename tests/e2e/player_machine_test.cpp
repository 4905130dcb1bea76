// The real executable on a player's machine as it is: no display, a display
// without GL, a display that goes away under the game, standard descriptors
// left closed by the launcher, and end signals in states that never give the
// frame loop a turn.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "display/emote.h"
#include "e2e/engine_process.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

// Generous limits for a loaded machine; the signal's limit is what a player
// waits.
constexpr auto START_LIMIT = std::chrono::seconds(15);
constexpr auto SIGNAL_END_LIMIT = PlayerWaits(std::chrono::seconds(3));
constexpr bool SLOW_ENGINE = SANITIZED_ENGINE;
constexpr auto END_LIMIT = std::chrono::seconds(10);

// The engine as a terminal starts it (SIGHUP at its default) and as nohup
// starts it (SIGHUP ignored), whatever the test's own state: env execs it in
// its own process.
const std::vector<std::string> ENGINE_WITH_DEFAULT_HANG_UP = {"/usr/bin/env", "--default-signal=HUP",
                                                              ORVANE_EXECUTABLE};
const std::vector<std::string> ENGINE_WITH_HANG_UP_IGNORED = {"/usr/bin/env", "--ignore-signal=HUP",
                                                              ORVANE_EXECUTABLE};

// One engine start in folders of its own: the game, the runtime folder (its
// locks), the data folder and the output files.
struct EngineStart {
  test::TempDir mDir;
  fs::path mGame = mDir.Path() / "game";
  Process mProcess;

  explicit EngineStart(const fixture::GameBuilder& game) {
    fs::create_directories(mGame);
    fs::create_directories(mDir.Path() / "data");
    game.WritePacked(mGame);
  }
  // The player's environment on the display given (none: "" with no
  // headless driver named), with changes; "" removes a variable.
  std::map<std::string, std::string> Environment(const std::string& display,
                                                 const std::map<std::string, std::string>& changes = {}) const {
    std::map<std::string, std::string> env =
        PlayerEnvironment(PrivateRuntimeFolder(mDir.Path()), mDir.Path() / "data", display);
    env["ORVANE_GAME_DIR"] = mGame.string();
    if (display.empty()) env.erase("SDL_VIDEODRIVER");
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    return env;
  }
  // command: the engine's, or a launcher's that execs it.
  void Start(const std::map<std::string, std::string>& env,
             const std::vector<std::string>& command = {ORVANE_EXECUTABLE}) {
    ASSERT_TRUE(StartProcess(mProcess, command, env, mDir.Path() / "stdout", mDir.Path() / "stderr"));
  }
  // Waits, as StartUntilFirstFrame does, until the game shows its first frame.
  bool StartShown(const std::map<std::string, std::string>& env, const std::vector<std::string>& command) {
    return StartUntilFirstFrame(mProcess, command, env, mDir.Path() / "stdout", mDir.Path() / "stderr", START_LIMIT);
  }
  std::string Stderr() const { return ReadFile(mDir.Path() / "stderr"); }
  // Waits until the engine's window is on the display (xwininfo), or, where
  // that cannot be asked, a moment.
  bool WaitForWindow(const std::string& display, const std::string& title) {
    static const std::string xwininfo = FindProgram("xwininfo");
    const auto until = std::chrono::steady_clock::now() + START_LIMIT;
    while (std::chrono::steady_clock::now() < until) {
      if (mProcess.WaitEnd(std::chrono::milliseconds(0))) return false;
      if (xwininfo.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return true;
      }
      const std::string out = Output(xwininfo + " -root -children -display " + display + " 2>/dev/null");
      if (out.find("\"" + title + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// A lost display ends the engine at once, with threads that have ended left
// unjoined on purpose; ThreadSanitizer would count them as leaked.
std::string TsanOptionsForAnEndAtOnce() {
  const char* tsan = std::getenv("TSAN_OPTIONS");
  return std::string(tsan != nullptr ? tsan : "") + " report_thread_leaks=0";
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The status of an end in order after the end signal; a slow engine may
// outlast the bound and take the second stage's status instead.
void ExpectOrderedEnd(const Process& p, int signal) {
  if (SLOW_ENGINE && p.ExitCode() == 128 + signal) return;
  EXPECT_EQ(p.ExitCode(), 0);
}

fixture::GameBuilder TitledIdleGame(uint8_t threadMode) {
  fixture::GameBuilder game = IdleGame();
  game.Settings().mTitle = "machine";
  game.Settings().mScriptThreadMode = threadMode;
  return game;
}

// A box, then (noteAnswer) a copy of a.txt to answered.txt once it is
// answered, then an idle loop.
fixture::GameBuilder BoxThenIdleGame(bool noteAnswer) {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_MESSAGE_BOX, {ExprArg(0, TextExpr("Question")), ExprArg(1, TextExpr("Still there?"))});
  if (noteAnswer)
    s.Command(CMD_FILE_OPERATION, {fixture::Text(0, "a.txt"), fixture::Text(1, "answered.txt"), fixture::Num(4, 1)});
  s.Label("idle");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return game;
}

// Without a display named, no window can be made: the engine says on which
// display it tried, in one line, and fails instead of playing unseen.
TEST(PlayerMachine, WithoutADisplayTheStartSaysWhereItLookedAndFails) {
  struct Case {
    const char* mName;
    std::map<std::string, std::string> mChanges;
    const char* mSays;
  };
  // A number no server holds now: a fixed one may be taken by another Xvfb on the machine.
  const std::string unserved = ":" + std::to_string(VirtualDisplay::FreeNumber());
  const std::string says = "the X display \"" + unserved + "\"";
  const std::vector<Case> cases = {
      {"a display nobody serves", {{"DISPLAY", unserved}, {"WAYLAND_DISPLAY", ""}}, says.c_str()},
      {"no display at all", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "neither DISPLAY nor WAYLAND_DISPLAY"},
  };
  const fixture::GameBuilder game = IdleGame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EngineStart start(game);
    start.Start(start.Environment("", c.mChanges));
    ASSERT_TRUE(start.mProcess.WaitEnd(END_LIMIT)) << "the game plays on without a window";
    EXPECT_EQ(start.mProcess.ExitCode(), 1);
    const std::string err = start.Stderr();
    EXPECT_EQ(LineCount(err), 1u) << err;
    EXPECT_NE(err.find("cannot open a window"), std::string::npos) << err;
    EXPECT_NE(err.find(c.mSays), std::string::npos) << err;
  }
}

// A display whose GL cannot make a context (indirect rendering refused, a
// driver that is not there) leaves the game drawing on the CPU: with the
// E-mote library beside the executable, and with the GPU drawing mode chosen
// without it, the game starts, plays on and ends when asked.
TEST(PlayerMachine, ADisplayWithoutGlLeavesTheGameOnTheCpu) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  ASSERT_TRUE(fs::exists(fs::path(ORVANE_EXECUTABLE).parent_path() / EMOTE_DRIVER_LIBRARY));
  struct Case {
    const char* mVariable;
    const char* mValue;
    bool mSurelyNoGl;  // no driver at all: the fall-back is certain
  };
  const Case cases[] = {{"LIBGL_ALWAYS_INDIRECT", "1", false},
                        {"GALLIUM_DRIVER", "nonexistent", false},
                        {"LIBGL_DRIVERS_PATH", "/nonexistent", true}};
  const fixture::GameBuilder game = TitledIdleGame(0);
  for (const Case& c : cases) {
    for (bool emote : {true, false}) {
      SCOPED_TRACE(std::string(c.mVariable) + (emote ? ", E-mote library" : ", drawing mode 0"));
      EngineStart start(game);
      std::string exe = ORVANE_EXECUTABLE;
      if (!emote) {
        // A copy of the executable in a folder without the library, and the
        // launcher settings' drawing mode 0 (GPU presentation).
        exe = (start.mDir.Path() / "orvane").string();
        fs::copy_file(ORVANE_EXECUTABLE, exe);
        std::ofstream(start.mGame / "ovcfg.dat", std::ios::binary) << std::string(128, '\0');
      }
      start.Start(start.Environment(display.Name(), {{c.mVariable, c.mValue}}), {exe});
      ASSERT_TRUE(start.WaitForWindow(display.Name(), "machine")) << start.Stderr();
      EXPECT_FALSE(start.mProcess.WaitEnd(std::chrono::seconds(1))) << start.Stderr();
      kill(start.mProcess.mPid, SIGTERM);
      ASSERT_TRUE(start.mProcess.WaitEnd(END_LIMIT));
      EXPECT_EQ(start.mProcess.ExitCode(), 0) << start.Stderr();
      if (c.mSurelyNoGl) {
        EXPECT_NE(start.Stderr().find("GPU描画が出来ませんでした。CPU描画に移行します。"), std::string::npos)
            << start.Stderr();
      }
    }
  }
}

// The X server goes away under the running game, in both frame-loop modes:
// one line, the ordered end, and no success.
TEST(PlayerMachine, ALostDisplayEndsTheGameInOrder) {
  for (uint8_t threadMode : {0, 1}) {
    SCOPED_TRACE(threadMode ? "script thread" : "frames on the main thread");
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
    EngineStart start(TitledIdleGame(threadMode));
    start.Start(start.Environment(display.Name()));
    ASSERT_TRUE(start.WaitForWindow(display.Name(), "machine")) << start.Stderr();
    // The game plays a moment before the server goes.
    ASSERT_FALSE(start.mProcess.WaitEnd(std::chrono::seconds(1))) << start.Stderr();
    display.Stop();
    ASSERT_TRUE(start.mProcess.WaitEnd(END_LIMIT)) << "still running without its display";
    EXPECT_EQ(start.mProcess.ExitCode(), 1) << "wait status " << start.mProcess.mStatus;
    const std::string err = start.Stderr();
    EXPECT_EQ(LineCount(err), 1u) << err;
    EXPECT_NE(err.find("lost the connection to the X display \"" + display.Name() + "\""), std::string::npos)
        << err;
  }
}

// The X server goes away at the moments of the start where nothing of the
// game's own runs yet: once connected, before any window; and with the main
// window made, before it first shows (SDL then waits for the mapping). The
// engine stops itself at the moment, the server goes, and the engine,
// continued, says so in its own line and ends with status 1 within 3 s.
TEST(PlayerMachine, ADisplayLostDuringTheStartEndsTheEngineWithItsLine) {
  for (const char* moment : {"connected", "first show"}) {
    SCOPED_TRACE(moment);
    VirtualDisplay display;
    if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
    EngineStart start(TitledIdleGame(0));
    start.Start(start.Environment(display.Name(),
                                  {{"ORVANE_TEST_STOP_AT", moment}, {"TSAN_OPTIONS", TsanOptionsForAnEndAtOnce()}}));
    const auto until = std::chrono::steady_clock::now() + START_LIMIT;
    while (ProcessState(start.mProcess.mPid) != 'T' && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(start.mProcess.mPid), 'T') << start.Stderr();
    display.Stop();
    kill(start.mProcess.mPid, SIGCONT);
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "still running 3 s after its display went";
    EXPECT_EQ(start.mProcess.ExitCode(), 1) << "wait status " << start.mProcess.mStatus;
    const std::string err = start.Stderr();
    EXPECT_EQ(err, "orvane: lost the connection to the X display \"" + display.Name() + "\"; the game ends\n");
  }
}

// Some launchers and service managers start programs with standard input,
// output or error closed. The engine's own files (its locks, its connection
// to the X server) must not take those numbers, or what it writes to
// standard error (here the line of an unattended box) lands in them: while
// the game runs each closed one is /dev/null, and the game ends in order
// when asked.
TEST(PlayerMachine, ClosedStandardDescriptorsAreDevNullAndTheGameEndsInOrder) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  // A copy of a file says the box's line is written.
  const fixture::GameBuilder game = BoxThenIdleGame(true);
  struct Case {
    const char* mName;
    std::vector<int> mClosed;
  };
  const Case cases[] = {{"input, output and error", {0, 1, 2}}, {"output and error", {1, 2}}, {"error", {2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EngineStart start(game);
    { std::ofstream(start.mGame / "a.txt") << "a"; }
    // Stopped once its window is made: the locks and the connection are open.
    ASSERT_TRUE(StartProcess(start.mProcess, {ORVANE_EXECUTABLE},
                             start.Environment(display.Name(), {{"ORVANE_TEST_STOP_AT", "first show"}}),
                             start.mDir.Path() / "stdout", start.mDir.Path() / "stderr", c.mClosed));
    const pid_t pid = start.mProcess.mPid;
    const auto until = std::chrono::steady_clock::now() + START_LIMIT;
    while (ProcessState(pid) != 'T' && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(pid), 'T') << "the engine did not reach its first show";
    for (int fd : c.mClosed) {
      std::error_code error;
      const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
      EXPECT_EQ(link, "/dev/null") << "descriptor " << fd << ": " << error.message();
    }
    kill(pid, SIGCONT);
    while (!fs::exists(start.mGame / "answered.txt") && std::chrono::steady_clock::now() < until &&
           !start.mProcess.WaitEnd(std::chrono::milliseconds(0)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(start.mGame / "answered.txt")) << "the game did not get past its box";
    ASSERT_FALSE(start.mProcess.WaitEnd(std::chrono::milliseconds(0))) << "ended unasked";
    kill(pid, SIGTERM);
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
    ExpectOrderedEnd(start.mProcess, SIGTERM);
  }
}

// The server goes away while a box of the desktop toolkit is open (the
// toolkit has its own connection): the engine's line, and no success.
TEST(PlayerMachine, ALostDisplayUnderAnOpenBoxEndsTheGame) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  const fixture::GameBuilder game = BoxThenIdleGame(false);
  EngineStart start(game);
  const fs::path report = start.mDir.Path() / "dialog.txt";
  start.Start(start.Environment(display.Name(), {{"ORVANE_UNATTENDED", ""},
                                                 {"ORVANE_DIALOG_REPORT", report.string()},
                                                 {"LANG", "C"},
                                                 {"LC_ALL", "C"},
                                                 {"TSAN_OPTIONS", TsanOptionsForAnEndAtOnce()}}));
  for (int i = 0; i < 1500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(report)) << "no box: " << start.Stderr();
  display.Stop();
  ASSERT_TRUE(start.mProcess.WaitEnd(END_LIMIT)) << "still running without its display";
  EXPECT_EQ(start.mProcess.ExitCode(), 1) << start.Stderr() << " status " << start.mProcess.mStatus;
  const std::string err = start.Stderr();
  EXPECT_NE(err.find("orvane: lost the connection to the X display \"" + display.Name() + "\""), std::string::npos)
      << err;
  EXPECT_EQ(err.find("Gdk"), std::string::npos) << err;
}

// Where the desktop toolkit cannot start, the box is SDL's, shown by a forked
// copy of the engine. However the engine ends, the copy ends with it (its
// window gone, the game's lock free), and the next start of the game runs.
TEST(PlayerMachine, AFallbackBoxEndsWithTheEngineAndTheNextStartRuns) {
  // SDL's box asks the server for a font by name; a bare server has none
  // that fits, and one scalable font offered under such a name does.
  const fs::path face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(face)) GTEST_SKIP() << "no font for the box";
  test::TempDir fonts;
  fs::create_symlink(face, fonts.Path() / "face.ttf");
  std::ofstream(fonts.Path() / "fonts.dir") << "2\n"
                                            << "face.ttf -misc-face-medium-r-normal--0-0-0-0-p-0-iso10646-1\n"
                                            << "face.ttf -misc-face-medium-r-normal--0-0-0-0-p-0-iso8859-1\n";
  VirtualDisplay display("1024x768x24", -1, fonts.Path().string());
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_MESSAGE_BOX, {ExprArg(0, TextExpr("Fallback")), ExprArg(1, TextExpr("Still there?"))});
  s.Label("idle");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  EngineStart start(game);
  // A toolkit backend with no server to talk to: the toolkit cannot start.
  const std::map<std::string, std::string> env = start.Environment(
      display.Name(),
      {{"ORVANE_UNATTENDED", ""}, {"GDK_BACKEND", "wayland"}, {"TSAN_OPTIONS", TsanOptionsForAnEndAtOnce()}});
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // ThreadSanitizer holds a signal's handler back until the thread reaches
    // a point it watches, which SDL's wait for the box's process never does.
    if (SLOW_ENGINE && signal != SIGKILL) continue;
    start.mProcess = Process();
    start.Start(env);
    ASSERT_TRUE(start.WaitForWindow(display.Name(), "Fallback")) << "no box: " << start.Stderr();
    const std::vector<pid_t> copies = ChildrenOf(start.mProcess.mPid);
    ASSERT_FALSE(copies.empty());
    kill(start.mProcess.mPid, signal);
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
    if (signal != SIGKILL) ExpectOrderedEnd(start.mProcess, signal);
    for (pid_t copy : copies) {
      for (int i = 0; i < 300 && Running(copy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(Running(copy)) << "the box's process outlived the engine";
    }
  }
  // The next start takes the lock and shows its box.
  start.mProcess = Process();
  start.Start(env);
  ASSERT_TRUE(start.WaitForWindow(display.Name(), "Fallback")) << "the next start did not run: " << start.Stderr();
  // The display goes under the box: the box's process ends silently, the
  // engine says so once and ends with status 1.
  const std::vector<pid_t> copies = ChildrenOf(start.mProcess.mPid);
  display.Stop();
  ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "still running 3 s after its display went";
  EXPECT_EQ(start.mProcess.ExitCode(), 1);
  const std::string err = start.Stderr();
  const std::string lost = "orvane: lost the connection to the X display \"" + display.Name() + "\"; the game ends\n";
  const size_t at = err.find(lost);
  EXPECT_TRUE(at != std::string::npos && err.find(lost, at + 1) == std::string::npos) << err;
  for (pid_t copy : copies) EXPECT_FALSE(Running(copy));
}

// A script that loops without a wait; a copy of a.txt to spinning.txt says
// the loop has begun.
fixture::GameBuilder SpinningGame(uint8_t threadMode) {
  fixture::GameBuilder game;
  game.Settings().mScriptThreadMode = threadMode;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_FILE_OPERATION, {fixture::Text(0, "a.txt"), fixture::Text(1, "spinning.txt"), fixture::Num(4, 1)});
  s.Label("spin");
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("spin"), 3)});
  return game;
}

// A script that loops without a wait never gives the frame loop a turn: the
// end signal still ends the engine within 3 s.
TEST(PlayerMachine, AnEndSignalEndsAScriptThatNeverYields) {
  const int signals[] = {SIGTERM, SIGINT};
  for (uint8_t threadMode : {0, 1}) {
    for (int signal : signals) {
      SCOPED_TRACE(std::string(threadMode ? "script thread, " : "main thread, ") + strsignal(signal));
      EngineStart start(SpinningGame(threadMode));
      { std::ofstream(start.mGame / "a.txt") << "a"; }
      start.Start(start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"}}));
      for (int i = 0; i < 1500 && !fs::exists(start.mGame / "spinning.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(fs::exists(start.mGame / "spinning.txt")) << start.Stderr();
      ASSERT_FALSE(start.mProcess.WaitEnd(std::chrono::milliseconds(100))) << start.Stderr();
      const auto asked = std::chrono::steady_clock::now();
      kill(start.mProcess.mPid, signal);
      ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
      EXPECT_LT(std::chrono::steady_clock::now() - asked, SIGNAL_END_LIMIT);
      // The script thread sees the end between commands and ends in order;
      // frames on the main thread never let the end request in, and the
      // second stage ends the engine.
      if (threadMode) {
        ExpectOrderedEnd(start.mProcess, signal);
      } else {
        EXPECT_EQ(start.mProcess.ExitCode(), 128 + signal);
      }
    }
  }
}

// The terminal that started the game closes (SIGHUP): the engine ends
// through its shutdown, as for SIGTERM. One started with SIGHUP ignored
// keeps it ignored and plays on, and still ends in order when asked.
TEST(PlayerMachine, AHangUpEndsTheEngineInOrderUnlessItWasIgnored) {
  struct Case {
    const char* mName;
    const std::vector<std::string>& mCommand;
    bool mPlaysOn;
  };
  const Case cases[] = {{"started from a terminal", ENGINE_WITH_DEFAULT_HANG_UP, false},
                        {"started with SIGHUP ignored (nohup)", ENGINE_WITH_HANG_UP_IGNORED, true}};
  const fixture::GameBuilder game = TitledIdleGame(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EngineStart start(game);
    ASSERT_TRUE(start.StartShown(start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"}}), c.mCommand))
        << start.Stderr();
    kill(start.mProcess.mPid, SIGHUP);
    int endSignal = SIGHUP;
    if (c.mPlaysOn) {
      EXPECT_FALSE(start.mProcess.WaitEnd(std::chrono::seconds(1))) << "the ignored hang-up ended the engine";
      endSignal = SIGTERM;
      kill(start.mProcess.mPid, endSignal);
    }
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
    ExpectOrderedEnd(start.mProcess, endSignal);
  }
}

// A launcher's signal mask (env --block-signal, a parent that leaked its
// own) holds no end signal back: the engine still ends in order when asked,
// and a script that never yields is still ended by the second stage.
TEST(PlayerMachine, EndSignalsBlockedAtTheStartStillEndTheEngine) {
  struct Case {
    const char* mBlocked;  // as env takes them
    int mSignal;
    bool mNeverYields;  // the script loops without a wait; else it idles
  };
  const Case cases[] = {{"INT,TERM,HUP", SIGTERM, false},
                        {"INT,TERM,HUP", SIGHUP, false},
                        {"INT,TERM,HUP", SIGINT, false},
                        {"ALRM", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mBlocked) + " blocked, " + strsignal(c.mSignal));
    EngineStart start(c.mNeverYields ? SpinningGame(0) : TitledIdleGame(0));
    const std::vector<std::string> command = {"/usr/bin/env", "--default-signal=HUP",
                                              std::string("--block-signal=") + c.mBlocked, ORVANE_EXECUTABLE};
    const std::map<std::string, std::string> env = start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"}});
    if (c.mNeverYields) {
      { std::ofstream(start.mGame / "a.txt") << "a"; }
      start.Start(env, command);
      ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(start.mGame / "spinning.txt"); }, START_LIMIT))
          << start.Stderr();
    } else {
      ASSERT_TRUE(start.StartShown(env, command)) << start.Stderr();
    }
    kill(start.mProcess.mPid, c.mSignal);
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
    // Frames on the main thread never let the end request in: the second
    // stage ends the engine.
    if (c.mNeverYields) {
      EXPECT_EQ(start.mProcess.ExitCode(), 128 + c.mSignal);
    } else {
      ExpectOrderedEnd(start.mProcess, c.mSignal);
    }
  }
}

// An engine started with SIGHUP ignored (nohup) passes that on: a program
// the script waits for keeps it ignored, so that it plays on when the
// terminal closes as the engine does; the SIGPIPE the engine ignores for
// itself does not reach it.
TEST(PlayerMachine, AProgramStartedByAnEngineThatIgnoresHangUpsIgnoresThemToo) {
  for (uint8_t threadMode : {0, 1}) {
    SCOPED_TRACE(threadMode ? "script thread" : "frames on the main thread");
    fixture::GameBuilder game;
    game.Settings().mScriptThreadMode = threadMode;
    fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_FILE_OPERATION, {fixture::Text(0, "tool.sh"), fixture::Num(7, 1)});
    s.Label("idle");
    s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
    s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
    EngineStart start(game);
    // The signals the started program ignores, as its /proc status shows them.
    const std::string note = (start.mDir.Path() / "ignored").string();
    {
      std::ofstream tool(start.mGame / "tool.sh");
      tool << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status | cut -f2 > '" << note << ".part'\nmv '" << note
           << ".part' '" << note << "'\n";
    }
    fs::permissions(start.mGame / "tool.sh", fs::perms::owner_all);
    start.Start(start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"}}), ENGINE_WITH_HANG_UP_IGNORED);
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(note); }, START_LIMIT)) << start.Stderr();
    const std::string ignored = ReadFile(note);
    const uint64_t bits = std::stoull(ignored, nullptr, 16);
    EXPECT_TRUE(bits >> (SIGHUP - 1) & 1) << ignored;
    EXPECT_FALSE(bits >> (SIGPIPE - 1) & 1) << ignored;
    kill(start.mProcess.mPid, SIGTERM);
    ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the signal did not end the engine within 3 s";
    ExpectOrderedEnd(start.mProcess, SIGTERM);
  }
}

// The engines whose environment names game as their game folder (the
// programs they started have it too). A restart runs once its start has
// returned, before the engine that started it ends.
std::vector<pid_t> EnginesOfGame(const fs::path& game) {
  const std::string entry = "ORVANE_GAME_DIR=" + game.string();
  const fs::path engine = fs::canonical(ORVANE_EXECUTABLE);
  std::vector<pid_t> engines;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(it->path() / "exe", gone) != engine) continue;
    const std::string environment = ReadFile(it->path() / "environ");
    for (size_t at = 0; at < environment.size();) {
      const size_t next = environment.find('\0', at);
      if (environment.compare(at, next - at, entry) == 0) engines.push_back(static_cast<pid_t>(std::stol(name)));
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
  return engines;
}

// A game waiting for a program it started ends when asked, in order; the
// program goes on. The script goes on after the wait: it runs the program
// again at once (after the end was asked it starts nothing more), or it ends
// the game with a restart (command 14 with 1): an engine told to end by a
// signal stays ended and brings no new one.
TEST(PlayerMachine, AnEndSignalEndsTheWaitForAStartedProgram) {
  struct Case {
    const char* mName;
    bool mRestart;  // the script ends the game with a restart; else runs the program again
  };
  for (const Case c : {Case{"runs it again", false}, Case{"ends the game with a restart", true}}) {
    for (uint8_t threadMode : {0, 1}) {
      SCOPED_TRACE(std::string(c.mName) + (threadMode ? ", script thread" : ", frames on the main thread"));
      fixture::GameBuilder game;
      game.Settings().mScriptThreadMode = threadMode;
      fixture::ScriptBuilder& s = game.Script(0);
      s.Label("SYSTEM_START");
      s.Command(CMD_FILE_OPERATION, {fixture::Text(0, "tool.sh"), fixture::Num(7, 1)});
      if (c.mRestart) {
        s.Command(CMD_EXIT, {ExprArg(0, IntExpr(1))});
      } else {
        s.Command(CMD_JUMP, {ExprArg(0, TextExpr("SYSTEM_START"), 3)});
      }
      EngineStart start(game);
      const fs::path marker = start.mDir.Path() / "tool started";
      const fs::path starts = start.mDir.Path() / "starts";
      {
        std::ofstream tool(start.mGame / "tool.sh");
        tool << "#!/bin/sh\necho started >> '" << starts.string() << "'\ntouch '" << marker.string()
             << "'\nexec sleep 30\n";
      }
      fs::permissions(start.mGame / "tool.sh", fs::perms::owner_all);
      start.Start(start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"}}));
      ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(marker); }, START_LIMIT)) << start.Stderr();
      const std::vector<pid_t> tools = ChildrenOf(start.mProcess.mPid);
      kill(start.mProcess.mPid, SIGTERM);
      ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the wait for the program did not end";
      // A script on the main thread that no longer waits never yields: the
      // second stage ends it, as any such script.
      if (threadMode || c.mRestart) {
        ExpectOrderedEnd(start.mProcess, SIGTERM);
      } else {
        EXPECT_EQ(start.mProcess.ExitCode(), 128 + SIGTERM);
      }
      const std::vector<pid_t> restarted = EnginesOfGame(start.mGame);
      EXPECT_TRUE(restarted.empty()) << restarted.size() << " engines started again";
      // Not started on purpose: no failure to tell.
      EXPECT_EQ(start.Stderr().find("cannot start"), std::string::npos) << start.Stderr();
      for (pid_t pid : restarted) kill(pid, SIGKILL);
      for (pid_t tool : tools) kill(tool, SIGKILL);
      EXPECT_EQ(LineCount(ReadFile(starts)), 1u) << "programs started after the end was asked";
    }
  }
}

// A look-up of a document's program (command 22) runs the desktop's helper.
// Once an end signal came, a script that looks up again and again starts no
// helper; a look-up whose helper never ends gives up at once, ends the
// helper with the child it started (also one that left its process group),
// and the engine ends in order.
TEST(PlayerMachine, AnEndSignalEndsTheLookUpOfADocumentsProgram) {
  constexpr uint16_t PROGRAM_VAR = 1000;
  struct Case {
    const char* mName;
    bool mAgainAndAgain;      // the script looks up in a loop; else once, then idles
    const char* mHelperTail;  // after the helper notes its number in $LIVE
    size_t mLinesAtSignal;    // the signal comes once $LIVE holds this many
    int mSignal = SIGTERM;
  };
  const char* const ENDLESS_WITH_A_CHILD = "sleep 600 &\necho $! >> \"$LIVE\"\nwait\n";
  const Case cases[] = {
      {"look-ups again and again", true, "", 1},
      {"a helper that never ends, with a child", false, ENDLESS_WITH_A_CHILD, 2},
      {"a hang-up during a helper that never ends, with a child", false, ENDLESS_WITH_A_CHILD, 2, SIGHUP},
      // It notes itself again once it has moved into the engine's group.
      {"a helper that leaves its group", false, test::HELPER_THAT_LEAVES_ITS_GROUP, 3},
  };
  for (const Case& c : cases) {
    for (uint8_t threadMode : {0, 1}) {
      SCOPED_TRACE(std::string(c.mName) + (threadMode ? ", script thread" : ", frames on the main thread"));
      fixture::GameBuilder game;
      game.Settings().mScriptThreadMode = threadMode;
      game.Declare(fixture::StringDecl(PROGRAM_VAR, TextExpr("")));
      fixture::ScriptBuilder& s = game.Script(0);
      s.Label("SYSTEM_START");
      s.Command(CMD_FILE_INFO, {fixture::Text(1, "document.txt"), fixture::Num(6, 1),
                                ExprArg(7, fixture::Expr().Ref(fixture::SIGIL_STRING, PROGRAM_VAR))});
      if (c.mAgainAndAgain) {
        s.Command(CMD_JUMP, {ExprArg(0, TextExpr("SYSTEM_START"), 3)});
      } else {
        s.Label("idle");
        s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
        s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
      }
      EngineStart start(game);
      const fs::path bin = start.mDir.Path() / "bin";
      const fs::path live = start.mDir.Path() / "live";
      fs::create_directories(bin);
      {
        std::ofstream helper(bin / "xdg-mime");
        helper << "#!/bin/sh\necho $$ >> \"$LIVE\"\n" << c.mHelperTail;
      }
      fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
      const char* path = std::getenv("PATH");
      start.Start(start.Environment("", {{"SDL_VIDEODRIVER", "offscreen"},
                                         {"LIVE", live.string()},
                                         {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}),
                  ENGINE_WITH_DEFAULT_HANG_UP);
      size_t atSignal = 0;
      ASSERT_TRUE(test::WaitUntil([&] { return (atSignal = LineCount(ReadFile(live))) >= c.mLinesAtSignal; },
                                  START_LIMIT))
          << start.Stderr();
      kill(start.mProcess.mPid, c.mSignal);
      ASSERT_TRUE(start.mProcess.WaitEnd(SIGNAL_END_LIMIT)) << "the look-up did not end";
      // A script on the main thread that no longer waits never yields: the
      // second stage ends it, as any such script.
      if (c.mAgainAndAgain && !threadMode) {
        EXPECT_EQ(start.mProcess.ExitCode(), 128 + c.mSignal);
      } else {
        ExpectOrderedEnd(start.mProcess, c.mSignal);
      }
      const std::string noted = ReadFile(live);
      // The one in flight at the signal, and one started as it was sent.
      EXPECT_LE(LineCount(noted), atSignal + 2) << "helpers started after the end was asked";
      std::istringstream pids(noted);
      for (pid_t pid = 0; pids >> pid;) {
        EXPECT_TRUE(test::WaitUntil([&] { return !Running(pid); }, END_LIMIT)) << pid << " outlived the engine";
        kill(pid, SIGKILL);
      }
    }
  }
}

}  // namespace
}  // namespace orv::e2e
