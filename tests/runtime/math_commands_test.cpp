// Commands 52, 53 and 44 run from compiled scripts, and the random generator.
#include "runtime/math_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixture/data.h"
#include "runtime/compiled_data.h"
#include "runtime/interp_harness.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::RealExpr;
using fixture::SIGIL_INT;
using fixture::SIGIL_REAL;
using fixture::SIGIL_STRING;
using fixture::TextExpr;
using test::ReportedCodes;

// Identifiers of the variables the tests use, all inside the 1100-entry table that SetUp creates.
// INT_V, REAL_V and TEXT_V are scalars made in SetUp. The two CAMERA arrays are only dimensioned
// in TransformTest.
constexpr int32_t INT_V = 1000;
constexpr int32_t REAL_V = 1001;
constexpr int32_t TEXT_V = 1002;
constexpr int32_t CAMERA_I = 1003;  // integer parameters
constexpr int32_t CAMERA_R = 1004;  // real parameters and results
// Extreme bounds for the random and absolute-value edge cases, where a span or a negation leaves
// the int64 range.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

// Flag marks a function id as present with the value 1, which is how command 52 is told what to
// compute. IntX and RealX give an operand at id 1 or 2 with value type 1 or 2. The operand tests
// show that value type 1 evaluates with integer arithmetic (7 / 2 is 3) and value type 2 with
// reals.
ArgDesc Flag(uint8_t id) { return ExprArg(id, IntExpr(1)); }
ArgDesc IntX(uint8_t id, int64_t v) { return ExprArg(id, IntExpr(v), 1); }
ArgDesc RealX(uint8_t id, double v) { return ExprArg(id, RealExpr(v), 2); }

class MathCommandTest : public ::testing::Test {
 protected:
  // The command table is loaded, and its variable commands bound, before BindMathCommands. The
  // three scalars then start at integer 0, an all-zero real and an empty text, so each test begins
  // from known values.
  void SetUp() override {
    InitExpressionEvaluator();
    ASSERT_EQ(CreateVariableTable(1100), 0);
    test::LoadCommandDefs(fixture::DefaultCommandDefs());
    BindMathCommands();
    ASSERT_EQ(InitIntVariable(INT_V, 0), 0);
    const uint8_t zero[8] = {};
    ASSERT_EQ(InitRealVariable(REAL_V, zero), 0);
    ASSERT_EQ(InitStringVariable(TEXT_V, "", 0), 0);
  }

  // Each call builds a fresh one-command script and replaces mTask, so only the last script stays
  // loaded. The result is the handler's, or -100 if the script could not be built.
  int32_t Run(uint8_t command, std::vector<ArgDesc> args) {
    return test::RunOneCommand(mTask, command, std::move(args));
  }
  // Command 52 into the real variable (or the one given).
  double Math(std::vector<ArgDesc> args, int32_t var = REAL_V) {
    // -777 is a sentinel: when the command stores nothing, REAL_V keeps it. Only REAL_V is preset,
    // so a caller storing into INT_V must set that variable itself beforehand.
    SetRealElement(REAL_V, 0, -777.0);
    // The result variable is always argument id 0, and its sigil follows the target, integer or
    // real. The value is read back as a real even from the integer variable, so a truncated result
    // compares as a whole double.
    args.push_back(test::VarArg(0, var == REAL_V ? SIGIL_REAL : SIGIL_INT, var));
    EXPECT_EQ(Run(CMD_MATH, args), 0);
    return GetRealElement(var, 0);
  }
  // Id 20 with bounds at ids 1 and 2. The range tests show the bounds can come in either order:
  // (5, 1) draws from 1 to 5.
  int64_t Random(int64_t a, int64_t b) {
    EXPECT_EQ(Run(CMD_MATH, {Flag(20), IntX(1, a), IntX(2, b), test::VarArg(0, SIGIL_INT, INT_V)}), 0);
    return GetIntElement(INT_V, 0);
  }

  std::unique_ptr<test::ScriptTask> mTask;
};

