// The command definitions loader over arbitrary bytes: it must refuse or
// load without reading outside the image, and every table entry a handler
// or the argument evaluation can reach must then be readable.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"

namespace {
volatile size_t s_sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  LoadCommandTableFromImage(data, size);
  size_t sum = 0;
  for (int c = 0; c < COMMAND_SLOTS; ++c) {
    sum += std::strlen(g_CommandNames[c]);
    for (int id = 0; id < ARG_SLOT_COUNT; ++id) {
      sum += std::strlen(g_ArgNames[c][id]) + g_ArgKinds[c][id] + g_ArgChecks[c][id];
    }
  }
  for (int e = 0; e < ERRNO_TEXT_COUNT; ++e) sum += std::strlen(g_ErrnoTexts[e]);
  s_sink = sum;
  ClearErrorReportLog();
  return 0;
}
