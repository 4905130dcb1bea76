// Stand-ins for the modules of startup_pending.h (see there). Each is the
// smallest body that keeps the engine sound without the module.
#include "shell/startup_pending.h"

#include "common/engine_state.h"

namespace orv {

void InstallKeyStateHandlers() {}
int32_t InitJoysticks() { return 0; }
// Without the compiler bridge the compiled data is read loose from the game
// folder as it lies.
int32_t RunScriptCompiler() { return 0; }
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
