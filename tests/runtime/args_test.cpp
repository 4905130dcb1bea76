/*
 * Checks how a command's argument records are evaluated into per-slot globals before its handler
 * runs. Each test changes only command 0 of the definitions, builds a script with the builder,
 * loads both through Load, and runs one command with script.Run, which gives 0 on success and -1
 * after a reported failure. Results are read back through g_ArgSlotById, ArgInt, ArgText and the
 * other g_Arg arrays, and failures through the error report log. Some tests patch record bytes
 * after loading to produce malformed records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/interp_harness.h"
#include "shell/window.h"

namespace orv {
namespace {

using fixture::ElementExpr;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::KIND_NUMBER;
using fixture::KIND_RAW;
using fixture::KIND_STRING;
using fixture::SIGIL_INT;
using fixture::TextExpr;
using test::ReportedCodes;

// Command 0 only evaluates its arguments: its definitions are set per test.
struct CommandArgs : ::testing::Test {
  // Define edits this copy and Load writes it into the command table, so every Define must come
  // before Load.
  fixture::CommandDefsFile defs = fixture::DefaultCommandDefs();
  fixture::ScriptBuilder builder;
  test::ScriptTask script;
  void SetUp() override {
    // 1100 variables leave room for the ids 1000 and 1001 used below.
    ASSERT_EQ(CreateVariableTable(1100), 0);
    test::LoadShowingErrorTexts({101000, 101010, 101020, 101030, 101210, 101220, 900000});
  }
  // Command 0 is renamed on every call, so the report bodies checked below always carry
  // "args_only_0" after the code.
  void Define(int id, const char* name, uint8_t kind, uint8_t check = 0) {
    defs.mCommands[0].mName = "args_only_0";
    defs.SetArg(0, id, name, kind, check);
  }
  // The definitions go in before the script; the result is only whether the script loaded.
  bool Load() {
    test::LoadCommandDefs(defs);
    return script.Load(builder);
  }
};

// Each check kind is tried at and just past its bounds. A report lists the value, then the bounds:
// check 3 with 2 gives "2|0|1". Check 13 accepts 2^32+1 but rejects 2^32 with "4294967296|1|256",
// and check 1 accepts 2^32, so the range is applied to the low 32 bits.
TEST_F(CommandArgs, EveryCheckKindBound) {
  struct Case {
    uint8_t mCheck;
    int64_t mValue;
    uint32_t mError;       // 0: accepted
    const char* mReport;   // the values after command and argument names
  };
  const int64_t TWO32 = 1LL << 32;
  const std::vector<Case> cases = {
      {0, -123456789, 0, ""},      {29, -1, 0, ""},
      {1, 0, 0, ""},               {1, -1, 101010, "-1|0|"},          {1, TWO32, 0, ""},
      {2, 1, 0, ""},               {2, 0, 101010, "0|1|"},
      {3, 1, 0, ""},               {3, 2, 101000, "2|0|1"},          {3, -1, 101000, "-1|0|1"},
      {4, 2, 0, ""},               {4, 3, 101000, "3|0|2"},
      {5, 3, 0, ""},               {5, 4, 101000, "4|0|3"},
      {6, 0, 101000, "0|1|3"},     {6, 3, 0, ""},
      {7, 4, 0, ""},               {7, 5, 101000, "5|0|4"},
      {8, 8, 0, ""},               {8, 9, 101000, "9|0|8"},
      {9, 0, 101000, "0|1|8"},     {9, 8, 0, ""},
      {10, 15, 0, ""},             {10, 16, 101000, "16|0|15"},
      {11, 18, 0, ""},             {11, 19, 101000, "19|0|18"},
      {12, 256, 0, ""},            {12, 257, 101000, "257|0|256"},
      {13, 0, 101000, "0|1|256"},  {13, 256, 0, ""},                 {13, TWO32 + 1, 0, ""},
      {13, TWO32, 101000, "4294967296|1|256"},
      {14, 512, 0, ""},            {14, 513, 101000, "513|0|512"},
      {15, 1024, 0, ""},           {15, 1025, 101000, "1025|0|1024"},
      {16, 0, 101000, "0|1|1024"}, {16, 1, 0, ""},
      {17, 127, 101000, "127|128|1024"}, {17, 128, 0, ""},          {17, 1024, 0, ""},
      {18, 2048, 0, ""},           {18, -5, 101000, "-5|0|2048"},
      {19, 0, 101000, "0|1|2048"}, {19, 2048, 0, ""},
      {20, 8192, 0, ""},           {20, 8193, 101000, "8193|0|8192"},
      {21, 0, 101000, "0|1|8192"}, {21, 1, 0, ""},
      {22, 15, 101000, "15|16|8192"}, {22, 16, 0, ""},
      {23, 127, 101000, "127|128|8192"}, {23, 8192, 0, ""},
      {24, -1, 0, ""},             {24, 16777215, 0, ""},            {24, 16777216, 101020, "16777216||"},
      {24, -2, 101020, "-2||"},
      {25, 16777215, 0, ""},       {25, 16777216, 101030, "16777216||"}, {25, -1, 101030, "-1||"},
      {26, 639, 0, ""},            {26, 640, 101000, "640|0|639"},   {26, -1, 101000, "-1|0|639"},
      {27, 479, 0, ""},            {27, 480, 101000, "480|0|479"},
      {28, 0, 0, ""},              {28, 3, 0, ""},                   {28, -1, 101220, "-1||"},
      {28, 4, 101210, "4|3|"},
  };
  // Checks 26 and 27 are bounded by this window's game size less one, as the reports "640|0|639"
  // and "480|0|479" show.
  WindowRecord main;
  main.mGameWidth = 640;
  main.mGameHeight = 480;
  g_WindowRecords[0] = &main;
  for (const Case& c : cases) {
    // Every case starts from a reset engine, so no report, slot or table carries over from the
    // case before.
    ResetEngineForTest();
    ASSERT_EQ(CreateVariableTable(10), 0);
    test::LoadShowingErrorTexts({101000, 101010, 101020, 101030, 101210, 101220});
    // Set again after the reset so checks 26 and 27 find a main window.
    g_WindowRecords[0] = &main;
    defs = fixture::DefaultCommandDefs();
    builder = fixture::ScriptBuilder();
    Define(0, "amount", KIND_NUMBER, c.mCheck);
    builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(c.mValue))});
    ASSERT_TRUE(Load());
    const std::string what = "check " + std::to_string(c.mCheck) + " value " + std::to_string(c.mValue);
    if (c.mError == 0) {
      EXPECT_EQ(script.Run(0), 0) << what;
      EXPECT_TRUE(GetErrorReportLog().empty()) << what;
    } else {
      // A failed check reports exactly one code, with the command and argument names before the
      // case's values, and sets g_Ending to 1.
      EXPECT_EQ(script.Run(0), -1) << what;
      ASSERT_EQ(ReportedCodes(), std::vector<uint32_t>{c.mError}) << what;
      EXPECT_EQ(test::LastReportBody(), std::to_string(c.mError) + "|args_only_0|amount|" + c.mReport) << what;
      EXPECT_EQ(g_Ending, 1) << what;
    }
  }
  // The pointer must not outlive the local window record.
  g_WindowRecords[0] = nullptr;
}

TEST_F(CommandArgs, SlotsCarryValuesTextsAndTheNamedElement) {
  Define(0, "count", KIND_NUMBER);
  Define(1, "name", KIND_STRING);
  Define(2, "expr", KIND_RAW);
  Define(3, "target", KIND_NUMBER);
  ASSERT_EQ(InitIntVariable(1000, 0), 0);
  // The dimension is set before InitIntVariable so that element 3 of variable 1001 exists when it
  // is initialised to 4.
  VariableRecord* r = g_Variables[1001];
  r->mDimensionCount = 1;
  r->mDimensions[0] = 5;
  ASSERT_EQ(InitIntVariable(1001, 4), 0);
  // Records in another order than their ids.
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(3, ElementExpr(SIGIL_INT, 1001, {3})),
                                    ExprArg(1, Expr().Text("a").Int(7).Int(2).Div().ToText().Add(), 4),
                                    ExprArg(0, Expr().Int(7).Int(2).Div(), 2),
                                    ExprArg(2, IntExpr(99))});
  // The third ExprArg value is the record's value type: 2 makes 7/2 real and truncated to 3, and 4
  // turns the text into "a3.500000".
  ASSERT_TRUE(Load());
  ASSERT_EQ(script.Run(0), 0);
  // Slots are numbered from 1 in record order, not id order: id 3 came first and got slot 1.
  EXPECT_EQ(g_CurrentArgCount, 4);
  EXPECT_EQ(g_ArgSlotById[3], 1);
  EXPECT_EQ(g_ArgSlotById[1], 2);
  EXPECT_EQ(g_ArgSlotById[0], 3);
  EXPECT_EQ(g_ArgSlotById[2], 4);
  EXPECT_EQ(ArgInt(0), 3);  // value type 2: real arithmetic, truncated
  EXPECT_STREQ(ArgText(1), "a3.500000");
  EXPECT_EQ(ArgInt(3), 4);
  // An element argument keeps its variable and element index in its slot and is not marked as a
  // reference.
  EXPECT_EQ(g_ArgVarIndex[1], 1001);
  EXPECT_EQ(g_ArgElementIndex[1], 3);
  EXPECT_EQ(g_ArgIsReference[1], 0);
  // The raw argument keeps a pointer and length for its unevaluated expression, which EvalInt then
  // evaluates to 99.
  ASSERT_NE(g_ArgRawData[4], nullptr);
  EXPECT_EQ(EvalInt(g_ArgRawData[4], g_ArgExprLength[4]), 99);
  EXPECT_EQ(g_ArgValueType[2], 4);
  // Id 4 has no definition and no record, so it reads as absent.
  EXPECT_FALSE(ArgPresent(4));
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(CommandArgs, ReferencesAndAbsentIdsOfTheNextCommand) {
  Define(0, "a", KIND_NUMBER);
  Define(5, "f", KIND_NUMBER);
  ASSERT_EQ(InitIntVariable(1000, 0), 0);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1)), ExprArg(5, Expr().Ref(SIGIL_INT, 1000))});
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(2))});
  ASSERT_TRUE(Load());
  ASSERT_EQ(script.Run(0), 0);
  // A Ref expression marks its slot as a reference and stores the variable index 1000.
  EXPECT_TRUE(ArgPresent(5));
  EXPECT_EQ(g_ArgIsReference[g_ArgSlotById[5]], 1);
  EXPECT_EQ(g_ArgVarIndex[g_ArgSlotById[5]], 1000);
  ASSERT_EQ(script.Run(1), 0);
  // The next command has no id 5, so its slot goes back to 0 and nothing from the earlier command
  // leaks through.
  EXPECT_FALSE(ArgPresent(5));
  EXPECT_EQ(g_ArgSlotById[5], 0);
  EXPECT_EQ(ArgInt(0), 2);
}

TEST_F(CommandArgs, AFailedCheckStopsBeforeLaterRecords) {
  // Check 13 rejects 0. Records are evaluated in order, so the second record's variable read,
  // which reports 108010 in the next test, is never reached.
  Define(0, "first", KIND_NUMBER, 13);
  Define(1, "second", KIND_NUMBER);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(0)), ExprArg(1, Expr().IntVar(1077))});
  ASSERT_TRUE(Load());
  EXPECT_EQ(script.Run(0), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101000});  // not 108010 of the second
  EXPECT_EQ(g_ArgSlotById[1], 0);
}

TEST_F(CommandArgs, AReportedExpressionErrorFailsTheEvaluation) {
  Define(0, "first", KIND_NUMBER);
  Define(1, "second", KIND_STRING);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, Expr().Int(1).IntVar(1077).Add()), ExprArg(1, TextExpr("x"))});
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, Expr().Text("0x").ToNumber())});  // a silent stop is no failure
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(1, Expr().Text("a").Int(1).Add())});
  ASSERT_TRUE(Load());
  // The reported error in the first record fails the command before the text record fills its
  // slot.
  EXPECT_EQ(script.Run(0), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108010});
  EXPECT_EQ(g_ArgSlotById[1], 0);
  // ReportedCodes reads the whole log, so it is cleared between runs.
  ClearErrorReportLog();
  EXPECT_EQ(script.Run(1), 0);
  // "0x" converted to a number stops without a report; the argument then reads as 0 and the
  // command succeeds.
  EXPECT_EQ(ArgInt(0, 5), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(script.Run(2), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{160010});
}

TEST_F(CommandArgs, ChecksApplyToNumberArgumentsOnly) {
  // Check 13 would reject 0 for a number, but string and raw arguments skip their checks.
  Define(0, "text", KIND_STRING, 13);
  Define(1, "raw", KIND_RAW, 13);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, TextExpr("abc")), ExprArg(1, IntExpr(0))});
  ASSERT_TRUE(Load());
  EXPECT_EQ(script.Run(0), 0);
  EXPECT_STREQ(ArgText(0), "abc");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(CommandArgs, MalformedRecordsAreReportedNotRead) {
  Define(0, "only", KIND_NUMBER);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(1, IntExpr(1))});       // id beyond the definitions
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1), 7)});    // value type without an entry
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1), 0)});
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1))});       // offset moved past the data
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1))});       // length past the data
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(1))});       // id 200
  ASSERT_TRUE(Load());
  // Record bytes are patched after Load: the offset at byte 8, the length at byte 4 and the id at
  // byte 0.
  StoreU32(script.Record(3, 0) + 8, 0xFFFFFFF0u);
  StoreU32(script.Record(4, 0) + 4, 0x7FFFFFFFu);
  script.Record(5, 0)[0] = 200;
  // Each of the six malformed records makes the run fail with the single code 900000.
  for (int i = 0; i < 6; ++i) {
    ClearErrorReportLog();
    EXPECT_EQ(script.Run(i), -1) << i;
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900000}) << i;
  }
  ClearErrorReportLog();
  // A command number of COMMAND_SLOTS is refused with the same code.
  EXPECT_EQ(EvalCommandArgs(COMMAND_SLOTS), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900000});
}

TEST_F(CommandArgs, RawRecordsOutsideTheDataGetNoPointer) {
  Define(0, "count", KIND_NUMBER);
  Define(1, "end", KIND_RAW);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(3)), ExprArg(1, IntExpr(4))});
  ASSERT_TRUE(Load());
  // A length field that holds a target rather than a length.
  StoreU32(script.Record(0, 1) + 4, 0x0FFFFFFFu);
  ASSERT_EQ(script.Run(0), 0);
  const uint8_t slot = g_ArgSlotById[1];
  EXPECT_EQ(g_ArgExprLength[slot], 0x0FFFFFFFu);
  EXPECT_EQ(g_ArgRawData[slot], nullptr);
  // Evaluating it anyway reports instead of reading.
  EXPECT_EQ(EvalReal(g_ArgRawData[slot], g_ArgExprLength[slot]), 0.0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900030});
}

TEST_F(CommandArgs, EverySlotPointsAtItsOwnCommandsExpression) {
  Define(0, "count", KIND_NUMBER);
  Define(1, "end", KIND_RAW);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(1, IntExpr(4))});
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(9))});
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, IntExpr(5))});  // offset moved past the data below
  ASSERT_TRUE(Load());
  ASSERT_EQ(script.Run(0), 0);
  ASSERT_NE(g_ArgRawData[1], nullptr);
  EXPECT_EQ(EvalInt(g_ArgRawData[1], g_ArgExprLength[1]), 4);
  // Slot 1 now holds a number argument: its expression, not the raw one of
  // the command before.
  ASSERT_EQ(script.Run(1), 0);
  // Number arguments also get a pointer to their expression, and slot 1 now points at command 1's
  // literal 9.
  ASSERT_NE(g_ArgRawData[1], nullptr);
  EXPECT_EQ(EvalInt(g_ArgRawData[1], g_ArgExprLength[1]), 9);
  StoreU32(script.Record(2, 0) + 8, 0xFFFFFF00u);
  // When a record fails, the slot's pointer is cleared rather than left on the previous command's
  // data.
  EXPECT_EQ(script.Run(2), -1);
  EXPECT_EQ(g_ArgRawData[1], nullptr);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900000});
}

TEST_F(CommandArgs, CallArgumentsReadTextsWithIntegerArithmeticWhateverTheTypeByte) {
  Define(0, "label", KIND_STRING);
  Define(1, "number", KIND_NUMBER);
  builder.Command(CMD_ARGS_ONLY_0, {ExprArg(0, Expr().Text("L").Int(7).Int(2).Div().ToText().Add(), 0x37),
                                    ExprArg(1, IntExpr(5))});
  ASSERT_TRUE(Load());
  // Select makes record 0 current without running its handler.
  script.Select(0);
  // EvalCallArgs evaluates text with integer arithmetic whatever the value type byte is, so 7/2 is
  // 3 and the text is "L3".
  EXPECT_EQ(EvalCallArgs(CMD_ARGS_ONLY_0), 0);
  EXPECT_STREQ(ArgText(0), "L3");
  EXPECT_EQ(ArgInt(1), 5);
  // The same record through the ordinary entry: no text entry for 0x37.
  EXPECT_EQ(EvalCommandArgs(CMD_ARGS_ONLY_0), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900000});
}

}  // namespace
}  // namespace orv
