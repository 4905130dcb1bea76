#pragma once
#include <string>
#include <string_view>

namespace orv {

// Text conversion at the platform edge. Inside the engine every text is
// Shift-JIS (code page 932, with the NEC and IBM rows).
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
std::u16string Cp932ToUtf16(std::string_view cp932);

// The engine's own Japanese texts are written in UTF-8 source; this gives
// their CP932 bytes, converted once and kept for the whole run.
const std::string& SjisText(const char* utf8Literal);

}  // namespace orv
