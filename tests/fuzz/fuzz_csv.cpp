// The CSV scanner over any bytes, as the reader runs it (a CR LF appended):
// every field lies inside the text, is at most 4095 bytes, and the count it
// returns is the number of fields it handed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/utility_commands.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text += "\r\n";
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  size_t seen = 0;
  const size_t count = ScanCsvFields(text, [&](std::string_view field) {
    if (field.size() > CSV_FIELD_MAX) std::abort();
    if (!field.empty() && (field.data() < begin || field.data() + field.size() > end)) std::abort();
    ++seen;
  });
  if (count != seen) std::abort();
  return 0;
}
