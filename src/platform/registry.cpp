/*
 * Looks up a registry value in a UTF-8 text file under the user's configuration folder, reading
 * the file again on every call. The wanted name is built as root, '\', subKey, '\', valueName.
 * Each line is converted to CP932, and the part before its first '=' is compared with that name,
 * ignoring ASCII case. The first line that matches supplies the text after the '='.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>

#include "common/sjis.h"
#include "platform/text.h"

namespace orv {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return SjisEqualsIgnoreAsciiCase(a.data(), a.size(), b.data(), b.size());
}

}  // namespace

std::string PlatformRegistryFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  // A relative XDG_CONFIG_HOME is passed over for HOME; when neither is absolute, the empty path
  // makes every read fail.
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  return folder + "/orvane/registry.txt";
}

bool PlatformReadRegistryValue(std::string_view root, std::string_view subKey, std::string_view valueName,
                               std::string& out) {
  const std::string file = PlatformRegistryFile();
  if (file.empty()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string wanted = std::string(root) + "\\" + std::string(subKey);
  while (!wanted.empty() && wanted.back() == '\\') wanted.pop_back();
  wanted += '\\';
  wanted += valueName;
  std::string line;
  while (std::getline(in, line)) {
    // Files saved with CRLF endings still match, since the '\r' would otherwise stay in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::string cp932 = Utf8ToCp932(line);
    // The name ends at the first '=' (key paths and value names hold none).
    const size_t equals = cp932.find('=');
    if (equals == std::string::npos) continue;
    if (SameIgnoringCase(std::string_view(cp932).substr(0, equals), wanted)) {
      // Only the first '=' splits, so a value's text may itself hold '='.
      out = cp932.substr(equals + 1);
      return true;
    }
  }
  return false;
}

}  // namespace orv
