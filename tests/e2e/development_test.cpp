// A game in development mode, run by the real executable: its compiled data
// exists only in the hands of the compiler tool (the fixture builder's),
// which hands it over through shared memory and moves the game folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "e2e/engine_process.h"
#include "fixture/compiler_tool.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

// Shows "image\title" and saves that layer into slot 1 of the save file
// name, then ends.
fixture::GameBuilder SavingGame(const std::string& name) {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {ExprArg(0, TextExpr("title")), ExprArg(6, IntExpr(1)), ExprArg(33, TextExpr("image\\title"))});
  s.Command(CMD_SAVE_WRITE, {ExprArg(0, TextExpr(name)), ExprArg(1, IntExpr(1)), ExprArg(3, TextExpr("title"))});
  s.Command(CMD_EXIT, {ExprArg(0, IntExpr(0))});
  return game;
}

struct DevelopmentRun {
  test::TempDir mDir;
  fs::path mGame = mDir.Path() / "game";
  Process mEngine;

  bool StartOnly() {
    const std::map<std::string, std::string> env = {{"ORVANE_GAME_DIR", mGame.string()},
                                                     {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(mDir.Path())},
                                                     {"SDL_VIDEODRIVER", "offscreen"},
                                                     {"SDL_AUDIODRIVER", "dummy"}};
    return StartProcess(mEngine, {ORVANE_EXECUTABLE}, env, mDir.Path() / "stdout.txt", mDir.Path() / "stderr.txt");
  }
  int Start() {
    if (!StartOnly()) return -1;
    return mEngine.WaitEnd(std::chrono::seconds(60)) ? mEngine.ExitCode() : -1;
  }
  std::string Stderr() const { return ReadFile(mDir.Path() / "stderr.txt"); }
};

// The handed-over game runs in the folder the tool named: its picture and
// its save folder are there, and a loose game lying in that folder is not
// the one that runs.
TEST(DevelopmentMode, TheToolsGameRunsInTheFolderItNames) {
  DevelopmentRun run;
  const fs::path work = run.mGame / "work";
  const fixture::RgbaImage title = fixture::MakeTestPattern(24, 16, 3, true);
  fixture::WriteFileBytes(work / "image" / "title.png", fixture::MakePngFromImage(title, true));
  SavingGame("decoy").WriteLoose(work);

  fixture::CompilerToolPlan plan;
  for (auto& [name, bytes] : SavingGame("dev").Files()) plan.mFiles.emplace_back(name, bytes);
  plan.mFolder = work.string();
  fixture::WriteCompilerToolPlan(run.mGame, plan);
  fixture::PlaceCompilerTool(run.mGame, ORVANE_COMPILER_TOOL);

  ASSERT_EQ(run.Start(), 0) << run.Stderr();
  const std::string saved = ReadFile(work / "save" / "dev.sd");
  ASSERT_GE(saved.size(), 16u) << run.Stderr();
  EXPECT_EQ(saved.substr(0, 4), "OVSD");
  EXPECT_FALSE(fs::exists(work / "save" / "decoy.sd"));
  EXPECT_FALSE(fs::exists(run.mGame / "save"));
}

// A tool that fails ends the start with a failure status and no word from
// the engine; without packs and without a tool the library notice ends it.
TEST(DevelopmentMode, AFailingOrMissingToolEndsTheStart) {
  {
    SCOPED_TRACE("the tool fails");
    DevelopmentRun run;
    fixture::CompilerToolPlan plan;
    plan.mFiles = {{"ovbin\\ovcfg.obn", {1, 2, 3}}};
    plan.mResult = 0;
    fixture::WriteCompilerToolPlan(run.mGame, plan);
    fixture::PlaceCompilerTool(run.mGame, ORVANE_COMPILER_TOOL, "dizar");
    EXPECT_EQ(run.Start(), 1);
    EXPECT_EQ(run.Stderr().find("orvane:"), std::string::npos) << run.Stderr();
  }
  {
    SCOPED_TRACE("a loose game without a tool");
    DevelopmentRun run;
    SavingGame("dev").WriteLoose(run.mGame);
    EXPECT_EQ(run.Start(), 1);
    const std::string err = run.Stderr();
    EXPECT_NE(err.find("orvane: License Information:\n\n■"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(run.mGame / "save"));
  }
}

// An end signal while the tool works ends the start and the tool with it;
// so does a kill of the engine, which leaves the engine no say.
TEST(DevelopmentMode, AnEndOfTheEngineEndsAToolThatNeverAnswers) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    DevelopmentRun run;
    const fs::path tool = run.mGame / fixture::COMPILER_TOOL_FOLDER / fixture::COMPILER_TOOL_FILE;
    fs::create_directories(tool.parent_path());
    { std::ofstream(tool) << "#!/bin/sh\nexec sleep 60\n"; }
    fs::permissions(tool, fs::perms::owner_all);
    ASSERT_TRUE(run.StartOnly());
    std::vector<pid_t> children;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (children.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      children = ChildrenOf(run.mEngine.mPid);
    }
    ASSERT_FALSE(children.empty()) << "the tool was not started";
    kill(run.mEngine.mPid, signal);
    ASSERT_TRUE(run.mEngine.WaitEnd(PlayerWaits(std::chrono::seconds(2))))
        << "the signal did not end the engine within 2 s";
    if (signal == SIGTERM) {
      EXPECT_EQ(run.mEngine.ExitCode(), 1);
    }
    // Ended: gone, or not yet reaped by whoever took it over.
    auto ended = [](pid_t child) { return ProcessState(child) == 0 || ProcessState(child) == 'Z'; };
    for (pid_t child : children) EXPECT_TRUE(test::WaitUntil([&] { return ended(child); }));
  }
}

}  // namespace
}  // namespace orv::e2e
