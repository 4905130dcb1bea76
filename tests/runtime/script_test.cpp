#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/hash.h"
#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/game.h"
#include "fixture/script.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/script_key.h"
#include "runtime/variables.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using fixture::ExprArg;
using fixture::LabelDesc;
using fixture::ScriptBuilder;
using fixture::TargetArg;
using fixture::Expr;
using fixture::IntExpr;
using fixture::TextExpr;

bool Reported(uint32_t code) {
  for (const auto& r : GetErrorReportLog()) {
    if (r.mCode == code) return true;
  }
  return false;
}

void UseLabels(std::vector<LabelDesc> labels) {
  ASSERT_EQ(ParseLabels(fixture::WriteLabels(fixture::OrderLabels(std::move(labels)))), 0);
}

int32_t Find(const std::string& name) { return FindLabel(name.c_str(), static_cast<int32_t>(name.size())); }

struct ScriptLoading : ::testing::Test {
  test::TempDir dir;
  void SetUp() override {
    InitExpressionEvaluator();
    for (int i = 0; i < 4; ++i) g_ScriptKey[i] = static_cast<uint8_t>(SCRIPT_KEY_SOURCE >> (24 - 8 * i));
    PlatformSetGameFolder(dir.Str());
    ASSERT_EQ(CreateVariableTable(2000), 0);
    g_ScriptCount = 4;
    AllocScriptTable();
  }
  void TearDown() override { PlatformSetGameFolder(""); }
  void Write(int index, const std::vector<uint8_t>& bytes) {
    fixture::WriteFileBytes(fixture::HostPathOf(dir.Path(), fixture::ScriptFileName(index)), bytes);
    PlatformForgetFolderListings();
  }
};

// Each section is scrambled from its own first byte: with an expression
// section whose length is not a multiple of 4, the line numbers after it
// only come out right when the key restarts there.
TEST_F(ScriptLoading, DescramblesEachSectionFromItsOwnStart) {
  ScriptBuilder s;
  s.PadData(3, 0xAB);
  s.Command(CMD_NOOP_9, {ExprArg(2, IntExpr(7), 1, 3), ExprArg(5, TextExpr("ab"), 3)}, 4, 10);
  s.Command(CMD_NOOP_43, {}, 0, 20);
  s.Command(CMD_NOOP_66, {ExprArg(1, IntExpr(-1))}, 9, 31);
  const auto sections = s.Sections();
  ASSERT_NE(sections.mData.size() % 4, 0u);

  ScriptRecord* r = BuildScriptRecord(s.Build(), "t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mCommandCount, 3);
  EXPECT_EQ(r->mLineNumbers[0], 10);
  EXPECT_EQ(r->mLineNumbers[1], 20);
  EXPECT_EQ(r->mLineNumbers[2], 31);
  EXPECT_EQ(r->mThirdBytes[0], 4);
  EXPECT_EQ(r->mThirdBytes[2], 9);
  EXPECT_EQ(r->mArgCounts[0], 2);
  EXPECT_EQ(r->mArgCounts[1], 0);
  EXPECT_EQ(r->mArgCounts[2], 1);
  EXPECT_EQ(r->mArgRecords[0][ARG_REC_ID], 2);
  EXPECT_EQ(r->mArgRecords[0][ARG_REC_OPERATOR], 3);
  EXPECT_EQ(r->mArgRecords[0][ARG_REC_SIZE + ARG_REC_ID], 5);
  EXPECT_EQ(r->mArgRecords[2], r->mArgRecords[0] + 2 * ARG_REC_SIZE);
  ASSERT_EQ(r->mExprDataSize, sections.mData.size());
  EXPECT_EQ(0, std::memcmp(r->mExprData, sections.mData.data(), sections.mData.size()));
  // The first record's expression evaluates to its value.
  const uint8_t* rec = r->mArgRecords[0];
  EXPECT_EQ(EvalInt(r->mExprData + LoadU32(rec + ARG_REC_OFFSET), LoadU32(rec + ARG_REC_LENGTH)), 7);
  delete r;
}

TEST_F(ScriptLoading, BindsEveryCommandTwice) {
  ScriptBuilder s;
  s.Command(CMD_NOOP_9);
  s.Command(CMD_UNBOUND_17);
  s.Command(200);  // beyond the table
  ScriptRecord* r = BuildScriptRecord(s.Build(), "t");
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->mHandlerArrays[0][i], &StepCommand);
  EXPECT_EQ(r->mHandlerArrays[1][0], g_CommandHandlers[CMD_NOOP_9]);
  EXPECT_EQ(r->mHandlerArrays[1][1], &CmdUnbound);
  EXPECT_EQ(r->mHandlerArrays[1][2], &CmdUnbound);
  delete r;
}

