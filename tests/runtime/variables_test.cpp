/*
 * Tests the variable store and the declaration and assignment commands built on it. The store
 * tests call table functions directly on a fresh 1100-record table and address each value by
 * variable number and flat element index. Elements out of range read as 0 or nullptr, while
 * setters return -1. The command tests build a script with the builder, load it into a script task
 * and run each command in turn. They then compare each command's return code and the error codes
 * in the report log. The last test covers how system-variable numbers map to key codes, and the
 * hold filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/interp_harness.h"
#include "runtime/sysvars.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {
namespace {

using fixture::ElementExpr;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::RealExpr;
using fixture::SIGIL_INT;
using fixture::SIGIL_REAL;
using fixture::SIGIL_STRING;
using fixture::TextExpr;
using fixture::VarExpr;
using test::ReportedCodes;

// The two 64-bit bounds drive the wrap-around cases, and the quiet NaN is used both as an operand
// and as a stored value.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Writes the shape straight into the record, because the Init and ComputeElementCount calls read
// it from there. Every dimension is zeroed first, so a shorter shape leaves no stale sizes behind
// from an earlier case.
void SetDims(int32_t var, std::vector<int32_t> dims) {
  VariableRecord* r = g_Variables[var];
  r->mDimensionCount = static_cast<int8_t>(dims.size());
  for (int32_t& d : r->mDimensions) d = 0;
  for (size_t k = 0; k < dims.size(); ++k) r->mDimensions[k] = dims[k];
}

// InitRealVariable takes the initial value as eight raw bytes, so the double is copied byte for
// byte in host order.
int32_t InitReal(int32_t var, double v) {
  uint8_t bytes[8];
  std::memcpy(bytes, &v, 8);
  return InitRealVariable(var, bytes);
}

struct VariableStore : ::testing::Test {
  // Each test starts from a new table of 1100 records. The tests use numbers 1000 to 1004, and
  // number 1200 lies past the end.
  void SetUp() override { ASSERT_EQ(CreateVariableTable(1100), 0); }
};

TEST_F(VariableStore, IntegerOperatorsWrapAndIgnoreZeroDivisors) {
  struct Case {
    int mSlot;
    int64_t mStart, mOperand, mResult;
  };
  // The slots read off these cases are: 0 store, 1 add, 2 subtract, 3 multiply, 4 divide, 5
  // remainder, 6 and, 7 or, 8 xor. For example, slot 6 gives 6 & 3 = 2 and slot 8 gives 6 ^ 3 = 5.
  // A zero divisor leaves the value alone. MAX64 + 1 wraps to MIN64, MIN64 / -1 stays MIN64, and
  // MIN64 % -1 gives 0. The remainder takes the dividend's sign, so -7 % 2 = -1 and 7 % -2 = 1.
  const Case cases[] = {
      {0, 5, 3, 3},        {1, 5, 3, 8},         {1, MAX64, 1, MIN64}, {2, 5, 3, 2},    {2, MIN64, 1, MAX64},
      {3, 5, 3, 15},       {4, 7, 2, 3},         {4, -7, 2, -3},       {4, 7, 0, 7},    {4, MIN64, -1, MIN64},
      {5, -7, 2, -1},      {5, 7, -2, 1},        {5, 7, 0, 7},         {5, MIN64, -1, 0}, {6, 6, 3, 2},
      {7, 6, 3, 7},        {8, 6, 3, 5},
  };
  // With no shape set, the variable has a single element, as the empty-shape count case below
  // confirms.
  ASSERT_EQ(InitIntVariable(1000, 0), 0);
  for (const Case& c : cases) {
    SetIntElement(1000, 0, c.mStart);
    AssignValue v;
    v.mInt = c.mOperand;
    // Every operator takes the variable number, the flat element index and the value, and changes
    // the element in place.
    g_AssignOperators[c.mSlot](1000, 0, v);
    EXPECT_EQ(GetIntElement(1000, 0), c.mResult) << "slot " << c.mSlot << " " << c.mStart << " " << c.mOperand;
  }
}

TEST_F(VariableStore, RealOperatorsTruncateForRemainderAndBits) {
  struct Case {
    int mSlot;
    double mStart, mOperand, mResult;
  };
  // Slots 9 to 17 are the real counterparts of slots 0 to 8. Division by 0 or NaN keeps the old
  // value. Remainder and the bit operators first truncate both sides to integers. So 6.7 and 3.2
  // become 6 & 3 = 2, and 7.9 % 2.5 becomes 7 % 2 = 1.
  const Case cases[] = {
      {9, 5.5, 3.0, 3.0},   {10, 1.5, 1.0, 2.5},  {11, 1.5, 1.0, 0.5}, {12, 1.5, 3.0, 4.5},
      {13, 7.0, 2.0, 3.5},  {13, 7.0, 0.0, 7.0},  {13, 7.0, NaN, 7.0},
      {14, 7.9, 0.5, 7.9},  // the divisor truncates to 0: unchanged
      {14, 7.9, 2.5, 1.0},  // 7 % 2
      {14, -7.0, 2.0, -1.0}, {14, 7.0, 0.0, 7.0}, {14, 7.0, NaN, 7.0},
      {15, 6.7, 3.2, 2.0},  {16, 6.0, 3.0, 7.0},  {17, 6.0, 3.0, 5.0},
  };
  ASSERT_EQ(InitReal(1001, 0.0), 0);
  for (const Case& c : cases) {
    SetRealElement(1001, 0, c.mStart);
    AssignValue v;
    v.mReal = c.mOperand;
    g_AssignOperators[c.mSlot](1001, 0, v);
    EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), c.mResult) << "slot " << c.mSlot << " " << c.mStart;
  }
}

TEST_F(VariableStore, OperatorsAndSettersIgnoreElementsOutOfRange) {
  // Ten elements make valid indices 0 to 9, so 10 and -1 fall just outside on each side.
  SetDims(1000, {10});
  ASSERT_EQ(InitIntVariable(1000, 4), 0);
  AssignValue v;
  v.mInt = 99;
  // Each of the nine integer operators is applied at both bad indices. Every call must leave the
  // array untouched, which the read of element 9 below confirms.
  for (int slot = 0; slot < 9; ++slot) {
    g_AssignOperators[slot](1000, 10, v);
    g_AssignOperators[slot](1000, -1, v);
  }
  // An integer operator on a real variable finds no integer array.
  ASSERT_EQ(InitReal(1001, 1.0), 0);
  g_AssignOperators[0](1001, 0, v);
  EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), 1.0);
  // Out-of-range setters return -1 without reporting anything, as the empty log at the end shows.
  EXPECT_EQ(SetIntElement(1000, 10, 1), -1);
  EXPECT_EQ(SetIntElement(1000, -1, 1), -1);
  EXPECT_EQ(GetIntElement(1000, 10), 0);
  EXPECT_EQ(GetIntElement(1000, 9), 4);
  // Variable 1200 has no record in the 1100-entry table.
  EXPECT_EQ(SetIntElement(1200, 0, 1), -1);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(VariableStore, AccessorsConvertBetweenNumberTypes) {
  ASSERT_EQ(InitIntVariable(1000, 0), 0);
  ASSERT_EQ(InitReal(1001, 0.0), 0);
  ASSERT_EQ(InitStringVariable(1002, "t", 1), 0);
  // Storing a real into an integer element truncates toward zero, so 3.9 becomes 3 and -3.9
  // becomes -3.
  EXPECT_EQ(SetRealElement(1000, 0, 3.9), 0);
  EXPECT_EQ(GetIntElement(1000, 0), 3);
  SetRealElement(1000, 0, -3.9);
  EXPECT_EQ(GetIntElement(1000, 0), -3);
  // NaN stored into an integer element becomes MIN64, and reading that element as a real gives
  // MIN64 converted to a double.
  SetRealElement(1000, 0, NaN);
  EXPECT_EQ(GetIntElement(1000, 0), MIN64);
  EXPECT_DOUBLE_EQ(GetRealElement(1000, 0), static_cast<double>(MIN64));
  EXPECT_EQ(SetIntElement(1001, 0, 7), 0);
  EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), 7.0);
  SetRealElement(1001, 0, 2.75);
  EXPECT_EQ(GetIntElement(1001, 0), 2);
  // Asking a number variable for text gives nullptr without reporting an error.
  EXPECT_EQ(GetStringElement(1000, 0), nullptr);
  EXPECT_STREQ(GetStringElement(1002, 0), "t");
  EXPECT_TRUE(GetErrorReportLog().empty());

  // A number stored into a text variable, or a text into a number one.
  EXPECT_EQ(SetIntElement(1002, 0, 1), -1);
  EXPECT_EQ(SetRealElement(1002, 0, 1.0), -1);
  EXPECT_EQ(SetStringElement(1000, 0, "x"), -1);
  // Each of the three mismatched stores reports 101140 once.
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{101140, 101140, 101140}));
}

TEST_F(VariableStore, TextElementsGrowPastSixteenBitsAndMayAliasThemselves) {
  SetDims(1002, {2});
  ASSERT_EQ(InitStringVariable(1002, "ab", 2), 0);
  // A text element's capacity is its length plus one, so "ab" needs 3 bytes.
  EXPECT_EQ(g_Variables[1002]->mTextCapacities[1], 3u);
  // At 70000 bytes the text is longer than a 16-bit length can count. The final 'z' shows the tail
  // of the text survives intact.
  std::string big(70000, 'q');
  big[69999] = 'z';
  ASSERT_EQ(SetStringValue(1002, 1, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(std::string(GetStringElement(1002, 1)), big);
  // A tail of the element's own text stored back into it.
  const char* own = GetStringElement(1002, 1);
  // The source pointer lies inside the element's own buffer, so the store must read the ten bytes
  // before it rebuilds the element.
  ASSERT_EQ(SetStringValue(1002, 1, own + 69990, 10), 0);
  EXPECT_EQ(std::string(GetStringElement(1002, 1)), "qqqqqqqqqz");
  // Any byte, the zero byte included, is stored.
  ASSERT_EQ(SetStringValue(1002, 0, "a\0b", 3), 0);
  // Four bytes are compared: the three stored bytes, including the inner zero, plus the terminator
  // after them.
  EXPECT_EQ(std::memcmp(GetStringElement(1002, 0), "a\0b", 4), 0);
}

TEST_F(VariableStore, ElementCountsAreBoundedAndDimensionsPositive) {
  struct Case {
    std::vector<int32_t> mDims;
    uint32_t mError;  // 0: accepted
    int64_t mCount;
  };
  // The count is the product of the dimensions, up to 4,000,000. So 2000 x 2000 is accepted, but
  // 2001 x 2000 = 4,002,000 reports 101100. Four dimensions of 65536 multiply to 2^64, which is
  // also refused rather than wrapped to 0. Any zero or negative dimension reports 101110, even
  // when the product is positive (-2 x -2 = 4). It does the same when a dimension of 5,000,000
  // sits beside a 0.
  const std::vector<Case> cases = {
      {{}, 0, 1},
      {{2000, 2000}, 0, 4000000},
      {{4000000}, 0, 4000000},
      {{2, 2, 2, 2, 2, 2, 2, 2}, 0, 256},
      {{2001, 2000}, 101100, 0},
      {{65536, 65536, 65536, 65536}, 101100, 0},
      {{0}, 101110, 0},
      {{5000000, 0}, 101110, 0},
      {{-2, -2}, 101110, 0},
      {{-1}, 101110, 0},
  };
  // Clearing the log for each case checks that every refused shape reports exactly one code.
  for (const Case& c : cases) {
    ClearErrorReportLog();
    SetDims(1000, c.mDims);
    int32_t rc = ComputeElementCount(1000);
    if (c.mError == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(g_Variables[1000]->mElementCount, c.mCount);
      EXPECT_TRUE(GetErrorReportLog().empty());
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{c.mError});
    }
  }
  ClearErrorReportLog();
  // Once the error texts are loaded, the report for 2001 x 2000 must name the 4,000,000 limit in
  // its message.
  ASSERT_NO_FATAL_FAILURE(test::LoadShowingErrorTexts({101100}));
  SetDims(1000, {2001, 2000});
  ComputeElementCount(1000);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_NE(GetErrorReportLog()[0].mText.find("4000000"), std::string::npos);
}

TEST_F(VariableStore, FailedRedeclarationLeavesNoElementWithoutStorage) {
  SetDims(1002, {5});
  ASSERT_EQ(InitStringVariable(1002, "abc", 3), 0);
  // Declared again as integers with a bad shape: type set, no integer array.
  SetDims(1002, {-2, -2});
  EXPECT_EQ(InitIntVariable(1002, 1), -1);
  EXPECT_EQ(GetIntElement(1002, 3), 0);
  EXPECT_EQ(SetIntElement(1002, 3, 1), -1);
  AssignValue v;
  v.mInt = 1;
  g_AssignOperators[1](1002, 3, v);
  // Growing the shape past the text array keeps reads inside it.
  SetDims(1002, {10});
  ASSERT_EQ(ComputeElementCount(1002), 0);
  g_Variables[1002]->mType = VAR_TYPE_STRING;
  EXPECT_EQ(GetStringElement(1002, 7), nullptr);
  EXPECT_STREQ(GetStringElement(1002, 4), "abc");
  EXPECT_EQ(SetStringElement(1002, 7, "x"), -1);
}

// ---- the declaration and assignment commands ----

struct VariableCommands : ::testing::Test {
  // The task that loads and runs the script built by the builder below.
  test::ScriptTask script;
  fixture::ScriptBuilder builder;
  void SetUp() override {
    ASSERT_EQ(CreateVariableTable(1100), 0);
    test::LoadCommandDefs(fixture::DefaultCommandDefs());
  }
  // Argument 0 is the name expression and argument 1 the value, with a type byte; the real
  // declarations here pass 2. The builder's return value is the command's index.
  int Declare(uint8_t cmd, std::vector<uint8_t> name, std::vector<uint8_t> value, uint8_t type = 1) {
    return builder.Command(cmd, {ExprArg(0, std::move(name)), ExprArg(1, std::move(value), type)});
  }
  // The operator slot travels on the target argument, and 0 means a plain store.
  int Assign(std::vector<uint8_t> target, std::vector<uint8_t> value, uint8_t op = 0, uint8_t valueType = 1,
             uint8_t targetType = 1) {
    return builder.Command(CMD_ASSIGN, {ExprArg(0, std::move(target), targetType, op), ExprArg(1, std::move(value), valueType)});
  }
  // Loads the script and runs every command; returns the results.
  std::vector<int32_t> RunAll() {
    std::vector<int32_t> results;
    // If the load fails, the result is empty, so every comparison against the expected results
    // fails.
    if (!script.Load(builder)) return results;
    for (int i = 0; i < builder.Count(); ++i) results.push_back(script.Run(i));
    return results;
  }
};

TEST_F(VariableCommands, DeclarationsShapeAndFillVariables) {
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1000, {3, 4}), IntExpr(7));
  // The value type 2 makes 5 / 2 come out as 2.5 rather than 2.
  Declare(CMD_DECLARE_REAL, VarExpr(SIGIL_REAL, 1001), Expr().Int(5).Int(2).Div(), 2);
  Declare(CMD_DECLARE_STRING, ElementExpr(SIGIL_STRING, 1002, {2}), TextExpr("abc"));
  Declare(CMD_DECLARE_INT, VarExpr(SIGIL_INT, 1003), IntExpr(5));
  // A dimension taken from a variable.
  Declare(CMD_DECLARE_INT, Expr().Array(SIGIL_INT, 1004).IntVar(1003).Int(1).Add().Close(), IntExpr(-1));
  // Declared again: a new shape and type.
  Declare(CMD_DECLARE_REAL, ElementExpr(SIGIL_REAL, 1000, {2}), RealExpr(0.25), 2);
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(GetErrorReportLog().empty());

  const VariableRecord* a = g_Variables[1000];
  EXPECT_EQ(a->mType, VAR_TYPE_REAL);
  EXPECT_EQ(a->mDimensionCount, 1);
  EXPECT_EQ(a->mElementCount, 2);
  EXPECT_DOUBLE_EQ(GetRealElement(1000, 1), 0.25);
  // The earlier 3 x 4 integer declaration left twelve integers, and redeclaring the variable as
  // real does not free them.
  EXPECT_EQ(a->mIntCount, 12);  // the integer array stays, unreachable
  EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), 2.5);
  EXPECT_STREQ(GetStringElement(1002, 1), "abc");
  // "abc" needs 3 bytes plus the terminator.
  EXPECT_EQ(g_Variables[1002]->mTextCapacities[1], 4u);
  EXPECT_EQ(g_Variables[1004]->mElementCount, 6);
  EXPECT_EQ(GetIntElement(1004, 5), -1);
}

TEST_F(VariableCommands, DeclarationsRefuseBadShapes) {
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1000, {2000, 2000}), IntExpr(1));
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1001, {2001, 2000}), IntExpr(1));
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1002, {-2, -2}), IntExpr(1));
  Declare(CMD_DECLARE_STRING, ElementExpr(SIGIL_STRING, 1003, {0}), TextExpr("x"));
  // A variable number without a record.
  Declare(CMD_DECLARE_INT, VarExpr(SIGIL_INT, 5000), IntExpr(1));
  // The 2000 x 2000 declaration sits exactly at the limit and succeeds. The four failures each
  // report one code, and 5000 has no record in the 1100-entry table.
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, -1, -1, -1, -1}));
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{101100, 101110, 101110, 108010}));
  EXPECT_EQ(g_Variables[1000]->mElementCount, 4000000);
  EXPECT_EQ(GetIntElement(1000, 3999999), 1);
  // The refused declaration never created an array, so the read falls back to 0.
  EXPECT_EQ(GetIntElement(1001, 0), 0);
}

TEST_F(VariableCommands, AssignmentTargetIsTakenBeforeTheValue) {
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1000, {4}), IntExpr(0));
  Declare(CMD_DECLARE_INT, ElementExpr(SIGIL_INT, 1001, {4}), IntExpr(9));
  Declare(CMD_DECLARE_INT, VarExpr(SIGIL_INT, 1002), IntExpr(3));
  // The plain variable name addresses element 0, so this stores 3 into a[0].
  Assign(VarExpr(SIGIL_INT, 1000), VarExpr(SIGIL_INT, 1002));  // a = c
  // a[c - 1] = b[1] * 2: the value names b[1] last.
  Assign(Expr().Array(SIGIL_INT, 1000).IntVar(1002).Int(1).Sub().Close(),
         Expr().Element(SIGIL_INT, 1001, {1}).Int(2).Mul());
  // The index c - 1 = 2 is computed before the value b[1] * 2 = 18, which then lands in a[2].
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(GetIntElement(1000, 0), 3);
  EXPECT_EQ(GetIntElement(1000, 2), 18);
  EXPECT_EQ(GetIntElement(1001, 1), 9);
  EXPECT_EQ(GetIntElement(1002, 0), 3);
}

TEST_F(VariableCommands, AssignmentOperatorsByTargetType) {
  Declare(CMD_DECLARE_INT, VarExpr(SIGIL_INT, 1000), IntExpr(10));
  Declare(CMD_DECLARE_REAL, VarExpr(SIGIL_REAL, 1001), RealExpr(1.0), 2);
  Declare(CMD_DECLARE_STRING, VarExpr(SIGIL_STRING, 1002), TextExpr("abc"));
  // Traced: 10 + 5 = 15. Dividing by 0 keeps 15. 15 % 4 = 3. Then 2.9 + 0.2 = 3.1, truncated to 3,
  // makes the final 6.
  Assign(VarExpr(SIGIL_INT, 1000), IntExpr(5), 1);   // += 5 -> 15
  Assign(VarExpr(SIGIL_INT, 1000), IntExpr(0), 4);   // /= 0 keeps 15
  Assign(VarExpr(SIGIL_INT, 1000), IntExpr(4), 5);   // %= 4 -> 3
  Assign(VarExpr(SIGIL_INT, 1000), Expr().Real(2.9).Real(0.2).Add(), 1, 2);  // += 3 (real expression, truncated)
  // A real target takes the value with real arithmetic whatever its value type.
  Assign(VarExpr(SIGIL_REAL, 1001), Expr().Int(7).Int(2).Div(), 1, 1);  // += 3.5
  Assign(VarExpr(SIGIL_REAL, 1001), IntExpr(0), 4);  // /= 0 keeps 4.5
  Assign(VarExpr(SIGIL_STRING, 1002), TextExpr("def"), 1);  // += appends
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(GetIntElement(1000, 0), 6);
  EXPECT_DOUBLE_EQ(GetRealElement(1001, 0), 4.5);
  EXPECT_STREQ(GetStringElement(1002, 0), "abcdef");
}

TEST_F(VariableCommands, TextAssignmentCutsAndRefusesOtherOperators) {
  // The 200-byte append is cut so the text holds 4095 bytes: the 4000 'a' plus 95 'b'.
  Declare(CMD_DECLARE_STRING, VarExpr(SIGIL_STRING, 1002), TextExpr(std::string(4000, 'a')));
  Assign(VarExpr(SIGIL_STRING, 1002), TextExpr(std::string(200, 'b')), 1);
  // Operator 2 on a text returns -1 and reports 101140.
  Assign(VarExpr(SIGIL_STRING, 1002), TextExpr("x"), 2);  // -= on a text
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, 0, -1}));
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101140});
  EXPECT_EQ(std::string(GetStringElement(1002, 0)), std::string(4000, 'a') + std::string(95, 'b'));
}

TEST_F(VariableCommands, AssignmentToAnUndeclaredReferenceReportsTheType) {
  // A reference to the undeclared variable reports 101140, while the plain variable form of the
  // same number reports 108010.
  Assign(Expr().Ref(SIGIL_INT, 1050), IntExpr(1));
  Assign(VarExpr(SIGIL_INT, 1050), IntExpr(1));
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{101140, 108010}));
}

TEST_F(VariableCommands, ValueErrorsStopTheAssignment) {
  Declare(CMD_DECLARE_INT, VarExpr(SIGIL_INT, 1000), IntExpr(10));
  // The value refers to variable 1060, which was never declared. The command returns -1 and
  // reports 108010, and the old 10 is not kept either, as the final check of 0 shows.
  Assign(VarExpr(SIGIL_INT, 1000), Expr().IntVar(1060).Int(1).Add());  // a missing variable
  // The text "0x" converts to 0 without any report, so this assignment succeeds and stores 0.
  Assign(VarExpr(SIGIL_INT, 1000), Expr().Text("0x").ToNumber());      // silent: the value is 0
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, -1, 0}));
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108010});
  EXPECT_EQ(GetIntElement(1000, 0), 0);
}

TEST_F(VariableCommands, SystemVariableWrites) {
  // Each system variable needs its record before it can be written, with 270 shaped to 64
  // elements.
  for (int32_t n : {137, 50, 15, 122, 134}) ASSERT_EQ(InitIntVariable(n, 0), 0);
  SetDims(270, {64});
  ASSERT_EQ(InitIntVariable(270, 0), 0);
  ASSERT_EQ(InitReal(10, 0.0), 0);
  for (int32_t n : {118, 121, 60}) ASSERT_EQ(InitStringVariable(n, "", 0), 0);
  Assign(VarExpr(SIGIL_INT, 137), IntExpr(5), 1);  // the operator is ignored: a plain store
  Assign(VarExpr(SIGIL_REAL, 10), RealExpr(2.5));  // a real system variable: nothing, no error
  Assign(VarExpr(SIGIL_STRING, 118), TextExpr("bg/sub"));
  // The menu folder path keeps only the first 255 of the 300 bytes.
  Assign(VarExpr(SIGIL_STRING, 121), TextExpr(std::string(300, 'm')));
  Assign(ElementExpr(SIGIL_INT, 270, {40}), IntExpr(-3));
  Assign(VarExpr(SIGIL_INT, 50), IntExpr(1));       // not writable
  Assign(VarExpr(SIGIL_STRING, 60), TextExpr("x"));  // not writable
  // Variables 50 and 60 refuse the write, and each reports 101150.
  EXPECT_EQ(RunAll(), (std::vector<int32_t>{0, 0, 0, 0, 0, -1, -1}));
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{101150, 101150}));
  EXPECT_STREQ(g_LayerFolderPath, "bg/sub");
  EXPECT_EQ(std::string(g_MenuFolderPath), std::string(255, 'm'));
}

TEST(SystemVariableKeys, KeyCodesOfWritesAndTheHoldFilter) {
  ASSERT_NO_FATAL_FAILURE(test::LoadCommandDefs(fixture::DefaultCommandDefs()));  // key number k -> KeyCode k
  struct Case {
    int32_t mNumber, mElement, mCode;
    bool mHold;
  };
  // Each case gives a variable number, an element and the expected key code, or -1 when the
  // element is outside the variable's range. The hold flag is checked only when a code comes back.
  const Case cases[] = {
      {137, 0, 0, true},    {142, 0, 5, true},      {265, 0, 128, true},   {134, 5, 5, true},
      {134, 0, -1, true},   {134, 1024, -1, true},  {266, 1, 420, true},   {269, 0, 387, true},
      {270, 33, 425, true}, {270, 1000, -1, true},  {271, 3, 0, false},    {274, 0, 3, false},
      {400, 2, 456, false}, {403, 0, 387, false},   {404, 31, 419, false}, {404, -1, 387, false},
  };
  for (const Case& c : cases) {
    bool hold = false;
    EXPECT_EQ(SystemVariableKeyCode(c.mNumber, c.mElement, &hold), c.mCode) << c.mNumber << "[" << c.mElement << "]";
    // With a -1 code, hold is not asserted.
    if (c.mCode >= 0) {
      EXPECT_EQ(hold, c.mHold) << c.mNumber;
    }
  }
  // Key down keeps positive values, key up negative ones.
  EXPECT_EQ(FilterHoldCounter(0, 5), 0);
  EXPECT_EQ(FilterHoldCounter(0, -5), -5);
  EXPECT_EQ(FilterHoldCounter(2, 5), 5);
  EXPECT_EQ(FilterHoldCounter(2, -5), 0);
  EXPECT_EQ(FilterHoldCounter(2, 0), 0);
}

}  // namespace
}  // namespace orv
