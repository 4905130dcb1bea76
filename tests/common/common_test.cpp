#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/bytes.h"
#include "common/format.h"
#include "common/sjis.h"
#include "common/wrap.h"

using namespace orv;

TEST(Wrap, ArithmeticWrapsAndDefinesEdgeCases) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(WrapAdd(MAX, 1), MIN);
  EXPECT_EQ(WrapSub(MIN, 1), MAX);
  EXPECT_EQ(WrapMul(MAX, 2), -2);
  EXPECT_EQ(WrapDiv(MIN, -1), MIN);
  EXPECT_EQ(WrapMod(MIN, -1), 0);
  EXPECT_EQ(WrapMod(7, -1), 0);
  EXPECT_EQ(WrapDiv(-7, 2), -3);
  EXPECT_EQ(WrapMod(-7, 2), -1);
  EXPECT_EQ(WrapMod(7, -2), 1);
}

TEST(Wrap, RealToIntTruncatesAndGivesMinForNanAndOutOfRange) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(RealToInt64(2.9), 2);
  EXPECT_EQ(RealToInt64(-2.9), -2);
  EXPECT_EQ(RealToInt64(std::nan("")), MIN);
  EXPECT_EQ(RealToInt64(1e19), MIN);
  EXPECT_EQ(RealToInt64(-1e19), MIN);
  EXPECT_EQ(RealToInt64(INFINITY), MIN);
  EXPECT_EQ(RealToInt64(-9223372036854775808.0), MIN);
}

TEST(Bytes, ReaderNeverReadsPastItsSpan) {
  const uint8_t data[] = {1, 2, 3, 4, 5, 'a', 'b', 0, 'c'};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.U32(), 0x04030201u);
  EXPECT_EQ(r.U8(), 5);
  EXPECT_EQ(r.ZText(), "ab");
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.ZText(), "");  // "c" has no zero byte before the end
  EXPECT_TRUE(r.Failed());
  ByteReader r2(data, 3);
  EXPECT_EQ(r2.U32(), 0u);
  EXPECT_TRUE(r2.Failed());
  EXPECT_EQ(r2.U8(), 0);  // stays failed
}

TEST(Sjis, LeadBytesPairAndAsciiOnlyCaseFolding) {
  EXPECT_TRUE(IsSjisLead(0x81));
  EXPECT_TRUE(IsSjisLead(0x9F));
  EXPECT_TRUE(IsSjisLead(0xE0));
  EXPECT_TRUE(IsSjisLead(0xFC));
  EXPECT_FALSE(IsSjisLead(0xA0));
  EXPECT_FALSE(IsSjisLead(0x80));
  EXPECT_FALSE(IsSjisLead(0xFD));
  // "ソ" is 0x83 0x5C: its trail byte is a backslash and must not fold or split.
  char s[] = "\x83\x5C" "AbC\x82\x60";
  SjisAsciiLowerInPlace(s, sizeof s - 1);
  EXPECT_STREQ(s, "\x83\x5C" "abc\x82\x60");
  EXPECT_EQ(SjisCharLength("\x83", 1), 1u);  // lone lead byte at the end
  EXPECT_TRUE(SjisEqualsIgnoreAsciiCase("BG\\A.PNG", 8, "bg\\a.png", 8));
}

TEST(Format, FillsByTypeAndLeavesAbsentArgumentsEmpty) {
  std::array<FormatArg, 2> args{FormatArg("x.png"), FormatArg(42)};
  EXPECT_EQ(FormatText("[%s] %d%%", args), "[x.png] 42%");
  EXPECT_EQ(FormatText("[%s] %d %s", std::span<const FormatArg>(args.data(), 1)), "[x.png]  ");
  EXPECT_EQ(FormatText("%05d|%-4s|%x", std::array<FormatArg, 3>{7, "ab", 255}), "00007|ab  |ff");
  // A text argument where a number is expected is shown as text, never read as one.
  EXPECT_EQ(FormatText("%d", std::array<FormatArg, 1>{"abc"}), "abc");
  // Literal mode: "%%" folds, conversions stay as they stand.
  EXPECT_EQ(FormatText("100%% %s done", {}, true), "100% %s done");
  EXPECT_EQ(CutSjis("a\x82\xA0", 2), "a");
}