// The first draw is checked before any SeedRandom call, so it depends on the engine's reset
// seeding with the default seed 5489. The 10000th output of a default-seeded mt19937, 4123659995,
// is the check value the C++ standard gives for that engine.
TEST(RandomGenerator, IsTheStandardMersenneTwister) {
  // The engine reset seeds with the generator's default.
  EXPECT_EQ(GenerateRandom32(), 3499211612u);
  SeedRandom(5489);
  uint32_t last = 0;
  for (int i = 0; i < 10000; ++i) last = GenerateRandom32();
  EXPECT_EQ(last, 4123659995u);
  SeedRandom(1);
  EXPECT_EQ(GenerateRandom32(), 1791095845u);
}

// Each case gives a function id, x at id 1, y at id 2, and the expected value. Id 18 turns 1000
// into 3 and id 19 raises 2 to 10, giving 1024.
TEST_F(MathCommandTest, FunctionsOfTheMathsLibrary) {
  struct Case {
    uint8_t mId;
    double mX, mY, mResult;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {4, 0.5, 0, std::sin(0.5)},
      {7, 0.5, 0, std::cos(0.5)},
      {10, 0.5, 0, std::tan(0.5)},
      {5, 0.5, 0, std::asin(0.5)},
      {8, 0.5, 0, std::acos(0.5)},
      {6, 0.5, 0, std::sinh(0.5)},
      {9, 0.5, 0, std::cosh(0.5)},
      {13, 0.5, 0, std::tanh(0.5)},
      {11, 0.5, 0, std::atan(0.5)},
      {12, 1, 2, std::atan2(1, 2)},
      {14, 2, 0, std::sqrt(2.0)},
      {16, 1, 0, std::exp(1.0)},
      {17, 10, 0, std::log(10.0)},
      {18, 1000, 0, 3},
      {19, 2, 10, 1024},
      {14, -1, 0, nan},
      {5, 2, 0, nan},
      {17, 0, 0, -inf},
  };
  // NaN and infinity need their own checks because NaN never compares equal. The tolerance is
  // relative for large results and absolute (1e-12) below 1.
  for (const Case& c : cases) {
    const double got = Math({Flag(c.mId), RealX(1, c.mX), RealX(2, c.mY)});
    if (std::isnan(c.mResult)) {
      EXPECT_TRUE(std::isnan(got)) << int(c.mId);
    } else if (std::isinf(c.mResult)) {
      EXPECT_EQ(got, c.mResult) << int(c.mId);
    } else {
      EXPECT_NEAR(got, c.mResult, 1e-12 * std::max(1.0, std::fabs(c.mResult))) << int(c.mId);
    }
  }
  // x first: atan2(x, y) is not atan2(y, x).
  EXPECT_GT(Math({Flag(12), RealX(1, 1), RealX(2, -1)}), 2.0);
  // The first present id in the table's order decides (sine before square root).
  EXPECT_NEAR(Math({Flag(14), Flag(4), RealX(1, 1)}), std::sin(1.0), 1e-15);
  // With no function id present, nothing is stored, so the sentinel remains.
  EXPECT_EQ(Math({RealX(1, 1)}), -777.0);  // no function: nothing stored
  // None of these cases reports an error, not even the NaN results from square root of -1 or
  // arcsine of 2.
  EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(MathCommandTest, OperandsEvaluateByTheirValueType) {
  // 7 / 2 under value type 1: 3 for tangent, 3.5 for sine and cosine, which
  // always compute with reals.
  const ArgDesc sevenHalves = ExprArg(1, Expr().Int(7).Int(2).Div(), 1);
  EXPECT_NEAR(Math({Flag(10), sevenHalves}), std::tan(3.0), 1e-12);
  EXPECT_NEAR(Math({Flag(4), sevenHalves}), std::sin(3.5), 1e-12);
  EXPECT_NEAR(Math({Flag(7), sevenHalves}), std::cos(3.5), 1e-12);
  // The same 7 / 2 under value type 2 gives tangent the real 3.5.
  EXPECT_NEAR(Math({Flag(10), ExprArg(1, Expr().Int(7).Int(2).Div(), 2)}), std::tan(3.5), 1e-12);
  // Results into an integer variable are truncated; into a text, refused.
  EXPECT_EQ(Math({Flag(19), RealX(1, 2), RealX(2, 0.5)}, INT_V), 1.0);
  // A text target still lets the handler return 0, but exactly one report, 101140, is logged and
  // nothing is stored.
  EXPECT_EQ(Run(CMD_MATH, {Flag(14), RealX(1, 4), test::VarArg(0, SIGIL_STRING, TEXT_V)}), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101140});
}

