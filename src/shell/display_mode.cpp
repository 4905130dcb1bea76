// Display modes of the main window: the screen geometry and its screen
// buffer, the monitor table, full screen with its mode search and the way
// back to windowed mode.
#include "shell/display_mode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "layers/layer_record.h"
#include "platform/events.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "shell/frame.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace orv {

namespace {

struct DisplayState {
  DisplayMode mDisplayMode;
  ScreenGeometry mScreenGeometry;
  MonitorTable mMonitors;
  int32_t mMenuBarHeight = 0;
  uint8_t mDeviceResetRequested = 0;
  bool mMenuBarShown = false;
};
DisplayState s_display;

}  // namespace

DisplayMode& g_DisplayMode = s_display.mDisplayMode;
ScreenGeometry& g_ScreenGeometry = s_display.mScreenGeometry;
MonitorTable& g_Monitors = s_display.mMonitors;
int32_t& g_MenuBarHeight = s_display.mMenuBarHeight;
uint8_t& g_DeviceResetRequested = s_display.mDeviceResetRequested;

namespace {

// The menu-bar height of the usual desktop metrics.
constexpr int32_t MENU_BAR_HEIGHT = 20;
// Display mode numbers are tried up to this one.
constexpr int32_t MAX_MODE_NUMBER = 9999;

void ResetDisplayModes() {
  std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
  std::free(g_ScreenGeometry.mBuffer);
  s_display = {};
}
EngineResetRegistrar s_reset(&ResetDisplayModes);

// The search is off whenever layers are drawn on the GPU: asked first, it
// keeps window messages on the main thread from reading the drawing flags a
// device made on the thread that runs frames may change.
void RequestDeviceResetIfSearching() {
  if (g_DisplayMode.mSameAspectSearch && GpuOn()) g_DeviceResetRequested = 1;
}

PlatformWindow* MainWindow(WindowRecord* record) { return record != nullptr ? record->mWindow : nullptr; }

void CursorToMonitorCentre(int32_t monitor) {
  if (monitor < 0 || monitor >= MONITOR_SLOTS) return;
  const MonitorEntry& m = g_Monitors.mEntries[monitor];
  PlatformSetCursorScreenPos(m.mLeft + m.mWidth / 2, m.mTop + m.mHeight / 2);
}

// A failed switch leaves the sizes of windowed mode, not those the switch
// had chosen for full screen.
void RestoreSavedWindowedSizes() {
  ScreenGeometry& g = g_ScreenGeometry;
  if (g.mFullScreenSavedWindowWidth <= 0 || g.mFullScreenSavedWindowHeight <= 0) return;
  {
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    g.mWindowWidth = g.mFullScreenSavedWindowWidth;
    g.mWindowHeight = g.mFullScreenSavedWindowHeight;
    g.mBufferWidth = g.mFullScreenSavedBufferWidth;
    g.mBufferHeight = g.mFullScreenSavedBufferHeight;
    g.mPictureOffsetX = 0;
    g.mPictureOffsetY = 0;
  }
  ReallocScreenBuffer();
  g.mFullScreenSavedWindowWidth = g.mFullScreenSavedWindowHeight = 0;
  g.mFullScreenSavedBufferWidth = g.mFullScreenSavedBufferHeight = 0;
}

void CentreInWorkArea(PlatformWindow* window) {
  PlatformRect area;
  if (!PlatformGetWorkArea(&area)) area = PlatformRect{};
  PlatformRect outer;
  if (!PlatformGetWindowRect(window, &outer)) return;
  const int32_t x = area.mLeft + area.Width() / 2 - outer.Width() / 2;
  const int32_t y = area.mTop + area.Height() / 2 - outer.Height() / 2;
  PlatformSetWindowPosition(window, x, y);
}

}  // namespace

// ---- screen buffer ----

