// The compiler's hand-over records: a little-endian file count, then the
// transfer block. Every record taken must lie inside the block and be
// found and loaded by its name.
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
  for (const HandoverFile& file : g_HandoverFiles) {
    FoundFile found;
    if (LocateFile(found, file.mName, 0) != FOUND_HANDOVER) std::abort();
    if (LoadFoundFile(found, file.mName) != 0 || found.mSize != file.mSize) std::abort();
    if (file.mSize > 0 && std::memcmp(found.mData, file.mData, file.mSize) != 0) std::abort();
    FreeFoundFile(found);
  }
  return 0;
}
