// A task state text parsed into a task over a list of three scripts. Texts
// run up to the longest state (every stack 63 frames deep) and its name; a
// text that was taken must come back whole from the task's own state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  const int32_t taken = ParseTaskState(reinterpret_cast<const char*>(data), size, task);
  std::string again;
  BuildTaskState(again, task);
  if (taken > 0) {
    TaskContext* copy = new TaskContext();
    if (ParseTaskState(again.data(), again.size(), copy) != static_cast<int32_t>(again.size())) std::abort();
    FreeTaskContext(copy);
  }
  FreeTaskContext(task);
  g_Scripts.clear();
  return 0;
}
