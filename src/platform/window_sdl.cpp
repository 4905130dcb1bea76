// The SDL2 window backend: engine windows, the translation of SDL's window
// events into the messages of the window procedure, the retained picture of
// each window that BlitToWindow draws into, monitors, display modes and full
// screen.
#include "platform/window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/engine_state.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fake_devices.h"
#include "platform/foreign_window_x11.h"
#include "platform/input.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/text.h"

namespace orv {

struct PlatformWindow {
  SDL_Window* mSdl = nullptr;
  uint32_t mId = 0;
  void* mUserData = nullptr;
  PlatformWindowStyle mStyle;
  bool mShown = false;
  bool mFullScreen = false;
  // What the procedure was last told, to turn SDL's state changes into
  // system commands once each.
  bool mKnownMinimised = false;
  bool mKnownMaximised = false;
  PlatformRect mKnownRect;  // outer rectangle after the last size or move
  // The client size the engine last asked for: a size event of that size is
  // the engine's own, not a border drag.
  int32_t mAskedWidth = -1;
  int32_t mAskedHeight = -1;
  // The retained picture of the client area (written by any thread under
  // mPictureLock, shown on the main thread).
  std::mutex mPictureLock;
  std::vector<uint32_t> mPicture;
  int32_t mPictureWidth = 0;
  int32_t mPictureHeight = 0;
  bool mPictureDirty = false;
  // The last blit's rectangles and pixels (mLastBlit.mWindow unused), and
  // whether the retained picture is still what that blit left.
  PlatformBlitRecord mLastBlit;
  bool mLastBlitHolds = false;
  // The surface the retained picture was last shown on whole, at its size
  // then: a part of the picture may be shown only onto that same surface.
  SDL_Surface* mShownSurface = nullptr;
  int mShownWidth = 0;
  int mShownHeight = 0;
  // The strip across the top (the menu bar), outside the client area; its
  // picture is under mPictureLock.
  int32_t mStripHeight = 0;
  bool mStripOverlay = false;
  bool mStripShown = false;
  std::vector<uint32_t> mStrip;
  int32_t mStripWidth = 0;
  int32_t mStripRows = 0;
  // A window of ours inside another program's window: its X id.
  uint64_t mForeignChild = 0;
};

namespace {

// ---- state ----

// Set by whichever thread makes a window, read on the main thread.
std::atomic<PlatformWindowProc> s_proc{nullptr};
std::atomic<PlatformDispatchGate> s_gate{nullptr};

std::mutex s_queueLock;

// The live windows, made and destroyed on the main thread; destroying them
// all brings the record back to its defaults.
struct WindowList {
  std::vector<PlatformWindow*> mWindows;  // main thread
  PlatformWindow* mBoxOwner = nullptr;    // main thread
  // Their ids by window, also under s_queueLock: a post from another thread
  // never reads a window the main thread may have deleted.
  std::unordered_map<const PlatformWindow*, uint32_t> mPostIds;
};
WindowList s_list;

struct QueuedMessage {
  uint32_t mWindowId = 0;
  WindowMessage mMessage;
  std::vector<PlatformDroppedItem> mDropped;
};
struct PendingStripClick {
  uint32_t mWindowId = 0;
  int32_t mX = 0;    // a click's place on the strip
  int32_t mKey = -1;  // or, from 0 on, the key that opens its menu
};
// What waits to be delivered to the windows.
struct PendingDelivery {
  // Posted and translated messages, in order, under s_queueLock.
  std::deque<QueuedMessage> mMessages;
  // Accumulated paths of a drop (SDL delivers one event per item); main
  // thread.
  std::vector<PlatformDroppedItem> mDropItems;
  // Strip clicks wait here for the end of the pump's delivery (main thread).
  std::vector<PendingStripClick> mStripClicks;
};
PendingDelivery s_pending;

struct MainCall {
  std::function<void()> mFn;
  std::mutex mLock;
  std::condition_variable mDone;
  int mState = 0;  // 0 queued, 1 running, 2 done, 3 abandoned
};
std::mutex s_callLock;
std::deque<std::shared_ptr<MainCall>> s_calls;
std::atomic<bool> s_mainServesCalls{false};

// Blits recorded for tests, under s_blitLock.
struct BlitLog {
  bool mRecord = false;
  std::vector<PlatformBlitRecord> mBlits;
};
std::mutex s_blitLock;
BlitLog s_blitLog;

std::atomic<PlatformStripClick> s_stripClick{nullptr};
std::atomic<PlatformStripKey> s_stripKey{nullptr};

void ResetWindowBackend() {
  {
    std::lock_guard<std::mutex> guard(s_blitLock);
    s_blitLog = {};
  }
  if (PlatformIsMainThread()) PlatformDestroyAllWindows();
  std::lock_guard<std::mutex> guard(s_queueLock);
  s_pending = {};
  // Atomics that other threads read without a lock, cleared one by one.
  s_stripClick = nullptr;
  s_stripKey = nullptr;
  s_gate = nullptr;
  s_mainServesCalls = false;
}
EngineResetRegistrar s_reset(&ResetWindowBackend);

// Runs fn on the main thread and gives back its result; a default value when
// the call was abandoned because the engine is ending.
template <typename R, typename F>
R OnMain(F fn, R fallback) {
  if (PlatformIsMainThread()) return fn();
  R result = fallback;
  PlatformRunOnMainThread([&] { result = fn(); });
  return result;
}
template <typename F>
void OnMainVoid(F fn) {
  if (PlatformIsMainThread()) {
    fn();
    return;
  }
  PlatformRunOnMainThread([&] { fn(); });
}

// A question about one monitor. While a test has installed monitors it is
// answered from them: read's result for a monitor in the table, fallback
// otherwise. Else ask() answers it on the main thread once video is up
// (fallback before).
template <class T, class Read, class Ask>
T AskMonitor(int32_t monitor, T fallback, Read read, Ask ask) {
  const std::vector<PlatformTestMonitor> fakes = FakeMonitors();
  if (!fakes.empty()) {
    if (monitor < 0 || monitor >= static_cast<int32_t>(fakes.size())) return fallback;
    return read(fakes[static_cast<size_t>(monitor)]);
  }
  return OnMain<T>([&]() -> T { return PlatformVideoReady() ? ask() : fallback; }, fallback);
}

bool IsLive(PlatformWindow* window) {
  const std::vector<PlatformWindow*>& all = s_list.mWindows;
  return window != nullptr && std::find(all.begin(), all.end(), window) != all.end();
}

PlatformWindow* WindowById(uint32_t id) {
  for (PlatformWindow* w : s_list.mWindows)
    if (w->mId == id) return w;
  return nullptr;
}

// The rows a plain strip takes above the client area (an overlay takes none).
int32_t TopStrip(const PlatformWindow* window) {
  return window != nullptr && !window->mStripOverlay ? window->mStripHeight : 0;
}

// Whether a point of the SDL window (y from the window's top) is on a strip
// that takes the mouse.
bool OnStrip(const PlatformWindow* window, int32_t y) {
  if (window == nullptr || window->mStripHeight <= 0 || y < 0) return false;
  if (window->mStripOverlay) return window->mStripShown && y < window->mStripHeight;
  return y < window->mStripHeight;
}

void FrameSizeOf(PlatformWindow* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  *left = *top = *right = *bottom = 0;
  if (window == nullptr || !window->mStyle.mCaption || window->mFullScreen) return;
  int t = 0, l = 0, b = 0, r = 0;
  if (window->mSdl != nullptr && SDL_GetWindowBordersSize(window->mSdl, &t, &l, &b, &r) == 0) {
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
  }
}

PlatformRect OuterRectOf(PlatformWindow* window) {
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window->mSdl, &x, &y);
  SDL_GetWindowSize(window->mSdl, &w, &h);
  int32_t l, t, r, b;
  FrameSizeOf(window, &l, &t, &r, &b);
  return PlatformRect{x - l, y - t, x + w + r, y + h + b};
}

// Keeps the retained picture at the client size: the kept part stays, new
// parts are black.
void FitPicture(PlatformWindow* window, int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::lock_guard<std::mutex> guard(window->mPictureLock);
  if (width == window->mPictureWidth && height == window->mPictureHeight) return;
  std::vector<uint32_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
  const int32_t keepW = std::min(width, window->mPictureWidth);
  const int32_t keepH = std::min(height, window->mPictureHeight);
  for (int32_t y = 0; y < keepH; ++y)
    std::memcpy(&picture[static_cast<size_t>(y) * width], &window->mPicture[static_cast<size_t>(y) * window->mPictureWidth],
                static_cast<size_t>(keepW) * 4u);
  window->mPicture.swap(picture);
  window->mPictureWidth = width;
  window->mPictureHeight = height;
  window->mPictureDirty = true;
  window->mLastBlitHolds = false;
}

void SyncPictureSize(PlatformWindow* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window->mSdl, &w, &h);
  FitPicture(window, w, h - TopStrip(window));
}

