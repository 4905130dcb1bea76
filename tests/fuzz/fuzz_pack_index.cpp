// A pack file of arbitrary bytes in an otherwise empty game folder: the index
// must be refused or registered without reading outside the file, and every
// name the index holds must then search and load (or be refused) safely.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fuzz_pack_common.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  PlatformSetGameFolder(fuzz::ScratchFolder());
  BuildNameLengthTable();
  fixture::WriteFileBytes(fuzz::ScratchFolder() + "/data.opf", std::vector<uint8_t>(data, data + size));
  if (RegisterPackFiles() == 0) {
    for (const std::string& name : fuzz::ClaimedNames(data, size)) {
      FoundFile found;
      if (LocateFile(found, name.c_str(), 1) > 0 && LoadFoundFile(found, name.c_str()) == 0) FreeFoundFile(found);
    }
  }
  return 0;
}
