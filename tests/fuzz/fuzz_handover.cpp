// The compiler's hand-over records: a little-endian file count, then the
// transfer block. Every record taken must lie inside the block, and its
// name must find and load a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "runtime/compiler_bridge.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  const uint32_t count = LoadU32(data);
  std::vector<uint8_t> block(data + 4, data + size);
  const size_t covered = MeasureHandoverRecords(block.data(), block.size(), count);
  if (covered > block.size()) std::abort();
  const size_t taken = BuildHandoverTable(block, count);
  if (taken > count || taken != g_HandoverFiles.size()) std::abort();
  // A name found again is the first record of that name (in any case).
  for (size_t i = 0; i < g_HandoverFiles.size(); ++i) {
    const char* name = g_HandoverFiles[i].mName;
    FoundFile found;
    if (LocateFile(found, name, 0) != FOUND_HANDOVER || found.mHandoverIndex < 0 ||
        static_cast<size_t>(found.mHandoverIndex) > i)
      std::abort();
    const HandoverFile& first = g_HandoverFiles[found.mHandoverIndex];
    if (LoadFoundFile(found, name) != 0 || found.mSize != first.mSize) std::abort();
    if (first.mSize > 0 && std::memcmp(found.mData, first.mData, first.mSize) != 0) std::abort();
    FreeFoundFile(found);
  }
  return 0;
}
