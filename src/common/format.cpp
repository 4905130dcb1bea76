/*
 * Expands a printf-style text without passing it to the C library as a format. FormatText walks
 * the text, copies two-byte Shift-JIS characters whole and parses each '%' directive with
 * ParseDirective. It then takes the next argument and handles it by kind. Text goes through Pad.
 * Numbers go through FormatNumber, which rebuilds a fresh C format from the parsed flags, width,
 * precision and conversion.
 */
#include "common/format.h"

#include <cinttypes>
#include <cstdio>

#include "common/sjis.h"

namespace orv {

namespace {

// A width or precision of -1 means the directive gave none.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conv = 0;
};

// Parses a conversion starting after '%'. Returns the bytes consumed, 0 when
// the text is not a conversion (then it is copied as it stands).
size_t ParseDirective(std::string_view f, size_t i, Directive& directive) {
  size_t start = i;
  while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) directive.flags += f[i++];
  if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    directive.width = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && directive.width < 4096) directive.width = directive.width * 10 + (f[i++] - '0');
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    directive.precision = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && directive.precision < 4096)
      directive.precision = directive.precision * 10 + (f[i++] - '0');
  }
  // Length modifiers are accepted and ignored: the argument carries its width.
  while (i < f.size() && std::string_view("hlLqjzt").find(f[i]) != std::string_view::npos) ++i;
  if (i < f.size() && f[i] == 'I') {  // I64 / I32 of the original runtime
    ++i;
    if (i + 1 < f.size() && ((f[i] == '6' && f[i + 1] == '4') || (f[i] == '3' && f[i + 1] == '2'))) i += 2;
  }
  // A directive cut off by the end of the text is not a conversion.
  if (i >= f.size()) return 0;
  char c = f[i];
  if (std::string_view("diouxXcsfFeEgGp").find(c) == std::string_view::npos) return 0;
  directive.conv = c;
  // The count includes the conversion letter but not the '%'.
  return i + 1 - start;
}

void Pad(std::string& out, std::string_view body, const Directive& directive) {
  bool left = directive.flags.find('-') != std::string::npos;
  // Only the '-' flag matters here. The padding is always spaces, so a '0' flag has no effect on
  // text.
  size_t w = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
  if (!left && body.size() < w) out.append(w - body.size(), ' ');
  out.append(body);
  if (left && body.size() < w) out.append(w - body.size(), ' ');
}

void FormatNumber(std::string& out, const Directive& directive, const FormatArg& a) {
  char fmt[64];
  char buf[512];
  // Width and precision are clamped to 256 before the C format is built. snprintf cuts any longer
  // output to fit buf.
  int w = directive.width > 256 ? 256 : directive.width;
  int p = directive.precision > 256 ? 256 : directive.precision;
  std::string head = "%" + directive.flags;
  if (w >= 0) head += std::to_string(w);
  if (p >= 0) head += "." + std::to_string(p);
  switch (directive.conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
      // A real argument is truncated toward zero for integer conversions, so 2.9 prints as 2.
      int64_t v = a.mKind == FormatArg::REAL ? static_cast<int64_t>(a.mReal) : a.mInt;
      char c = directive.conv == 'i' ? 'd' : directive.conv;
      // "ll" is always added and 'i' becomes 'd', so "%-5i" becomes "%-5lld" and the argument
      // always matches the format.
      std::snprintf(fmt, sizeof fmt, "%sll%c", head.c_str(), c);
      std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(v));
      break;
    }
    case 'c': {
      char ch = static_cast<char>(a.mKind == FormatArg::REAL ? static_cast<int64_t>(a.mReal) : a.mInt);
      Pad(out, std::string_view(&ch, 1), directive);
      return;
    }
    case 'p': {
      // Flags, width and precision are ignored. A real argument prints its mInt, which is 0.
      std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(a.mInt));
      break;
    }
    default: {  // f F e E g G
      double v = a.mKind == FormatArg::REAL ? a.mReal : static_cast<double>(a.mInt);
      // Flags can only come from "-+ #0", so the rebuilt format holds nothing but what
      // ParseDirective accepted.
      std::snprintf(fmt, sizeof fmt, "%s%c", head.c_str(), directive.conv);
      std::snprintf(buf, sizeof buf, fmt, v);
      break;
    }
  }
  out.append(buf);
}

}  // namespace

std::string FormatText(std::string_view f, std::span<const FormatArg> args, bool literal) {
  std::string out;
  out.reserve(f.size() + 32);
  size_t next = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t n = SjisCharLength(f.data() + i, f.size() - i);
    // When SjisCharLength reports a two-byte character, it is copied whole, so a second byte equal
    // to '%' is never read as a directive.
    if (n == 2 || f[i] != '%') {
      out.append(f.substr(i, n));
      i += n;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    Directive directive;
    size_t used = ParseDirective(f, i + 1, directive);
    // Only the '%' is emitted and scanning resumes at the next byte, so "%y" comes out as "%y".
    if (used == 0) {
      out.push_back('%');
      ++i;
      continue;
    }
    // Literal mode copies the directive as written and uses no argument.
    if (literal) {
      out.append(f.substr(i, used + 1));
      i += used + 1;
      continue;
    }
    i += used + 1;
    // The directive is consumed but prints nothing, not even its width padding.
    if (next >= args.size()) continue;  // absent argument: empty text
    const FormatArg& a = args[next++];
    if (directive.conv == 's') {
      std::string tmp;
      std::string_view body;
      if (a.mKind == FormatArg::TEXT) {
        body = a.mText;
      } else {
        // A real number under %s uses std::to_string's six decimals, so 1.5 becomes "1.500000".
        tmp = a.mKind == FormatArg::INT ? std::to_string(a.mInt) : std::to_string(a.mReal);
        body = tmp;
      }
      if (directive.precision >= 0) body = CutSjis(body, static_cast<size_t>(directive.precision));
      Pad(out, body, directive);
    } else if (a.mKind == FormatArg::TEXT) {
      Pad(out, a.mText, directive);
    } else {
      FormatNumber(out, directive, a);
    }
  }
  return out;
}

// Stops before any character that would cross max. For example, with max 3 and a two-byte
// character starting at byte 2, only 2 bytes are kept.
std::string_view CutSjis(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t i = 0;
  while (i < max) {
    size_t n = SjisCharLength(text.data() + i, text.size() - i);
    if (i + n > max) break;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace orv
