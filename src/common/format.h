#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv {

// One argument of a printf-style text. Format texts come from game data
// (the error table), so they are never handed to the C library's printf: the
// formatter below reads them and takes each argument by its own type.
struct FormatArg {
  enum Kind : uint8_t { INT, REAL, TEXT } mKind = INT;
  int64_t mInt = 0;
  double mReal = 0;
  std::string_view mText;

  FormatArg(int v) : mKind(INT), mInt(v) {}
  FormatArg(unsigned v) : mKind(INT), mInt(v) {}
  FormatArg(long v) : mKind(INT), mInt(v) {}
  FormatArg(unsigned long v) : mKind(INT), mInt(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : mKind(INT), mInt(v) {}
  FormatArg(unsigned long long v) : mKind(INT), mInt(static_cast<int64_t>(v)) {}
  FormatArg(double v) : mKind(REAL), mReal(v) {}
  FormatArg(const char* s) : mKind(TEXT), mText(s ? std::string_view(s) : std::string_view()) {}
  FormatArg(std::string_view s) : mKind(TEXT), mText(s) {}
  FormatArg(const std::string& s) : mKind(TEXT), mText(s) {}
};

// Fills a printf-style format with the arguments by their kinds. A conversion
// whose argument is absent gives the empty text. With literal set (the
// no-argument reporters), "%%" becomes "%" and every other conversion is
// copied unchanged.
std::string FormatText(std::string_view format, std::span<const FormatArg> args, bool literal = false);

template <typename... A>
std::string FormatTextOf(std::string_view format, const A&... args) {
  std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  return FormatText(format, list);
}

// Copies at most max bytes of text, never splitting a Shift-JIS character.
std::string_view CutSjis(std::string_view text, size_t max);

}  // namespace orv