// Draws the strip onto the window's surface when it shows.
void ShowStrip(PlatformWindow* window, SDL_Surface* surface) {
  if (window->mStripHeight <= 0 || (window->mStripOverlay && !window->mStripShown)) return;
  SDL_Rect band{0, 0, surface->w, window->mStripHeight};
  const uint32_t background =
      window->mStrip.empty() ? 0xF0F0F0u : window->mStrip[static_cast<size_t>(window->mStripWidth) - 1];
  SDL_FillRect(surface, &band, SDL_MapRGB(surface->format, static_cast<Uint8>(background >> 16),
                                          static_cast<Uint8>(background >> 8), static_cast<Uint8>(background)));
  if (window->mStripWidth <= 0 || window->mStripRows <= 0) return;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(window->mStrip.data(), window->mStripWidth,
                                                           window->mStripRows, 32, window->mStripWidth * 4,
                                                           SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return;
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  SDL_Rect clip{0, 0, surface->w, window->mStripHeight};
  SDL_SetClipRect(surface, &clip);
  SDL_BlitSurface(source, nullptr, surface, nullptr);
  SDL_SetClipRect(surface, nullptr);
  SDL_FreeSurface(source);
}

// Copies the retained picture onto the window's surface. Main thread.
void ShowPicture(PlatformWindow* window) {
  if (window->mSdl == nullptr) return;
  SDL_Surface* surface = SDL_GetWindowSurface(window->mSdl);
  if (surface == nullptr) return;
  std::lock_guard<std::mutex> guard(window->mPictureLock);
  window->mPictureDirty = false;
  if (window->mPictureWidth <= 0 || window->mPictureHeight <= 0) return;
  SDL_Surface* source =
      SDL_CreateRGBSurfaceWithFormatFrom(window->mPicture.data(), window->mPictureWidth, window->mPictureHeight, 32,
                                         window->mPictureWidth * 4, SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return;
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  SDL_Rect below{0, TopStrip(window), 0, 0};
  SDL_BlitSurface(source, nullptr, surface, &below);
  SDL_FreeSurface(source);
  ShowStrip(window, surface);
  window->mShownSurface = surface;
  window->mShownWidth = surface->w;
  window->mShownHeight = surface->h;
  SDL_UpdateWindowSurface(window->mSdl);
}

// Shows one part of the retained picture (client pixels, clipped to it),
// when the rest is on the window's surface already; else the whole picture.
// Main thread.
void ShowPicturePart(PlatformWindow* window, const PlatformRect& part) {
  if (window->mSdl == nullptr) return;
  SDL_Surface* surface = SDL_GetWindowSurface(window->mSdl);
  if (surface == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(window->mPictureLock);
    // A strip laid over the picture would be drawn over by the part.
    const bool onShownSurface = surface == window->mShownSurface && surface->w == window->mShownWidth &&
                                surface->h == window->mShownHeight;
    if (onShownSurface && !window->mPictureDirty && !(window->mStripOverlay && window->mStripShown)) {
      const int32_t x0 = std::max(part.mLeft, 0);
      const int32_t y0 = std::max(part.mTop, 0);
      const int32_t x1 = std::min(part.mRight, window->mPictureWidth);
      const int32_t y1 = std::min(part.mBottom, window->mPictureHeight);
      if (x0 >= x1 || y0 >= y1) return;
      SDL_Surface* source =
          SDL_CreateRGBSurfaceWithFormatFrom(window->mPicture.data(), window->mPictureWidth, window->mPictureHeight,
                                             32, window->mPictureWidth * 4, SDL_PIXELFORMAT_RGB888);
      if (source == nullptr) return;
      SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
      SDL_Rect from{x0, y0, x1 - x0, y1 - y0};
      SDL_Rect to{x0, y0 + TopStrip(window), x1 - x0, y1 - y0};
      SDL_BlitSurface(source, &from, surface, &to);
      SDL_FreeSurface(source);
      SDL_UpdateWindowSurfaceRects(window->mSdl, &to, 1);
      return;
    }
  }
  ShowPicture(window);
}

void Enqueue(uint32_t id, const WindowMessage& message, std::vector<PlatformDroppedItem> dropped = {}) {
  QueuedMessage q;
  q.mWindowId = id;
  q.mMessage = message;
  q.mMessage.mRect = nullptr;
  q.mMessage.mMinMax = nullptr;
  q.mMessage.mDropped = nullptr;
  q.mDropped = std::move(dropped);
  std::lock_guard<std::mutex> guard(s_queueLock);
  s_pending.mMessages.push_back(std::move(q));
}

WindowMessage Message(uint32_t code, int64_t w = 0, int64_t l = 0) {
  WindowMessage m;
  m.mCode = code;
  m.mWParam = w;
  m.mLParam = l;
  return m;
}

int64_t PackPoint(int32_t x, int32_t y) {
  return static_cast<int64_t>(static_cast<uint16_t>(x)) | (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16);
}

// The edge a border drag moved, from the outer rectangles before and after.
int64_t DraggedEdge(const PlatformRect& before, const PlatformRect& after) {
  const bool left = before.mLeft != after.mLeft && before.mRight == after.mRight;
  const bool top = before.mTop != after.mTop && before.mBottom == after.mBottom;
  const bool right = before.mRight != after.mRight && !left;
  const bool bottom = before.mBottom != after.mBottom && !top;
  if (top && left) return EDGE_TOP_LEFT;
  if (top && right) return EDGE_TOP_RIGHT;
  if (bottom && left) return EDGE_BOTTOM_LEFT;
  if (bottom && right) return EDGE_BOTTOM_RIGHT;
  if (left) return EDGE_LEFT;
  if (right) return EDGE_RIGHT;
  if (top) return EDGE_TOP;
  if (bottom) return EDGE_BOTTOM;
  return 0;
}

// The procedure's outer size limits become SDL's client size limits.
void ApplyMinMax(PlatformWindow* window) {
  PlatformMinMax minMax;
  WindowMessage m = Message(WMSG_GET_MIN_MAX);
  m.mMinMax = &minMax;
  PlatformSendMessage(window, m);
  if (!IsLive(window) || !minMax.mSet) return;
  int32_t l, t, r, b;
  FrameSizeOf(window, &l, &t, &r, &b);
  const int32_t fw = l + r;
  const int32_t fh = t + b + TopStrip(window);
  SDL_SetWindowMinimumSize(window->mSdl, std::max(1, minMax.mMinWidth - fw), std::max(1, minMax.mMinHeight - fh));
  if (minMax.mMaxWidth > 0 && minMax.mMaxHeight > 0)
    SDL_SetWindowMaximumSize(window->mSdl, std::max(1, minMax.mMaxWidth - fw), std::max(1, minMax.mMaxHeight - fh));
}

// Turns the window's SDL state into the messages a window procedure would
// have had: system commands for state changes the desktop made, then the
// sizing, size and position messages.
void DeliverStateChange(PlatformWindow* window, bool sizeEvent) {
  const Uint32 flags = SDL_GetWindowFlags(window->mSdl);
  const bool minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
  const bool maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  if (minimised != window->mKnownMinimised) {
    window->mKnownMinimised = minimised;
    // A restore out of the minimised state says so in mLParam.
    WindowMessage m = Message(WMSG_SYS_COMMAND, minimised ? SYSCMD_MINIMISE : SYSCMD_RESTORE, minimised ? 0 : 1);
    m.mAlreadyDone = true;
    if (PlatformSendMessage(window, m) == WPR_HANDLED && minimised && IsLive(window)) {
      // Refused: the desktop minimised it anyway, so put it back.
      SDL_RestoreWindow(window->mSdl);
      window->mKnownMinimised = false;
    }
    if (!IsLive(window)) return;
  }
  if (maximised != window->mKnownMaximised) {
    window->mKnownMaximised = maximised;
    WindowMessage m = Message(WMSG_SYS_COMMAND, maximised ? SYSCMD_MAXIMISE : SYSCMD_RESTORE);
    m.mAlreadyDone = true;
    if (PlatformSendMessage(window, m) == WPR_HANDLED && maximised && IsLive(window)) {
      SDL_RestoreWindow(window->mSdl);
      window->mKnownMaximised = false;
    }
    if (!IsLive(window)) return;
  }
  SyncPictureSize(window);
  PlatformRect now = OuterRectOf(window);
  if (sizeEvent && !minimised && !maximised && !window->mFullScreen) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window->mSdl, &w, &h);
    const bool ours = w == window->mAskedWidth && h == window->mAskedHeight;
    const int64_t edge = DraggedEdge(window->mKnownRect, now);
    if (!ours && edge != 0) {
      PlatformRect dragged = now;
      WindowMessage m = Message(WMSG_SIZING, edge);
      m.mRect = &dragged;
      PlatformSendMessage(window, m);
      if (!IsLive(window)) return;
      if (!(dragged == now)) {
        PlatformMoveWindow(window, dragged.mLeft, dragged.mTop, dragged.Width(), dragged.Height(), true);
        now = OuterRectOf(window);
      }
    }
  }
  const bool moved = now.mLeft != window->mKnownRect.mLeft || now.mTop != window->mKnownRect.mTop;
  window->mKnownRect = now;
  // The position change comes first, then the size and the move it brings
  // (a restore is settled before the size is looked at).
  PlatformSendMessage(window, Message(WMSG_POS_CHANGED));
  if (!IsLive(window)) return;
  if (sizeEvent) {
    PlatformSendMessage(window, Message(WMSG_SIZE));
    if (!IsLive(window)) return;
  }
  if (moved) {
    PlatformSendMessage(window, Message(WMSG_MOVE, 0, PackPoint(now.mLeft, now.mTop)));
    if (!IsLive(window)) return;
  }
  if (sizeEvent) ApplyMinMax(window);
}

