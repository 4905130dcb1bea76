#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/engine_state.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/game.h"
#include "fixture/settings_files.h"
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
#include "display/emote.h"
#include "display/gpu_device.h"
#include "layers/layer_record.h"
#include "platform/window_system.h"
#include "shell/window.h"

namespace orv::e2e {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;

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

  // The launcher settings are read before the probe: their cap of 1 counts.
  const fixture::GameBuilder game = IdleGame();
  GameRun run(game, Layout::PACKED);
  fixture::WriteFileBytes(run.Folder() / "ovcfg.dat", fixture::BuildSettingsSlots({{4, 0}}));
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_SystemInfo.mWorkerCap, 1);
  EXPECT_EQ(g_WorkerCount, 1);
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
// their case; "/ovcfg" starts the settings tool of the game folder when the
// game has one and says so on stderr when it has none.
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
    EXPECT_EQ(g_WindowRecords[0], nullptr);
    EXPECT_EQ(EngineExitStatus(), 0);
  }
  for (bool toolThere : {false, true}) {
    SCOPED_TRACE(toolThere ? "tool there" : "no tool");
    ResetEngineForTest();
    const char* argv[] = {"orvane", "/OVCFG"};
    SetStartupCommandLine(2, argv);
    GameRun run(game, Layout::PACKED);
    // The game's own spelling of the name is found whatever its case.
    const std::filesystem::path tool = run.Folder() / "エンジン設定.EXE";
    if (toolThere) std::ofstream(tool) << "#!/bin/sh\n";
    ::testing::internal::CaptureStderr();
    EXPECT_NE(run.Start(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::vector<LaunchRecord>& launches = PlatformRecordedLaunches();
    if (toolThere) {
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0].mProgram, SjisText("エンジン設定.exe"));
      EXPECT_EQ(launches[0].mParameters, "/ovcfg");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(launches.empty());
      EXPECT_NE(err.find("orvane: /ovcfg: no settings tool \"エンジン設定.exe\" in " + run.Folder().string()),
                std::string::npos)
          << err;
    }
    EXPECT_TRUE(run.ReportCodes().empty());
    EXPECT_EQ(g_WindowRecords[0], nullptr);
    EXPECT_EQ(EngineExitStatus(), 0);
  }
}

// Systems of codes 1 to 19 are refused with a box before anything else
// starts; a build the table does not know passes and counts as a system
// with desktop composition (the E-mote library is asked for), as does a
// game that ships the DirectX helper library.
TEST(Startup, VersionRefusalAndCompositionSystems) {
  static std::vector<std::string> steps;
  const auto record = [](const char* step) { steps.emplace_back(step); };
  const fixture::GameBuilder game = IdleGame();
  for (int32_t build : {950, 1381}) {
    SCOPED_TRACE(build);
    ResetEngineForTest();
    steps.clear();
    SetEngineStepRecorder(record);
    g_HostBuildNumber = build;
    GameRun run(game, Layout::PACKED);
    EXPECT_EQ(run.Start(), -1);
    const std::vector<MessageBoxRequest>& boxes = PlatformRecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].mCaption, SjisText("エラー"));
    EXPECT_EQ(boxes[0].mText, SjisText("Windows95/NT3.5/NT4 では起動できません。"));
    EXPECT_EQ(steps.back(), "ProbeSystem");
    EXPECT_EQ(g_WindowRecords[0], nullptr);
    EXPECT_EQ(EngineExitStatus(), 1);
  }
  struct Case {
    int32_t mBuild;
    bool mHelperLibrary;
    bool mAsksForEmote;
  };
  for (const Case& c : {Case{9601, false, true}, Case{2600, false, false}, Case{2600, true, true}}) {
    SCOPED_TRACE(c.mBuild);
    ResetEngineForTest();
    steps.clear();
    SetEngineStepRecorder(record);
    g_HostBuildNumber = c.mBuild;
    GameRun run(game, Layout::PACKED);
    if (c.mHelperLibrary) std::ofstream(run.Folder() / "D3DX9_43.dll") << "x";
    ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "LoadEmoteLibrary"), c.mAsksForEmote ? 1 : 0);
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

