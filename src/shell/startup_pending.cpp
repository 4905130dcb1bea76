// Stand-ins for the modules of startup_pending.h (see there). Each is the
// smallest body that keeps the engine sound without the module.
#include "shell/startup_pending.h"

#include "common/engine_state.h"
#include "shell/startup.h"

namespace orv {

uint8_t g_JoystickPresent = 0;

namespace {
int32_t s_cursorShowCount = 0;
void ResetPendingState() {
  g_JoystickPresent = 0;
  s_cursorShowCount = 0;
}
EngineResetRegistrar s_reset(&ResetPendingState);
}  // namespace

// The count alone: the cursor's own state belongs to the input module.
int32_t ShowCursor(int32_t show) { return show != 0 ? ++s_cursorShowCount : --s_cursorShowCount; }

}  // namespace orv