// The key a window message reports for an SDL key, as the window system
// numbers keys (virtual-key codes).
int32_t VirtualKeyOfScancode(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 112 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 124 + (sc - SDL_SCANCODE_F13);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 97 + (sc - SDL_SCANCODE_KP_1);
  switch (sc) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return 16;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 17;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 18;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PERIOD: return 110;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_BACKSLASH: return 220;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_NONUSBACKSLASH: return 226;
    // The Japanese keyboard's own keys: ro, katakana/hiragana, yen, convert
    // and no-convert.
    case SDL_SCANCODE_INTERNATIONAL1: return 226;
    case SDL_SCANCODE_INTERNATIONAL2: return 21;
    case SDL_SCANCODE_INTERNATIONAL3: return 220;
    case SDL_SCANCODE_INTERNATIONAL4: return 28;
    case SDL_SCANCODE_INTERNATIONAL5: return 29;
    case SDL_SCANCODE_LGUI: return 91;
    case SDL_SCANCODE_RGUI: return 92;
    case SDL_SCANCODE_APPLICATION: return 93;
    default: return 0;
  }
}

// The desktop asks whether a point drags the window (the caption-drag layer).
SDL_HitTestResult HitTest(SDL_Window*, const SDL_Point* point, void* data) {
  auto* window = static_cast<PlatformWindow*>(data);
  const PlatformWindowProc proc = s_proc.load();
  if (proc == nullptr || !IsLive(window) || point == nullptr || OnStrip(window, point->y)) return SDL_HITTEST_NORMAL;
  const int32_t result =
      proc(window, Message(WMSG_HIT_TEST, 0, PackPoint(point->x, point->y - TopStrip(window))));
  return result == WPR_DRAG ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// Whether a host path names a folder.
bool HostPathIsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

// ---- procedure, gate, messages ----

void PlatformSetWindowProc(PlatformWindowProc proc) { s_proc = proc; }
void PlatformSetDispatchGate(PlatformDispatchGate gate) { s_gate = gate; }

int32_t PlatformSendMessage(PlatformWindow* window, const WindowMessage& message) {
  if (!IsLive(window)) return WPR_HANDLED;
  const PlatformWindowProc proc = s_proc.load();
  const int32_t result = proc != nullptr ? proc(window, message) : WPR_DEFAULT;
  if (result != WPR_DEFAULT || message.mAlreadyDone || !IsLive(window)) return result;
  switch (message.mCode) {
    case WMSG_SYS_COMMAND:
      switch (message.mWParam) {
        case SYSCMD_MINIMISE: PlatformMinimiseWindow(window); break;
        case SYSCMD_MAXIMISE: PlatformMaximiseWindow(window); break;
        case SYSCMD_RESTORE: PlatformRestoreWindow(window); break;
        case SYSCMD_CLOSE: PlatformSendMessage(window, Message(WMSG_CLOSE)); break;
        default: break;
      }
      break;
    case WMSG_CLOSE: PlatformDestroyWindow(window); break;
    default: break;
  }
  return result;
}

void PlatformPostMessage(PlatformWindow* window, const WindowMessage& message) {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(s_queueLock);
    const auto live = s_list.mPostIds.find(window);
    if (live == s_list.mPostIds.end()) return;  // never made, or destroyed meanwhile
    id = live->second;
  }
  Enqueue(id, message);
}

void PlatformPostSysCommand(PlatformWindow* window, int64_t command) {
  PlatformPostMessage(window, Message(WMSG_SYS_COMMAND, command));
}

void PlatformPostClose(PlatformWindow* window) {
  if (window == nullptr) {
    // Without a window nothing would post the quit message.
    PlatformPostQuit();
    return;
  }
  PlatformPostMessage(window, Message(WMSG_CLOSE));
}

void PlatformPostCommand(PlatformWindow* window, int32_t itemId) {
  PlatformPostMessage(window, Message(WMSG_COMMAND, itemId));
}