// Case table of operand, target variable and expected absolute value. The operand -7 / 2 gives 3
// under value types 1 and 3, and 3.5 under type 4.
TEST_F(MathCommandTest, AbsoluteValueByTheValueType) {
  struct Case {
    ArgDesc mX;
    int32_t mInto;
    double mResult;
  };
  const std::vector<Case> cases = {
      {RealX(1, -1.5), REAL_V, 1.5},
      {RealX(1, -1.5), INT_V, 1},  // a real stored into an integer variable
      {IntX(1, -3), INT_V, 3},
      {IntX(1, -3), REAL_V, 3},
      {ExprArg(1, Expr().Int(-7).Int(2).Div(), 1), REAL_V, 3},  // integer arithmetic
      {ExprArg(1, Expr().Int(-7).Int(2).Div(), 4), REAL_V, 3.5},
      {ExprArg(1, Expr().Int(-7).Int(2).Div(), 3), REAL_V, 3},
  };
  for (const Case& c : cases) {
    // INT_V is reset to 99 before each case so a store is visible even when the target is the
    // integer variable, which the -777 sentinel does not cover.
    SetIntElement(INT_V, 0, 99);
    EXPECT_EQ(Math({Flag(15), c.mX}, c.mInto), c.mResult) << c.mResult;
  }
  SetIntElement(INT_V, 0, 0);
  EXPECT_EQ(Run(CMD_MATH, {Flag(15), IntX(1, MIN64), test::VarArg(0, SIGIL_INT, INT_V)}), 0);
  EXPECT_EQ(GetIntElement(INT_V, 0), MIN64);  // wraps, as integer negation does
  // Value types other than 1 to 4 store nothing.
  EXPECT_EQ(Math({Flag(15), ExprArg(1, IntExpr(-3), 6)}), -777.0);
  EXPECT_TRUE(ReportedCodes().empty());
}

