// Several packs at once, as start-up mounts them: the input is cut at each
// "#NEXT#" into files placed in the game folder, its "pac" sub-folder and
// folders that must not be read, with update packs among them; when the
// first byte is odd the first file is instead the block appended to the
// executable (single-file mode), and the other packs must then be ignored.
// Whatever mounts, every name a pack claims must search and load (or be
// refused) safely, and the index must stay sorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fuzz_pack_common.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "shell/startup.h"

using namespace orv;

namespace {

constexpr std::string_view SEPARATOR = "#NEXT#";

// Where the files of the input go, in order. The last two are in folders the
// scan must not enter.
const char* const PLACES[] = {"data.opf",        "update1.opf",     "pac/more.opf",
                              "pac/UPDATE2.OPF", "update9.opf",     "pac/pac/deep.opf",
                              "other/else.opf"};

// An executable of nothing but its ELF header: its built size is the header's,
// so whatever follows is the appended block.
std::vector<uint8_t> ElfHeaderOnly() {
  std::vector<uint8_t> elf(64, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(elf.data(), ident, sizeof ident);
  return elf;
}

std::vector<std::vector<uint8_t>> SplitFiles(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> files;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  while (files.size() + 1 < std::size(PLACES)) {
    const size_t at = all.find(SEPARATOR, from);
    if (at == std::string_view::npos) break;
    files.emplace_back(data + from, data + at);
    from = at + SEPARATOR.size();
  }
  files.emplace_back(data + from, data + size);
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool singleFile = data[0] & 1;
  const std::string& root = fuzz::ScratchFolder();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(entry, ec);

  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  PlatformSetGameFolder(root);
  BuildNameLengthTable();

  const std::vector<std::vector<uint8_t>> files = SplitFiles(data + 1, size - 1);
  std::vector<uint8_t> exe = ElfHeaderOnly();
  const uint64_t builtSize = exe.size();
  // The packs as the claimed names are read from them: each file, or the
  // pack inside the appended block.
  std::vector<std::pair<const uint8_t*, size_t>> packs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<uint8_t>& file = files[i];
    if (i == 0 && singleFile) {
      exe.insert(exe.end(), file.begin(), file.end());
      if (file.size() >= APPENDED_HEADER_SIZE) {
        const uint64_t offset = LoadU32(file.data() + 4);
        if (offset <= file.size()) packs.emplace_back(file.data() + offset, file.size() - offset);
      }
      continue;
    }
    const std::filesystem::path path = std::filesystem::path(root) / PLACES[i];
    std::filesystem::create_directories(path.parent_path(), ec);
    fixture::WriteFileBytes(path, file);
    packs.emplace_back(file.data(), file.size());
  }
  const std::string exePath = root + "/game";
  fixture::WriteFileBytes(exePath, exe);
  PlatformSetExecutablePath(exePath);
  ReadAppendedDataBlock();
  if (PlatformBuiltSize() != builtSize) std::abort();

  if (RegisterPackFiles() == 0) {
    if (g_SingleFileMode && g_PackCount > 1) std::abort();  // no pack beside the executable is read
    for (int32_t i = 0; i < g_PackCount; ++i) {
      const std::string& name = g_PackNames[i];
      if (name.find("\\pac\\pac\\") != std::string::npos || name.find("\\other\\") != std::string::npos) std::abort();
    }
    if (g_PackHashes.size() < static_cast<size_t>(g_PackEntryCount) ||
        !std::is_sorted(g_PackHashes.begin(), g_PackHashes.begin() + g_PackEntryCount))
      std::abort();
    for (const auto& [bytes, length] : packs) {
      for (const std::string& name : fuzz::ClaimedNames(bytes, length)) {
        FoundFile found;
        if (LocateFile(found, name.c_str(), 1) > 0 && LoadFoundFile(found, name.c_str()) == 0) FreeFoundFile(found);
      }
    }
  }
  PlatformSetExecutablePath("");
  return 0;
}