// The desktop as the probe stores it: a refresh below 60 Hz (59, or none
// known) is -1.
TEST(Startup, ProbeStoresTheDesktop) {
  const std::pair<int32_t, int32_t> refreshes[] = {{59, -1}, {0, -1}, {60, 60}, {144, 144}};
  for (const auto& [refresh, stored] : refreshes) {
    SCOPED_TRACE(refresh);
    PlatformTestMonitor monitor;
    monitor.mBounds = PlatformRect{0, 0, 1280, 1024};
    monitor.mWorkArea = monitor.mBounds;
    monitor.mDesktop = PlatformDisplayMode{1280, 1024, 32, refresh};
    monitor.mModes = {monitor.mDesktop};
    PlatformSetTestMonitors({monitor});
    ProbeSystem();
    EXPECT_EQ(g_ScreenGeometry.mDesktopRefresh, stored);
    EXPECT_EQ(g_ScreenGeometry.mDesktopDepth, 32);
  }
  EXPECT_GE(g_SystemInfo.mProcessorCount, 1);
  EXPECT_EQ(g_SystemInfo.mWindowsVersion, 90);
}

// The writability probe makes a file of a new name: files of the game that
// happen to have the probe's names are neither opened nor removed, and a
// folder where nothing can be made reads as read-only.
TEST(Startup, WritabilityProbeLeavesTheGamesFilesAlone) {
  test::TempDir dir;
  PlatformSetGameFolder(dir.Str());
  PlatformUseFakeClock(true, 0x5a5a);
  // The first names the probe tries, in another case.
  const uint32_t first = (static_cast<uint32_t>(::getpid()) ^ 0x5a5au) & 0xFFFFu;
  std::vector<std::filesystem::path> own;
  for (uint32_t i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "INI%04X.TMP", (first + i) & 0xFFFFu);
    own.push_back(dir.Path() / name);
    std::ofstream(own.back()) << "the game's own";
  }
  PlatformForgetFolderListings();
  TestGameFolderWritable();
  EXPECT_EQ(g_SystemInfo.mGameFolderReadOnly, 0);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, own.size());
  for (const std::filesystem::path& path : own) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the game's own") << path;
  }

  PlatformSetGameFolder((dir.Path() / "missing").string());
  TestGameFolderWritable();
  EXPECT_EQ(g_SystemInfo.mGameFolderReadOnly, 1);
  PlatformSetGameFolder("");
}

// An executable whose built size is unknown shows the box "FS" without a
// caption, and the start goes on without appended data.
TEST(Startup, UnknownBuiltSizeShowsFsAndGoesOn) {
  test::TempDir dir;
  const std::filesystem::path exe = dir.Path() / "not-elf";
  std::ofstream(exe) << "neither an ELF file nor anything else";
  PlatformSetExecutablePath(exe.string());
  const fixture::GameBuilder game = IdleGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  const std::vector<MessageBoxRequest>& boxes = PlatformRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].mCaption, "");
  EXPECT_EQ(boxes[0].mText, "FS");
  EXPECT_EQ(g_SingleFileMode, 0);
}

// A screen buffer wider than 8192 pixels (a game of the desktop's size on a
// wide desktop): the box with the size, error 100010 with an end request;
// the start goes on without a buffer and the run ends as a failure.
TEST(Startup, ScreenBufferTooWide) {
  PlatformSetDesktopSizeOverride(true, 8200, 100);
  const fixture::GameBuilder game = IdleGame(0, 0);
  GameRun run(game, Layout::PACKED);
  EXPECT_EQ(run.Start(), 0);
  const std::vector<MessageBoxRequest>& boxes = PlatformRecordedMessageBoxes();
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].mCaption, "");
  EXPECT_EQ(boxes[0].mText, SjisText("ＣＧサイズが大きすぎます。X=8200, Y=100"));
  // The window's first sizing asks for the same buffer again.
  const std::vector<uint32_t> codes = run.ReportCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 100010u), static_cast<long>(codes.size()));
  EXPECT_EQ(g_ScreenGeometry.mBuffer, nullptr);
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(EngineExitStatus(), 1);
}