// 300 draws between 1 and 5 must stay in range and hit all five values. Missing one by chance is
// very unlikely.
TEST_F(MathCommandTest, RandomStaysInItsRange) {
  std::set<int64_t> seen;
  for (int i = 0; i < 300; ++i) {
    const int64_t v = Random(5, 1);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  // Equal bounds leave only one possible value.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Random(3, 3), 3);
  for (int i = 0; i < 50; ++i) {
    const int64_t full = Random(MIN64, MAX64);  // a span of 2^64: the raw output added
    EXPECT_GE(full, MIN64);
    // The result stays below MIN64 + 2^32, so at most a 32-bit draw is added to the lower bound.
    EXPECT_LT(full, MIN64 + (int64_t{1} << 32));
    // Reversed bounds one apart still give one of the two.
    const int64_t top = Random(MAX64, MAX64 - 1);
    EXPECT_TRUE(top == MAX64 || top == MAX64 - 1);
    // For a span above 2^63, only the lower bound is asserted.
    const int64_t wide = Random(-1, MAX64);
    EXPECT_GE(wide, -1);
  }
  // The values are the generator's: a + r mod (b - a + 1).
  SeedRandom(5489);
  std::mt19937 reference(5489);
  EXPECT_EQ(Random(0, 0xFFFFFFFF), 3499211612);
  reference();
  const uint32_t r = static_cast<uint32_t>(reference());
  EXPECT_EQ(Random(-10, 10), -10 + static_cast<int64_t>(r % 21));
}

// 0xCBF43926 is the standard CRC-32 check value for "123456789". It is stored as the positive
// 3421780262, not sign-extended. With no text argument, the result is 0.
TEST_F(MathCommandTest, Crc32OfTheText) {
  ASSERT_EQ(Run(CMD_MATH, {Flag(21), ExprArg(3, TextExpr("123456789")), test::VarArg(0, SIGIL_INT, INT_V)}), 0);
  EXPECT_EQ(GetIntElement(INT_V, 0), 0xCBF43926);  // unsigned: a positive number
  ASSERT_EQ(Run(CMD_MATH, {Flag(21), test::VarArg(0, SIGIL_INT, INT_V)}), 0);
  EXPECT_EQ(GetIntElement(INT_V, 0), 0);
}

// The integer parameter array gets 8 elements and the real one 35. Command 53 writes its results
// into elements 31 to 34 of the second. Dimensions are set before Init, as a declaration does.
class TransformTest : public MathCommandTest {
 protected:
  void SetUp() override {
    MathCommandTest::SetUp();
    test::SetDimensions(CAMERA_I, {8});
    ASSERT_EQ(InitIntVariable(CAMERA_I, 0), 0);
    test::SetDimensions(CAMERA_R, {35});
    const uint8_t zero[8] = {};
    ASSERT_EQ(InitRealVariable(CAMERA_R, zero), 0);
  }
  void Run53() {
    ASSERT_EQ(Run(CMD_TRANSFORM_CALC, {test::VarArg(0, SIGIL_INT, CAMERA_I), test::VarArg(1, SIGIL_REAL, CAMERA_R)}),
              0);
  }
  // The four result elements, 31 to 34, of the given variable.
  std::vector<double> Results(int32_t var = CAMERA_R) {
    std::vector<double> out;
    for (int k = 31; k <= 34; ++k) out.push_back(GetRealElement(var, k));
    return out;
  }
  void R(int k, double v) { SetRealElement(CAMERA_R, k, v); }
  void I(int k, int64_t v) { SetIntElement(CAMERA_I, k, v); }
};

TEST_F(TransformTest, ZeroParametersAndTheScaleCase) {
  // The results are preset to 9 so the run visibly overwrites them with zeros when every parameter
  // is 0.
  for (int k = 31; k <= 34; ++k) R(k, 9);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{0, 0, 0, 0}));
  // With only R16 = 50 and R18 = 10, the results become 5, 0, 50 and 0.
  R(16, 50);
  R(18, 10);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{5, 0, 50, 0}));
}

TEST_F(TransformTest, CameraFormulaBranches) {
  // Zoom 2 (R27 = 100), centre 640 x 480, an offset subject (I1 != I2).
  I(1, 1);
  I(5, 640);
  I(6, 480);
  R(9, 3);
  R(10, 4);
  R(13, 10);
  R(14, 20);
  R(16, 50);
  R(17, 25);
  R(18, 1);
  R(19, 2);
  R(20, 100);
  R(21, 50);
  R(27, 100);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{339, 259, 100, 50}));
  // With its own depth (I4): the scale comes from R24 and the offsets R22-R26.
  I(4, 1);
  R(24, 100);
  R(25, 1);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{328.5, 249.5, 50, 25}));
  // I7: the flat position.
  I(7, 1);
  Run53();
  // The flat position is R13 - R18 * R16 / 100 and R14 - R19 * R17 / 100, that is 9.5 and 19.5
  // with the values above.
  EXPECT_EQ(Results(), (std::vector<double>{10 - 1 * 50 / 100.0, 20 - 2 * 25 / 100.0, 50, 25}));
}

