// A save file image through the checks of a load: header, slot table, entry
// sizes, inflation and the variable payload, into a whole variable, a
// 12-element array and a 4-element text array, and into one element of each
// type. No load inflates more than its target can take: the largest head and
// the numbers' values, or the value byte limit for texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_save_common.h"
#include "runtime/save_data.h"
#include "runtime/variables.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartSaveRun();
  CreateVariableTable(1010);
  InitIntVariable(1000, 0);
  const uint8_t zero[8] = {};
  InitRealVariable(1001, zero);
  InitStringVariable(1002, "", 0);
  VariableRecord* grid = FindVariable(1003);
  grid->mDimensionCount = 2;
  grid->mDimensions[0] = 3;
  grid->mDimensions[1] = 4;
  InitIntVariable(1003, 0);
  VariableRecord* texts = FindVariable(1004);
  texts->mDimensionCount = 1;
  texts->mDimensions[0] = 4;
  InitStringVariable(1004, "", 0);
  constexpr uint64_t HEAD = 12 + 4 * MAX_VARIABLE_DIMENSIONS;
  const std::span<const uint8_t> image(data, size);
  for (int32_t slot : {1, 2, 3}) {
    for (int32_t var : {1000, 1001, 1002, 1003, 1004}) {
      const VariableRecord* v = FindVariable(var);
      const uint64_t wholeBound = HEAD + (v->mType == VAR_TYPE_STRING ? SAVE_MAX_VALUE_BYTES : 8 * v->mElementCount);
      const uint64_t elementBound = HEAD + (v->mType == VAR_TYPE_STRING ? SAVE_MAX_VALUE_BYTES : 8);
      LoadSaveSlotFromImage(image, slot, var, true, 0);
      if (SaveLoadInflatedBytes() > wholeBound) std::abort();
      LoadSaveSlotFromImage(image, slot, var, false, 0);
      if (SaveLoadInflatedBytes() > elementBound) std::abort();
    }
  }
  return 0;
}
