// Scripts read their loop counter, call arguments and return values through
// the system variables the compiled data declares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"

namespace orv::e2e {
namespace {

using fixture::ElementExpr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::RealExpr;
using fixture::SIGIL_INT;
using fixture::SIGIL_REAL;
using fixture::SIGIL_STRING;
using fixture::TargetArg;
using fixture::TextExpr;
using fixture::VarExpr;

// Builds a one-script game whose SYSTEM_START runs a three-pass loop, then calls label R with an
// integer, a real and a text, and R returns two values. Each probe copies one element of a system
// variable into a slot of integer array 1000, and after two passes the 14 slots, 1001 and 1002 are
// checked against fixed values. Sized turns a scalar declaration into a one-dimensional array of
// the given count. Into and From build the destination and source arguments of an assignment.
fixture::VarDecl Sized(fixture::VarDecl decl, uint32_t count) {
  decl.mDimensions = {count};
  return decl;
}

// The trailing value is the argument's type code, 3 for text, 2 for real and 1 otherwise, so it
// must match the sigil of the variable.
fixture::ArgDesc Into(uint16_t variable, char sigil = SIGIL_INT) {
  return ExprArg(0, VarExpr(sigil, variable), sigil == SIGIL_STRING ? 3 : (sigil == SIGIL_REAL ? 2 : 1));
}
// Reads one element of the given variable as argument position 1, the source side of an
// assignment.
fixture::ArgDesc From(char sigil, uint16_t number, int64_t element) {
  return ExprArg(1, ElementExpr(sigil, number, {element}), sigil == SIGIL_STRING ? 3 : (sigil == SIGIL_REAL ? 2 : 1));
}

TEST(SystemVariableScripts, LoopCounterCallArgumentsAndReturnValues) {
  fixture::GameBuilder game;
  game.SetScriptSourceName(0, "main.txt");
  for (uint16_t n : {50, 53, 54, 57}) game.Declare(Sized(fixture::IntDecl(n, 0), 17));
  game.Declare(Sized(fixture::RealDecl(51, 0.0), 17));
  game.Declare(Sized(fixture::StringDecl(52, TextExpr("")), 17));
  game.Declare(fixture::IntDecl(48, 0));
  game.Declare(fixture::IntDecl(49, 0));
  // Starting every slot at -1 keeps a probe that never ran apart from one that stored 0.
  game.Declare(Sized(fixture::IntDecl(1000, -1), 16));
  game.Declare(fixture::RealDecl(1001, -1.0));
  game.Declare(fixture::StringDecl(1002, TextExpr("")));

  fixture::ScriptBuilder& s = game.Script(0);
  // Copies one element of a system variable into the given slot of array 1000, always through an
  // integer target.
  auto keep = [&](int slot, char sigil, uint16_t number, int64_t element) {
    s.Command(CMD_ASSIGN, {ExprArg(0, ElementExpr(SIGIL_INT, 1000, {slot}), 1), From(sigil, number, element)});
  };
  s.Label("SYSTEM_START");
  const int loop = s.Command(CMD_LOOP, {ExprArg(0, IntExpr(3)), TargetArg(1, 0)});
  keep(0, SIGIL_INT, 48, 0);  // the last pass leaves 3
  const int loopEnd = s.Command(CMD_LOOP_END);
  // The loop's jump target can only be set once the index of its end command is known.
  s.SetTarget(loop, 1, static_cast<uint32_t>(loopEnd));
  keep(1, SIGIL_INT, 48, 0);  // outside loops: 0
  // Three positions: an integer, a real and a text.
  s.Command(CMD_CALL,
            {ExprArg(0, TextExpr("R"), 3), ExprArg(1, IntExpr(7)), ExprArg(18, RealExpr(2.5), 2),
             ExprArg(35, TextExpr("abc"), 3)},
            3);
  keep(8, SIGIL_INT, 54, 1);
  keep(9, SIGIL_INT, 57, 0);
  keep(10, SIGIL_INT, 57, 2);
  keep(11, SIGIL_INT, 54, 2);  // position 2 came back as no integer
  keep(12, SIGIL_INT, 57, 3);  // past the return count
  keep(13, SIGIL_INT, 49, 0);
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1000))});

  s.Label("R");
  keep(2, SIGIL_INT, 50, 1);
  keep(3, SIGIL_INT, 53, 0);
  keep(4, SIGIL_INT, 53, 3);
  keep(5, SIGIL_INT, 53, 4);
  keep(6, SIGIL_INT, 50, 4);
  keep(7, SIGIL_INT, 50, 2);  // a real went into position 2
  s.Command(CMD_ASSIGN, {Into(1001, SIGIL_REAL), From(SIGIL_REAL, 51, 2)});
  s.Command(CMD_ASSIGN, {Into(1002, SIGIL_STRING), From(SIGIL_STRING, 52, 3)});
  s.Command(CMD_RETURN, {ExprArg(0, IntExpr(9)), ExprArg(17, RealExpr(1.5), 2)}, 2);

  GameRun run(game);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  run.RunPasses(2);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  // One value per keep slot in order; slot 2, for example, reads 7, the integer R received in
  // position 1.
  const int64_t want[14] = {3, 0, 7, 3, 1, 0, 0, 0, 9, 2, 1, 0, 0, 999};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(run.Int(1000, i), want[i]) << "slot " << i;
  EXPECT_EQ(run.Real(1001), 2.5);
  EXPECT_EQ(run.Text(1002), "abc");
}

}  // namespace
}  // namespace orv::e2e