bool PlatformRunOnMainThread(const std::function<void()>& fn) {
  if (PlatformIsMainThread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<MainCall>();
  call->mFn = fn;
  {
    std::lock_guard<std::mutex> guard(s_callLock);
    s_calls.push_back(call);
  }
  std::unique_lock<std::mutex> lock(call->mLock);
  for (;;) {
    if (call->mState == 2) return true;
    if (call->mState == 0 && g_Ending && !s_mainServesCalls) {
      // The main thread may be waiting for this thread to end: give up.
      call->mState = 3;
      return false;
    }
    call->mDone.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void PlatformServeMainThreadCalls(bool on) { s_mainServesCalls = on; }

void PlatformRunMainThreadCalls() {
  for (;;) {
    std::shared_ptr<MainCall> call;
    {
      std::lock_guard<std::mutex> guard(s_callLock);
      if (s_calls.empty()) return;
      call = s_calls.front();
      s_calls.pop_front();
    }
    {
      std::lock_guard<std::mutex> guard(call->mLock);
      if (call->mState == 3) continue;
      call->mState = 1;
    }
    call->mFn();
    std::lock_guard<std::mutex> guard(call->mLock);
    call->mState = 2;
    call->mDone.notify_all();
  }
}

bool PlatformTakeWindowEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: {
      WindowMessage m;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
          // The retained picture goes back up with this pump even when the
          // gate holds the paint message back (a frame on another thread
          // may hold the screen for as long as a box it opened is up).
          if (PlatformWindow* window = WindowById(event.window.windowID)) {
            std::lock_guard<std::mutex> guard(window->mPictureLock);
            window->mPictureDirty = true;
          }
          m = Message(WMSG_PAINT);
          break;
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: m = Message(WMSG_POS_CHANGED, 0); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: m = Message(WMSG_POS_CHANGED, 1); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: m = Message(WMSG_ACTIVATE, 1); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: m = Message(WMSG_ACTIVATE, 0); break;
        case SDL_WINDOWEVENT_CLOSE: m = Message(WMSG_SYS_COMMAND, SYSCMD_CLOSE); break;
        default: return true;
      }
      // State changes are read from SDL when the message is delivered.
      if (m.mCode == WMSG_POS_CHANGED) m.mLParam = -1;
      Enqueue(event.window.windowID, m);
      return true;
    }
    case SDL_KEYDOWN: {
      const int32_t vk = VirtualKeyOfScancode(event.key.keysym.scancode);
      if (vk == 0) return false;
      const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      const bool sys = alt || vk == 18 || vk == 121;
      const SDL_Keycode sym = event.key.keysym.sym;
      const bool plain = (event.key.keysym.mod & (KMOD_CTRL | KMOD_SHIFT | KMOD_GUI)) == 0;
      const bool alnum = (sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9);
      if (plain && !event.key.repeat && ((alt && alnum) || (!alt && vk == 121)) &&
          OnStrip(WindowById(event.key.windowID), 0))
        s_pending.mStripClicks.push_back({event.key.windowID, 0, alt ? static_cast<int32_t>(sym) : 0});
      Enqueue(event.key.windowID, Message(sys ? WMSG_SYS_KEY_DOWN : WMSG_KEY_DOWN, vk));
      return false;  // the input module may want it too
    }
    case SDL_MOUSEMOTION: {
      // The strip is not the client area: the window hears nothing of it.
      const PlatformWindow* window = WindowById(event.motion.windowID);
      if (OnStrip(window, event.motion.y)) return true;
      Enqueue(event.motion.windowID,
              Message(WMSG_MOUSE_MOVE, 0, PackPoint(event.motion.x, event.motion.y - TopStrip(window))));
      return false;
    }
    case SDL_MOUSEBUTTONDOWN: {
      const PlatformWindow* window = WindowById(event.button.windowID);
      if (OnStrip(window, event.button.y)) {
        if (event.button.button == SDL_BUTTON_LEFT)
          s_pending.mStripClicks.push_back({event.button.windowID, event.button.x});
        return true;
      }
      uint32_t code = 0;
      if (event.button.button == SDL_BUTTON_LEFT) code = WMSG_LBUTTON_DOWN;
      else if (event.button.button == SDL_BUTTON_RIGHT) code = WMSG_RBUTTON_DOWN;
      else if (event.button.button == SDL_BUTTON_MIDDLE) code = WMSG_MBUTTON_DOWN;
      if (code == 0) return false;
      Enqueue(event.button.windowID, Message(code, 0, PackPoint(event.button.x, event.button.y - TopStrip(window))));
      return false;
    }
    case SDL_MOUSEWHEEL: {
      const int32_t delta = std::clamp(event.wheel.y * 120, -32768, 32767);
      Enqueue(event.wheel.windowID,
              Message(WMSG_MOUSE_WHEEL, static_cast<int64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16));
      return false;
    }
    case SDL_DROPBEGIN:
      s_pending.mDropItems.clear();
      return true;
    case SDL_DROPFILE: {
      if (event.drop.file != nullptr) {
        PlatformDroppedItem item;
        std::string host = event.drop.file;
        SDL_free(event.drop.file);
        std::string engine = Utf8ToCp932(host);
        for (char& c : engine)
          if (c == '/') c = '\\';
        item.mName = std::move(engine);
        item.mIsFolder = HostPathIsFolder(host);
        s_pending.mDropItems.push_back(std::move(item));
      }
      return true;
    }
    case SDL_DROPCOMPLETE: {
      std::vector<PlatformDroppedItem> items;
      items.swap(s_pending.mDropItems);
      WindowMessage m = Message(WMSG_DROP_FILES);
      Enqueue(event.drop.windowID, m, std::move(items));
      return true;
    }
    default:
      return false;
  }
}

void PlatformDeliverWindowMessages() {
  // A window inside another program's window goes when that program closes
  // its window, as a child window does: destroyed, and its procedure told.
  for (size_t i = 0; i < s_list.mWindows.size(); ++i) {
    PlatformWindow* window = s_list.mWindows[i];
    if (window->mForeignChild == 0) continue;
    bool exposed = false;
    if (X11TakeChildEvents(window->mForeignChild, &exposed)) {
      PlatformDestroyWindow(window);
      i = static_cast<size_t>(-1);
    } else if (exposed) {
      {
        std::lock_guard<std::mutex> guard(window->mPictureLock);
        window->mPictureDirty = true;
      }
      Enqueue(window->mId, Message(WMSG_PAINT));
    }
  }
  const PlatformDispatchGate gate = s_gate.load();
  for (;;) {
    QueuedMessage q;
    {
      std::lock_guard<std::mutex> guard(s_queueLock);
      if (s_pending.mMessages.empty()) break;
    }
    // The gate is asked before each message: a frame that owns the screen
    // buffer holds every later message back.
    if (gate != nullptr && !gate(true)) break;
    {
      std::lock_guard<std::mutex> guard(s_queueLock);
      if (s_pending.mMessages.empty()) {
        if (gate != nullptr) gate(false);
        break;
      }
      q = std::move(s_pending.mMessages.front());
      s_pending.mMessages.pop_front();
    }
    PlatformWindow* window = WindowById(q.mWindowId);
    if (window != nullptr) {
      WindowMessage m = q.mMessage;
      if (m.mCode == WMSG_POS_CHANGED && m.mLParam == -1) {
        DeliverStateChange(window, m.mWParam == 1);
      } else {
        if (m.mCode == WMSG_DROP_FILES) m.mDropped = &q.mDropped;
        if (m.mCode == WMSG_PAINT) ShowPicture(window);
        PlatformSendMessage(window, m);
      }
    }
    if (gate != nullptr) gate(false);
  }
  PlatformShowRetainedPictures(false);
  // A strip click may open a menu that runs for a while: it runs here,
  // after the messages and outside the gate, so a frame on another thread
  // goes on meanwhile.
  std::vector<PendingStripClick> clicks;
  clicks.swap(s_pending.mStripClicks);
  const PlatformStripClick handler = s_stripClick.load();
  const PlatformStripKey keyHandler = s_stripKey.load();
  for (const PendingStripClick& click : clicks) {
    PlatformWindow* window = WindowById(click.mWindowId);
    if (window == nullptr) continue;
    if (click.mKey >= 0) {
      if (keyHandler != nullptr) keyHandler(window, click.mKey);
    } else if (handler != nullptr) {
      handler(window, click.mX);
    }
  }
}

void PlatformShowRetainedPictures(bool all) {
  if (!PlatformIsMainThread()) return;
  for (PlatformWindow* window : s_list.mWindows) {
    bool dirty;
    {
      std::lock_guard<std::mutex> guard(window->mPictureLock);
      dirty = window->mPictureDirty;
    }
    if ((all || dirty) && window->mShown) ShowPicture(window);
  }
}

// ---- windows ----

namespace {

// The X server went away: the engine ends as on any end request.
void EndOnLostDisplay() { g_Ending = 1; }

void WatchDisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    X11WatchConnection(info.info.x11.display, &EndOnLostDisplay);
}

}  // namespace

