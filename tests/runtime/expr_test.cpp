/*
 * Tests the expression evaluator that runs compiled token streams built by fixture::Expr: integer
 * and real arithmetic, text operations and conversions, variable and subscript access, and how
 * malformed streams are refused. Int, Real, TextInt and TextReal call the four evaluation entry
 * points on the same bytes, so one stream can be checked under each arithmetic. Evaluation also
 * leaves globals behind, such as the last referenced variable, element and kind, the stop kind and
 * the declare-mode index list, which the tests read right after a call, before another evaluation
 * overwrites them. Reports go to the shared log, cleared between cases so ReportedCodes sees one
 * evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/expr.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/variables.h"
#include "runtime/interp_harness.h"

namespace orv {
namespace {

using fixture::Expr;
using fixture::SIGIL_INT;
using fixture::SIGIL_REAL;
using fixture::SIGIL_STRING;
using test::ReportedCodes;

// The int64 edges drive the wraparound cases; NaN checks how each arithmetic treats unordered
// comparisons.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Evaluates the stream's bytes in integer arithmetic; Real below does the same in real arithmetic.
int64_t Int(const Expr& e) { return EvalInt(e.Data().data(), e.Length()); }
double Real(const Expr& e) { return EvalReal(e.Data().data(), e.Length()); }
// The returned length must equal strlen, so the text is zero-terminated and holds no zero byte
// before its end.
std::string TextInt(const Expr& e) {
  char buf[EXPR_TEXT_BUFFER];
  int32_t n = EvalStringInt(buf, e.Data().data(), e.Length());
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return std::string(buf, static_cast<size_t>(n));
}
// Real arithmetic, so a number turned into text takes six decimals, for example 1.5 gives
// "1.500000".
std::string TextReal(const Expr& e) {
  char buf[EXPR_TEXT_BUFFER];
  int32_t n = EvalStringReal(buf, e.Data().data(), e.Length());
  return std::string(buf, static_cast<size_t>(n));
}

// Postfix order: both operands, then the operator token.
Expr Bin(int64_t a, int64_t b, uint8_t op) { return Expr().Int(a).Int(b).Op(op); }

// One stream with its expected results under each arithmetic.
struct ArithCase {
  const char* mName;
  Expr mExpr;
  int64_t mInt;   // integer arithmetic
  double mReal;   // real arithmetic
};

TEST(ExprArithmetic, OperatorTableInIntegerAndRealArithmetic) {
  namespace op = fixture::op;
  const std::vector<ArithCase> cases = {
      {"7/2", Bin(7, 2, op::DIVIDE), 3, 3.5},
      {"-7/2", Bin(-7, 2, op::DIVIDE), -3, -3.5},
      {"7/0", Bin(7, 0, op::DIVIDE), 0, 0.0},
      {"7%0", Bin(7, 0, op::MODULO), 0, 7.0},  // real: the left operand stays
      {"-7%2", Bin(-7, 2, op::MODULO), -1, -7.0},
      {"7%-2", Bin(7, -2, op::MODULO), 1, 7.0},
      {"5%3", Bin(5, 3, op::MODULO), 2, 5.0},
      {"6A3", Bin(6, 3, op::BIT_AND), 2, 6.0},
      {"6O3", Bin(6, 3, op::BIT_OR), 7, 6.0},
      {"6^3", Bin(6, 3, op::BIT_XOR), 5, 6.0},
      {"min/-1", Bin(MIN64, -1, op::DIVIDE), MIN64, 9223372036854775808.0},
      {"min%-1", Bin(MIN64, -1, op::MODULO), 0, static_cast<double>(MIN64)},
      {"max+1", Bin(MAX64, 1, op::ADD), MIN64, 9223372036854775808.0},
      {"min-1", Bin(MIN64, 1, op::SUBTRACT), MAX64, static_cast<double>(MIN64) - 1.0},
      {"max*2", Bin(MAX64, 2, op::MULTIPLY), -2, 2.0 * 9223372036854775807.0},
      {"neg min", Expr().Int(MIN64).Neg(), MIN64, 9223372036854775808.0},
      {"3-5", Bin(3, 5, op::SUBTRACT), -2, -2.0},
      {"2<3", Bin(2, 3, op::LESS), 1, 1.0},
      {"3>3", Bin(3, 3, op::GREATER), 0, 0.0},
      {"3Z3", Bin(3, 3, op::GREATER_EQUAL), 1, 1.0},
      {"3S2", Bin(3, 2, op::LESS_EQUAL), 0, 0.0},
      {"3=3", Bin(3, 3, op::EQUAL), 1, 1.0},
      {"3!3", Bin(3, 3, op::NOT_EQUAL), 0, 0.0},
      {"2&0", Bin(2, 0, op::LOGICAL_AND), 0, 0.0},
      {"2&5", Bin(2, 5, op::LOGICAL_AND), 1, 1.0},
      {"0|5", Bin(0, 5, op::LOGICAL_OR), 1, 1.0},
      {"0|0", Bin(0, 0, op::LOGICAL_OR), 0, 0.0},
      {"2.9", Expr().Real(2.9), 2, 2.9},
      {"-2.9", Expr().Real(-2.9), -2, -2.9},
      {"2.5*2", Expr().Real(2.5).Int(2).Mul(), 4, 5.0},
      {"1/NaN", Expr().Int(1).Real(NaN).Div(), 0, 0.0},
      // Integer arithmetic sees NaN as INT64_MIN; real "less" is "not
      // greater-or-equal", so NaN < 1 and NaN S 1 hold.
      {"NaN<1", Expr().Real(NaN).Int(1).Lt(), 1, 1.0},
      {"NaN S 1", Expr().Real(NaN).Int(1).Le(), 1, 1.0},
      {"NaN>1", Expr().Real(NaN).Int(1).Gt(), 0, 0.0},
      {"NaN&1", Expr().Real(NaN).Int(1).And(), 1, 0.0},
      {"1e30", Expr().Real(1e30), MIN64, 1e30},
      {"comma", Expr().Int(4).Nothing(), 4, 4.0},
      {"int16", Expr().Int16(-30000), -30000, -30000.0},
      {"int32", Expr().Int32(-2000000000), -2000000000, -2000000000.0},
      {"int64", Expr().Int64(1LL << 40), 1LL << 40, 1099511627776.0},
      // An operator token with a payload: the payload is skipped.
      {"7-2 with payload", Expr().Int(7).Int(2).Token(op::SUBTRACT, {9, 9}), 5, 5.0},
      {"chain", Expr().Int(2).Int(3).Mul().Int(4).Add().Int(5).Sub().Int(2).Div(), 2, 2.5},
  };
  // The same expressions behind 1024 empty tokens: a stream that long takes
  // the opcode handlers for every token instead of the inline fast path.
  Expr padding;
  for (int i = 0; i < 1024; ++i) padding.Nothing();
  // Real arithmetic applies only the operators it defines: modulo and the bitwise ones leave the
  // left operand, so 6^3 gives 5 in integers but 6.0 in reals. The chain is (2*3+4-5)/2, giving 2
  // in integers and 2.5 in reals.
  for (const ArithCase& c : cases) {
    EXPECT_EQ(Int(c.mExpr), c.mInt) << c.mName;
    EXPECT_DOUBLE_EQ(Real(c.mExpr), c.mReal) << c.mName;
    const Expr padded = Expr().Then(padding).Then(c.mExpr);
    // Fails early if the padding were too short to leave the fast path, which would make the
    // padded checks repeat the unpadded ones.
    ASSERT_GE(padded.Length(), 3u * EXPR_STACK_SLOTS);
    EXPECT_EQ(Int(padded), c.mInt) << "padded " << c.mName;
  }
  // No case reports, not even division by zero or overflow.
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST(ExprText, ConcatenationComparisonAndConversionToText) {
  EXPECT_EQ(TextInt(Expr().Text("ab").Text("cd").Add()), "abcd");
  // Only + = and ! look at text marks: other operators keep the left text.
  EXPECT_EQ(TextInt(Expr().Text("abc").Text("x").Sub()), "abc");
  EXPECT_EQ(Int(Expr().Text("a").Text("a").Eq()), 1);
  EXPECT_EQ(Int(Expr().Text("A").Text("a").Eq()), 0);  // case-sensitive
  EXPECT_EQ(Int(Expr().Text("A").Text("a").Ne()), 1);
  EXPECT_EQ(Int(Expr().Text("ab").Text("abc").Eq()), 0);
  // The comparison yields a number, so reading it as text gives the empty text.
  EXPECT_EQ(TextInt(Expr().Text("a").Text("a").Eq()), "");  // the result is a number
  // A number read through a text entry gives the empty text.
  EXPECT_EQ(TextInt(Expr().Int(5)), "");
  EXPECT_EQ(TextInt(Expr().Int(-42).ToText()), "-42");
  EXPECT_EQ(TextReal(Expr().Real(1.5).ToText()), "1.500000");
  EXPECT_EQ(TextReal(Expr().Int(7).Int(2).Div().ToText()), "3.500000");
  // The same stream as above in integer arithmetic divides to 3 before the conversion.
  EXPECT_EQ(TextInt(Expr().Int(7).Int(2).Div().ToText()), "3");
  EXPECT_EQ(TextInt(Expr().Text("n=").Int(3).ToText().Add()), "n=3");
  EXPECT_TRUE(GetErrorReportLog().empty());

  // Adding a number to a text reports 160010, yields 0 and requests the end.
  EXPECT_EQ(Int(Expr().Text("a").Int(1).Add()), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{160010});
  EXPECT_EQ(g_Ending, 1);
  // Clears the log so the next check sees only its own report.
  ClearErrorReportLog();
  // The mismatch is reported whichever side holds the text.
  EXPECT_EQ(Int(Expr().Int(1).Text("1").Eq()), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{160010});
}

TEST(ExprText, ConversionToNumber) {
  struct Case {
    const char* mText;
    int64_t mInt;
    double mReal;
  };
  // "0xffffffffffffffff" wraps to -1, a decimal beyond int64 saturates at MAX64, and fractions
  // truncate toward zero in integer arithmetic.
  const Case cases[] = {
      {"0x1F", 31, 31.0},
      {"0xffffffffffffffff", -1, -1.0},
      {"0x7FFFFFFFFFFFFFFF", MAX64, 9223372036854775807.0},
      {"12.5", 12, 12.5},
      {"-12.5", -12, -12.5},
      {"-5", -5, -5.0},
      {"", 0, 0.0},
      {"007", 7, 7.0},
      {"99999999999999999999", MAX64, 9223372036854775807.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int(Expr().Text(c.mText).ToNumber()), c.mInt) << c.mText;
    EXPECT_DOUBLE_EQ(Real(Expr().Text(c.mText).ToNumber()), c.mReal) << c.mText;
  }
  EXPECT_TRUE(GetErrorReportLog().empty());

  // Bad hexadecimal texts stop without a report; the result is 0.
  for (const char* bad : {"0x", "0x11111111111111111", "0x1G"}) {
    // The silent stop abandons the whole evaluation, so the Add never runs and the result is 0,
    // not 9.
    EXPECT_EQ(Int(Expr().Int(9).Text(bad).ToNumber().Add()), 0) << bad;
    EXPECT_EQ(g_ExprStopKind, EXPR_STOP_SILENT) << bad;
  }
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(g_Ending, 0);

  // An uppercase X, an inner blank, a leading plus or a trailing letter each report 108210.
  for (const char* bad : {"1a", "0X1F", "1 2", "+1"}) {
    ClearErrorReportLog();
    EXPECT_EQ(Int(Expr().Text(bad).ToNumber()), 0) << bad;
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108210}) << bad;
  }
}

TEST(ExprText, StringLiteralEscapesAndShiftJis) {
  // \\ \n \t, and any other escaped byte stands for itself.
  EXPECT_EQ(TextInt(Expr().RawText("a\\\\b\\nc\\td\\qe")), "a\\b\nc\tdqe");
  // An escaped quote still ends the text.
  EXPECT_EQ(TextInt(Expr().RawText("ab\\\"cd")), "ab");
  // A two-byte character whose second byte is 0x5C keeps both bytes, and a
  // second byte equal to the quote does not end the text.
  EXPECT_EQ(TextInt(Expr().RawText("\x95\x5C" "x")), "\x95\x5C" "x");
  EXPECT_EQ(TextInt(Expr().RawText("\x83\x22z", '\x22')), "\x83\x22z");
  EXPECT_EQ(TextInt(Expr().Text("path\\to\n\x95\x5C")), "path\\to\n\x95\x5C");
  // Payloads without a closing quote end at the payload's end.
  EXPECT_EQ(TextInt(Expr().Token(fixture::op::STRING, {'"', 'a', 'b'})), "ab");
  EXPECT_EQ(TextInt(Expr().Token(fixture::op::STRING, {})), "");
  // A lead byte 0x82 with no second byte at the payload's end is kept as it is.
  EXPECT_EQ(TextInt(Expr().Token(fixture::op::STRING, {'"', 'a', 0x82})), "a\x82");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST(ExprText, TextsAreCutAt4095BytesOnACharacterBoundary) {
  // 5000 bytes are cut to 4095.
  EXPECT_EQ(TextInt(Expr().Text(std::string(5000, 'a'))).size(), 4095u);
  // 4094 bytes and a two-byte character: the character does not fit.
  std::string edge = std::string(4094, 'a') + "\x82\xA0";
  EXPECT_EQ(TextInt(Expr().Text(edge)), std::string(4094, 'a'));
  // The concatenation is cut as a whole: 3000 + 1095 = 4095 bytes.
  EXPECT_EQ(TextInt(Expr().Text(std::string(3000, 'b')).Text(std::string(3000, 'c')).Add()),
            std::string(3000, 'b') + std::string(1095, 'c'));
  // The two-byte character would occupy bytes 4094 and 4095, so it is dropped, and the "z" after
  // it is dropped as well.
  EXPECT_EQ(TextInt(Expr().Text(std::string(4094, 'a')).Text("\x82\xA0z").Add()), std::string(4094, 'a'));
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// A table of 1100 variables in which 1000 to 1003 are declared and filled before each test.
struct ExprVariables : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(CreateVariableTable(1100), 0);
    Declare(1000, {3, 4}, VAR_TYPE_INT);   // a[3][4], element e holds 10 e
    Declare(1001, {}, VAR_TYPE_REAL);      // r = 2.75
    Declare(1002, {2}, VAR_TYPE_STRING);   // s[2]
    Declare(1003, {}, VAR_TYPE_INT);       // i = 2
    // Element e of a holds 10 e, so a value divided by 10 gives the row-major element index.
    for (int e = 0; e < 12; ++e) SetIntElement(1000, e, 10 * e);
    SetRealElement(1001, 0, 2.75);
    SetStringElement(1002, 1, "second");
    SetIntElement(1003, 0, 2);
  }
  // Writes the dimensions into the variable's record, then initialises it by type with a zero
  // value, which for real is passed as 8 zero bytes.
  static void Declare(int32_t var, std::vector<int32_t> dims, uint8_t type) {
    VariableRecord* r = g_Variables[var];
    r->mDimensionCount = static_cast<int8_t>(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) r->mDimensions[k] = dims[k];
    uint8_t zero[8] = {};
    int32_t rc = type == VAR_TYPE_INT ? InitIntVariable(var, 0)
                 : type == VAR_TYPE_REAL ? InitRealVariable(var, zero)
                                          : InitStringVariable(var, "", 0);
    ASSERT_EQ(rc, 0);
  }
};

TEST_F(ExprVariables, SubscriptsAreRowMajorAndCheckedOnTheIndexingWidth) {
  struct Case {
    const char* mName;
    Expr mExpr;
    int64_t mValue;
    int64_t mElement;
  };
  // Row-major with 4 columns: [1][2] is element 1*4+2 = 6, value 60; [2][3] is 11.
  const std::vector<Case> cases = {
      {"[1][2]", Expr().Element(SIGIL_INT, 1000, {1, 2}), 60, 6},
      {"[2][3]", Expr().Element(SIGIL_INT, 1000, {2, 3}), 110, 11},
      {"[0][3]", Expr().Element(SIGIL_INT, 1000, {0, 3}), 30, 3},
      // An index is judged and used by its low 32 bits.
      {"[2^32+1][2]", Expr().Element(SIGIL_INT, 1000, {(1LL << 32) + 1, 2}), 60, 6},
      // A real index truncates toward zero.
      {"[2.9][1]", Expr().Array(SIGIL_INT, 1000).Real(2.9).Int(1).Close(), 90, 9},
      // Missing indexes count as 0; indexes past the dimensions do not count.
      {"[2]", Expr().Element(SIGIL_INT, 1000, {2}), 80, 8},
      {"[1][2][7]", Expr().Element(SIGIL_INT, 1000, {1, 2, 7}), 60, 6},
      // An index computed from another subscript.
      {"[i][a[0][1]/10]", Expr().Array(SIGIL_INT, 1000).IntVar(1003).Then(Expr().Element(SIGIL_INT, 1000, {0, 1}))
                              .Int(10).Div().Close(), 90, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Int(c.mExpr), c.mValue) << c.mName;
    // The evaluation records the last element read, as variable and flat index.
    EXPECT_EQ(g_ExprRefVar, 1000) << c.mName;
    EXPECT_EQ(g_ExprRefElement, c.mElement) << c.mName;
    // Real arithmetic outside the subscript, integer inside.
    EXPECT_DOUBLE_EQ(Real(c.mExpr), static_cast<double>(c.mValue)) << c.mName;
  }
  EXPECT_TRUE(GetErrorReportLog().empty());

  // Row 3 of 3, column 4 of 4, a negative row, 2^32+3 whose low 32 bits give row 3, and s[2] of a
  // two-element text array.
  const std::vector<Expr> outOfRange = {
      Expr().Element(SIGIL_INT, 1000, {3, 0}),
      Expr().Element(SIGIL_INT, 1000, {0, 4}),
      Expr().Element(SIGIL_INT, 1000, {-1, 0}),
      Expr().Element(SIGIL_INT, 1000, {(1LL << 32) + 3, 0}),
      Expr().Element(SIGIL_STRING, 1002, {2}),
  };
  for (const Expr& e : outOfRange) {
    ClearErrorReportLog();
    EXPECT_EQ(Int(e), 0);
    // Each out-of-range subscript reads 0 and reports 107010.
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{107010});
  }
  ClearErrorReportLog();
  // A text used as an index reports the type mismatch 160010 instead.
  EXPECT_EQ(Int(Expr().Array(SIGIL_INT, 1000).Text("1").Close()), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{160010});
}

TEST_F(ExprVariables, ValuesFollowTheVariableTypeAndTheArithmetic) {
  // r = 2.75 read in integer arithmetic truncates to 2.
  EXPECT_EQ(Int(Expr().RealVar(1001)), 2);
  EXPECT_DOUBLE_EQ(Real(Expr().RealVar(1001).Int(2).Mul()), 5.5);
  // i = 2 divided by 4 in real arithmetic is 0.5.
  EXPECT_DOUBLE_EQ(Real(Expr().IntVar(1003).Int(4).Div()), 0.5);
  EXPECT_EQ(TextInt(Expr().Element(SIGIL_STRING, 1002, {1}).Text("!").Add()), "second!");
  // Reading s without an index reads element 0, which is still empty.
  EXPECT_EQ(TextInt(Expr().TextVar(1002)), "");
  // The sigil only feeds the reference kind.
  EXPECT_EQ(Int(Expr().Var(SIGIL_REAL, 1003)), 2);
  // The real sigil gives kind 2, and the integer sigil kind 1 below, while the value read is the
  // same.
  EXPECT_EQ(g_ExprRefKind, 2);
  EXPECT_EQ(Int(Expr().Var(SIGIL_INT, 1003)), 2);
  EXPECT_EQ(g_ExprRefKind, 1);
  // Element texts longer than 4095 bytes are cut when read.
  SetStringElement(1002, 0, std::string(70000, 'x').c_str());
  EXPECT_EQ(TextInt(Expr().TextVar(1002)).size(), 4095u);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(ExprVariables, LastReferencePersistsAcrossEvaluations) {
  EXPECT_EQ(Int(Expr().Element(SIGIL_INT, 1000, {1, 1})), 50);
  // An evaluation with no variable leaves the variable and element of the last reference as they
  // were.
  EXPECT_EQ(Int(Expr().Int(1).Int(2).Add()), 3);
  EXPECT_EQ(g_ExprRefVar, 1000);
  EXPECT_EQ(g_ExprRefElement, 5);
  EXPECT_EQ(g_ExprRefKind, 0);  // cleared by every evaluation
  // A reference yields 0 as its value but sets g_ExprIsReference.
  EXPECT_EQ(Int(Expr().Ref(SIGIL_INT, 1003)), 0);
  EXPECT_EQ(g_ExprIsReference, 1);
  EXPECT_EQ(g_ExprRefVar, 1003);
  EXPECT_EQ(Int(Expr().Int(1)), 1);
  // The next evaluation without a reference clears it.
  EXPECT_EQ(g_ExprIsReference, 0);
}

TEST_F(ExprVariables, MissingVariablesReport108010) {
  // 1050 lies inside the 1100-variable table but is undeclared; 60000 lies beyond the table.
  for (const Expr& e : {Expr().IntVar(1050), Expr().IntVar(60000), Expr().Element(SIGIL_INT, 1050, {0}),
                        Expr().Ref(SIGIL_INT, 60000)}) {
    ClearErrorReportLog();
    EXPECT_EQ(Int(e), 0);
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108010});
    // Each of these stops with a report, not a silent stop.
    EXPECT_EQ(g_ExprStopKind, EXPR_STOP_REPORTED);
  }
  // A system variable without a type reads 0.
  ClearErrorReportLog();
  // Variable 40 reads 0 without any report.
  EXPECT_EQ(Int(Expr().IntVar(40)), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(ExprVariables, DeclareModeCollectsDimensionsWithoutReading) {
  // In declare mode a subscripted variable is not read; its indexes are collected instead.
  g_ExprDeclareMode = 1;
  // a[10][i] on undeclared 1050: the list gets 10 and the value 2 of i, which is read normally.
  EXPECT_EQ(Int(Expr().Array(SIGIL_INT, 1050).Int(10).IntVar(1003).Close()), 0);
  g_ExprDeclareMode = 0;
  EXPECT_TRUE(GetErrorReportLog().empty());  // 1050 is not declared, 1003 was read
  EXPECT_EQ(g_ExprRefVar, 1050);
  EXPECT_EQ(g_ExprIndexCount, 2);
  EXPECT_EQ(g_ExprIndexList[0], 10);
  EXPECT_EQ(g_ExprIndexList[1], 2);

  g_ExprDeclareMode = 1;
  // A plain variable in declare mode gives an empty index list.
  Int(Expr().IntVar(1051));
  g_ExprDeclareMode = 0;
  EXPECT_EQ(g_ExprRefVar, 1051);
  EXPECT_EQ(g_ExprIndexCount, 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST_F(ExprVariables, FoldingModeStopsSilentlyAtVariables) {
  // Opcode set 0 folds constants: variables make the evaluation stop silently and set
  // g_ExprHasVariable.
  InstallExprOpcodes(0);
  g_ExprHasVariable = 0;
  EXPECT_EQ(TextInt(Expr().Text("LABEL_").Int(1).ToText().Add()), "LABEL_1");
  EXPECT_EQ(g_ExprHasVariable, 0);
  // Reaching variable i stops the fold, so the text is empty rather than partly built.
  EXPECT_EQ(TextInt(Expr().Text("L").IntVar(1003).ToText().Add()), "");
  EXPECT_EQ(g_ExprHasVariable, 1);
  EXPECT_EQ(g_ExprStopKind, EXPR_STOP_SILENT);
  // Reinstalls the normal handlers, which the tests that follow rely on; the same stream then
  // reads i and gives "L2".
  InstallExprOpcodes(1);
  EXPECT_EQ(TextInt(Expr().Text("L").IntVar(1003).ToText().Add()), "L2");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST(ExprMalformed, BadStreamsReportAndNeverReadOutside) {
  namespace op = fixture::op;
  // 128 subscripts opened and never closed.
  Expr deep;
  for (int i = 0; i < 128; ++i) deep.Array(SIGIL_INT, 0);
  Expr high;
  // 256 operands pushed before a subscript opens.
  for (int i = 0; i < 256; ++i) high.Int(1);
  high.Array(SIGIL_INT, 0);
  // Nine indexes in one subscript.
  Expr nine = Expr().Array(SIGIL_INT, 0);
  for (int i = 0; i < 9; ++i) nine.Int(0);
  nine.Close();
  Expr full;
  // 1025 operands with no operator.
  for (int i = 0; i < 1025; ++i) full.Int(1);
  Expr texts;
  // 1024 texts, enough to exhaust the text pool.
  for (int i = 0; i < 1024; ++i) texts.Text("t");
  const std::vector<std::pair<const char*, Expr>> cases = {
      {"unknown opcode", Expr().Int(1).Token('Q')},
      {"short int32 payload", Expr().Token(op::INT32, {1, 2})},
      {"short double payload", Expr().Token(op::REAL, {1, 2, 3, 4})},
      {"short variable payload", Expr().Token(op::VARIABLE, {'`', 1})},
      {"header cut short", Expr().Int(1).Bytes({op::INT8, 1})},
      {"operator header cut short", Expr().Int(5).Int(1).Bytes({op::ADD, 0})},
      {"payload past the end", Expr().TokenWithLength(op::INT8, 5, {1})},
      {"operand missing", Expr().Int(1).Add()},
      {"negate of nothing", Expr().Neg()},
      {"close without open", Expr().Int(1).Close()},
      {"subscript lost its placeholder", Expr().Int(1).Array(SIGIL_INT, 0).Add().Close()},
      {"128 open subscripts", deep},
      {"subscript above 255", high},
      {"nine indexes", nine},
      {"stack overflow", full},
      {"pool exhausted", texts},
  };
  ASSERT_EQ(CreateVariableTable(10), 0);
  for (const auto& [name, e] : cases) {
    ClearErrorReportLog();
    EXPECT_EQ(Int(e), 0) << name;
    // Every malformed stream yields 0 and reports 900030 exactly once.
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900030}) << name;
    EXPECT_EQ(TextInt(e), "") << name;
  }
  // The 900030 reports request the end.
  EXPECT_EQ(g_Ending, 1);
  ClearErrorReportLog();
  // A null stream with a nonzero length returns -1 and reports; with length 0 it returns 0.
  EXPECT_EQ(RunExpression(nullptr, 5), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{900030});
  EXPECT_EQ(RunExpression(nullptr, 0), 0);
}

TEST(ExprMalformed, RandomStreamsNeverCrash) {
  ASSERT_EQ(CreateVariableTable(1010), 0);
  ASSERT_EQ(InitIntVariable(1000, 3), 0);
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run replays the same 3000 streams.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  // Opcode bytes plus 0 and 0xFF, so both known and unknown tokens appear.
  const uint8_t alphabet[] = {'M', 'H', 'V', 'v', ')', 'B', 'W', 'I', 'L', 'F', 'R', 's', 'i', '+', '=', '!',
                              '>', '<', 'Z', 'S', '-', '*', '/', '%', 'A', 'O', '^', '&', '|', ',', 0, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes;
    int tokens = 1 + next() % 12;
    for (int t = 0; t < tokens; ++t) {
      bytes.push_back(alphabet[next() % sizeof alphabet]);
      // Each token is an opcode, a length byte from 0 to 9, a byte that is 1 a quarter of the
      // time, and that many payload bytes.
      uint8_t len = next() % 10;
      bytes.push_back(len);
      bytes.push_back(next() % 4 == 0 ? 1 : 0);
      // About a third of the payload bytes are 0xE8, the rest random.
      for (int k = 0; k < len; ++k) bytes.push_back(next() % 3 == 0 ? 0xE8 : next());
    }
    // Drops up to two trailing bytes so the last token is often cut short.
    bytes.resize(bytes.size() - next() % 3);
    char buf[EXPR_TEXT_BUFFER];
    EvalInt(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EvalReal(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EvalStringReal(buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Only surviving the three evaluations is checked; the log is cleared so it does not grow
    // across rounds.
    ClearErrorReportLog();
  }
}

}  // namespace
}  // namespace orv
