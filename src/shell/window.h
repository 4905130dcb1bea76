#pragma once
// The window procedure runs on the main thread. Messages from the event
// queue reach it holding g_FrameLock (the dispatch gate takes it, and holds
// them back while a frame has it); a message a window call sends at once
// runs inside that call. The window commands change the records and the
// procedure's state (g_WindowProcState) in frames, under the same lock.
#include <cstdint>
#include <vector>

#include "common/window_records.h"
#include "platform/window_system.h"

namespace orv {

struct NamedNode;
struct LayerRecord;
struct PlatformWindow;
struct PlatformRect;
struct PlatformMinMax;
struct WindowMessage;

// Sets a window's active byte, and the sound thread's copy for the main one.
void SetWindowActive(WindowRecord* record, uint8_t active);

// Window-procedure state of the main window between messages.
struct WindowProcState {
  uint8_t mMaximisedFromWindowed = 0;
  uint8_t mRestorePending = 0;
  uint8_t mFrameChangePending = 0;   // the sizing border changed
  int32_t mOldFrameWidth = 0;        // frame size before that change
  int32_t mOldFrameHeight = 0;
};
extern WindowProcState& g_WindowProcState;

// A client point of a window in game pixels (the main window's picture may
// be scaled and offset; nothing changes while the screen buffer has no size).
void ClientToGame(const WindowRecord* record, int64_t cx, int64_t cy, int64_t* gx, int64_t* gy);

// Records and windows.
int32_t CreateWindowRecords();
void InitWindowRecord(WindowRecord* record, int32_t index);
void InitMainWindowRecord(WindowRecord* record, const char* title);
// Copies at most 260 bytes of a title, never splitting a two-byte character.
void CopyTitle(char* dst, const char* src);
void InitWindowBitmapHeader(WindowRecord* record);
// 1 when the window was made, else 0. showCommand 0 leaves it hidden (the
// main window is shown by the first frame), any other value shows it.
int32_t CreateEngineWindow(WindowRecord* record, int32_t showCommand, const char* className, const char* title);
void DestroyWindowRecord(WindowRecord* record);
// The window procedure of every engine window.
int32_t EngineWindowProc(PlatformWindow* window, const WindowMessage& message);
int32_t HandleWindowMessage(WindowRecord* record, PlatformWindow* window, const WindowMessage& message);
// Installs the window procedure and the gate that holds window messages back
// while a frame owns the screen buffer (done by CreateEngineWindow too).
void InstallWindowProcedure();

// Commands 94, 95 and 96, and their binding.
int32_t CmdWindowSet();
int32_t CmdWindowHide();
int32_t CmdWindowInfo();
void BindWindowCommands();

void FlashEngineWindow(PlatformWindow* window, int32_t count, int32_t intervalMs);
// Shapes the window by the layer's non-black pixels: 0, or -1 when no shape
// can be made.
int32_t MakeLayerBitmap(PlatformWindow* window, const LayerRecord* layer);
// The rectangles (x0, y, x1, y + 1) of the pixel runs that are not opaque
// black, row by row; false when more than MAX_REGION_RECTS are needed.
constexpr size_t MAX_REGION_RECTS = 1999;
bool MakeRegionFromBitmap(const uint8_t* pixels, int32_t width, int32_t height, std::vector<PlatformRect>* rects);
void GetWindowFrameSize(PlatformWindow* window, int32_t* width, int32_t* height);
// Presents the window's picture again at once (a repaint) and asks the next
// frame to present it too. On the main thread while a frame runs on the
// script thread, the whole repaint is left to the next frame that presents.
void MarkWindowDirty(WindowRecord* record);
// Frame step, under the frame lock, before presentation: the repaints that
// MarkWindowDirty left to it.
void ApplyPendingRepaints();
// The main window is neither in full screen nor maximised.
bool IsWindowedNormal();

// Geometry of aspect-keeping sizing (pure; a is game width / game height,
// 1.0 when the height is not positive).
double GameAspect(int32_t gameWidth, int32_t gameHeight);
// A border drag of edge (EDGE_*) changes the outer rectangle in place.
void OnSizing(int64_t edge, int32_t frameWidth, int32_t frameHeight, double aspect, PlatformRect* rect);
// The client size that keeps the aspect inside an outer size and the desktop.
void FitClientKeepingAspect(double aspect, int64_t desktopWidth, int64_t desktopHeight, int64_t outerWidth,
                            int64_t outerHeight, int32_t frameWidth, int32_t frameHeight, int32_t* clientWidth,
                            int32_t* clientHeight);
// The outer track sizes of the main window (minimum and maximum).
void ComputeMinMaxTrack(int32_t gameWidth, int32_t gameHeight, int32_t desktopWidth, int32_t desktopHeight,
                        int32_t frameWidth, int32_t frameHeight, PlatformMinMax* minMax);

}  // namespace orv
