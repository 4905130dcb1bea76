// The compiled data loaders over arbitrary file images. The first byte picks
// the file; the rest is its image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/engine_state.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/variables.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ResetEngineForTest();
  // Set before evaluator setup so that any report raised while parsing is only logged.
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  InitExpressionEvaluator();
  std::span<const uint8_t> image(data + 1, size - 1);
  // The selector byte is taken modulo 5, so values 4, 9, 14 and so on all reach the variable-table
  // path.
  switch (data[0] % 5) {
    case 0:
      ParseVariableSlots(image);
      break;
    case 1:
      ParseScriptList(image);
      break;
    case 2:
      ParseCompiledSettings(image);
      break;
    case 3:
      if (ParseLabels(image) == 0) {
        // Lookups of a fixed name, a one-character name and an empty name with length 0 run even
        // when the file defines none of them.
        for (const char* name : {"SYSTEM_START", "a", ""}) FindLabel(name, static_cast<int32_t>(std::strlen(name)));
        // At most 64 of the parsed labels are looked up by their own name and length, which keeps
        // each input's work bounded.
        for (int32_t i = 0; i < g_LabelCount && i < 64; ++i) {
          FindLabel(g_Labels[i].mName, g_Labels[i].mNameLength);
        }
      }
      break;
    default:
      // The table of 2000 slots is made before parsing; after a successful parse, declaration runs
      // for the arguments -1, 0 and 1.
      CreateVariableTable(2000);
      if (ParseVariableTable(std::vector<uint8_t>(image.begin(), image.end())) == 0) {
        DeclareScriptVariables(-1);
        DeclareScriptVariables(0);
        DeclareScriptVariables(1);
      }
      break;
  }
  return 0;
}