void WindowedClientSize(int32_t gameWidth, int32_t gameHeight, PlatformWindow* window, int32_t* width,
                        int32_t* height) {
  *width = gameWidth;
  *height = gameHeight;
  PlatformRect area;
  if (!PlatformGetWorkArea(&area)) return;
  int32_t fw = 0;
  int32_t fh = 0;
  if (window != nullptr) PlatformGetFrameSize(window, &fw, &fh);
  const int32_t roomWidth = area.Width() - fw;
  const int32_t roomHeight = area.Height() - fh;
  if (roomWidth <= 0 || roomHeight <= 0 || (gameWidth <= roomWidth && gameHeight <= roomHeight)) return;
  FitClientKeepingAspect(GameAspect(gameWidth, gameHeight), roomWidth, roomHeight, roomWidth, roomHeight, 0, 0, width,
                         height);
}

bool ChooseScreenBufferSize(uint8_t scaleMode, bool maximisedWindowed, int64_t gw, int64_t gh, int64_t ww,
                            int64_t wh, int64_t desktopWidth, int64_t desktopHeight, BufferSize* size) {
  // The height that fits the window's width and the width that fits its
  // height, with the game's aspect.
  const double fitHeight = static_cast<double>(gh) * static_cast<double>(ww) / static_cast<double>(gw == 0 ? 1 : gw);
  const bool taller = static_cast<double>(wh) > fitHeight;
  const BufferSize byWidth{ww, gw == 0 ? ww : gh * ww / gw};
  const BufferSize byHeight{gh == 0 ? wh : gw * wh / gh, wh};
  BufferSize chosen;
  if (scaleMode == 1 || maximisedWindowed) {
    chosen = taller ? byWidth : byHeight;
  } else if (scaleMode == 2) {
    chosen = taller ? byHeight : byWidth;
  } else if (scaleMode == 3) {
    chosen = BufferSize{ww, wh};
  } else if (scaleMode == 0) {
    chosen = BufferSize{gw, gh};
  } else {
    return false;
  }
  const bool cover = scaleMode == 2 && !maximisedWindowed;
  if (!cover && (chosen.mWidth > desktopWidth || chosen.mHeight > desktopHeight))
    chosen = BufferSize{desktopWidth / 2, desktopHeight / 2};
  *size = chosen;
  return true;
}

void SizeScreenBuffer(int32_t gameWidth, int32_t gameHeight, int32_t windowWidth, int32_t windowHeight) {
  ScreenGeometry& g = g_ScreenGeometry;
  const bool maximisedWindowed = g_DisplayMode.mMaximised && !g_DisplayMode.mFullScreen;
  BufferSize size;
  if (!ChooseScreenBufferSize(g_DisplayMode.mScaleMode, maximisedWindowed, gameWidth, gameHeight, windowWidth,
                              windowHeight, g.mDesktopWidth, g.mDesktopHeight, &size))
    return;
  // A size beyond 32 bits is kept as the largest one, which the allocation
  // then refuses.
  const int32_t width = static_cast<int32_t>(std::clamp<int64_t>(size.mWidth, INT32_MIN, INT32_MAX));
  const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(size.mHeight, INT32_MIN, INT32_MAX));
  {
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    if (width == g.mBufferWidth && height == g.mBufferHeight && g.mBuffer != nullptr) return;
    g.mBufferWidth = width;
    g.mBufferHeight = height;
  }
  ReallocScreenBuffer();
}

void ReallocScreenBuffer() { ReallocScreenBufferFor(g_ScreenGeometry.mBufferWidth, g_ScreenGeometry.mBufferHeight); }

