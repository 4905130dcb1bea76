// The calls the lower folders make upward, bound to the code that answers
// them here and in display.
#include "display/display_seams.h"
#include "display/message_text.h"
#include "layers/image_write.h"
#include "layers/layer_save.h"
#include "runtime/runtime_seams.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "sound/movie.h"
#include "sound/sound_seams.h"

namespace orv {

namespace {

void BindSeams() {
  g_RuntimeSeams.mUpdatePauseState = &UpdatePauseState;
  g_RuntimeSeams.mReadScriptTimer = &ReadScriptTimer;
  g_RuntimeSeams.mInitEngineTables = &InitEngineTables;
  g_RuntimeSeams.mGetMessageTextBuffer = &GetMessageTextBuffer;
  g_RuntimeSeams.mStoreMessageTextBuffer = &StoreMessageTextBuffer;
  g_RuntimeSeams.mSaveLayerImage = &SaveLayerImage;
  g_RuntimeSeams.mFindSaveLayer = &FindSaveLayer;
  g_RuntimeSeams.mPutSaveLayerPayload = &PutSaveLayerPayload;
  g_RuntimeSeams.mLoadSaveLayerPayload = &LoadSaveLayerPayload;
  g_SoundSeams.mMarkWindowDirty = &MarkWindowDirty;
  g_SoundSeams.mTryFrameLockOnMainThread = &TryFrameLockOnMainThread;
  g_DisplaySeams.mEnumerateMonitors = &EnumerateMonitors;
  g_DisplaySeams.mFindWindowMonitor = &FindWindowMonitor;
  g_DisplaySeams.mShowMoviePicture = &ShowMoviePicture;
  g_ObjectTreeSeams.mAttachWindowLayer = &AttachMainWindowLayer;
  InstallLayerKindOps();
}

}  // namespace

// Once per process: the other threads read the entries without a lock, so
// they are written before any of them starts and never again.
void InstallEngineSeams() {
  static const bool s_bound = (BindSeams(), true);
  (void)s_bound;
}

}  // namespace orv