// Compiled data that cannot start (no start label) asks for the close and
// skips the loop: nothing after the scripts' start runs.
TEST(Startup, ScriptsThatCannotStartSkipTheLoop) {
  static std::vector<std::string> steps;
  SetEngineStepRecorder([](const char* step) { steps.emplace_back(step); });
  fixture::GameBuilder game;
  game.Script(0).Label("elsewhere");
  game.Script(0).Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  GameRun run(game, Layout::PACKED);
  EXPECT_EQ(run.Start(), 1);
  EXPECT_EQ(steps.back(), "StartScripts");
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(EngineExitStatus(), 1);
}

// The start and the shutdown run their steps in their fixed order. The
// shutdown sets the end flag before it waits for the threads, and releases
// nothing before the threads and the workers have stopped.
TEST(Startup, StartAndShutdownOrder) {
  struct Seen {
    std::string mStep;
    bool mEnding;
    uint8_t mScriptThread;
  };
  static std::vector<Seen> seen;
  seen.clear();
  SetEngineStepRecorder([](const char* step) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    seen.push_back({step, g_Ending != 0, g_ThreadStates.mScriptLoop});
  });
  fixture::GameBuilder game = IdleGame();
  game.Settings().mScriptThreadMode = 1;
  const auto steps = [] {
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.mStep);
    return names;
  };
  auto run = std::make_unique<GameRun>(game, Layout::DEVELOPMENT);
  ASSERT_EQ(run->Start(), 0) << ::testing::PrintToString(run->ReportCodes());
  const std::vector<std::string> startOrder = {
      "CopyCommandLine",     "LoadLauncherConfig",   "LoadSaveFolderConfig", "SelectPixelKernels",
      "ProbeSystem",         "BuildNameLengthTable", "RegisterPackFiles",    "RunScriptCompiler",
      "InitEngineTables",    "TestGameFolderWritable", "CreateWindowRecords", "LoadCompiledSettings",
      "SizeScreenBuffer",    "InitMainWindowRecord", "CreateEngineWindow",   "ShowCursor",
      "BeginTimerPeriod",    "CreateMenuBarWindow",  "CreateObjectTrees",    "InitJoysticks",
      "RecordStartTime",     "LoadEmoteLibrary",     "StartScripts",         "StartPixelWorkers",
      "StartSoundSystem",    "StartScriptLoopThread", "SetScreenMode"};
  EXPECT_EQ(steps(), startOrder);
  // In development mode the game stays in its folder unless the compiler
  // moves it.
  EXPECT_EQ(g_Paths.mGameFolder, g_Paths.mExeFolder);

  seen.clear();
  ShutdownEngine();
  const std::vector<std::string> shutdownOrder = {
      "SetEnding",      "WaitForSoundThread",  "WaitForScriptLoopThread", "StopPixelWorkers",
      "ReleaseDirectShowMovie", "CloseMciMovie", "ReleaseDirectSound",    "DestroyMenuSets",
      "ShowCursor",     "EndTimerPeriod",      "FreeFontSlotObjects",     "FreeStagedSlots",
      "ReleaseFlashControl"};
  EXPECT_EQ(steps(), shutdownOrder);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[1].mEnding) << "the waits began before the end flag was set";
  for (size_t i = 3; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].mScriptThread, THREAD_ENDED) << seen[i].mStep << " ran before the script thread ended";
  run.reset();
}

