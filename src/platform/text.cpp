/*
 * Converts text between CP932 and UTF-8 or UTF-16LE through one iconv routine that grows its
 * output buffer as needed and writes '?' for each input byte it cannot convert. SjisText keeps
 * each converted literal in a map under a mutex, so later calls return the stored bytes.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace orv {

namespace {

// One conversion through iconv. Bytes that cannot be converted are replaced
// by '?' so that a broken name still shows and never stops the engine.
std::string Convert(const char* to, const char* from, std::string_view in, size_t unitOut) {
  iconv_t cd = iconv_open(to, from);
  // When iconv cannot open the pair of encodings, the input bytes come back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  // The output starts at four bytes per input byte plus eight, and is doubled on each E2BIG.
  out.resize(in.size() * 4 + 8);
  char* inp = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Any result other than -1 means the rest of the input was converted.
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(outp - out.data());
      out.resize(out.size() * 2);
      outp = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: skip one input byte, write a replacement.
    ++inp;
    --inLeft;
    // Makes room for one replacement unit, keeping the write position across the resize.
    if (outLeft < unitOut) {
      size_t used = static_cast<size_t>(outp - out.data());
      out.resize(out.size() * 2);
      outp = out.data() + used;
      outLeft = out.size() - used;
    }
    // In UTF-16LE the '?' takes two bytes: 0x3F, then 0.
    if (unitOut == 2) {
      outp[0] = '?';
      outp[1] = 0;
    } else {
      outp[0] = '?';
    }
    outp += unitOut;
    outLeft -= unitOut;
  }
  out.resize(static_cast<size_t>(outp - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932) { return Convert("UTF-8", "CP932", cp932, 1); }
std::string Utf8ToCp932(std::string_view utf8) { return Convert("CP932", "UTF-8", utf8, 1); }

std::u16string Cp932ToUtf16(std::string_view cp932) {
  std::string bytes = Convert("UTF-16LE", "CP932", cp932, 2);
  // Pairs of little-endian bytes become one char16_t each, so 0x3F 0x00 gives u'?'. An odd last
  // byte is dropped by the halving.
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

const std::string& SjisText(const char* utf8Literal) {
  static std::mutex lock;
  // Keyed by the literal's address, not its text. std::map nodes do not move, so a returned
  // reference stays valid while other entries are added.
  static std::map<const char*, std::string> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(utf8Literal);
  if (it == cache.end()) it = cache.emplace(utf8Literal, Utf8ToCp932(utf8Literal)).first;
  return it->second;
}

}  // namespace orv
