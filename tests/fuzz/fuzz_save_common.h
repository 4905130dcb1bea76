#pragma once
// The start of every run of the save targets.
#include <cstdlib>

#include "common/engine_state.h"
#include "runtime/errors.h"

namespace orv {

// A clean engine whose boxes are answered and recorded, never shown, and
// whose reports are logged without a dialog.
inline void StartSaveRun() {
  static bool s_ready = false;
  if (!s_ready) {
    setenv("ORVANE_TEST", "1", 1);
    s_ready = true;
  }
  ResetEngineForTest();
  g_ErrorDialogShown = 1;
}

}  // namespace orv