TEST_F(TransformTest, ParametersAreReadByTheirVariablesTypes) {
  R(13, 10);
  R(16, 50);
  R(18, 1);
  // A real first array is read as it is: an I7 of 0.5 is not zero.
  const uint8_t zero[8] = {};
  // Re-initialising the first array as reals lets element 7 hold 0.5. That counts as set and gives
  // the flat position 10 - 1 * 50 / 100 = 9.5.
  ASSERT_EQ(InitRealVariable(CAMERA_I, zero), 0);
  SetRealElement(CAMERA_I, 7, 0.5);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{9.5, 0, 50, 0}));
  // A text array holds no numbers: every I is 0.
  ASSERT_EQ(InitStringVariable(CAMERA_I, "7", 1), 0);
  Run53();
  EXPECT_EQ(Results(), (std::vector<double>{0.5, 0, 50, 0}));
  EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(TransformTest, ResultsFollowTheSecondVariable) {
  // Only the elements it has; an integer variable truncates.
  test::SetDimensions(CAMERA_R, {33});
  ASSERT_EQ(InitIntVariable(CAMERA_R, 0), 0);
  SetIntElement(CAMERA_R, 16, 33);
  SetIntElement(CAMERA_R, 18, 10);
  Run53();
  EXPECT_EQ(GetIntElement(CAMERA_R, 31), 6);  // 6.7 truncated
  EXPECT_EQ(GetIntElement(CAMERA_R, 32), 0);
  EXPECT_EQ(g_Variables[CAMERA_R]->mElementCount, 33);
  // A text variable reports each result; a missing argument does nothing.
  test::SetDimensions(CAMERA_R, {35});
  ASSERT_EQ(InitStringVariable(CAMERA_R, "", 0), 0);
  Run53();
  EXPECT_EQ(ReportedCodes(), (std::vector<uint32_t>{101140, 101140, 101140, 101140}));
  ClearErrorReportLog();
  // Without argument 0, the command neither computes nor reports.
  ASSERT_EQ(Run(CMD_TRANSFORM_CALC, {test::VarArg(1, SIGIL_STRING, CAMERA_R)}), 0);
  EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(MathCommandTest, LabelExists) {
  // "start" is left at the default command, and "other" points at command 3. OrderLabels puts them
  // into the order the label table expects before writing.
  std::vector<fixture::LabelDesc> labels(2);
  labels[0].mName = "start";
  labels[1].mName = "other";
  labels[1].mCommand = 3;
  ASSERT_EQ(ParseLabels(fixture::WriteLabels(fixture::OrderLabels(labels))), 0);
  struct Case {
    std::string mName;
    bool mQuery;
    int32_t mInto;
    double mResult;
  };
  // Each case gives a name, whether the query flag (id 2) is present, the target and the expected
  // value. A label is found only by an exact, case-sensitive name. A 2000-character name just
  // gives 0. Without the flag, the target keeps its preset 7.
  const std::vector<Case> cases = {
      {"start", true, INT_V, 1},  {"other", true, REAL_V, 1}, {"Start", true, INT_V, 0},
      {"start", false, INT_V, 7}, {"none", true, REAL_V, 0},  {std::string(2000, 'a'), true, INT_V, 0},
  };
  for (const Case& c : cases) {
    SetIntElement(INT_V, 0, 7);
    SetRealElement(REAL_V, 0, 7);
    std::vector<ArgDesc> args = {ExprArg(0, TextExpr(c.mName)),
                                 test::VarArg(1, c.mInto == INT_V ? SIGIL_INT : SIGIL_REAL, c.mInto)};
    if (c.mQuery) args.push_back(Flag(2));
    ASSERT_EQ(Run(CMD_LABEL_EXISTS, args), 0);
    EXPECT_EQ(GetRealElement(c.mInto, 0), c.mResult) << c.mName.substr(0, 8);
  }
  EXPECT_TRUE(ReportedCodes().empty());
  // As with command 52, a text target is refused with one 101140 report.
  ASSERT_EQ(Run(CMD_LABEL_EXISTS, {ExprArg(0, TextExpr("start")), test::VarArg(1, SIGIL_STRING, TEXT_V), Flag(2)}), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101140});
}

}  // namespace
}  // namespace orv
