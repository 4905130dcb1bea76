// Commands 91 and 92 run from compiled scripts through the real argument
// evaluation.
#include "runtime/string_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/interp_harness.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using fixture::ElementExpr;
using fixture::ExprArg;
using fixture::SIGIL_INT;
using fixture::SIGIL_REAL;
using fixture::SIGIL_STRING;
using fixture::TextExpr;
using test::ReportedCodes;

// Variable slots the tests use, all below the 1100 slots SetUp creates; the five scalars are
// declared in SetUp, while the arrays get their shape from test::SetDimensions inside each test,
// followed by an Init call.
constexpr int32_t TEXT_A = 1000;
constexpr int32_t TEXT_B = 1001;
constexpr int32_t INT_V = 1002;
constexpr int32_t REAL_V = 1003;
// The three one-dimensional arrays are redeclared by each test that uses them, so sizes left by an
// earlier command never carry over.
constexpr int32_t INTS = 1004;    // one dimension
constexpr int32_t REALS = 1005;   // one dimension
constexpr int32_t TEXTS = 1006;   // one dimension
// GRID has more than one dimension, so the resize, insert and delete operations refuse it; the
// info command reports its shape.
constexpr int32_t GRID = 1007;    // two dimensions
// ANSWER receives the info command's result; the tests preset it to 99 so that a command which
// writes nothing would show.
constexpr int32_t ANSWER = 1008;  // integer

// Commands count characters in code page 932 bytes, so sources and expected results are both
// converted and then compared byte for byte.
std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

using fixture::Num;
// A numeric record with value 1 under the given id; the commands read such ids as switches
// choosing the operation, e.g. 2 delete, 3 substring and 6 convert for the string operation.
ArgDesc Flag(uint8_t id) { return Num(id, 1); }

// Each test starts with a fresh expression evaluator, a 1100-slot variable table, the default
// command definitions and the string commands bound, then runs one command at a time on mTask.
class StringCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitExpressionEvaluator();
    ASSERT_EQ(CreateVariableTable(1100), 0);
    test::LoadCommandDefs(fixture::DefaultCommandDefs());
    BindStringCommands();
    ASSERT_EQ(InitStringVariable(TEXT_A, "", 0), 0);
    ASSERT_EQ(InitStringVariable(TEXT_B, "", 0), 0);
    ASSERT_EQ(InitIntVariable(INT_V, 0), 0);
    // Reals are declared from eight raw bytes; all zero bytes give 0.0.
    const uint8_t zero[8] = {};
    ASSERT_EQ(InitRealVariable(REAL_V, zero), 0);
    ASSERT_EQ(InitIntVariable(ANSWER, 0), 0);
  }

  // Builds one command from the given records and runs it through the real argument evaluation;
  // the tests expect 0 on success and -1 when the command refuses.
  int32_t Run(uint8_t command, std::vector<ArgDesc> args) {
    return test::RunOneCommand(mTask, command, std::move(args));
  }
  int32_t Op(std::vector<ArgDesc> args) { return Run(CMD_STRING_OPERATION, std::move(args)); }
  int32_t Info(std::vector<ArgDesc> args) { return Run(CMD_VARIABLE_INFO, std::move(args)); }

  // Reshapes var to one dimension of values.size(), declares it with zeroes, then writes each
  // value, so a previous resize is undone.
  void Ints(int32_t var, std::vector<int64_t> values) {
    test::SetDimensions(var, {static_cast<int32_t>(values.size())});
    ASSERT_EQ(InitIntVariable(var, 0), 0);
    for (size_t i = 0; i < values.size(); ++i) SetIntElement(var, static_cast<int32_t>(i), values[i]);
  }
  // Reads mElementCount elements, so the result shows the size a resize left as well as the
  // contents.
  std::vector<int64_t> IntsOf(int32_t var) {
    std::vector<int64_t> out;
    for (int64_t i = 0; i < g_Variables[var]->mElementCount; ++i)
      out.push_back(GetIntElement(var, static_cast<int32_t>(i)));
    return out;
  }
  std::vector<std::string> TextsOf(int32_t var) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < g_Variables[var]->mElementCount; ++i)
      out.push_back(GetStringElement(var, static_cast<int32_t>(i)));
    return out;
  }

  // The task every command runs on, passed to each RunOneCommand call.
  std::unique_ptr<test::ScriptTask> mTask;
};

