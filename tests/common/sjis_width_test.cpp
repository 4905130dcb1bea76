#include "common/sjis_width.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

using namespace orv;

namespace {

std::string Sjis(const char* utf8) { return Utf8ToCp932(utf8); }

std::string FullOf(uint8_t b) {
  const uint16_t w = FullWidthOf(b);
  return std::string{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
}

}  // namespace

// The tables against the code page's own characters: every ASCII sign has
// its full-width form (quotes as the closing marks), every half-width
// katakana its full-width katakana, and half width undoes full width.
TEST(SjisWidth, TablesMatchTheCodePage) {
  for (int b = 0x21; b < 0x7F; ++b) {
    std::u32string expected(1, static_cast<char32_t>(0xFF01 + (b - 0x21)));
    if (b == '"') expected = U"\u201D";
    if (b == '\'') expected = U"\u2019";
    std::string utf8;
    const char32_t c = expected[0];
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
    EXPECT_EQ(Cp932ToUtf8(FullOf(static_cast<uint8_t>(b))), utf8) << "byte " << b;
  }
  EXPECT_EQ(Cp932ToUtf8(FullOf(' ')), "\u3000");
  const std::string kana = Sjis(
      "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリ"
      "ルレロワン゛゜");
  ASSERT_EQ(kana.size(), 2u * (0xE0 - 0xA1));
  for (int b = 0xA1; b < 0xE0; ++b) EXPECT_EQ(FullOf(static_cast<uint8_t>(b)), kana.substr(2 * (b - 0xA1), 2)) << b;
  for (int b = 0; b < 0x100; ++b) {
    const uint16_t w = FullWidthOf(static_cast<uint8_t>(b));
    if (w == 0) {
      EXPECT_TRUE(b < 0x20 || b == 0x7F || b >= 0x80) << b;
      EXPECT_FALSE(b >= 0xA1 && b < 0xE0) << b;
      continue;
    }
    EXPECT_EQ(HalfWidthOf(static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)), b);
  }
  EXPECT_EQ(HalfWidthOf(0x88, 0x9F), 0);  // 亜 has no half-width form
}

TEST(SjisWidth, WholeTextsConvertCharacterByCharacter) {
  // "ｶﾞ" (two half-width bytes) becomes カ゛; ア keeps its trail byte 'A'.
  const std::string mixed = "A1 \xB6\xDE" + Sjis("ア漢") + "z";
  EXPECT_EQ(SjisToFullWidth(mixed, 1000), Sjis("Ａ１　カ゛ア漢ｚ"));
  EXPECT_EQ(SjisToHalfWidth(Sjis("Ａ１　カ゛ア漢ｚガ")), "A1 \xB6\xDE\xB1" + Sjis("漢") + "z" + Sjis("ガ"));
  // A lone lead byte at the end is one character and stays.
  EXPECT_EQ(SjisToFullWidth("a\x83", 10), Sjis("ａ") + "\x83");
  // The cut keeps whole characters only.
  EXPECT_EQ(SjisToFullWidth("abc", 5), Sjis("ａｂ"));
  EXPECT_EQ(SjisToFullWidth(Sjis("ア") + "b", 3), Sjis("ア"));
}

TEST(SjisWidth, CaseHelpersKeepTrailBytes) {
  // ア is 0x83 0x41 and ャ 0x83 0x83: their trail bytes look like letters or
  // lead bytes, and must stay.
  std::string text = "ab" + Sjis("アャｂＹ") + "\x83\x61" + "Z";
  std::string upper = text;
  SjisUpperCase(upper);
  EXPECT_EQ(upper, "AB" + Sjis("アャＢＹ") + "\x83\x61" + "Z");
  std::string lower = text;
  SjisLowerCase(lower);
  EXPECT_EQ(lower, "ab" + Sjis("アャｂｙ") + "\x83\x61" + "z");
  std::string ascii = text;
  UpperCaseAscii(ascii.data());
  EXPECT_EQ(ascii, "AB" + Sjis("アャｂＹ") + "\x83\x61" + "Z");
  // A final lone lead byte is stepped over, never past.
  char tail[] = "a\x83";
  UpperCaseAscii(tail);
  EXPECT_STREQ(tail, "A\x83");
}
