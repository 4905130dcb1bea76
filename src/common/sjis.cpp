/*
 * Walks Shift-JIS text one whole character at a time with SjisCharLength, so ASCII case changes
 * and case-blind comparisons touch only single-byte characters, and byte cuts never split a
 * two-byte character.
 */
#include "common/sjis.h"

#include <cstring>

namespace orv {

void SjisAsciiLowerInPlace(char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    size_t n = SjisCharLength(text + i, length - i);
    if (n == 1) text[i] = AsciiLower(text[i]);
    i += n;
  }
}

bool SjisEqualsIgnoreAsciiCase(const char* a, size_t alen, const char* b, size_t blen) {
  if (alen != blen) return false;
  size_t i = 0;
  while (i < alen) {
    size_t n = SjisCharLength(a + i, alen - i);
    if (n == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
    i += n;
  }
  return true;
}

size_t SjisFitLength(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t i = 0;
  while (i < max) {
    size_t w = SjisCharLength(text + i, length - i);
    // A character that would straddle max is dropped: "a" followed by one two-byte character, with
    // max 2, gives 1, not 2.
    if (i + w > max) break;
    i += w;
  }
  return i;
}

size_t SjisCopyFit(char* dst, size_t at, const char* src, size_t max) {
  const size_t n = SjisFitLength(src, std::strlen(src), at < max ? max - at : 0);
  std::memcpy(dst + at, src, n);
  dst[at + n] = 0;
  return at + n;
}

}  // namespace orv
