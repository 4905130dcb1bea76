#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"
#include "common/engine_state.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"

namespace orv::e2e {
namespace {

using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::SIGIL_INT;
using fixture::SIGIL_STRING;
using fixture::TargetArg;
using fixture::TextExpr;
using fixture::VarExpr;

constexpr uint16_t COUNTER = 1000;  // counted up by a loop
constexpr uint16_t CALLED = 1001;   // set by a routine in another script
constexpr uint16_t MARKER = 1002;   // set by the script that an update pack replaces
constexpr uint16_t STATE = 1003;    // a text
constexpr uint16_t IDLE = 1004;     // one more for every pass spent idling

// variable op= value
fixture::ArgDesc Target(uint16_t variable, char sigil = SIGIL_INT, uint8_t op = 0) {
  return ExprArg(0, VarExpr(sigil, variable), sigil == SIGIL_STRING ? 3 : 1, op);
}

// The script that ends the main script's run: it marks its arrival and then
// idles one frame at a time.
fixture::ScriptBuilder TailScript(int64_t marker) {
  fixture::ScriptBuilder s(2);
  s.Label("tail");
  s.Command(CMD_ASSIGN, {Target(MARKER), ExprArg(1, IntExpr(marker))});
  s.Label("idle");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_ASSIGN, {Target(IDLE, SIGIL_INT, 1), ExprArg(1, IntExpr(1))});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return s;
}

// Three scripts: the main one counts in a loop, calls a routine in the
// second and jumps to the third.
fixture::GameBuilder SmallGame() {
  fixture::GameBuilder game;
  game.Settings().mTitle = "e2e";
  game.SetScriptSourceName(0, "main.txt");
  game.SetScriptSourceName(1, "lib\\routines.txt");
  game.SetScriptSourceName(2, "tail.txt");
  game.Declare(fixture::IntDecl(COUNTER, 0));
  game.Declare(fixture::IntDecl(CALLED, 100));
  game.Declare(fixture::IntDecl(MARKER, 0));
  game.Declare(fixture::StringDecl(STATE, TextExpr("start")));
  game.Declare(fixture::IntDecl(IDLE, 0));

  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  main.Command(CMD_ASSIGN, {Target(STATE, SIGIL_STRING), ExprArg(1, TextExpr("running"), 3)});
  const int loop = main.Command(CMD_LOOP, {ExprArg(0, IntExpr(3)), TargetArg(1, 0)});
  main.Command(CMD_ASSIGN, {Target(COUNTER, SIGIL_INT, 1), ExprArg(1, IntExpr(1))});
  const int loopEnd = main.Command(CMD_LOOP_END);
  main.SetTarget(loop, 1, static_cast<uint32_t>(loopEnd));
  main.Command(CMD_CALL, {ExprArg(0, TextExpr("routine"), 3)});
  main.Command(CMD_ASSIGN, {Target(STATE, SIGIL_STRING, 1), ExprArg(1, TextExpr("+back"), 3)});
  main.Command(CMD_JUMP, {ExprArg(0, TextExpr("tail"), 3)});

  fixture::ScriptBuilder& lib = game.Script(1);
  lib.Command(CMD_NOOP_9);
  lib.Label("routine");
  lib.Command(CMD_ASSIGN, {Target(CALLED), ExprArg(1, Expr().IntVar(CALLED).Int(21).Add())});
  lib.Command(CMD_RETURN);

  game.Script(2) = TailScript(7);
  return game;
}

struct SmallGameRuns : ::testing::TestWithParam<Layout> {};

// One game, three layouts, the same run.
TEST_P(SmallGameRuns, RunsTheSameWay) {
  const Layout layout = GetParam();
  fixture::GameBuilder game = SmallGame();
  GameRun run(game, layout);
  int64_t expectedMarker = 7;
  if (layout == Layout::PACKED) {
    // The update pack's script replaces the packed one.
    run.AddUpdatePack(1, {{fixture::ScriptFileName(2), TailScript(8).Build()}});
    expectedMarker = 8;
  }
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(run.Text(STATE), "start");  // declared at start, nothing run yet
  // Where the compiled data came from.
  EXPECT_EQ(g_PackedData, layout == Layout::DEVELOPMENT ? 0 : 1);
  EXPECT_EQ(g_SingleFileMode, layout == Layout::APPENDED ? 1 : 0);
  EXPECT_EQ(run.RunPasses(5), 5);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_FALSE(run.Ending());
  EXPECT_EQ(run.Int(COUNTER), 3);
  EXPECT_EQ(run.Int(CALLED), 121);
  EXPECT_EQ(run.Text(STATE), "running+back");
  EXPECT_EQ(run.Int(MARKER), expectedMarker);
  // The first pass ends at the first wait; each later pass idles once.
  EXPECT_EQ(run.Int(IDLE), 4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SmallGameRuns, ::testing::Values(Layout::DEVELOPMENT, Layout::PACKED, Layout::APPENDED),
                         [](const auto& info) { return std::string(LayoutName(info.param)); });

// A script error stops the game with a report that names the script's
// source file and line.
TEST(GameErrors, ReportsTheFailingLine) {
  fixture::GameBuilder game = SmallGame();
  fixture::ScriptBuilder& lib = game.Script(1);
  lib = fixture::ScriptBuilder(1);
  lib.Label("routine");
  lib.Command(CMD_NOOP_9, {}, 0, 40);
  lib.Command(CMD_JUMP, {ExprArg(0, TextExpr("nowhere"), 3)}, 0, 41);
  lib.Command(CMD_RETURN, {}, 0, 42);
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0);
  run.RunPasses(3);
  EXPECT_TRUE(run.Ending());
  const std::vector<uint32_t> codes = run.ReportCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 108180u);  // label not found
  const std::string& text = GetErrorReportLog().front().mText;
  EXPECT_NE(text.find("lib\\routines.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("41"), std::string::npos) << text;
  EXPECT_EQ(run.Int(COUNTER), 3);
  EXPECT_EQ(run.Int(CALLED), 100);
}

// A game whose start script is missing does not start.
TEST(GameErrors, MissingStartScriptStopsTheStart) {
  fixture::GameBuilder game = SmallGame();
  game.OmitFile(fixture::ScriptFileName(0));
  for (Layout layout : {Layout::DEVELOPMENT, Layout::PACKED}) {
    SCOPED_TRACE(LayoutName(layout));
    ResetEngineForTest();
    GameRun run(game, layout);
    EXPECT_NE(run.Start(), 0);
    const std::vector<uint32_t> codes = run.ReportCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 104060u), codes.end());
    EXPECT_TRUE(run.Ending());
  }
}

}  // namespace
}  // namespace orv::e2e