bool PlatformDisplayLost() { return X11ConnectionLost(); }

namespace {

// After the server has gone, SDL would wait for ever for the answer to a
// shown window's unmapping: the window is left to the ending process.
void DestroySdlWindow(SDL_Window* window) {
  if (window != nullptr && !X11ConnectionLost()) SDL_DestroyWindow(window);
}

}  // namespace

PlatformWindow* PlatformCreateWindow(std::string_view titleCp932, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, const PlatformWindowStyle& style, void* userData) {
  const std::string title(titleCp932);
  return OnMain<PlatformWindow*>(
      [&]() -> PlatformWindow* {
        if (!PlatformInitVideo()) return nullptr;
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // Window pictures go through the driver's own framebuffer, never
        // through a GL texture (no GL context for a plain blit).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (!style.mCaption) flags |= SDL_WINDOW_BORDERLESS;
        if (style.mSizingBorder) flags |= SDL_WINDOW_RESIZABLE;
        if (style.mToolWindow) flags |= SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR;
        if (style.mTopmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        auto window = std::make_unique<PlatformWindow>();
        window->mStyle = style;
        window->mUserData = userData;
        // The client area is placed so that the outer rectangle starts at
        // (x, y); the frame is known only once the window exists.
        window->mSdl = SDL_CreateWindow(Cp932ToUtf8(title).c_str(), x, y, std::max(1, clientWidth),
                                        std::max(1, clientHeight), flags);
        if (window->mSdl == nullptr) return nullptr;
        WatchDisplayOf(window->mSdl);
        window->mId = SDL_GetWindowID(window->mSdl);
        {
          std::lock_guard<std::mutex> guard(s_queueLock);
          s_list.mPostIds[window.get()] = window->mId;
        }
        window->mAskedWidth = std::max(1, clientWidth);
        window->mAskedHeight = std::max(1, clientHeight);
        PlatformWindow* w = window.release();
        s_list.mWindows.push_back(w);
        SDL_SetWindowHitTest(w->mSdl, &HitTest, w);
        SyncPictureSize(w);
        w->mKnownRect = OuterRectOf(w);
        return w;
      },
      static_cast<PlatformWindow*>(nullptr));
}

PlatformWindow* PlatformCreateWindowInside(uint64_t foreignParent, void* userData) {
  return OnMain<PlatformWindow*>(
      [&]() -> PlatformWindow* {
        if (!PlatformInitVideo()) return nullptr;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver == nullptr || std::strcmp(driver, "x11") != 0) return nullptr;
        uint64_t child = 0;
        int32_t width = 0;
        int32_t height = 0;
        if (!X11CreateChildWindow(foreignParent, &child, &width, &height)) return nullptr;
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        auto window = std::make_unique<PlatformWindow>();
        window->mStyle.mCaption = false;
        window->mStyle.mMaximiseBox = false;
        window->mUserData = userData;
        window->mForeignChild = child;
        window->mSdl = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(child)));
        if (window->mSdl == nullptr) return nullptr;
        WatchDisplayOf(window->mSdl);
        window->mId = SDL_GetWindowID(window->mSdl);
        {
          std::lock_guard<std::mutex> guard(s_queueLock);
          s_list.mPostIds[window.get()] = window->mId;
        }
        window->mAskedWidth = width;
        window->mAskedHeight = height;
        window->mShown = true;
        PlatformWindow* w = window.release();
        s_list.mWindows.push_back(w);
        SyncPictureSize(w);
        w->mKnownRect = OuterRectOf(w);
        return w;
      },
      static_cast<PlatformWindow*>(nullptr));
}

void PlatformDestroyWindow(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    if (const PlatformWindowProc proc = s_proc.load()) proc(window, Message(WMSG_DESTROY));
    s_list.mWindows.erase(std::find(s_list.mWindows.begin(), s_list.mWindows.end(), window));
    {
      std::lock_guard<std::mutex> guard(s_queueLock);
      s_list.mPostIds.erase(window);
    }
    if (s_list.mBoxOwner == window) {
      s_list.mBoxOwner = nullptr;
      PlatformSetMessageBoxOwner(nullptr);
    }
    DestroySdlWindow(window->mSdl);
    delete window;
  });
}

void PlatformDestroyAllWindows() {
  OnMainVoid([] {
    std::vector<PlatformWindow*> all = std::move(s_list.mWindows);
    const bool ownedBoxes = s_list.mBoxOwner != nullptr;
    {
      std::lock_guard<std::mutex> guard(s_queueLock);
      s_list = {};
    }
    if (ownedBoxes) PlatformSetMessageBoxOwner(nullptr);
    for (PlatformWindow* w : all) {
      DestroySdlWindow(w->mSdl);
      delete w;
    }
  });
}

void PlatformMakeMessageBoxOwner(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    s_list.mBoxOwner = window;
    PlatformSetMessageBoxOwner(window->mSdl);
  });
}

void* PlatformWindowUserData(PlatformWindow* window) { return window != nullptr ? window->mUserData : nullptr; }

void PlatformSetWindowTitle(PlatformWindow* window, std::string_view titleCp932) {
  const std::string title(titleCp932);
  OnMainVoid([&] {
    if (IsLive(window)) SDL_SetWindowTitle(window->mSdl, Cp932ToUtf8(title).c_str());
  });
}

bool PlatformGetWindowRect(PlatformWindow* window, PlatformRect* outer) {
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        *outer = OuterRectOf(window);
        return true;
      },
      false);
}

bool PlatformGetClientSize(PlatformWindow* window, int32_t* width, int32_t* height) {
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        int w = 0, h = 0;
        SDL_GetWindowSize(window->mSdl, &w, &h);
        *width = w;
        *height = h - TopStrip(window);
        return true;
      },
      false);
}

void PlatformGetFrameSize(PlatformWindow* window, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    int32_t l, t, r, b;
    FrameSizeOf(window, &l, &t, &r, &b);
    *width = l + r;
    *height = t + b + TopStrip(window);
  });
}

void PlatformMoveWindow(PlatformWindow* window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight,
                        bool repaint) {
  OnMainVoid([&] {
    if (!IsLive(window) || window->mFullScreen) return;
    int32_t l, t, r, b;
    FrameSizeOf(window, &l, &t, &r, &b);
    // The SDL window holds the strip and the client area.
    const int32_t cw = std::max(1, outerWidth - l - r);
    const int32_t ch = std::max(1, outerHeight - t - b - TopStrip(window)) + TopStrip(window);
    int cx = 0, cy = 0, ow = 0, oh = 0;
    SDL_GetWindowPosition(window->mSdl, &cx, &cy);
    SDL_GetWindowSize(window->mSdl, &ow, &oh);
    if (cx != x + l || cy != y + t) SDL_SetWindowPosition(window->mSdl, x + l, y + t);
    window->mAskedWidth = cw;
    window->mAskedHeight = ch;
    if (ow != cw || oh != ch) SDL_SetWindowSize(window->mSdl, cw, ch);
    SyncPictureSize(window);
    if (repaint) {
      std::lock_guard<std::mutex> guard(window->mPictureLock);
      window->mPictureDirty = true;
    }
  });
}

void PlatformSetWindowPosition(PlatformWindow* window, int32_t x, int32_t y) {
  OnMainVoid([&] {
    if (!IsLive(window) || window->mFullScreen) return;
    int32_t l, t, r, b;
    FrameSizeOf(window, &l, &t, &r, &b);
    SDL_SetWindowPosition(window->mSdl, x + l, y + t);
  });
}

PlatformWindowStyle PlatformGetWindowStyle(PlatformWindow* window) {
  return window != nullptr ? window->mStyle : PlatformWindowStyle{};
}