// With the E-mote library, the GPU and full screen, the shutdown frees each
// player's texts and the player, then the driver, the GPU device, goes back
// to a window, and frees the library last.
TEST(Startup, ShutdownReleasesPlayersDeviceAndFullScreen) {
  static std::vector<std::string> steps;
  const fixture::GameBuilder game = IdleGame();
  auto run = std::make_unique<GameRun>(game, Layout::PACKED);
  ASSERT_EQ(run->Start(), 0) << ::testing::PrintToString(run->ReportCodes());
  LayerRecord players[2];
  for (LayerRecord& layer : players) {
    layer.mEmoteVariables = strdup("variables");
    layer.mEmoteMotion = strdup("motion");
    layer.mEmoteTimeline = strdup("timeline");
  }
  g_EmotePlayers[3] = &players[0];
  g_EmotePlayers[70] = &players[1];
  g_EmoteAvailable = 1;
  g_GpuPresent = 1;
  g_DisplayMode.mFullScreen = 1;
  g_DisplayMode.mMaximised = 1;
  steps.clear();
  SetEngineStepRecorder([](const char* step) { steps.emplace_back(step); });
  ShutdownEngine();
  const std::vector<std::string> order = {
      "SetEnding",          "WaitForSoundThread", "WaitForScriptLoopThread", "StopPixelWorkers",
      "ReleaseEmotePlayer", "ReleaseEmotePlayer", "ReleaseEmoteDriver",      "ReleaseDirect3D",
      "ReleaseDirectShowMovie", "CloseMciMovie",  "ReleaseDirectSound",      "DestroyMenuSets",
      "SwitchToWindowed",   "ShowCursor",         "EndTimerPeriod",          "FreeFontSlotObjects",
      "FreeStagedSlots",    "ReleaseFlashControl", "FreeEmoteLibrary"};
  EXPECT_EQ(steps, order);
  for (const LayerRecord& layer : players) {
    EXPECT_EQ(layer.mEmoteVariables, nullptr);
    EXPECT_EQ(layer.mEmoteMotion, nullptr);
    EXPECT_EQ(layer.mEmoteTimeline, nullptr);
  }
  for (LayerRecord* slot : g_EmotePlayers) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(g_DisplayMode.mFullScreen, 0);
  EXPECT_EQ(g_DisplayMode.mMaximised, 0);
  SetEngineStepRecorder(nullptr);
  g_EmoteAvailable = 0;
  g_GpuPresent = 0;
  run.reset();
}

// A game larger than the desktop gets a window that fits the desktop, and a
// screen buffer that fills it.
TEST(Startup, ScreenBufferOfAGameLargerThanTheDesktop) {
  PlatformSetDesktopSizeOverride(true, 800, 600);
  const fixture::GameBuilder game = IdleGame(1024, 768);
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_ScreenGeometry.mGameWidth, 1024);
  EXPECT_EQ(g_ScreenGeometry.mWindowWidth, 800);
  EXPECT_EQ(g_ScreenGeometry.mWindowHeight, 600);
  EXPECT_EQ(g_ScreenGeometry.mBufferWidth, 800);
  EXPECT_EQ(g_ScreenGeometry.mBufferHeight, 600);
  EXPECT_NE(g_ScreenGeometry.mBuffer, nullptr);
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_TRUE(PlatformGetClientSize(g_WindowRecords[0]->mWindow, &w, &h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

// Command 14 ends the game, and its argument asks for a restart.
TEST(Startup, ExitCommandEndsTheGame) {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_EXIT, {ExprArg(0, IntExpr(1))});
  GameRun run(game, Layout::PACKED);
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

// A running instance that is too busy to take knocks does not hold up the
// starts that knock: each knock returns at once.
TEST(Startup, KnockingNeverWaits) {
  const std::string key = "orvane-test:" + std::to_string(::getpid()) + ":busy";
  static std::atomic<bool> busy{true};
  ASSERT_TRUE(PlatformStartInstanceListener(key, [] {
    while (busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) PlatformKnockRunningInstance(key);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  busy = false;
  PlatformStopInstanceListener();
}

}  // namespace
}  // namespace orv::e2e