// Start (id 4) is 1-based and both start and count (id 5) are in characters, not bytes: "アイウ" from
// 2 for 1 gives "イ", where a byte count would cut a two-byte character in half.
TEST_F(StringCommandTest, SubstringAndDeleteCountCharacters) {
  struct Case {
    bool mDelete;
    const char* mSource;  // UTF-8
    int64_t mStart, mCount;
    const char* mResult;  // UTF-8, or null when mError is reported
    uint32_t mError;
  };
  // A start below 1 reads as 1 (0,2 gives "アイ"; -5,3 gives the whole text), a count of 0 or less
  // gives "", a start one past the end is allowed only with count 0, and a start further out or a
  // count past the end is reported.
  const Case cases[] = {
      {false, "アイウ", 2, 1, "イ", 0},
      {false, "アイウ", 4, 1, nullptr, 120010},
      {false, "アイウ", 1, 4, nullptr, 120020},
      {false, "アイウ", 0, 2, "アイ", 0},
      {false, "アイウ", -5, 3, "アイウ", 0},
      {false, "aソb", 2, 5, nullptr, 120020},
      {false, "aソb", 2, 2, "ソb", 0},
      {false, "abc", 3, 0, "", 0},
      {false, "abc", 2, -1, "", 0},
      {false, "", 1, 0, "", 0},
      {false, "", 1, 1, nullptr, 120020},
      {false, "", 2, 0, nullptr, 120010},
      {true, "アイウ", 2, 1, "アウ", 0},
      {true, "アイウ", 4, 1, nullptr, 120110},
      {true, "アイウ", 3, 2, nullptr, 120120},
      {true, "ソa", 1, 1, "a", 0},
      {true, "abc", 1, 3, "", 0},
      {true, "abc", 2, 0, "abc", 0},
      {true, "", 1, 0, "", 0},
      {true, "", 1, 1, nullptr, 120120},
      {true, "", 3, 0, nullptr, 120110},
  };
  for (const Case& c : cases) {
    // Each case runs twice: the result written back into TEXT_A, or into TEXT_B with TEXT_A left
    // as it was.
    for (bool intoOther : {false, true}) {
      ClearErrorReportLog();
      const std::string source = Sjis(c.mSource);
      // Both variables are reset on every run so an error case can show that neither was touched.
      SetStringElement(TEXT_A, 0, source.c_str());
      SetStringElement(TEXT_B, 0, "old");
      // Record 0 is the source, the flag chooses delete or substring, and the optional record 1 is
      // the destination.
      std::vector<ArgDesc> args = {test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(c.mDelete ? 2 : 3), Num(4, c.mStart),
                                   Num(5, c.mCount)};
      if (intoOther) args.push_back(test::VarArg(1, SIGIL_STRING, TEXT_B));
      const int32_t result = Op(args);
      const std::string what = std::string(c.mDelete ? "delete " : "substring ") + c.mSource + " " +
                               std::to_string(c.mStart) + "," + std::to_string(c.mCount) + (intoOther ? " into B" : "");
      // A refused cut returns -1, reports exactly one code and changes neither variable.
      if (c.mResult == nullptr) {
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{c.mError}) << what;
        EXPECT_EQ(GetStringElement(TEXT_A, 0), source) << what;
        EXPECT_STREQ(GetStringElement(TEXT_B, 0), "old") << what;
        continue;
      }
      EXPECT_EQ(result, 0) << what;
      EXPECT_TRUE(ReportedCodes().empty()) << what;
      EXPECT_EQ(GetStringElement(intoOther ? TEXT_B : TEXT_A, 0), Sjis(c.mResult)) << what;
      if (intoOther) {
        EXPECT_EQ(GetStringElement(TEXT_A, 0), source) << what;
      }
    }
  }
}

