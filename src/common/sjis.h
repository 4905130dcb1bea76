#pragma once
#include <cstddef>
#include <cstdint>

namespace orv {

// A Shift-JIS lead byte: 0x81-0x9F or 0xE0-0xFC. It and the byte after it form
// one character wherever names, paths or texts are scanned.
constexpr bool IsSjisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Length in bytes of the character at p, given the bytes left (at least 1).
// A lone lead byte at the very end counts as one byte.
constexpr size_t SjisCharLength(const char* p, size_t left) {
  return (left >= 2 && IsSjisLead(static_cast<uint8_t>(*p))) ? 2 : 1;
}

// Same for a zero-ended text: a lead byte followed by the zero byte is one byte.
constexpr size_t SjisCharLengthZ(const char* p) {
  return (IsSjisLead(static_cast<uint8_t>(p[0])) && p[1] != 0) ? 2 : 1;
}

// Lower-casing of ASCII letters only; every other byte stays (Shift-JIS safe
// when applied per character, not per byte).
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Lower-cases a Shift-JIS text in place, leaving trail bytes alone.
void SjisAsciiLowerInPlace(char* text, size_t length);

// Compares two Shift-JIS texts ignoring the case of ASCII letters only.
bool SjisEqualsIgnoreAsciiCase(const char* a, size_t alen, const char* b, size_t blen);

// Length of the longest prefix of text (of length bytes) that fits in max
// bytes without splitting a Shift-JIS character.
size_t SjisFitLength(const char* text, size_t length, size_t max);

// Copies the zero-ended src to dst + at, cut without splitting a character
// so that the text from dst ends within max bytes, and adds the zero byte
// (dst holds max + 1 bytes). The length from dst.
size_t SjisCopyFit(char* dst, size_t at, const char* src, size_t max);

}  // namespace orv
