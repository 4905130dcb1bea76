#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/engine_state.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "layers/workers.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;

// A game whose start script waits one frame at a time.
fixture::GameBuilder IdleGame(int32_t width = 320, int32_t height = 240) {
  fixture::GameBuilder game;
  game.Settings().mWidth = width;
  game.Settings().mHeight = height;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Label("idle");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_JUMP, {ExprArg(0, fixture::TextExpr("idle"), 3)});
  return game;
}

TEST(Startup, VersionCodes) {
  const std::pair<int32_t, uint8_t> cases[] = {
      {950, 1},    {1381, 13},  {2600, 50},  {5600, 65},  {7600, 80},
      {9200, 90},  {9600, 91},  {9601, 255}, {-1, 255},   {0x10000 + 9600, 91},  // only the low 16 bits count
  };
  for (const auto& [build, code] : cases) EXPECT_EQ(WindowsVersionCodeOfBuild(build), code) << build;
  // The host passes the version test and counts as having composition.
  EXPECT_GE(GetWindowsVersionCode(), 65);
}

TEST(Startup, WorkerCount) {
  EXPECT_EQ(ComputeWorkerCount(4, 1, 1), 1);
  EXPECT_EQ(ComputeWorkerCount(4, 1, 8), 4);
  EXPECT_EQ(ComputeWorkerCount(1, 1, 8), 1);
  EXPECT_EQ(ComputeWorkerCount(4, 2, 1), 2);
}

TEST(Startup, PathsFollowTheGameFolder) {
  test::TempDir dir;
  PlatformSetGameFolder(dir.Str());
  InitPaths();
  std::string folder = dir.Str();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  std::transform(folder.begin(), folder.end(), folder.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(g_Paths.mExeFolder, folder + "\\");
  EXPECT_EQ(g_Paths.mInstanceKey.find('\\'), std::string::npos);
  EXPECT_EQ(g_Paths.mInstanceKey.find(':'), 0u);
  PlatformSetGameFolder("");
}

// The data appended to an executable counts only with its whole header and
// the magic "OVER".
TEST(Startup, AppendedDataRules) {
  const std::string self = PlatformExecutablePath();
  const uint64_t built = PlatformBuiltSizeOf(self);
  ASSERT_GT(built, 0u);
  struct Case {
    const char* mName;
    std::vector<uint8_t> mTail;
    bool mSingleFile;
  };
  std::vector<uint8_t> good = {'O', 'V', 'E', 'R', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bad = good;
  bad[0] = 'X';
  std::vector<uint8_t> cut(good.begin(), good.begin() + 8);
  const Case cases[] = {{"nothing appended", {}, false},
                        {"good block", good, true},
                        {"bad magic", bad, false},
                        {"header cut short", cut, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ResetEngineForTest();
    test::TempDir dir;
    const std::filesystem::path exe = dir.Path() / "game.bin";
    std::filesystem::copy_file(self, exe);
    // The file as built ends where its ELF extent says; anything the linker
    // left beyond that would be read as appended data.
    std::filesystem::resize_file(exe, built);
    {
      std::ofstream out(exe, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(c.mTail.data()), static_cast<std::streamsize>(c.mTail.size()));
    }
    PlatformSetExecutablePath(exe.string());
    PlatformSetGameFolder(dir.Str());
    PrepareStartup();
    EXPECT_EQ(g_SingleFileMode, c.mSingleFile ? 1 : 0);
    EXPECT_EQ(g_PackedData, c.mSingleFile ? 1 : 0);
    EXPECT_EQ(g_AppendedData.mRealSize, built + c.mTail.size());
    if (c.mSingleFile) {
      EXPECT_EQ(g_AppendedPackBase, built + 16);
    }
    EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
    PlatformSetExecutablePath("");
    PlatformSetGameFolder("");
  }
}

// "/info" and "/ovcfg" end the start before any window exists, whatever
// their case.
TEST(Startup, LicenceAndSettingsToolSwitches) {
  const fixture::GameBuilder game = IdleGame();
  {
    const char* argv[] = {"orvane", "/Info"};
    SetStartupCommandLine(2, argv);
    GameRun run(game, Layout::PACKED);
    EXPECT_NE(run.Start(), 0);
    EXPECT_EQ(run.ReportCodes(), std::vector<uint32_t>{LICENSE_NOTICE_CODE});
    EXPECT_EQ(g_DialogCaption, "License Information");
    EXPECT_TRUE(run.Ending());
  }
  ResetEngineForTest();
  {
    const char* argv[] = {"orvane", "/OVCFG"};
    SetStartupCommandLine(2, argv);
    GameRun run(game, Layout::PACKED);
    EXPECT_NE(run.Start(), 0);
    const std::vector<LaunchRecord>& launches = PlatformRecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].mProgram, SjisText("エンジン設定.exe"));
    EXPECT_EQ(launches[0].mParameters, "/ovcfg");
    EXPECT_TRUE(run.ReportCodes().empty());
  }
}

TEST(Startup, WritableGameFolderAndScriptArguments) {
  const char* argv[] = {"orvane", "first", "second"};
  SetStartupCommandLine(3, argv);
  const fixture::GameBuilder game = IdleGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_SystemInfo.mGameFolderReadOnly, 0);
  EXPECT_EQ(g_CommandLine.mCount, 2);
  EXPECT_EQ(g_CommandLine.mArgs[2], "second");
  // The probe leaves nothing behind in the game folder.
  for (const auto& entry : std::filesystem::directory_iterator(run.Folder()))
    EXPECT_EQ(entry.path().filename().string().rfind("ini", 0), std::string::npos) << entry.path();
  EXPECT_GE(g_SystemInfo.mProcessorCount, 1);
  EXPECT_EQ(g_WorkerCount, ComputeWorkerCount(4, 1, g_SystemInfo.mProcessorCount));
}

