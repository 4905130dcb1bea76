// Stand-ins for modules that are not in the engine yet, so that the frame
// step, the settings and their tests link. Each is the smallest body that
// keeps the engine sound; the module's owner replaces it and deletes it here.
//
//   start-up        g_Paths, g_SystemInfo
//   windows         g_WindowRecords, g_WindowSlotStates
//   display modes   g_DisplayMode, g_ScreenGeometry, SizeScreenBuffer,
//                   ReallocScreenBuffer, g_MenuBarHeight, ShowMenuBarWindow
//   input           g_CursorState, PollWindowInput, UpdateInputStates
//   menus           g_PendingPopup, MenuSetHasMenuBar, TrackMenuSetPopup
//   presentation    PresentWindow
//   GPU device      drawing choices, device settings, g_Direct3D, g_GpuFullRedraw
//   E-mote          g_EmotePlayers, g_EmoteAvailable, StepEmotePlayer, IsAnyEmoteAnimating
//   movies          g_MovieState
//   platform window PlatformPumpMessages and the other window calls, BlitToWindow
#include <cstdlib>
#include <mutex>

#include "common/engine_state.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/present.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/menu.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "sound/movie.h"

namespace orv {

EnginePaths g_Paths;
SystemInfo g_SystemInfo;

WindowRecord* g_WindowRecords[WINDOW_RECORD_COUNT] = {};
int32_t g_WindowSlotStates[WINDOW_RECORD_COUNT] = {-1, -1, -1, -1};

DisplayMode g_DisplayMode;
ScreenGeometry g_ScreenGeometry;
int32_t g_MenuBarHeight = 0;

CursorState g_CursorState;
PendingPopup g_PendingPopup;

uint8_t g_GpuLayerDrawing = 0;
uint8_t g_GpuPresent = 0;
uint8_t g_PresentFilter = 0;
uint8_t g_NoHardwareVertexProcessing = 0;
uint8_t g_Use16BitTextures = 0;
uint8_t g_DitherTextures = 1;
int32_t g_TextureFormat = D3DFMT_A8R8G8B8;
int32_t g_SamplerMagFilter = 1;
int32_t g_SamplerMinFilter = 1;
int32_t g_SamplerMipFilter = 0;
uint8_t g_GpuFullRedraw = 0;
Direct3DState g_Direct3D;

LayerRecord* g_EmotePlayers[EMOTE_PLAYER_SLOTS] = {};
uint8_t g_EmoteAvailable = 0;

MovieState g_MovieState;

namespace {

void ResetStubState() {
  g_Paths = EnginePaths{};
  g_SystemInfo = SystemInfo{};
  for (WindowRecord*& r : g_WindowRecords) r = nullptr;
  for (int32_t& s : g_WindowSlotStates) s = -1;
  g_DisplayMode = DisplayMode{};
  std::free(g_ScreenGeometry.mBuffer);
  g_ScreenGeometry = ScreenGeometry{};
  g_MenuBarHeight = 0;
  g_CursorState = CursorState{};
  g_PendingPopup = PendingPopup{};
  g_GpuLayerDrawing = 0;
  g_GpuPresent = 0;
  g_PresentFilter = 0;
  g_NoHardwareVertexProcessing = 0;
  g_Use16BitTextures = 0;
  g_DitherTextures = 1;
  g_TextureFormat = D3DFMT_A8R8G8B8;
  g_SamplerMagFilter = 1;
  g_SamplerMinFilter = 1;
  g_SamplerMipFilter = 0;
  g_GpuFullRedraw = 0;
  g_Direct3D = Direct3DState{};
  for (LayerRecord*& p : g_EmotePlayers) p = nullptr;
  g_EmoteAvailable = 0;
  g_MovieState = MovieState{};
}
EngineResetRegistrar s_reset(&ResetStubState);

}  // namespace

void SizeScreenBuffer(int32_t, int32_t, int32_t, int32_t) {}

void ReallocScreenBuffer() {
  std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
  ScreenGeometry& g = g_ScreenGeometry;
  std::free(g.mBuffer);
  g.mBuffer = nullptr;
  g.mBufferBytes = 0;
  if (g.mBufferWidth > 8192) {
    ShowMessageBox("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), g.mBufferWidth, g.mBufferHeight);
    ReportError(100010, 1);
    return;
  }
  if (g.mBufferWidth <= 0 || g.mBufferHeight <= 0) return;
  size_t bytes = static_cast<size_t>(g.mBufferWidth) * 4u * (static_cast<size_t>(g.mBufferHeight) + 1u) + 4u;
  g.mBuffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (g.mBuffer == nullptr) {
    ReportErrorF(104030, 1);
    return;
  }
  g.mBufferBytes = bytes;
}

void ShowMenuBarWindow(bool) {}

void PollWindowInput() {}
void UpdateInputStates() { UpdatePauseState(); }

bool MenuSetHasMenuBar() { return false; }
int32_t TrackMenuSetPopup(int, int32_t, int32_t, PlatformWindow*) { return 0; }

int32_t PresentWindow(WindowRecord*) { return g_Ending; }

void StepEmotePlayer(LayerRecord*, float) {}
bool IsAnyEmoteAnimating() { return false; }

bool PlatformPumpMessages() { return true; }
void PlatformShowWindow(PlatformWindow*, bool) {}
void PlatformSetSizingBorder(PlatformWindow*, bool) {}
void PlatformPostClose(PlatformWindow*) {}
void PlatformPostCommand(PlatformWindow*, int32_t) {}
bool PlatformCursorClientPos(PlatformWindow*, int32_t*, int32_t*) { return false; }
void PlatformRedrawDesktop() {}
void BlitToWindow(PlatformWindow*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, const WindowBitmapHeader&,
                  int32_t, int32_t, int32_t, int32_t) {}

}  // namespace orv
