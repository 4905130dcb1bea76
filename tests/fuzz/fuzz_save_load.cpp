// A save file image through the checks of a load: header, slot table, entry
// sizes, inflation and the variable payload, into a whole array and into one
// element of each type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/engine_state.h"
#include "runtime/errors.h"
#include "runtime/save_data.h"
#include "runtime/variables.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_ready = false;
  if (!s_ready) {
    setenv("ORVANE_TEST", "1", 1);  // boxes are answered and recorded, never shown
    s_ready = true;
  }
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  CreateVariableTable(1010);
  InitIntVariable(1000, 0);
  const uint8_t zero[8] = {};
  InitRealVariable(1001, zero);
  InitStringVariable(1002, "", 0);
  const std::span<const uint8_t> image(data, size);
  for (int32_t slot : {1, 2, 3}) {
    for (int32_t var : {1000, 1001, 1002}) {
      LoadSaveSlotFromImage(image, slot, var, true, 0);
      LoadSaveSlotFromImage(image, slot, var, false, 0);
    }
  }
  return 0;
}