// An integer source, or an integer destination, is refused with 108220 before any cutting.
TEST_F(StringCommandTest, CuttingNeedsTextVariables) {
  for (std::vector<ArgDesc> args :
       {std::vector<ArgDesc>{test::VarArg(0, SIGIL_INT, INT_V), Flag(3), Num(5, 1)},
        std::vector<ArgDesc>{test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_INT, INT_V), Flag(2)}}) {
    ClearErrorReportLog();
    EXPECT_EQ(Op(args), -1);
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108220});
  }
}

// The direction of conversion (flag 6) follows which variable is text: a text source is parsed
// into the number, a number source is formatted into the text.
TEST_F(StringCommandTest, ConvertsBetweenNumbersAndTexts) {
  struct Case {
    const char* mText;
    int32_t mTarget;
    int64_t mInt;
    double mReal;
    uint32_t mError;  // 0, or the code reported (-1 returned); 1: refused silently
  };
  // "0x10" parses as hex to 16, "1.5" into an integer gives 1, "" gives 0, and 64-bit all-ones hex
  // wraps to -1; text that is not a number reports 108210, while "0x" alone and an over-long hex
  // return -1 with no code.
  const Case cases[] = {
      {"0x10", INT_V, 16, 0, 0},
      {"1.5", INT_V, 1, 0, 0},
      {"-1.5", REAL_V, 0, -1.5, 0},
      {"-42", INT_V, -42, 0, 0},
      {"", INT_V, 0, 0, 0},
      {"0xFFFFFFFFFFFFFFFF", INT_V, -1, 0, 0},
      {"abc", INT_V, 7, 0, 108210},
      {"1e5", REAL_V, 0, 7, 108210},
      {"\x82\x50", INT_V, 7, 0, 108210},
      {"0x", INT_V, 7, 0, 1},
      {"0x12345678901234567", INT_V, 7, 0, 1},
  };
  for (const Case& c : cases) {
    ClearErrorReportLog();
    SetStringElement(TEXT_A, 0, c.mText);
    // Both targets are preset to 7 so a refused conversion is seen to leave its target unchanged.
    SetIntElement(INT_V, 0, 7);
    SetRealElement(REAL_V, 0, 7.0);
    const char sigil = c.mTarget == INT_V ? SIGIL_INT : SIGIL_REAL;
    const int32_t result = Op({test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, sigil, c.mTarget), Flag(6)});
    if (c.mError == 0) {
      EXPECT_EQ(result, 0) << c.mText;
      EXPECT_TRUE(ReportedCodes().empty()) << c.mText;
    } else {
      EXPECT_EQ(result, -1) << c.mText;
      EXPECT_EQ(ReportedCodes(), c.mError == 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.mError}) << c.mText;
    }
    if (c.mTarget == INT_V) {
      EXPECT_EQ(GetIntElement(INT_V, 0), c.mError ? 7 : c.mInt) << c.mText;
    } else {
      EXPECT_DOUBLE_EQ(GetRealElement(REAL_V, 0), c.mError ? 7.0 : c.mReal) << c.mText;
    }
  }

  // Numbers into texts: decimal digits, and six decimals for reals.
  SetIntElement(INT_V, 0, -9223372036854775807 - 1);
  // The smallest int64 is used because its negation overflows; the text must still carry every
  // digit and the sign.
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INT_V), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(6)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_B, 0), "-9223372036854775808");
  SetRealElement(REAL_V, 0, 2.5);
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_REAL, REAL_V), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(6)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_B, 0), "2.500000");

  // Two numbers, two texts, or no destination.
  for (std::vector<ArgDesc> args :
       {std::vector<ArgDesc>{test::VarArg(0, SIGIL_INT, INT_V), test::VarArg(1, SIGIL_REAL, REAL_V), Flag(6)},
        std::vector<ArgDesc>{test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(6)},
        std::vector<ArgDesc>{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(6)}}) {
    // Each of these three shapes returns -1 and reports 108200.
    ClearErrorReportLog();
    EXPECT_EQ(Op(args), -1);
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108200});
  }
}

