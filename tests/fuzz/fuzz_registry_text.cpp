// The registry text file of arbitrary bytes, read as scripts read values:
// the text always ends inside the caller's buffer, and every plain line
// "root\key\name=text" is found again under its own name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/files.h"
#include "fuzz_scratch.h"
#include "platform/registry.h"
#include "runtime/file_commands.h"

using namespace orv;

namespace {

// Reads a value through the engine into a buffer of the given size and
// checks that it ends there.
bool ReadInto(const std::string& root, const std::string& key, const std::string& name, size_t size) {
  std::vector<char> buffer(size + 1, '\x7f');
  if (ReadRegistryValue(root.c_str(), key.c_str(), name.c_str(), buffer.data(), size) != 0) return false;
  if (std::memchr(buffer.data(), 0, size) == nullptr || buffer[size] != '\x7f') std::abort();
  return true;
}

// Lines the reader takes as they are: printable ASCII short of '~' (which
// the conversion to CP932 may change), a root before the first '\', a value
// name after the last one before the '='.
bool SplitPlainLine(std::string_view line, std::string& root, std::string& key, std::string& name) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return false;
  for (char c : line)
    if (c < 0x20 || c > 0x7d) return false;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view path = line.substr(0, equals);
  const size_t first = path.find('\\');
  const size_t last = path.rfind('\\');
  if (first == std::string_view::npos || first == 0 || path.find("\\\\") != std::string_view::npos) return false;
  root = path.substr(0, first);
  key = first == last ? "" : path.substr(first + 1, last - first - 1);
  name = path.substr(last + 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    setenv("XDG_CONFIG_HOME", fuzz::ScratchFolder().c_str(), 1);
    return true;
  }();
  (void)ready;
  fixture::WriteFileBytes(PlatformRegistryFile(), std::vector<uint8_t>(data, data + size));

  ReadInto("HKEY_CURRENT_USER", "Software\\Maker\\Game", "InstallPath", 1024);
  ReadInto("HKEY_LOCAL_MACHINE", "Software\\Maker\\Game\\", "", 1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  for (int lines = 0; lines < 8 && from < text.size(); ++lines) {
    size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    from = end + 1;
    std::string root, key, name;
    if (SplitPlainLine(line, root, key, name) && !ReadInto(root, key, name, 8)) std::abort();
  }
  return 0;
}
