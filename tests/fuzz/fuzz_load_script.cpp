// A compiled script image through descrambling, validation, binding and the
// folding of constant labels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/engine_state.h"
#include "fixture/data.h"
#include "runtime/errors.h"
#include "runtime/compiled_data.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/script_key.h"
#include "runtime/variables.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  InitExpressionEvaluator();
  CreateVariableTable(1100);
  for (int i = 0; i < 4; ++i) g_ScriptKey[i] = static_cast<uint8_t>(SCRIPT_KEY_SOURCE >> (24 - 8 * i));
  static const std::vector<uint8_t> labels =
      fixture::WriteLabels(fixture::OrderLabels({{"first", 0, 0}, {"second", 1, 0}, {"third", 2, 0}}));
  ParseLabels(labels);
  ScriptRecord* record = BuildScriptRecord(std::vector<uint8_t>(data, data + size), "ovbin\\ovt00000.obn");
  delete record;
  return 0;
}