TEST_F(StringCommandTest, WidthAndCaseConversionsComposeInOrder) {
  const std::string source = "aB1 \xB6" + Sjis("アＸｙ");
  struct Case {
    std::vector<uint8_t> mIds;
    std::string mResult;
  };
  // Width flags run before case flags: with 12 then 9, half width first turns the full-width
  // letters into ASCII, so the ASCII-only lower case reaches them and yields "xy"; 7 and 9 change
  // ASCII letters only, while 8 and 10 also change full-width ones.
  const std::vector<Case> cases = {
      {{11}, Sjis("ａＢ１　カアＸｙ")},
      {{12}, "aB1 \xB6\xB1Xy"},
      {{7}, "AB1 \xB6" + Sjis("アＸｙ")},
      {{8}, "AB1 \xB6" + Sjis("アＸＹ")},
      {{9}, "ab1 \xB6" + Sjis("アＸｙ")},
      {{10}, "ab1 \xB6" + Sjis("アｘｙ")},
      // Full width first, then the multibyte upper case.
      {{8, 11}, Sjis("ＡＢ１　カアＸＹ")},
      // Half width first, then the ASCII-only case conversions.
      {{12, 9}, "ab1 \xB6\xB1xy"},
  };
  for (const Case& c : cases) {
    ClearErrorReportLog();
    SetStringElement(TEXT_A, 0, source.c_str());
    std::vector<ArgDesc> args = {test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_STRING, TEXT_B)};
    for (uint8_t id : c.mIds) args.push_back(Flag(id));
    EXPECT_EQ(Op(args), 0) << int(c.mIds[0]);
    EXPECT_EQ(GetStringElement(TEXT_B, 0), c.mResult) << int(c.mIds[0]);
    // Only TEXT_B receives the result; the source text is never changed.
    EXPECT_EQ(GetStringElement(TEXT_A, 0), source);
  }
  EXPECT_TRUE(ReportedCodes().empty());

  // The destination is required and must be a text.
  for (std::vector<ArgDesc> args :
       {std::vector<ArgDesc>{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(7)},
        std::vector<ArgDesc>{test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_INT, INT_V), Flag(11)},
        std::vector<ArgDesc>{test::VarArg(0, SIGIL_INT, INT_V), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(8)}}) {
    // Each shape (no destination, an integer destination, an integer source) returns -1 with
    // 108220.
    ClearErrorReportLog();
    EXPECT_EQ(Op(args), -1);
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108220});
  }
}

// A text longer than the interpreter's 4095 bytes doubles in full width, up
// to the element limit, and the cut falls between characters.
TEST_F(StringCommandTest, FullWidthGrowsPastTheInterpreterLimit) {
  // 5000 one-byte characters pass the 4095-byte limit; full width turns each into two bytes, so
  // 10000 bytes come out whole.
  const std::string source(5000, 'a');
  SetStringValue(TEXT_A, 0, source.data(), static_cast<uint32_t>(source.size()));
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(11)}), 0);
  const std::string out = GetStringElement(TEXT_B, 0);
  EXPECT_EQ(out.size(), 10000u);
  // 40000 characters would need 80000 bytes; the output stops at ELEMENT_TEXT_LIMIT instead of
  // failing.
  const std::string huge(40000, 'b');
  SetStringValue(TEXT_A, 0, huge.data(), static_cast<uint32_t>(huge.size()));
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_STRING, TEXT_B), Flag(11)}), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXT_B, 0)).size(), ELEMENT_TEXT_LIMIT);  // 32,767 whole characters
  // A long number text converts without a pool-sized buffer.
  std::string digits(6000, '1');
  digits[3000] = '.';
  SetStringValue(TEXT_A, 0, digits.data(), static_cast<uint32_t>(digits.size()));
  EXPECT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXT_A), test::VarArg(1, SIGIL_REAL, REAL_V), Flag(6)}), 0);
  EXPECT_TRUE(std::isinf(GetRealElement(REAL_V, 0)));
}