void PlatformSetWindowStyle(PlatformWindow* window, const PlatformWindowStyle& style) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    window->mStyle = style;
    if (window->mFullScreen) return;
    SDL_SetWindowBordered(window->mSdl, style.mCaption ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window->mSdl, style.mSizingBorder ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window->mSdl, style.mTopmost ? SDL_TRUE : SDL_FALSE);
  });
}

void PlatformSetSizingBorder(PlatformWindow* window, bool on) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    PlatformWindowStyle style = window->mStyle;
    style.mSizingBorder = on;
    PlatformSetWindowStyle(window, style);
  });
}

void PlatformShowWindow(PlatformWindow* window, bool show) {
  OnMainVoid([&] {
    // Without the server SDL would wait for ever for the (un)mapping.
    if (!IsLive(window) || X11ConnectionLost()) return;
    if (show && !window->mShown) PlatformStopForTest("first show");
    window->mShown = show;
    // SDL waits for the server's answer to the (un)mapping.
    const X11UnboundedWait wait;
    if (show) {
      SDL_ShowWindow(window->mSdl);
      ShowPicture(window);
    } else {
      SDL_HideWindow(window->mSdl);
    }
  });
}

bool PlatformIsWindowShown(PlatformWindow* window) { return window != nullptr && window->mShown; }

void PlatformMinimiseWindow(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    SDL_MinimizeWindow(window->mSdl);
    window->mKnownMinimised = (SDL_GetWindowFlags(window->mSdl) & SDL_WINDOW_MINIMIZED) != 0;
  });
}

void PlatformMaximiseWindow(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    SDL_MaximizeWindow(window->mSdl);
    window->mKnownMaximised = (SDL_GetWindowFlags(window->mSdl) & SDL_WINDOW_MAXIMIZED) != 0;
  });
}

void PlatformRestoreWindow(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    SDL_RestoreWindow(window->mSdl);
    const Uint32 flags = SDL_GetWindowFlags(window->mSdl);
    window->mKnownMinimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
    window->mKnownMaximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  });
}

bool PlatformIsMinimised(PlatformWindow* window) {
  return OnMain<bool>(
      [&] { return IsLive(window) && (SDL_GetWindowFlags(window->mSdl) & SDL_WINDOW_MINIMIZED) != 0; }, false);
}

bool PlatformIsMaximised(PlatformWindow* window) {
  return OnMain<bool>(
      [&] { return IsLive(window) && (SDL_GetWindowFlags(window->mSdl) & SDL_WINDOW_MAXIMIZED) != 0; }, false);
}

void PlatformBringToFront(PlatformWindow* window) {
  OnMainVoid([&] {
    if (IsLive(window)) SDL_RaiseWindow(window->mSdl);
  });
}

void PlatformDisableInputMethod(PlatformWindow* window) {
  OnMainVoid([&] {
    // SDL keeps one text-input state for all windows.
    if (IsLive(window)) SDL_StopTextInput();
  });
}

void PlatformSetZOrder(PlatformWindow* window, PlatformZOrder order, PlatformWindow* below) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    switch (order) {
      case ZORDER_TOPMOST:
        window->mStyle.mTopmost = true;
        SDL_SetWindowAlwaysOnTop(window->mSdl, SDL_TRUE);
        break;
      case ZORDER_NOT_TOPMOST:
        window->mStyle.mTopmost = false;
        SDL_SetWindowAlwaysOnTop(window->mSdl, SDL_FALSE);
        break;
      case ZORDER_TOP:
        SDL_RaiseWindow(window->mSdl);
        break;
      case ZORDER_BELOW:
        // The nearest SDL offers: raise the other window above this one.
        if (IsLive(below) && below != window) SDL_RaiseWindow(below->mSdl);
        break;
      case ZORDER_BOTTOM:
      default:
        // SDL cannot lower a window below the others.
        break;
    }
  });
}

void PlatformFlashWindow(PlatformWindow* window, int32_t count, int32_t intervalMs) {
  OnMainVoid([&] {
    if (IsLive(window) && count > 0) SDL_FlashWindow(window->mSdl, SDL_FLASH_BRIEFLY);
  });
}

namespace {

// XShape of the X extension library, looked up once at run time so that the
// engine needs the library only where windows are shaped.
using XShapeCombineRectanglesFn = void (*)(Display*, ::Window, int, int, int, XRectangle*, int, int, int);
using XShapeCombineMaskFn = void (*)(Display*, ::Window, int, int, int, unsigned long, int);
struct XShapeCalls {
  XShapeCombineRectanglesFn mRectangles = nullptr;
  XShapeCombineMaskFn mMask = nullptr;
};
const XShapeCalls& LoadXShape() {
  static const XShapeCalls calls = [] {
    XShapeCalls c;
    void* lib = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return c;
    c.mRectangles = reinterpret_cast<XShapeCombineRectanglesFn>(dlsym(lib, "XShapeCombineRectangles"));
    c.mMask = reinterpret_cast<XShapeCombineMaskFn>(dlsym(lib, "XShapeCombineMask"));
    return c;
  }();
  return calls;
}
constexpr int SHAPE_BOUNDING = 0;
constexpr int SHAPE_SET = 0;
constexpr int SHAPE_UNSORTED = 0;

}  // namespace

bool PlatformSetWindowShape(PlatformWindow* window, const PlatformRect* rects, size_t count) {
  // Only the X window system lets a program shape its windows; elsewhere
  // they keep their rectangle.
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window->mSdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
        const XShapeCalls& x = LoadXShape();
        if (x.mRectangles == nullptr || x.mMask == nullptr) return false;
        if (count == 0 || rects == nullptr) {
          x.mMask(info.info.x11.display, info.info.x11.window, SHAPE_BOUNDING, 0, 0, 0, SHAPE_SET);
          return true;
        }
        std::vector<XRectangle> xr;
        xr.reserve(count);
        for (size_t i = 0; i < count; ++i) {
          const PlatformRect& r = rects[i];
          XRectangle x1;
          x1.x = static_cast<short>(std::clamp(r.mLeft, -32768, 32767));
          x1.y = static_cast<short>(std::clamp(r.mTop, -32768, 32767));
          x1.width = static_cast<unsigned short>(std::clamp(r.Width(), 0, 65535));
          x1.height = static_cast<unsigned short>(std::clamp(r.Height(), 0, 65535));
          xr.push_back(x1);
        }
        x.mRectangles(info.info.x11.display, info.info.x11.window, SHAPE_BOUNDING, 0, 0, xr.data(),
                      static_cast<int>(xr.size()), SHAPE_SET, SHAPE_UNSORTED);
        return true;
      },
      false);
}

void PlatformSetClientSizeLimits(PlatformWindow* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                                 int32_t maxHeight) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    const int32_t strip = TopStrip(window);
    SDL_SetWindowMinimumSize(window->mSdl, std::max(1, minWidth), std::max(1, minHeight) + strip);
    if (maxWidth > 0 && maxHeight > 0) SDL_SetWindowMaximumSize(window->mSdl, maxWidth, maxHeight + strip);
  });
}

bool PlatformGetWorkArea(PlatformRect* area) {
  const std::vector<PlatformTestMonitor> fakes = FakeMonitors();
  if (!fakes.empty()) {
    *area = fakes[0].mWorkArea;
    return true;
  }
  int32_t width = 0;
  int32_t height = 0;
  if (PlatformDesktopSizeOverridden(&width, &height)) {
    *area = PlatformRect{0, 0, width, height};
    return true;
  }
  return OnMain<bool>(
      [&] {
        if (!PlatformVideoReady()) return false;
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(0, &r) != 0) return false;
        *area = PlatformRect{r.x, r.y, r.x + r.w, r.y + r.h};
        return true;
      },
      false);
}

void PlatformSetCursorScreenPos(int32_t x, int32_t y) {
  if (PlatformMoveCursorOverride(x, y) || FakeMonitorsOn()) return;
  OnMainVoid([&] {
    if (PlatformVideoReady()) SDL_WarpMouseGlobal(x, y);
  });
}

