#pragma once
#include <cstdint>

#include "common/window_bitmap.h"
#include "platform/events.h"

namespace orv {

struct PlatformWindow;  // one engine window of the backend

// Fetches pending window events and hands each to the window procedure;
// false once the quit message has been fetched. The one event pump of
// platform/events.h under the name the frame loop uses.
inline bool PlatformPumpMessages() { return PlatformPumpEvents(); }
void PlatformShowWindow(PlatformWindow* window, bool show);
// Adds or removes the sizing border.
void PlatformSetSizingBorder(PlatformWindow* window, bool on);
// Queue a close request, or a menu command (item id), for the window.
void PlatformPostClose(PlatformWindow* window);
void PlatformPostCommand(PlatformWindow* window, int32_t itemId);
// The cursor position relative to the window's client area; false when it
// cannot be had.
bool PlatformCursorClientPos(PlatformWindow* window, int32_t* x, int32_t* y);
// Asks for the whole desktop to be redrawn (nothing to do where windows are
// composited).
void PlatformRedrawDesktop();
// Stretches a source rectangle of a 32-bit picture (width and height from
// the header, a negative height meaning top-down rows) onto a destination
// rectangle of the window's client area, copying.
void BlitToWindow(PlatformWindow* window, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                  const uint8_t* pixels, const WindowBitmapHeader& header, int32_t srcX, int32_t srcY,
                  int32_t srcWidth, int32_t srcHeight);

}  // namespace orv