TEST_F(StringCommandTest, ArraysResizeInsertAndDelete) {
  // Resize (id 13) applies its assignment operator to the current size: 5 + 3 grows to 8 with
  // zeroes added, = 2 truncates to {1, 2}, and / 0 leaves the size as it was.
  Ints(INTS, {1, 2, 3, 4, 5});
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(13, 3, ASSIGN_ADD)}), 0);
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(g_Variables[INTS]->mDimensions[0], 8);
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(13, 2, ASSIGN_SET)}), 0);
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(13, 0, ASSIGN_DIV)}), 0);  // a zero divisor keeps the size
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2}));

  // Insert (id 14) at 1 shifts later elements right and drops the last, so the size stays 3;
  // delete (id 15) at 0 shifts left and puts a zero at the end.
  Ints(INTS, {1, 2, 3});
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(14, 1)}), 0);
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 0, 2}));
  Ints(INTS, {1, 2, 3});
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(15, 0)}), 0);
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{2, 3, 0}));
  // Positions outside the array change nothing.
  for (int64_t p : {int64_t{-1}, int64_t{3}, int64_t{1} << 40}) {
    ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(14, p)}), 0);
    ASSERT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(15, p)}), 0);
  }
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{2, 3, 0}));
  // Resizing a number array is no text operation.
  EXPECT_TRUE(ReportedCodes().empty());
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());

  // Texts move with their buffers; new and emptied elements read "".
  test::SetDimensions(TEXTS, {3});
  ASSERT_EQ(InitStringVariable(TEXTS, "", 0), 0);
  for (int i = 0; i < 3; ++i) SetStringElement(TEXTS, i, std::string(1, static_cast<char>('a' + i)).c_str());
  // Text elements shift like numbers: inserting at 0 into {a, b, c} gives {"", a, b}, and deleting
  // at 1 gives {"", b, ""}; multiplying the size by 2 adds empty texts.
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXTS), Num(14, 0)}), 0);
  EXPECT_EQ(TextsOf(TEXTS), (std::vector<std::string>{"", "a", "b"}));
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXTS), Num(15, 1)}), 0);
  EXPECT_EQ(TextsOf(TEXTS), (std::vector<std::string>{"", "b", ""}));
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXTS), Num(13, 2, ASSIGN_MUL)}), 0);
  EXPECT_EQ(TextsOf(TEXTS), (std::vector<std::string>{"", "b", "", "", "", ""}));
  // "end" is written into the last element before shrinking to 2, so the check also shows cut
  // elements are dropped.
  SetStringElement(TEXTS, 5, "end");
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_STRING, TEXTS), Num(13, 2)}), 0);
  EXPECT_EQ(TextsOf(TEXTS), (std::vector<std::string>{"", "b"}));

  // Reals, and all three operations in one command in their order.
  test::SetDimensions(REALS, {3});
  // Every element starts as the value these bytes hold, which the checks below read back as 1.0.
  const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  ASSERT_EQ(InitRealVariable(REALS, one), 0);
  // Traced in the listed order: {1,1,1} resized by +1 to {1,1,1,0}, insert at 0 gives {0,1,1,1},
  // delete at 3 gives {0,1,1,0}; the count stays 4.
  ASSERT_EQ(Op({test::VarArg(0, SIGIL_REAL, REALS), Num(13, 1, ASSIGN_ADD), Num(14, 0), Num(15, 3)}), 0);
  ASSERT_EQ(g_Variables[REALS]->mElementCount, 4);
  EXPECT_EQ(GetRealElement(REALS, 0), 0.0);
  EXPECT_EQ(GetRealElement(REALS, 1), 1.0);
  EXPECT_EQ(GetRealElement(REALS, 3), 0.0);
  EXPECT_TRUE(ReportedCodes().empty());
}