void PlatformWarpCursorInWindow(PlatformWindow* window, int32_t x, int32_t y) {
  int wx = 0, wy = 0;
  bool live = false;
  OnMainVoid([&] {
    live = IsLive(window);
    if (live) SDL_GetWindowPosition(window->mSdl, &wx, &wy);
    if (live) wy += TopStrip(window);
  });
  if (live) PlatformSetCursorScreenPos(wx + x, wy + y);
}

namespace {

using XQueryPointerFn = Bool (*)(Display*, ::Window, ::Window*, ::Window*, int*, int*, int*, int*, unsigned int*);
XQueryPointerFn LoadXQueryPointer() {
  // SDL has loaded the library already wherever the desktop is X.
  static const XQueryPointerFn fn = [] {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    return lib != nullptr ? reinterpret_cast<XQueryPointerFn>(dlsym(lib, "XQueryPointer")) : nullptr;
  }();
  return fn;
}

}  // namespace

bool PlatformPointerScreenPosOnMain(int32_t* x, int32_t* y) {
  // SDL's global mouse state on X follows raw device motion only: a pointer
  // warped by another program, or moved by a tablet or a virtual machine's
  // absolute pointer, would stay where it was. The X server is asked itself
  // (not once its connection is gone: the game is ending then).
  if (X11ConnectionLost()) return false;
  for (PlatformWindow* window : s_list.mWindows) {
    if (window->mSdl == nullptr) continue;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window->mSdl, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) break;
    const XQueryPointerFn query = LoadXQueryPointer();
    if (query == nullptr) break;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    // False when the pointer is on another screen of the display.
    if (!query(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
               &buttons))
      break;
    *x = rootX;
    *y = rootY;
    return true;
  }
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  *x = gx;
  *y = gy;
  return true;
}

bool PlatformCursorClientPos(PlatformWindow* window, int32_t* x, int32_t* y) {
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        int32_t sx = 0, sy = 0;
        if (!PlatformGetCursorScreenPos(&sx, &sy)) return false;
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window->mSdl, &wx, &wy);
        *x = sx - wx;
        *y = sy - wy - TopStrip(window);
        return true;
      },
      false);
}

void PlatformRedrawDesktop() {}

int32_t PlatformVirtualKeyOf(int32_t scancode) {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return VirtualKeyOfScancode(static_cast<SDL_Scancode>(scancode));
}

// ---- monitors and display modes ----

int32_t PlatformMonitorCount() {
  const size_t fakes = FakeMonitors().size();
  if (fakes > 0) return static_cast<int32_t>(fakes);
  return OnMain<int32_t>([] { return PlatformVideoReady() ? std::max(0, SDL_GetNumVideoDisplays()) : 0; }, 0);
}

bool PlatformMonitorBounds(int32_t monitor, PlatformRect* bounds) {
  return AskMonitor(
      monitor, false,
      [&](const PlatformTestMonitor& m) {
        *bounds = m.mBounds;
        return true;
      },
      [&] {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(monitor, &r) != 0) return false;
        *bounds = PlatformRect{r.x, r.y, r.x + r.w, r.y + r.h};
        return true;
      });
}

std::string PlatformMonitorName(int32_t monitor) {
  return AskMonitor(
      monitor, std::string(), [](const PlatformTestMonitor& m) { return m.mName; },
      [&] {
        const char* name = SDL_GetDisplayName(monitor);
        return name != nullptr ? std::string(name) : std::string();
      });
}

int32_t PlatformWindowMonitor(PlatformWindow* window) {
  if (FakeMonitorsOn()) {
    // The test monitor nearest the window's centre.
    PlatformRect r;
    if (!PlatformGetWindowRect(window, &r)) return -1;
    return FakeMonitorNearest(r.mLeft + r.Width() / 2, r.mTop + r.Height() / 2);
  }
  return OnMain<int32_t>([&] { return IsLive(window) ? SDL_GetWindowDisplayIndex(window->mSdl) : -1; }, -1);
}

namespace {
PlatformDisplayMode ModeOf(const SDL_DisplayMode& m) {
  PlatformDisplayMode mode;
  mode.mWidth = m.w;
  mode.mHeight = m.h;
  // Bits as stored: 8-bit RGB in 32-bit pixels counts 32, as the desktop's
  // colour depth would.
  mode.mDepth = static_cast<int32_t>(SDL_BYTESPERPIXEL(m.format)) * 8;
  mode.mRefresh = m.refresh_rate;
  return mode;
}
}  // namespace

bool PlatformMonitorMode(int32_t monitor, int32_t number, PlatformDisplayMode* mode) {
  return AskMonitor(
      monitor, false,
      [&](const PlatformTestMonitor& m) {
        if (number < 0 || number >= static_cast<int32_t>(m.mModes.size())) return false;
        *mode = m.mModes[static_cast<size_t>(number)];
        return true;
      },
      [&] {
        SDL_DisplayMode m;
        if (number < 0 || number >= SDL_GetNumDisplayModes(monitor) || SDL_GetDisplayMode(monitor, number, &m) != 0)
          return false;
        *mode = ModeOf(m);
        return true;
      });
}

bool PlatformMonitorDesktopMode(int32_t monitor, PlatformDisplayMode* mode) {
  return AskMonitor(
      monitor, false,
      [&](const PlatformTestMonitor& m) {
        *mode = m.mDesktop;
        return true;
      },
      [&] {
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(monitor, &m) != 0) return false;
        *mode = ModeOf(m);
        return true;
      });
}

bool PlatformEnterFullScreen(PlatformWindow* window, int32_t monitor, const PlatformDisplayMode& mode) {
  if (FakeDisplayChangeFails()) return false;
  const bool test = FakeMonitorsOn();
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        if (test) {
          // Test displays exist only here: the window takes the mode's size.
          window->mFullScreen = true;
          window->mAskedWidth = mode.mWidth;
          window->mAskedHeight = mode.mHeight;
          SDL_SetWindowSize(window->mSdl, mode.mWidth, mode.mHeight);
          SyncPictureSize(window);
          return true;
        }
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(monitor, &bounds) == 0) SDL_SetWindowPosition(window->mSdl, bounds.x, bounds.y);
        SDL_DisplayMode wanted{};
        wanted.w = mode.mWidth;
        wanted.h = mode.mHeight;
        wanted.refresh_rate = mode.mRefresh;
        SDL_DisplayMode closest;
        if (SDL_GetClosestDisplayMode(monitor, &wanted, &closest) == nullptr) return false;
        if (closest.w != mode.mWidth || closest.h != mode.mHeight) return false;
        if (SDL_SetWindowDisplayMode(window->mSdl, &closest) != 0) return false;
        window->mFullScreen = true;
        if (SDL_SetWindowFullscreen(window->mSdl, SDL_WINDOW_FULLSCREEN) != 0) {
          window->mFullScreen = false;
          return false;
        }
        window->mAskedWidth = mode.mWidth;
        window->mAskedHeight = mode.mHeight;
        SyncPictureSize(window);
        return true;
      },
      false);
}

void PlatformLeaveFullScreen(PlatformWindow* window) {
  OnMainVoid([&] {
    if (!IsLive(window) || !window->mFullScreen) return;
    window->mFullScreen = false;
    if (!FakeMonitorsOn()) SDL_SetWindowFullscreen(window->mSdl, 0);
    SyncPictureSize(window);
  });
}

bool PlatformIsFullScreen(PlatformWindow* window) { return window != nullptr && window->mFullScreen; }

// ---- the strip ----

