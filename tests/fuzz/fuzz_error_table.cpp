// The error table parser over arbitrary bytes: it must refuse or take the
// entries without reading outside the image, and every code it took must
// then have a readable, zero-ended text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/errors.h"

namespace {
volatile size_t s_sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  ParseErrorTexts(std::vector<uint8_t>(data, data + size));
  size_t sum = 0;
  for (int i = 0; i < g_ErrorTableCount; ++i) sum += std::strlen(LookupErrorText(g_ErrorCodes[i]));
  s_sink = sum;
  return 0;
}
