// The scripts' text, array and maths commands in a game run through the real
// start-up: bound there, with the default command definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/assign_op.h"
#include "e2e/harness.h"
#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"

namespace orv::e2e {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;
using fixture::SIGIL_INT;
using fixture::SIGIL_STRING;
using fixture::TextExpr;
using fixture::VarExpr;

// SOURCE is read by the first command, while every later variable here is written by a command and
// checked at the end.
constexpr uint16_t SOURCE = 1000;  // a text
constexpr uint16_t PART = 1001;    // a text
constexpr uint16_t LIST = 1002;    // an integer array of 3
constexpr uint16_t CRC = 1003;
constexpr uint16_t DICE = 1004;
constexpr uint16_t FOUND = 1005;
constexpr uint16_t LENGTH = 1006;

// Binds argument id to a variable reference; the commands below use it both to read the input text
// and to name the variables they write.
fixture::ArgDesc Into(uint8_t id, char sigil, uint16_t var) { return ExprArg(id, VarExpr(sigil, var)); }
using fixture::Num;

TEST(ToolboxGame, TextArrayAndMathsCommandsRunFromTheStart) {
  fixture::GameBuilder game;
  game.Declare(fixture::StringDecl(SOURCE, TextExpr("orvane")));
  // PART starts empty, so the "rva" checked at the end can only have been written by the first
  // command.
  game.Declare(fixture::StringDecl(PART, TextExpr("")));
  fixture::VarDecl list = fixture::IntDecl(LIST, 4);
  list.mDimensions = {3};
  game.Declare(list);
  // Each result variable starts at -1, a value none of the expected results has, so a command that
  // writes nothing fails its check.
  for (uint16_t v : {CRC, DICE, FOUND, LENGTH}) game.Declare(fixture::IntDecl(v, -1));

  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  // The expected "rva" is the 3 characters of "orvane" that start at zero-based index 1.
  main.Command(CMD_STRING_OPERATION,
               {Into(0, SIGIL_STRING, SOURCE), Into(1, SIGIL_STRING, PART), Num(3, 1), Num(4, 2), Num(5, 3)});
  // The checks below expect LIST to grow from 3 to 5 elements, with the old ones keeping their 4
  // and the new ones reading 0.
  main.Command(CMD_STRING_OPERATION, {Into(0, SIGIL_INT, LIST), Num(13, 2, ASSIGN_ADD)});
  main.Command(CMD_VARIABLE_INFO, {Into(0, SIGIL_INT, LIST), Into(1, SIGIL_INT, LENGTH), Num(5, 1)});
  // 0xCBF43926 is the standard CRC-32 check value of "123456789".
  main.Command(CMD_MATH, {Into(0, SIGIL_INT, CRC), Num(21, 1), ExprArg(3, TextExpr("123456789"))});
  // The roll is random, so only its 1 to 6 range is checked.
  main.Command(CMD_MATH, {Into(0, SIGIL_INT, DICE), Num(20, 1), Num(1, 1), Num(2, 6)});
  // The label is declared after this command, yet FOUND is expected to be 1.
  main.Command(CMD_LABEL_EXISTS, {ExprArg(0, TextExpr("idle")), Into(1, SIGIL_INT, FOUND), Num(2, 1)});
  main.Label("idle");
  main.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  // Waiting and jumping back keeps the script running after the commands above have run once.
  main.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});

  GameRun run(game);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(run.RunPasses(1), 1);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(run.Text(PART), "rva");
  EXPECT_EQ(run.Int(LENGTH), 5);
  EXPECT_EQ(run.Int(LIST, 2), 4);
  EXPECT_EQ(run.Int(LIST, 4), 0);
  EXPECT_EQ(run.Int(CRC), 0xCBF43926);
  EXPECT_GE(run.Int(DICE), 1);
  EXPECT_LE(run.Int(DICE), 6);
  EXPECT_EQ(run.Int(FOUND), 1);
}

}  // namespace
}  // namespace orv::e2e