// A game larger than the desktop gets a screen buffer of half the desktop.
TEST(Startup, ScreenBufferOfAGameLargerThanTheDesktop) {
  PlatformSetDesktopSizeOverride(true, 800, 600);
  const fixture::GameBuilder game = IdleGame(1024, 768);
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_ScreenGeometry.mGameWidth, 1024);
  EXPECT_EQ(g_ScreenGeometry.mBufferWidth, 400);
  EXPECT_EQ(g_ScreenGeometry.mBufferHeight, 300);
  EXPECT_NE(g_ScreenGeometry.mBuffer, nullptr);
}

// Command 14 ends the game, and its argument asks for a restart.
TEST(Startup, ExitCommandEndsTheGame) {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_EXIT, {ExprArg(0, IntExpr(1))});
  GameRun run(game, Layout::LOOSE);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  PlatformUseFakeClock(true, 5000);
  EXPECT_EQ(run.RunFrames(10), 2);
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(g_RestartRequested, 1);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// In script-thread mode the frames run on their own thread once start-up
// has finished; the shutdown still ends it and waits for it.
TEST(Startup, ShutdownEndsTheScriptThread) {
  fixture::GameBuilder game = IdleGame();
  game.Settings().mScriptThreadMode = 1;
  PlatformUseFakeClock(true, 5000);
  auto run = std::make_unique<GameRun>(game, Layout::PACKED);
  ASSERT_EQ(run->Start(), 0) << ::testing::PrintToString(run->ReportCodes());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The main thread keeps pumping: window calls of the frame thread run here.
  while (g_FrameCount < 5 && std::chrono::steady_clock::now() < deadline) {
    PlatformPumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(g_FrameCount, 5u);
  ShutdownEngine();
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_ENDED);
  run.reset();
}

// One instance per game: the second start finds the lock taken and knocks
// at the first, which is told to come to the front.
TEST(Startup, SingleInstance) {
  const std::string key = "orvane-test:" + std::to_string(::getpid()) + ":single";
  PlatformNamedLock first;
  ASSERT_EQ(first.Acquire(key), NamedLockResult::ACQUIRED);
  PlatformNamedLock second;
  EXPECT_EQ(second.Acquire(key), NamedLockResult::HELD_ELSEWHERE);
  PlatformNamedLock other;
  EXPECT_EQ(other.Acquire(key + ":elsewhere"), NamedLockResult::ACQUIRED);

  EXPECT_FALSE(PlatformKnockRunningInstance(key));
  std::atomic<int> raised{0};
  ASSERT_TRUE(PlatformStartInstanceListener(key, [&] { ++raised; }));
  EXPECT_TRUE(PlatformKnockRunningInstance(key));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (raised == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(raised, 1);
  PlatformStopInstanceListener();
  EXPECT_FALSE(PlatformKnockRunningInstance(key));

  first.Release();
  EXPECT_EQ(second.Acquire(key), NamedLockResult::ACQUIRED);
}

}  // namespace
}  // namespace orv::e2e
