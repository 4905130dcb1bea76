/*
 * Writes five CSV seeds, each a name and text copied byte for byte, covering CRLF rows, both quote
 * kinds, blank and whitespace cells, and quotes left open.
 */
#include <string>

#include "seeds.h"

namespace orv::seeds {

void SeedsCsv(const std::filesystem::path& outDir) {
  const std::pair<const char*, std::string> seeds[] = {
      {"plain", "a,b,c\r\n1,2,3\r\n"},
      {"quoted", "\"one,two\",3\n'x,y',z\n"},
      {"blanks", " x , y\t,\t\n\n,\r"},
      {"sjis", "\x83\x41,\x83\x2C,\x82\xA0\r\n\x82"},
      {"open_quote", "'never closed\na,b\n\"c,d"},
  };
  for (const auto& [name, text] : seeds) WriteSeed(outDir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace orv::seeds
