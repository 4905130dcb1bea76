/*
 * Converts Shift-JIS text between single-byte characters and their double-byte full-width forms,
 * and changes the letter case of ASCII and full-width Latin letters. Two forward tables give each
 * convertible byte its form; MakeHalfTable inverts them at compile time into HALF_TABLE, which
 * HalfWidthOf reads. Every routine steps whole characters, so a trail byte is never converted on
 * its own.
 */
#include "common/sjis_width.h"

#include <array>

#include "common/sjis.h"

namespace orv {

namespace {

// Full-width forms of ASCII 0x20-0x7E. The quotes take the closing
// typographic marks (”, ’) and the backslash the full-width reverse solidus,
// as Japanese text writes them.
constexpr uint16_t FULL_ASCII[0x7F - 0x20] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // 　！”＃＄％＆’
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // （）＊＋，－．／
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // ０-７
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // ８９：；＜＝＞？
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // ＠Ａ-Ｇ
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // Ｈ-Ｏ
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // Ｐ-Ｗ
    0x8277, 0x8278, 0x8279, 0x816D, 0x815F, 0x816E, 0x814F, 0x8151,  // ＸＹＺ［＼］＾＿
    0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // ｀ａ-ｇ
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // ｈ-ｏ
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // ｐ-ｗ
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,          // ｘｙｚ｛｜｝～
};

// Full-width forms of the half-width katakana 0xA1-0xDF (the sound marks
// ﾞ and ﾟ become ゛ and ゜ on their own: characters convert one by one).
constexpr uint16_t FULL_KANA[0xE0 - 0xA1] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // 。「」、・ヲァィ
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // ゥェォャュョッー
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // アイウエオカキク
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // ケコサシスセソタ
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // チツテトナニヌネ
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // ノハヒフヘホマミ
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // ムメモヤユヨラリ
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // ルレロワン゛゜
};

// Every full-width form above has lead byte 0x81, 0x82 or 0x83.
constexpr uint8_t FIRST_LEAD = 0x81;
// One row for each lead 0x81-0x83, with one entry per trail byte 0x40-0xFF: 3 * 192 = 576 entries.
constexpr int LEADS = 3;
constexpr int TRAILS = 0x100 - 0x40;

// Each single byte is stored at its form's slot, (lead - 0x81) * 192 + (trail - 0x40), so a form
// 0x8260 lands at 192 + 32 = 224. Every stored byte is 0x20 or above, so a zero entry means no
// single-byte form.
constexpr std::array<uint8_t, LEADS * TRAILS> MakeHalfTable() {
  std::array<uint8_t, LEADS * TRAILS> table{};
  for (int b = 0x20; b < 0x7F; ++b) {
    const uint16_t w = FULL_ASCII[b - 0x20];
    table[((w >> 8) - FIRST_LEAD) * TRAILS + ((w & 0xFF) - 0x40)] = static_cast<uint8_t>(b);
  }
  for (int b = 0xA1; b < 0xE0; ++b) {
    const uint16_t w = FULL_KANA[b - 0xA1];
    table[((w >> 8) - FIRST_LEAD) * TRAILS + ((w & 0xFF) - 0x40)] = static_cast<uint8_t>(b);
  }
  return table;
}
constexpr std::array<uint8_t, LEADS* TRAILS> HALF_TABLE = MakeHalfTable();

// Full-width Latin letters: Ａ-Ｚ 0x8260-0x8279, ａ-ｚ 0x8281-0x829A.
constexpr uint8_t FULL_LATIN_LEAD = 0x82;
constexpr uint8_t FULL_UPPER_FIRST = 0x60;
constexpr uint8_t FULL_LOWER_FIRST = 0x81;
constexpr uint8_t FULL_LETTERS = 26;

// Applies one letter-case direction to every character of text.
void ChangeCase(std::string& text, bool upper) {
  // These are the letters' trail bytes. Upper-casing maps 0x81-0x9A to 0x60-0x79 and lower-casing
  // does the reverse, so trail 0x83 becomes 0x83 - 0x81 + 0x60 = 0x62.
  const uint8_t from = upper ? FULL_LOWER_FIRST : FULL_UPPER_FIRST;
  const uint8_t to = upper ? FULL_UPPER_FIRST : FULL_LOWER_FIRST;
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = SjisCharLength(text.data() + i, text.size() - i);
    if (n == 1) {
      text[i] = upper ? AsciiUpper(text[i]) : AsciiLower(text[i]);
    } else if (static_cast<uint8_t>(text[i]) == FULL_LATIN_LEAD) {
      const uint8_t t = static_cast<uint8_t>(text[i + 1]);
      if (t >= from && t < from + FULL_LETTERS) text[i + 1] = static_cast<char>(t - from + to);
    }
    i += n;
  }
}

}  // namespace

uint16_t FullWidthOf(uint8_t b) {
  // Zero marks bytes with no form: controls, 0x7F, 0x80-0xA0 and 0xE0 upward.
  if (b >= 0x20 && b < 0x7F) return FULL_ASCII[b - 0x20];
  if (b >= 0xA1 && b < 0xE0) return FULL_KANA[b - 0xA1];
  return 0;
}

uint8_t HalfWidthOf(uint8_t lead, uint8_t trail) {
  // Leads outside 0x81-0x83, or trails below 0x40, fall outside the table and give 0; any trail up
  // to 0xFF fits a row.
  if (lead < FIRST_LEAD || lead >= FIRST_LEAD + LEADS || trail < 0x40) return 0;
  return HALF_TABLE[(lead - FIRST_LEAD) * TRAILS + (trail - 0x40)];
}

std::string SjisToFullWidth(std::string_view text, size_t max) {
  std::string out;
  // Each converted byte can double, so twice the input is reserved unless that would reach max.
  out.reserve(text.size() < max / 2 ? 2 * text.size() : max);
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = SjisCharLength(text.data() + i, text.size() - i);
    const uint16_t w = n == 1 ? FullWidthOf(static_cast<uint8_t>(text[i])) : 0;
    const size_t add = w != 0 ? 2 : n;
    // The first character that would pass max ends the output, so no form is ever split. With max
    // 3, "ab" keeps only the first form, 2 bytes.
    if (out.size() + add > max) break;
    if (w != 0) {
      out += static_cast<char>(w >> 8);
      out += static_cast<char>(w & 0xFF);
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

std::string SjisToHalfWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = SjisCharLength(text.data() + i, text.size() - i);
    // Only a double-byte character with a table entry shrinks; a lone lead byte at the end is
    // copied as one byte.
    const uint8_t h = n == 2 ? HalfWidthOf(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1])) : 0;
    if (h != 0) {
      out += static_cast<char>(h);
    } else {
      out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

void UpperCaseAscii(char* text) {
  for (char* p = text; *p;) {
    // A lead byte just before the zero counts as one byte, so the walk never steps over the
    // terminator.
    const size_t n = SjisCharLengthZ(p);
    if (n == 1) *p = AsciiUpper(*p);
    p += n;
  }
}

void SjisUpperCase(std::string& text) { ChangeCase(text, true); }
void SjisLowerCase(std::string& text) { ChangeCase(text, false); }

}  // namespace orv