TEST_F(ScriptLoading, ZeroCommandScriptLoads) {
  ScriptRecord* r = BuildScriptRecord(ScriptBuilder().Build(), "t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mCommandCount, 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  delete r;
}

// Jumps and calls whose label is a constant text are resolved at load; a
// label computed from a variable, or one not in the table, is left for the
// command to look up when it runs.
TEST_F(ScriptLoading, FoldsConstantLabels) {
  UseLabels({{"first", 0, 0}, {"second", 1, 0}, {"third", 2, 0}});
  const int32_t second = Find("second");
  const int32_t third = Find("third");
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  ASSERT_EQ(InitStringVariable(1000, "second", 6), 0);

  ScriptBuilder s;
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("second"), 3)});
  s.Command(CMD_JUMP, {ExprArg(0, Expr().Text("sec").Text("ond").Add(), 3)});
  const std::vector<uint8_t> variableLabel = fixture::VarExpr(fixture::SIGIL_STRING, 1000);
  s.Command(CMD_JUMP, {ExprArg(0, variableLabel, 3)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("nowhere"), 3)});
  s.Command(CMD_CALL, {ExprArg(1, IntExpr(5)), ExprArg(0, TextExpr("third"), 3)}, 1);
  s.Command(CMD_JUMP);  // no records: nothing to fold
  ScriptRecord* r = BuildScriptRecord(s.Build(), "t");
  ASSERT_NE(r, nullptr);
  auto length = [&](int command, int record = 0) {
    return LoadU32(r->mArgRecords[command] + record * ARG_REC_SIZE + ARG_REC_LENGTH);
  };
  EXPECT_EQ(length(0), RESOLVED_LABEL_MARK + static_cast<uint32_t>(second));
  EXPECT_EQ(length(1), RESOLVED_LABEL_MARK + static_cast<uint32_t>(second));
  EXPECT_EQ(length(2), variableLabel.size());
  EXPECT_EQ(length(3), TextExpr("nowhere").size());
  EXPECT_EQ(LoadU16(r->mArgRecords[4] + ARG_REC_SIZE + ARG_REC_VALUE_TYPE), third);
  EXPECT_EQ(length(4), IntExpr(5).size());  // the call's other record is left alone
  EXPECT_EQ(r->mArgRecords[4][ARG_REC_VALUE_TYPE], 1);
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Folding mode is over: variables are read again.
  char text[EXPR_TEXT_BUFFER];
  EXPECT_EQ(EvalStringInt(text, variableLabel.data(), static_cast<uint32_t>(variableLabel.size())), 6);
  EXPECT_STREQ(text, "second");
  delete r;
}

