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
// Without the compiler bridge the compiled data is read loose from the game
// folder as it lies: the game data folder is the executable's.
int32_t RunScriptCompiler() {
  g_Paths.mGameFolder = g_Paths.mExeFolder;
  return 0;
}
// Screen-saver builds are not known yet: every argument runs the game.
int32_t HandleScreenSaverArgs() { return 0; }
void ReleaseDirectShowMovie() {}
void CloseMciMovie() {}
void ReleaseFlashControl() {}
void DestroyMenuSets() {}
// No GPU device yet: the settings' GPU modes fall back to CPU drawing.
int32_t StartDirect3D() { return 1; }
void ReleaseDirect3D() {}

}  // namespace orv
