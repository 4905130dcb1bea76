// A pack file of arbitrary bytes in an otherwise empty game folder: the index
// must be refused or registered without reading outside the file, and every
// name the index holds must then search and load (or be refused) safely.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/files.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"

using namespace orv;

namespace {

// Made once, never destroyed, removed when the fuzzer exits.
const std::string& GameFolder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/orvane-fuzz-pack-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    auto* path = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return path;
  }();
  return *folder;
}

// The names the index claims to hold, walked the way the format lays them
// out (at most a few, to keep each run short).
std::vector<std::string> ClaimedNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  ByteReader reader(data, size);
  reader.Seek(8);
  const uint32_t count = reader.U32();
  reader.Seek(32);
  for (uint32_t i = 0; i < count && i < 32 && reader.Ok(); ++i) {
    reader.Skip(4);
    const uint8_t length = g_PackNameLengthTable[255 - reader.U8()];
    std::string name(length, '\0');
    if (!reader.Bytes(name.data(), length)) break;
    for (char& c : name) c = static_cast<char>(~static_cast<uint8_t>(c));
    if (name.find('\0') == std::string::npos) names.push_back(name);
    reader.Skip(22);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  PlatformSetGameFolder(GameFolder());
  BuildNameLengthTable();
  fixture::WriteFileBytes(GameFolder() + "/data.opf", std::vector<uint8_t>(data, data + size));
  if (RegisterPackFiles() == 0) {
    for (const std::string& name : ClaimedNames(data, size)) {
      FoundFile found;
      if (LocateFile(found, name.c_str(), 1) > 0 && LoadFoundFile(found, name.c_str()) == 0) FreeFoundFile(found);
    }
  }
  return 0;
}