// Index 0 marks an unresolved call label, so a call to label 0 keeps its
// expression and is looked up when it runs.
TEST_F(ScriptLoading, CallToLabelZeroStaysUnresolved) {
  UseLabels({{"only", 0, 0}});
  ASSERT_EQ(Find("only"), 0);
  ScriptBuilder s;
  ArgDesc label = ExprArg(0, TextExpr("only"), 3);
  s.Command(CMD_CALL, {label});
  ScriptRecord* r = BuildScriptRecord(s.Build(), "t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(LoadU16(r->mArgRecords[0] + ARG_REC_VALUE_TYPE), 0);
  EXPECT_EQ(LoadU32(r->mArgRecords[0] + ARG_REC_LENGTH), label.mExpr.size());
  delete r;
}

TEST_F(ScriptLoading, RefusesMalformedFiles) {
  ScriptBuilder base;
  base.Command(CMD_NOOP_9, {ExprArg(0, IntExpr(1))});
  base.Command(CMD_IF, {ExprArg(0, IntExpr(1)), TargetArg(1, 0x7FFFFFFF), TargetArg(2, 3)});
  base.Command(CMD_END_IF);
  {
    // Targets are not expressions: a well-formed file loads.
    ScriptRecord* r = BuildScriptRecord(base.Build(), "t");
    ASSERT_NE(r, nullptr);
    delete r;
  }
  struct Case {
    const char* mWhat;
    void (*mBreak)(fixture::ScriptSections&);
  };
  const Case cases[] = {
      {"command count above the command section", [](fixture::ScriptSections& s) { s.mCommandCount = 4; }},
      {"line section shorter than the commands", [](fixture::ScriptSections& s) { s.mLines.resize(8); }},
      {"sections past the end of the file", [](fixture::ScriptSections& s) { s.mSizeD = s.mData.size() + 1; }},
      {"huge section size", [](fixture::ScriptSections& s) { s.mSizeA = 0xFFFFFFF0; }},
      {"records past the argument section", [](fixture::ScriptSections& s) { s.mCommands[1 * 4 + 1] = 5; }},
      {"expression past the data section",
       [](fixture::ScriptSections& s) { StoreU32(s.mArgs.data() + ARG_REC_OFFSET, static_cast<uint32_t>(s.mData.size())); }},
      {"expression length past the data section",
       [](fixture::ScriptSections& s) { StoreU32(s.mArgs.data() + ARG_REC_LENGTH, 0xFFFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ClearErrorReportLog();
    fixture::ScriptSections sections = base.Sections();
    c.mBreak(sections);
    EXPECT_EQ(BuildScriptRecord(fixture::AssembleScriptFile(sections), "ovbin\\ovt00000.obn"), nullptr);
    EXPECT_TRUE(Reported(104010));
  }
  ClearErrorReportLog();
  std::vector<uint8_t> shortHeader(31, 0);
  EXPECT_EQ(BuildScriptRecord(shortHeader, "t"), nullptr);
  EXPECT_TRUE(Reported(104010));
}

// A second load neither reads the file again nor declares the script's
// variables again.
TEST_F(ScriptLoading, LoadsOnceAndKeepsScriptVariables) {
  ASSERT_EQ(ParseVariableTable(fixture::WriteVariableTable({fixture::IntDecl(1500, 7, 2, 1)})), 0);
  ScriptBuilder s;
  s.Command(CMD_NOOP_9);
  Write(1, s.Build());
  EXPECT_EQ(LoadScript(1), 1);
  ScriptRecord* first = g_Scripts[1];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetIntElement(1500, 0), 7);
  SetIntElement(1500, 0, 99);
  std::filesystem::remove(fixture::HostPathOf(dir.Path(), fixture::ScriptFileName(1)));
  PlatformForgetFolderListings();
  EXPECT_EQ(LoadScript(1), 1);
  EXPECT_EQ(g_Scripts[1], first);
  EXPECT_EQ(GetIntElement(1500, 0), 99);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// A script that cannot be had is reported and stays unloaded, so no task is
// pointed at an empty script.
TEST_F(ScriptLoading, ReportsMissingAndBrokenScripts) {
  EXPECT_EQ(LoadScript(2), 0);
  EXPECT_TRUE(Reported(104060));
  EXPECT_EQ(g_Scripts[2], nullptr);
  EXPECT_NE(g_Ending, 0);

  ClearErrorReportLog();
  EXPECT_EQ(LoadScript(9), 0);  // beyond the script list
  EXPECT_TRUE(Reported(104060));

  ClearErrorReportLog();
  Write(3, std::vector<uint8_t>(20, 0));
  EXPECT_EQ(LoadScript(3), 0);
  EXPECT_TRUE(Reported(104010));
  EXPECT_EQ(g_Scripts[3], nullptr);
}

TEST(Labels, FindsByNameWithinSharedBuckets) {
  // Two names with the same top hash byte share a bucket.
  std::string a, b;
  std::vector<std::string> seen(256);
  for (int i = 0; b.empty(); ++i) {
    std::string name = "L" + std::to_string(i);
    std::string& other = seen[NameHash(name) >> 24];
    if (other.empty()) {
      other = name;
    } else {
      a = other;
      b = name;
    }
  }
  UseLabels({{"Start", 3, 1, 2, 1}, {a, 5, 0}, {b, 6, 2}, {"zeta", 7, 0}});
  const int32_t ia = Find(a);
  const int32_t ib = Find(b);
  ASSERT_GE(ia, 0);
  ASSERT_GE(ib, 0);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(g_Labels[ia].mCommandIndex, 5);
  EXPECT_EQ(g_Labels[ib].mCommandIndex, 6);
  EXPECT_EQ(g_Labels[ib].mScriptIndex, 2);
  const int32_t start = Find("Start");
  ASSERT_GE(start, 0);
  EXPECT_EQ(g_Labels[start].mIfDepth, 2);
  EXPECT_EQ(g_Labels[start].mLoopDepth, 1);
  EXPECT_STREQ(g_Labels[start].mName, "Start");
  EXPECT_EQ(Find("start"), -1);  // names are case-sensitive
  EXPECT_EQ(Find("Star"), -1);
  EXPECT_EQ(Find(""), -1);
}

TEST(Labels, BadBucketStartsFindNothing) {
  std::vector<uint8_t> file = fixture::WriteLabels(fixture::OrderLabels({{"alpha", 1, 0}}));
  const uint32_t top = NameHash(std::string("alpha")) >> 24;
  ASSERT_NE(top, 0u);
  for (int32_t start : {-5, 1, 1000}) {
    SCOPED_TRACE(start);
    StoreU32(file.data() + 12 + top * 4, static_cast<uint32_t>(start));
    ASSERT_EQ(ParseLabels(file), 0);
    EXPECT_EQ(Find("alpha"), -1);
  }
}

TEST(Labels, TheScanStopsAtTheEndOfItsBucket) {
  // a and x share a top hash byte t; b's is above t. Stored as a, b, x, the
  // bucket of t is just a: x lies past its end and is not found, while a
  // scan on to the end of the table would reach it.
  std::string a, x, b;
  std::vector<std::string> seen(256);
  for (int i = 0; x.empty(); ++i) {
    std::string name = "L" + std::to_string(i);
    const uint32_t top = NameHash(name) >> 24;
    if (top == 255) continue;
    std::string& other = seen[top];
    if (other.empty()) {
      other = name;
    } else {
      a = other;
      x = name;
    }
  }
  for (uint32_t top = (NameHash(a) >> 24) + 1; top < 256 && b.empty(); ++top) b = seen[top];
  for (int i = 0; b.empty(); ++i) {
    std::string name = "M" + std::to_string(i);
    if ((NameHash(name) >> 24) > (NameHash(a) >> 24)) b = name;
  }
  ASSERT_EQ(ParseLabels(fixture::WriteLabels({{a, 1, 0}, {b, 2, 0}, {x, 3, 0}})), 0);
  EXPECT_EQ(Find(a), 0);
  EXPECT_EQ(Find(b), 1);
  EXPECT_EQ(Find(x), -1);
  // Grouped as the compiler stores them, all three are found.
  UseLabels({{a, 1, 0}, {b, 2, 0}, {x, 3, 0}});
  EXPECT_EQ(g_Labels[Find(x)].mCommandIndex, 3);
  EXPECT_EQ(g_Labels[Find(b)].mCommandIndex, 2);
}

struct Declarations : ScriptLoading {};

TEST_F(Declarations, DeclareByScopeAndScript) {
  std::vector<fixture::VarDecl> decls = {
      fixture::IntDecl(1000, -3, 1),
      fixture::RealDecl(1001, 2.5, 3),
      fixture::IntDecl(1002, 11, 2, 1),
      fixture::StringDecl(1003, Expr().Text("ab").Text("cd").Add(), 1),
  };
  decls.push_back(fixture::IntDecl(1004, 6, 1));
  decls.back().mDimensions = {2, 3};
  ASSERT_EQ(ParseVariableTable(fixture::WriteVariableTable(decls)), 0);

  ASSERT_EQ(DeclareScriptVariables(-1), 0);
  EXPECT_EQ(GetIntElement(1000, 0), -3);
  EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), 2.5);
  EXPECT_EQ(g_Variables[1002]->mType, 0);  // scope 2 waits for its script
  EXPECT_STREQ(GetStringElement(1003, 0), "abcd");
  EXPECT_EQ(g_Variables[1004]->mDimensionCount, 2);
  EXPECT_EQ(g_Variables[1004]->mElementCount, 6);
  EXPECT_EQ(GetIntElement(1004, 5), 6);

  ASSERT_EQ(DeclareScriptVariables(0), 0);
  EXPECT_EQ(g_Variables[1002]->mType, 0);
  ASSERT_EQ(DeclareScriptVariables(1), 0);
  EXPECT_EQ(GetIntElement(1002, 0), 11);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(Declarations, EachKeyDeclaresItsOwnRecordsInFileOrder) {
  // Interleaved in the file: script 2 declares 1010, reads it into 1012,
  // then declares 1010 again; only file order gives "v1" and then 3.
  std::vector<fixture::VarDecl> decls = {
      fixture::IntDecl(1010, 1, 2, 2),
      fixture::IntDecl(1011, 5, 2, 1),
      fixture::IntDecl(1000, 9, 1),
      fixture::StringDecl(1012, Expr().Text("v").IntVar(1010).ToText().Add(), 2, 2),
      fixture::IntDecl(1001, 4, 3),
      fixture::IntDecl(1010, 3, 2, 2),
      fixture::IntDecl(1001, 8, 1),
  };
  ASSERT_EQ(ParseVariableTable(fixture::WriteVariableTable(decls)), 0);
  auto declared = [](uint16_t v) { return g_Variables[v]->mType != 0; };

  ASSERT_EQ(DeclareScriptVariables(-1), 0);
  EXPECT_EQ(GetIntElement(1000, 0), 9);
  EXPECT_EQ(GetIntElement(1001, 0), 8);  // the later record wins
  EXPECT_FALSE(declared(1010) || declared(1011) || declared(1012));
  // Scripts without declarations, and keys no script has, declare nothing.
  for (int32_t key : {0, 3, 65535, 65536, -2}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(DeclareScriptVariables(key), 0);
    EXPECT_FALSE(declared(1010) || declared(1011) || declared(1012));
  }
  ASSERT_EQ(DeclareScriptVariables(1), 0);
  EXPECT_EQ(GetIntElement(1011, 0), 5);
  EXPECT_FALSE(declared(1010) || declared(1012));
  ASSERT_EQ(DeclareScriptVariables(2), 0);
  EXPECT_STREQ(GetStringElement(1012, 0), "v1");
  EXPECT_EQ(GetIntElement(1010, 0), 3);
  EXPECT_EQ(GetIntElement(1000, 0), 9);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(Declarations, VariableBeyondTheSlotsIsRefused) {
  ASSERT_EQ(ParseVariableTable(fixture::WriteVariableTable({fixture::IntDecl(2000, 1, 1)})), 0);
  EXPECT_EQ(DeclareScriptVariables(-1), -1);
  EXPECT_TRUE(Reported(900070));
  EXPECT_NE(g_Ending, 0);
}

}  // namespace
}  // namespace orv