// Shape and size errors return -1 and show one message box with an empty caption instead of
// reporting a code; resizing to 0, whether by = 0 or by 3 - 3, counts as a bad size, and the array
// keeps {1, 2, 3}.
TEST_F(StringCommandTest, BadShapesAndSizesShowTheirMessages) {
  test::SetDimensions(GRID, {2, 2});
  ASSERT_EQ(InitIntVariable(GRID, 1), 0);
  Ints(INTS, {1, 2, 3});
  struct Case {
    std::vector<ArgDesc> mArgs;
    const char* mMessage;
  };
  const std::vector<Case> cases = {
      {{test::VarArg(0, SIGIL_INT, GRID), Num(13, 5)},
       "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"},
      {{test::VarArg(0, SIGIL_INT, INT_V), Num(14, 0)},
       "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"},
      {{test::VarArg(0, SIGIL_INT, GRID), Num(15, 0)},
       "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。"},
      {{test::VarArg(0, SIGIL_INT, INTS), Num(13, 0)}, "変更後の配列サイズが不正です。"},
      {{test::VarArg(0, SIGIL_INT, INTS), Num(13, 3, ASSIGN_SUB)}, "変更後の配列サイズが不正です。"},
  };
  for (const Case& c : cases) {
    // Counting boxes before each case checks that exactly one is added per refusal.
    const size_t before = PlatformRecordedMessageBoxes().size();
    EXPECT_EQ(Op(c.mArgs), -1) << c.mMessage;
    ASSERT_EQ(PlatformRecordedMessageBoxes().size(), before + 1) << c.mMessage;
    // Box texts are recorded in code page 932 and converted back to compare with the UTF-8
    // literals.
    EXPECT_EQ(Cp932ToUtf8(PlatformRecordedMessageBoxes().back().mText), c.mMessage);
    EXPECT_EQ(PlatformRecordedMessageBoxes().back().mCaption, "");
  }
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(ReportedCodes().empty());

  // A system variable keeps the shape the engine gave it, without a box.
  constexpr int32_t SYSTEM = 900;
  test::SetDimensions(SYSTEM, {3});
  ASSERT_EQ(InitIntVariable(SYSTEM, 0), 0);
  const size_t before = PlatformRecordedMessageBoxes().size();
  // Resize, insert and delete together on slot 900 still return 0, and it keeps 3 elements.
  EXPECT_EQ(Op({test::VarArg(0, SIGIL_INT, SYSTEM), Num(13, 10), Num(14, 0), Num(15, 0)}), 0);
  EXPECT_EQ(g_Variables[SYSTEM]->mElementCount, 3);
  EXPECT_EQ(PlatformRecordedMessageBoxes().size(), before);
}

// ResizeArray checks the 64-bit size before touching the array: 4000001 and 2^32 + 5 report
// 101100, while 0 and -1 report 101110, and the contents stay {1, 2, 3}.
TEST_F(StringCommandTest, ResizeChecksTheSizeBeforeAllocating) {
  Ints(INTS, {1, 2, 3});
  // 2^32 + 5 would be 5 in a 32-bit dimension.
  for (int64_t n : {int64_t{4000001}, (int64_t{1} << 32) + 5, int64_t{0}, int64_t{-1}}) {
    ClearErrorReportLog();
    EXPECT_EQ(ResizeArray(INTS, n), -1) << n;
    EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{n > 0 ? 101100u : 101110u}) << n;
  }
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2, 3}));
  ClearErrorReportLog();
  // Through the command the same 2^32 + 5 is refused with 101100 rather than becoming a 5-element
  // array.
  EXPECT_EQ(Op({test::VarArg(0, SIGIL_INT, INTS), Num(13, (int64_t{1} << 32) + 5)}), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101100});
  EXPECT_EQ(IntsOf(INTS), (std::vector<int64_t>{1, 2, 3}));
  // 4000000 is accepted: the old elements are kept and the new ones read 0.
  ASSERT_EQ(ResizeArray(INTS, 4000000), 0);
  EXPECT_EQ(g_Variables[INTS]->mElementCount, 4000000);
  EXPECT_EQ(GetIntElement(INTS, 3999999), 0);
  EXPECT_EQ(GetIntElement(INTS, 2), 3);
}