void ReallocScreenBufferFor(int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
  ScreenGeometry& g = g_ScreenGeometry;
  const size_t bytes = PixelBufferBytes(std::max(width, 0), std::max(height, 0));
  if (width > MAX_LAYER_WIDTH || bytes > MAX_PIXEL_BUFFER_BYTES) {
    std::free(g.mBuffer);
    g.mBuffer = nullptr;
    g.mBufferBytes = 0;
    ++g.mBufferBlocks;
    ShowMessageBox("", SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
    ReportError(100010, 1);
    return;
  }
  if (width <= 0 || height <= 0) return;
  if (g.mBuffer != nullptr && g.mBufferBytes >= bytes) {
    // A block that holds the size already serves: every present writes the
    // rows it shows, and the spare row is cleared again.
    const size_t spare = static_cast<size_t>(width) * 4u * static_cast<size_t>(height);
    std::memset(g.mBuffer + spare, 0, g.mBufferBytes - spare);
    return;
  }
  std::free(g.mBuffer);
  g.mBufferBytes = 0;
  ++g.mBufferBlocks;
  g.mBuffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (g.mBuffer == nullptr) {
    ReportErrorF(104030, 1);
    return;
  }
  g.mBufferBytes = bytes;
}

// ---- monitors ----

void EnumerateMonitors() {
  MonitorTable& t = g_Monitors;
  for (MonitorEntry& e : t.mEntries) e = MonitorEntry{};
  t.mCount = 0;
  const int32_t n = PlatformMonitorCount();
  if (n <= 0) {
    int32_t w = 0;
    int32_t h = 0;
    PlatformGetDesktopSize(&w, &h);
    t.mEntries[0] = MonitorEntry{0, 0, w, h};
    t.mCount = 1;
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    PlatformRect r;
    if (!PlatformMonitorBounds(i, &r)) r = PlatformRect{};
    t.mEntries[t.mCount] = MonitorEntry{r.mLeft, r.mTop, r.Width(), r.Height()};
    // The sixteenth entry is stored but ends the walk uncounted.
    if (t.mCount >= MONITOR_SLOTS - 1) break;
    ++t.mCount;
  }
}

int32_t FindWindowMonitor(PlatformWindow* window) {
  int32_t index = window != nullptr ? PlatformWindowMonitor(window) : 0;
  // A device index outside the table (or unknown) means the first monitor.
  if (index < 0 || index >= MONITOR_SLOTS) index = 0;
  const MonitorEntry* m = &g_Monitors.mEntries[index];
  if (m->mWidth == 0 || m->mHeight == 0) {
    for (int32_t i = 0; i < MONITOR_SLOTS; ++i) {
      if (g_Monitors.mEntries[i].mWidth != 0 && g_Monitors.mEntries[i].mHeight != 0) {
        index = i;
        break;
      }
    }
    m = &g_Monitors.mEntries[index];
  }
  if (m->mWidth != 0 && m->mHeight != 0) {
    g_ScreenGeometry.mDesktopWidth = m->mWidth;
    g_ScreenGeometry.mDesktopHeight = m->mHeight;
  }
  return index;
}

// Other programs' windows cannot be placed by a program on this desktop (the
// window manager owns them), and a full-screen switch here moves none of
// them: there is nothing to save or restore.
void SaveWindowPlacements() {}
void RestoreWindowPlacements() {}

// ---- full screen ----

bool FindSameAspectMode(std::span<const PlatformDisplayMode> modes, int32_t desktopWidth, int32_t desktopHeight,
                        int32_t gameWidth, int32_t gameHeight, int32_t depth, int32_t* width, int32_t* height) {
  if (desktopHeight <= 0) return false;
  const int64_t aspect = static_cast<int64_t>(desktopWidth) * 1000 / desktopHeight;
  bool found = false;
  int32_t bestW = 0;
  int32_t bestH = 0;
  for (const PlatformDisplayMode& m : modes) {
    if (m.mHeight <= 0) continue;
    if (found && !(m.mWidth < bestW && m.mHeight < bestH)) continue;
    if (static_cast<int64_t>(m.mWidth) * 1000 / m.mHeight != aspect) continue;
    if (m.mWidth < gameWidth || m.mHeight < gameHeight || m.mDepth != depth) continue;
    found = true;
    bestW = m.mWidth;
    bestH = m.mHeight;
  }
  if (found) {
    *width = bestW;
    *height = bestH;
  }
  return found;
}

int32_t SetScreenMode(uint8_t mode) {
  // Any mode but 1 means windowed: a stray value must not read as a mode.
  const uint8_t wanted = mode == 1 ? 1 : 0;
  if (wanted == g_DisplayMode.mFullScreen) return 0;
  WindowRecord* main = g_WindowRecords[0];
  if (wanted == 1) {
    g_DisplayMode.mFullScreen = 1;
    SwitchToFullScreen(main);
  } else {
    SwitchToWindowed(main);
    g_DisplayMode.mFullScreen = 0;
    g_DisplayMode.mMaximised = 0;
  }
  return 1;
}

int32_t SwitchToFullScreen(WindowRecord* record) {
  ScreenGeometry& g = g_ScreenGeometry;
  PlatformWindow* window = MainWindow(record);
  EnumerateMonitors();
  const int32_t monitor = FindWindowMonitor(window);
  g_Monitors.mCurrent = monitor;

  SaveWindowPlacements();
  g.mFullScreenSavedWindowWidth = g.mWindowWidth;
  g.mFullScreenSavedWindowHeight = g.mWindowHeight;
  g.mFullScreenSavedBufferWidth = g.mBufferWidth;
  g.mFullScreenSavedBufferHeight = g.mBufferHeight;

  int32_t width = g.mDesktopWidth;
  int32_t height = g.mDesktopHeight;
  if (g_DisplayMode.mSameAspectSearch) {
    std::vector<PlatformDisplayMode> modes;
    PlatformDisplayMode mode;
    for (int32_t n = 0; n <= MAX_MODE_NUMBER && PlatformMonitorMode(monitor, n, &mode); ++n) modes.push_back(mode);
    if (!FindSameAspectMode(modes, g.mDesktopWidth, g.mDesktopHeight, g.mGameWidth, g.mGameHeight,
                            g.mFullScreenDepth, &width, &height)) {
      width = g.mDesktopWidth;
      height = g.mDesktopHeight;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    g.mWindowWidth = width;
    g.mWindowHeight = height;
  }
  SizeScreenBuffer(g.mGameWidth, g.mGameHeight, width, height);

  // The bar leaves the window; it comes back over the picture.
  AttachMenuBar(record, nullptr);
  if (window != nullptr) {
    PlatformWindowStyle style = PlatformGetWindowStyle(window);
    style.mCaption = false;
    style.mSizingBorder = false;
    PlatformSetWindowStyle(window, style);
  }
  if (ChangeDisplayMode(record, monitor) != 0) {
    // Still windowed: the bar goes back above the picture.
    if (record != nullptr) BuildMenuBar(record->mMenuPath, record);
    return 0;
  }

  CursorToMonitorCentre(monitor);
  g_WindowProcState.mMaximisedFromWindowed = 0;
  if (record != nullptr) BuildMenuBar(record->mMenuPath, record);
  // The full-screen sizes stand; a later failure has nothing to go back to.
  return 0;
}

int32_t ChangeDisplayMode(WindowRecord* record, int32_t monitor) {
  ScreenGeometry& g = g_ScreenGeometry;
  RequestDeviceResetIfSearching();
  PlatformDisplayMode mode;
  bool found = false;
  for (int32_t n = 0; n <= MAX_MODE_NUMBER && PlatformMonitorMode(monitor, n, &mode); ++n) {
    if (mode.mWidth == g.mWindowWidth && mode.mHeight == g.mWindowHeight && mode.mDepth == g.mFullScreenDepth) {
      found = true;
      break;
    }
  }
  const bool changed = found && PlatformEnterFullScreen(MainWindow(record), monitor, mode);
  if (changed) return 0;

  const int32_t wantedW = g.mWindowWidth;
  const int32_t wantedH = g.mWindowHeight;
  if (GpuOn()) g_DeviceResetRequested = 0;
  g_DisplayMode.mFullScreen = 0;
  RestoreSavedWindowedSizes();
  RestoreWindowedDisplay(record);
  if (!found) {
    ShowMessageBox("", SjisText("PC環境が %d x %d 解像度でのフルスクリーンに対応していません。"), wantedW, wantedH);
  } else {
    ReportError(105210, 0);
  }
  return -1;
}

int32_t SwitchToWindowed(WindowRecord* record) {
  ScreenGeometry& g = g_ScreenGeometry;
  AttachMenuBar(record, nullptr);
  g.mFullScreenSavedWindowWidth = g.mFullScreenSavedWindowHeight = 0;
  g.mFullScreenSavedBufferWidth = g.mFullScreenSavedBufferHeight = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    const int32_t gw = record != nullptr ? record->mGameWidth : g.mGameWidth;
    const int32_t gh = record != nullptr ? record->mGameHeight : g.mGameHeight;
    // A game larger than the desktop comes back in a window that fits it.
    int32_t cw = gw;
    int32_t ch = gh;
    WindowedClientSize(gw, gh, MainWindow(record), &cw, &ch);
    g.mBufferWidth = g.mWindowWidth = cw;
    g.mBufferHeight = g.mWindowHeight = ch;
    g.mPictureOffsetX = 0;
    g.mPictureOffsetY = 0;
  }
  RestoreWindowedDisplay(record);
  RequestDeviceResetIfSearching();
  ReallocScreenBuffer();
  EnumerateMonitors();
  const int32_t monitor = FindWindowMonitor(MainWindow(record));
  g_Monitors.mCurrent = monitor;
  CursorToMonitorCentre(monitor);
  if (!g_Ending && record != nullptr) BuildMenuBar(record->mMenuPath, record);
  return 0;
}

int32_t RestoreWindowedDisplay(WindowRecord* record) {
  PlatformWindow* window = MainWindow(record);
  if (window != nullptr) PlatformLeaveFullScreen(window);
  if (!g_Ending && window != nullptr) {
    PlatformWindowStyle style = PlatformGetWindowStyle(window);
    style.mCaption = true;
    style.mSizingBorder = true;
    PlatformSetWindowStyle(window, style);
    // The sizing border goes again after the countdown when the window is
    // not resizable.
    g_FrameBorderCountdown = 20;
    // The client area takes the windowed size again.
    PlatformRect outer;
    if (PlatformGetWindowRect(window, &outer)) {
      int32_t fw = 0;
      int32_t fh = 0;
      PlatformGetFrameSize(window, &fw, &fh);
      PlatformMoveWindow(window, outer.mLeft, outer.mTop, g_ScreenGeometry.mWindowWidth + fw,
                         g_ScreenGeometry.mWindowHeight + fh, true);
    }
  }
  RestoreWindowPlacements();
  if (g_DisplayMode.mMaximised && window != nullptr) {
    CentreInWorkArea(window);
    PlatformPostSysCommand(window, SYSCMD_RESTORE);
  }
  return 0;
}

// ---- menu-bar window ----

void CreateMenuBarWindow() {
  // The menu bar of full screen is drawn over the picture by the menu code;
  // here only its height, which is also the show-and-hide threshold.
  g_MenuBarHeight = MENU_BAR_HEIGHT;
  s_display.mMenuBarShown = false;
}

void ShowMenuBarWindow(bool show) {
  s_display.mMenuBarShown = show;
  WindowRecord* main = g_WindowRecords[0];
  if (main != nullptr && MenuSetHasMenuBar()) PlatformShowMenuBarOverlay(main->mWindow, show);
}

bool IsMenuBarWindowShown() { return s_display.mMenuBarShown; }

}  // namespace orv