void PlatformSetWindowStrip(PlatformWindow* window, int32_t height, bool overlay) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    height = std::clamp(height, 0, 256);
    int w = 0, h = 0;
    SDL_GetWindowSize(window->mSdl, &w, &h);
    const int32_t clientHeight = h - TopStrip(window);
    {
      std::lock_guard<std::mutex> guard(window->mPictureLock);
      window->mStripHeight = height;
      window->mStripOverlay = overlay;
      if (height == 0) {
        window->mStrip.clear();
        window->mStripWidth = window->mStripRows = 0;
        window->mStripShown = false;
      }
      window->mPictureDirty = true;
    }
    // The client area keeps its size: the window takes the strip on.
    const int32_t wanted = std::max(1, clientHeight) + TopStrip(window);
    if (wanted != h && !window->mFullScreen) {
      window->mAskedWidth = w;
      window->mAskedHeight = wanted;
      SDL_SetWindowSize(window->mSdl, w, wanted);
    }
    SyncPictureSize(window);
    if (window->mShown) ShowPicture(window);
  });
}

void PlatformSetWindowStripPicture(PlatformWindow* window, std::vector<uint32_t> pixels, int32_t width,
                                   int32_t height) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    {
      std::lock_guard<std::mutex> guard(window->mPictureLock);
      const bool fits = width > 0 && height > 0 &&
                        pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
      window->mStrip = fits ? std::move(pixels) : std::vector<uint32_t>();
      window->mStripWidth = fits ? width : 0;
      window->mStripRows = fits ? height : 0;
      window->mPictureDirty = true;
    }
    if (window->mShown) ShowPicture(window);
  });
}

void PlatformShowWindowStrip(PlatformWindow* window, bool show) {
  OnMainVoid([&] {
    if (!IsLive(window)) return;
    {
      std::lock_guard<std::mutex> guard(window->mPictureLock);
      if (window->mStripShown == show) return;
      window->mStripShown = show;
      window->mPictureDirty = true;
    }
    if (window->mShown) ShowPicture(window);
  });
}

void PlatformSetStripClickHandler(PlatformStripClick handler) { s_stripClick = handler; }
void PlatformSetStripKeyHandler(PlatformStripKey handler) { s_stripKey = handler; }

bool PlatformWindowStripOrigin(PlatformWindow* window, int32_t* x, int32_t* y) {
  return OnMain<bool>(
      [&] {
        if (!IsLive(window)) return false;
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window->mSdl, &wx, &wy);
        *x = wx;
        *y = wy;
        return true;
      },
      false);
}

// ---- pictures ----

void BlitToWindow(PlatformWindow* window, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                  const uint8_t* pixels, const WindowBitmapHeader& header, int32_t srcX, int32_t srcY,
                  int32_t srcWidth, int32_t srcHeight, const PlatformRect* changed) {
  PlatformBlitRecord blit;
  blit.mWindow = window;
  blit.mDstX = dstX;
  blit.mDstY = dstY;
  blit.mDstWidth = dstWidth;
  blit.mDstHeight = dstHeight;
  blit.mPixels = pixels;
  blit.mHeaderWidth = header.mWidth;
  blit.mHeaderHeight = header.mHeight;
  blit.mSrcX = srcX;
  blit.mSrcY = srcY;
  blit.mSrcWidth = srcWidth;
  blit.mSrcHeight = srcHeight;
  if (changed != nullptr) {
    blit.mHasChanged = true;
    blit.mChanged = *changed;
  }
  {
    std::lock_guard<std::mutex> guard(s_blitLock);
    if (s_blitLog.mRecord) {
      blit.mMillis = PlatformMillis();
      s_blitLog.mBlits.push_back(blit);
    }
  }
  if (window == nullptr || pixels == nullptr) return;
  if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
  const int64_t imageW = header.mWidth;
  const int64_t imageH = header.mHeight < 0 ? -static_cast<int64_t>(header.mHeight) : header.mHeight;
  if (imageW <= 0 || imageH <= 0) return;
  const bool topDown = header.mHeight < 0;
  // Only the changed part is copied and shown when the rest of the picture
  // is the previous blit's, unchanged.
  bool onlyPart = false;
  PlatformRect part;
  {
    std::lock_guard<std::mutex> guard(window->mPictureLock);
    const int64_t pw = window->mPictureWidth;
    const int64_t ph = window->mPictureHeight;
    int64_t x0 = std::max<int64_t>(dstX, 0);
    int64_t y0 = std::max<int64_t>(dstY, 0);
    int64_t x1 = std::min<int64_t>(static_cast<int64_t>(dstX) + dstWidth, pw);
    int64_t y1 = std::min<int64_t>(static_cast<int64_t>(dstY) + dstHeight, ph);
    const PlatformBlitRecord& last = window->mLastBlit;
    const bool sameAsLast = window->mLastBlitHolds && last.mDstX == dstX && last.mDstY == dstY &&
                            last.mDstWidth == dstWidth && last.mDstHeight == dstHeight && last.mPixels == pixels &&
                            last.mHeaderWidth == header.mWidth && last.mHeaderHeight == header.mHeight &&
                            last.mSrcX == srcX && last.mSrcY == srcY && last.mSrcWidth == srcWidth &&
                            last.mSrcHeight == srcHeight;
    window->mLastBlit = blit;
    window->mLastBlitHolds = true;
    if (x0 >= x1 || y0 >= y1) return;
    if (changed != nullptr && sameAsLast) {
      x0 = std::max<int64_t>(x0, changed->mLeft);
      y0 = std::max<int64_t>(y0, changed->mTop);
      x1 = std::min<int64_t>(x1, changed->mRight);
      y1 = std::min<int64_t>(y1, changed->mBottom);
      if (x0 >= x1 || y0 >= y1) return;
      onlyPart = !window->mPictureDirty;
      part = PlatformRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                          static_cast<int32_t>(y1)};
    }
    for (int64_t y = y0; y < y1; ++y) {
      // Nearest source row and column of each destination pixel, kept inside
      // the source picture whatever rectangle was asked for.
      int64_t sy = srcY + (y - dstY) * srcHeight / dstHeight;
      sy = std::clamp<int64_t>(sy, 0, imageH - 1);
      const int64_t row = topDown ? sy : imageH - 1 - sy;
      const uint8_t* src = pixels + static_cast<size_t>(row) * static_cast<size_t>(imageW) * 4u;
      uint32_t* dst = &window->mPicture[static_cast<size_t>(y) * static_cast<size_t>(pw)];
      if (srcWidth == dstWidth && srcX + (x0 - dstX) >= 0 && srcX + (x1 - dstX) <= imageW) {
        std::memcpy(dst + x0, src + (srcX + (x0 - dstX)) * 4, static_cast<size_t>(x1 - x0) * 4u);
        continue;
      }
      for (int64_t x = x0; x < x1; ++x) {
        int64_t sx = srcX + (x - dstX) * srcWidth / dstWidth;
        sx = std::clamp<int64_t>(sx, 0, imageW - 1);
        std::memcpy(dst + x, src + sx * 4, 4);
      }
    }
    if (!onlyPart) window->mPictureDirty = true;
  }
  if (PlatformIsMainThread() && window->mShown) {
    if (!IsLive(window)) return;
    if (onlyPart) {
      ShowPicturePart(window, part);
    } else {
      ShowPicture(window);
    }
  } else if (onlyPart) {
    // Shown whole by the main thread's next pump.
    std::lock_guard<std::mutex> guard(window->mPictureLock);
    window->mPictureDirty = true;
  }
}

bool PlatformReadWindowPicture(PlatformWindow* window, std::vector<uint32_t>* pixels, int32_t* width,
                               int32_t* height) {
  if (window == nullptr) return false;
  std::lock_guard<std::mutex> guard(window->mPictureLock);
  *pixels = window->mPicture;
  *width = window->mPictureWidth;
  *height = window->mPictureHeight;
  return true;
}

void PlatformRecordBlits(bool on) {
  std::lock_guard<std::mutex> guard(s_blitLock);
  s_blitLog.mRecord = on;
  s_blitLog.mBlits.clear();
}

std::vector<PlatformBlitRecord> PlatformRecordedBlits() {
  std::lock_guard<std::mutex> guard(s_blitLock);
  return s_blitLog.mBlits;
}

}  // namespace orv