// Flag 2 gives the type, 4 the dimension count, 5 and 6 the sizes of the first and second
// dimensions, 13 the length in characters ("ab" + "アイ" gives 4) and 3 the byte width of the first
// character ('a' gives 1).
TEST_F(StringCommandTest, InfoReportsTypeShapeAndLength) {
  test::SetDimensions(GRID, {2, 3});
  ASSERT_EQ(InitIntVariable(GRID, 1), 0);
  const std::string mixed = "ab" + Sjis("アイ");
  SetStringElement(TEXT_A, 0, mixed.c_str());
  struct Case {
    std::vector<ArgDesc> mArgs;
    int64_t mAnswer;
  };
  const std::vector<Case> cases = {
      {{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(2)}, VAR_TYPE_STRING},
      {{test::VarArg(0, SIGIL_REAL, REAL_V), Flag(2)}, VAR_TYPE_REAL},
      {{test::VarArg(0, SIGIL_INT, GRID), Flag(4)}, 2},
      {{test::VarArg(0, SIGIL_INT, GRID), Flag(5)}, 2},
      {{test::VarArg(0, SIGIL_INT, GRID), Flag(6)}, 3},
      {{test::VarArg(0, SIGIL_INT, GRID), Flag(12)}, 0},
      {{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(13)}, 4},
      {{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(3)}, 1},
      {{test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(4), Flag(2)}, VAR_TYPE_STRING},  // the type comes first
      {{test::VarArg(0, SIGIL_STRING, TEXT_A)}, 0},
  };
  for (const Case& c : cases) {
    // ANSWER is reset to 99 each case, so the case with no flag shows the command writes 0.
    SetIntElement(ANSWER, 0, 99);
    std::vector<ArgDesc> args = c.mArgs;
    args.push_back(test::VarArg(1, SIGIL_INT, ANSWER));
    EXPECT_EQ(Info(args), 0);
    EXPECT_EQ(GetIntElement(ANSWER, 0), c.mAnswer);
  }
  SetStringElement(TEXT_A, 0, Sjis("ア").c_str());
  // The answer may go into a real: the width of "ア" arrives as 2.0.
  ASSERT_EQ(Info({test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(3), test::VarArg(1, SIGIL_REAL, REAL_V)}), 0);
  EXPECT_EQ(GetRealElement(REAL_V, 0), 2.0);
  EXPECT_TRUE(ReportedCodes().empty());

  // First-character width into a text, of an empty text, and length of a number.
  EXPECT_EQ(Info({test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(3), test::VarArg(1, SIGIL_STRING, TEXT_B)}), 0);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101140});
  ClearErrorReportLog();
  // The empty text has no first character, so the width returns -1 with 101450, and the report
  // body names the command and operation after the code.
  test::LoadShowingErrorTexts({101450});
  SetStringElement(TEXT_A, 0, "");
  EXPECT_EQ(Info({test::VarArg(0, SIGIL_STRING, TEXT_A), Flag(3), test::VarArg(1, SIGIL_INT, ANSWER)}), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{101450});
  EXPECT_EQ(test::LastReportBody().substr(0, 31), "101450|variable_info|char_width");
  ClearErrorReportLog();
  // Asking the length of an integer returns -1 with 108220.
  EXPECT_EQ(Info({test::VarArg(0, SIGIL_INT, INT_V), Flag(13), test::VarArg(1, SIGIL_INT, ANSWER)}), -1);
  EXPECT_EQ(ReportedCodes(), std::vector<uint32_t>{108220});
}

