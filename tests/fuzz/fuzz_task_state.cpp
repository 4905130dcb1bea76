// A task state text parsed into a task over a list of three scripts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/task_commands.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<ScriptRecord> records(3);
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  g_ScriptFileNames = {"a.txt", "sub\\b.txt", "c.txt"};
  g_ScriptCount = 3;
  g_Scripts.clear();
  for (ScriptRecord& r : records) {
    r.mCommandCount = 16;
    g_Scripts.push_back(&r);
  }
  TaskContext* task = new TaskContext();
  ParseTaskState(reinterpret_cast<const char*>(data), size, task);
  std::string again;
  BuildTaskState(again, task);
  FreeTaskContext(task);
  g_Scripts.clear();
  return 0;
}
