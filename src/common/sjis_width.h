#pragma once
// Code page 932 character tables of our own: the single-byte characters
// that have a double-byte (full-width) form, and letter case of ASCII and of
// the full-width Latin letters. Every routine steps whole Shift-JIS
// characters, so a trail byte is never taken for a character of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The full-width form of single-byte character b (ASCII 0x20-0x7E, the
// half-width katakana 0xA1-0xDF) as lead byte << 8 | trail byte; 0 when b
// has none.
uint16_t FullWidthOf(uint8_t b);
// The single-byte form of double-byte character lead, trail; 0 when it has
// none (0x20 for the ideographic space).
uint8_t HalfWidthOf(uint8_t lead, uint8_t trail);

// Width conversions of a whole text. The result may grow (every converted
// character doubles); it is cut on a character boundary so that it holds at
// most max bytes.
std::string SjisToFullWidth(std::string_view text, size_t max);
std::string SjisToHalfWidth(std::string_view text);

// a-z to A-Z in a zero-ended text, both bytes of every double-byte
// character left as they are.
void UpperCaseAscii(char* text);
// Letter case of ASCII and of the full-width Latin letters (Ａ-Ｚ, ａ-ｚ).
void SjisUpperCase(std::string& text);
void SjisLowerCase(std::string& text);

}  // namespace orv