// Search (flag 14) looks for the value under id 15 (integer), 16 (real) or 17 (text) from the
// optional start under id 18, returning the first index at or after it, or -1; -8 reads as 0, so 9
// is found at 2, while start 5 is past the end.
TEST_F(StringCommandTest, SearchFindsTheFirstMatchFromItsStart) {
  Ints(INTS, {5, 7, 9, 7, 3});
  struct Case {
    int64_t mWanted, mFrom, mAnswer;
    bool mHasFrom;
  };
  const Case cases[] = {
      {7, 0, 1, false}, {7, 2, 3, true},   {9, -8, 2, true},  {5, 4, -1, true},
      {3, 5, -1, true}, {0, 0, -1, false}, {0, -1, -1, true},  // the out-of-range 0 is never matched
  };
  for (const Case& c : cases) {
    std::vector<ArgDesc> args = {test::VarArg(0, SIGIL_INT, INTS), Flag(14), Num(15, c.mWanted),
                                 test::VarArg(1, SIGIL_INT, ANSWER)};
    if (c.mHasFrom) args.push_back(Num(18, c.mFrom));
    ASSERT_EQ(Info(args), 0);
    EXPECT_EQ(GetIntElement(ANSWER, 0), c.mAnswer) << c.mWanted << " from " << c.mFrom;
  }
  // The only 1 sits before the start 2, so nothing is found even though the array holds it.
  Ints(INTS, {0, 1, 0, 0, 0});
  ASSERT_EQ(
      Info({test::VarArg(0, SIGIL_INT, INTS), Flag(14), Num(15, 1), Num(18, 2), test::VarArg(1, SIGIL_INT, ANSWER)}),
      0);
  EXPECT_EQ(GetIntElement(ANSWER, 0), -1);

  test::SetDimensions(REALS, {3});
  const uint8_t zero[8] = {};
  ASSERT_EQ(InitRealVariable(REALS, zero), 0);
  SetRealElement(REALS, 1, 2.5);
  SetRealElement(REALS, 2, 2.0);
  // Searching {0, 2.5, 2.0} for 2 returns 2: 2.5 is passed over because values compare exactly.
  ASSERT_EQ(Info({test::VarArg(0, SIGIL_REAL, REALS), Flag(14), Num(16, 2), test::VarArg(1, SIGIL_INT, ANSWER)}), 0);
  EXPECT_EQ(GetIntElement(ANSWER, 0), 2);

  test::SetDimensions(TEXTS, {3});
  ASSERT_EQ(InitStringVariable(TEXTS, "x", 1), 0);
  SetStringElement(TEXTS, 2, "Ab");
  // "ab" does not match "Ab"; texts compare byte for byte, with no case folding.
  ASSERT_EQ(Info({test::VarArg(0, SIGIL_STRING, TEXTS), Flag(14), ExprArg(17, TextExpr("ab")),
                  test::VarArg(1, SIGIL_INT, ANSWER)}),
            0);
  EXPECT_EQ(GetIntElement(ANSWER, 0), -1);  // bytes compare exactly
  ASSERT_EQ(Info({test::VarArg(0, SIGIL_STRING, TEXTS), Flag(14), ExprArg(17, TextExpr("Ab")),
                  test::VarArg(1, SIGIL_INT, ANSWER)}),
            0);
  EXPECT_EQ(GetIntElement(ANSWER, 0), 2);
  EXPECT_TRUE(ReportedCodes().empty());
}

// Both operands may be array elements: element 1 "hello" from character 2 for 3 gives "ell" in
// element 2, leaving element 1 unchanged.
TEST_F(StringCommandTest, OperandsMayBeArrayElements) {
  test::SetDimensions(TEXTS, {3});
  ASSERT_EQ(InitStringVariable(TEXTS, "", 0), 0);
  SetStringElement(TEXTS, 1, "hello");
  ASSERT_EQ(Op({ExprArg(0, ElementExpr(SIGIL_STRING, TEXTS, {1})), ExprArg(1, ElementExpr(SIGIL_STRING, TEXTS, {2})),
                Flag(3), Num(4, 2), Num(5, 3)}),
            0);
  EXPECT_EQ(TextsOf(TEXTS), (std::vector<std::string>{"", "hello", "ell"}));
}

}  // namespace
}  // namespace orv
