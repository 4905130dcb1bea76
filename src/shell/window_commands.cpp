// The window commands 94 to 96: making, placing and styling the engine's
// windows from scripts, hiding them, and reading their state.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/menu.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace orv {

namespace {

// The window commands' handlers. CmdWindowSet evaluates its arguments, maps argument 0 to a window
// record, and RunWindowSet then applies the given arguments in a fixed order. That order creates
// the window first when its slot state is -1, then applies title, alpha, visibility, position,
// z-order, layers, menu, shape, style and show state. Steps after creation act on the platform
// window only while it is open and otherwise just update the record. CmdWindowHide and
// CmdWindowInfo share the same index lookup and the same open test. The layer, shape and
// full-screen steps change what frames read, so they hold g_FrameLock.
constexpr int64_t NEW_WINDOW_SIZE = 128;

// Null for any index outside 0 to WINDOW_RECORD_COUNT - 1. CmdWindowSet then does nothing and
// returns 0, and CmdWindowInfo empties the output element.
WindowRecord* CommandWindow(int64_t index) {
  if (index < 0 || index >= WINDOW_RECORD_COUNT) return nullptr;
  return g_WindowRecords[index];
}

// A window counts as open only when its slot state is 1 and its platform window exists. Creation
// sets the state to 1 and a slot state of -1 means no window was made yet; null records are not
// open.
bool WindowOpen(const WindowRecord* record) {
  return record != nullptr && g_WindowSlotStates[record->mIndex] == 1 && record->mWindow != nullptr;
}

// A client size for the display width or height arguments (9, 10) that keeps
// the window's aspect, at most the desktop size.
void ApplyDisplaySize(WindowRecord* record) {
  const ScreenGeometry& g = g_ScreenGeometry;
  const double a = GameAspect(record->mGameWidth, record->mGameHeight);
  int64_t cw = 0;
  int64_t ch = 0;
  // Argument 9 wins when both are given. For a 640x480 game, a is 1.333…, so width 800 gives
  // height trunc(800 / 1.333…) = 600. A width above the desktop's is cut to the desktop width
  // first.
  if (ArgPresent(9)) {
    cw = std::min<int64_t>(ArgInt(9), g.mDesktopWidth);
    ch = static_cast<int64_t>(std::trunc(static_cast<double>(cw) / a));
  } else {
    ch = std::min<int64_t>(ArgInt(10), g.mDesktopHeight);
    cw = static_cast<int64_t>(std::trunc(static_cast<double>(ch) * a));
  }
  // A zero or negative argument, or a height that truncates to 0, leaves the window as it is.
  if (cw <= 0 || ch <= 0) return;
  PlatformRect outer;
  if (!PlatformGetWindowRect(record->mWindow, &outer)) return;
  int32_t fw = 0;
  int32_t fh = 0;
  GetWindowFrameSize(record->mWindow, &fw, &fh);
  // The window keeps its outer top-left corner; the frame size is added so that the client area
  // becomes cw by ch.
  PlatformMoveWindow(record->mWindow, outer.mLeft, outer.mTop, static_cast<int32_t>(cw) + fw,
                     static_cast<int32_t>(ch) + fh, true);
}

// Error 101310 names the command, the argument and its value. The -1 return lets the caller hand
// it straight back and skip the remaining steps.
int32_t ReportZOrCloseMode(int id) {
  ReportErrorAtLineF(101310, 1, CommandName(CMD_WINDOW_SET), ArgName(CMD_WINDOW_SET, id), ArgInt(id));
  return -1;
}

// The text argument is resolved against g_LayerFolderPath and null is returned when resolving
// fails. A path that resolves but names no node reports error 101250 with the resolved path.
NamedNode* FindLayerArg(int id, int mode) {
  char path[NODE_PATH_BUFFER] = {};
  if (ResolveNodePath(path, ArgString(id), g_LayerFolderPath, 0) < 0) return nullptr;
  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, mode);
  if (node == nullptr) ReportErrorAtLineF(101250, 1, CommandName(CMD_WINDOW_SET), path);
  return node;
}

int32_t RunWindowSet(WindowRecord* record) {
  const bool mainRecord = record->mIndex == 0;
  ScreenGeometry& g = g_ScreenGeometry;

  // 1. Sizes count only while the main window is windowed normal.
  const bool sizesCount = IsWindowedNormal();
  // A size counts only when both width (7) and height (8) are given.
  const bool sizeGiven = sizesCount && ArgPresent(7) && ArgPresent(8);
  // The display size is applied only to an open window, and before creation, so a window made by
  // this call never takes arguments 9 or 10.
  if (sizesCount && (ArgPresent(9) || ArgPresent(10)) && WindowOpen(record)) ApplyDisplaySize(record);

  // 2. Creation.
  if (g_WindowSlotStates[record->mIndex] == -1) {
    record->mX = 0;
    record->mY = 0;
    // 128 by 128 when sizes do not count or are missing.
    const int64_t w = sizesCount && ArgPresent(7) ? ArgInt(7) : NEW_WINDOW_SIZE;
    const int64_t h = sizesCount && ArgPresent(8) ? ArgInt(8) : NEW_WINDOW_SIZE;
    // Creation needs the title argument; without it error 101320 is reported and nothing is made.
    if (!ArgPresent(1)) {
      ReportErrorAtLineF(101320, 1, CommandName(CMD_WINDOW_SET));
      return -1;
    }
    // Sizes beyond a window's range are cut to it.
    record->mGameWidth = static_cast<int32_t>(std::clamp<int64_t>(w, 1, MAX_LAYER_WIDTH));
    // Clamping turns a width or height of 0 into 1 and cuts values above the limits, e.g. height
    // 70000 becomes 65535.
    record->mGameHeight = static_cast<int32_t>(std::clamp<int64_t>(h, 1, 65535));
    char className[512];
    // The class name joins the instance key and the record index, so each window of each instance
    // gets its own class.
    std::snprintf(className, sizeof className, "%s_sub_%d", g_Paths.mInstanceKey.c_str(), record->mIndex);
    // An empty title is replaced by one space.
    const char* title = *ArgString(1) != 0 ? ArgString(1) : " ";
    if (!CreateEngineWindow(record, 1, className, title)) return -1;
    if (!mainRecord) PlatformShowWindow(record->mWindow, true);
    InitMainWindowRecord(record, title);
    // The slot is marked made only after CreateEngineWindow succeeded; on failure it stays -1 and
    // a later call tries creation again.
    g_WindowSlotStates[record->mIndex] = 1;
  } else if (sizeGiven && (ArgInt(7) != record->mGameWidth || ArgInt(8) != record->mGameHeight)) {
    // 3. A new game size for an open window: the window follows it.
    record->mGameWidth = static_cast<int32_t>(std::clamp<int64_t>(ArgInt(7), 1, MAX_LAYER_WIDTH));
    record->mGameHeight = static_cast<int32_t>(std::clamp<int64_t>(ArgInt(8), 1, 65535));
    PlatformRect outer;
    if (record->mWindow != nullptr && PlatformGetWindowRect(record->mWindow, &outer)) {
      int32_t fw = 0;
      int32_t fh = 0;
      GetWindowFrameSize(record->mWindow, &fw, &fh);
      PlatformMoveWindow(record->mWindow, outer.mLeft, outer.mTop, record->mGameWidth + fw,
                         record->mGameHeight + fh, true);
    }
  }
  // Taken after creation, so a window made in this call already takes the following steps.
  const bool open = WindowOpen(record);

  // 4-7. Title, alpha, visibility, position.
  if (ArgPresent(1)) {
    // The title goes into the record even for a window that is not open.
    CopyTitle(record->mTitle, *ArgString(1) != 0 ? ArgString(1) : " ");
    if (open) PlatformSetWindowTitle(record->mWindow, record->mTitle);
  }
  if (ArgPresent(2)) record->mAlpha = static_cast<int32_t>(ArgInt(2));
  if (ArgPresent(3)) {
    // Shown when the byte read as signed is positive, so 1 shows, 0 hides, and values from 128 to
    // 255 (e.g. 255 as -1) also hide.
    const uint8_t visible = static_cast<uint8_t>(ArgInt(3));
    if (visible != record->mVisible) {
      record->mVisible = visible;
      if (open) PlatformShowWindow(record->mWindow, static_cast<int8_t>(visible) > 0);
    }
  }
  // Moving a window also raises it to the top of the z-order.
  if (ArgPresent(4) || ArgPresent(5)) {
    if (ArgPresent(4)) record->mX = static_cast<int32_t>(ArgInt(4));
    if (ArgPresent(5)) record->mY = static_cast<int32_t>(ArgInt(5));
    if (open) {
      PlatformSetWindowPosition(record->mWindow, record->mX, record->mY);
      PlatformSetZOrder(record->mWindow, ZORDER_TOP, nullptr);
    }
  }

  // 8. Z-order.
  if (ArgPresent(6)) {
    const int64_t z = ArgInt(6);
    // Z mode 3 (below window 0) is refused for the main window; the error ends the command before
    // any later argument is applied.
    if (mainRecord && z == 3) return ReportZOrCloseMode(6);
    if (open) {
      // 1 makes the window topmost. Any other mode first drops topmost, then 0 raises it, 2 lowers
      // it to the bottom and 3 puts it below window 0. Other values only drop topmost.
      if (z == 1) {
        PlatformSetZOrder(record->mWindow, ZORDER_TOPMOST, nullptr);
      } else {
        PlatformSetZOrder(record->mWindow, ZORDER_NOT_TOPMOST, nullptr);
        if (z == 0) PlatformSetZOrder(record->mWindow, ZORDER_TOP, nullptr);
        if (z == 2) PlatformSetZOrder(record->mWindow, ZORDER_BOTTOM, nullptr);
        if (z == 3 && g_WindowRecords[0] != nullptr)
          PlatformSetZOrder(record->mWindow, ZORDER_BELOW, g_WindowRecords[0]->mWindow);
      }
    }
  }

  // 9. Permissions and the close mode.
  if (ArgPresent(16)) record->mMaximiseAllowed = static_cast<uint8_t>(ArgInt(16));
  if (ArgPresent(17)) record->mMinimiseAllowed = static_cast<uint8_t>(ArgInt(17));
  if (ArgPresent(18)) {
    const int64_t mode = ArgInt(18);
    record->mCloseMode = static_cast<uint8_t>(mode);
    // The 0 to 2 range is checked for the main window only, after the mode has been stored.
    if (mainRecord && (mode < 0 || mode > 2)) return ReportZOrCloseMode(18);
  }

  // 10. Attention.
  if (ArgPresent(19) && open)
    FlashEngineWindow(record->mWindow, static_cast<int32_t>(ArgInt(19)), static_cast<int32_t>(ArgInt(20)));

  // 11. The displayed layer set.
  if (ArgPresent(21)) {
    // The previous root set loses its window-root flag before the new one is looked up.
    if (LayerRecord* old = RecordOf(record->mRootLayer)) old->mIsWindowRoot = 0;
    NamedNode* node = FindLayerArg(21, FIND_FOLDER);
    if (node == nullptr) return -1;
    // The lock keeps a frame from seeing the root swapped while the flags and dirty rectangles are
    // still being set.
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    record->mRootLayer = node;
    LayerRecord* root = RecordOf(node);
    if (root != nullptr) root->mIsWindowRoot = 1;
    PropagateDirtyRect(node);
    // Selecting a layer set of size 0x0 ends the program: the root is cleared, a message box is
    // shown and g_Ending is set.
    if (root == nullptr || root->mWidth == 0 || root->mHeight == 0) {
      record->mRootLayer = nullptr;
      ShowMessageBox("", SjisText("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
      g_Ending = 1;
      return -1;
    }
    MarkLayerWhollyDirty(root);
  }

  // 12. The menu bar.
  if (ArgPresent(22)) {
    char path[NODE_PATH_BUFFER] = {};
    // An empty argument, or one that does not resolve, gives an empty menu path to BuildMenuBar.
    if (*ArgString(22) != 0 && ResolveNodePath(path, ArgString(22), g_MenuFolderPath, 0) < 0) path[0] = 0;
    std::memcpy(record->mMenuPath, path, sizeof record->mMenuPath);
    if (BuildMenuBar(record->mMenuPath, record) != 0) return -1;
  }

  // 13. Window shape.
  if (ArgPresent(23)) {
    NamedNode* node = FindLayerArg(23, FIND_LEAF);
    if (node == nullptr) return -1;
    WindowRecord* main = g_WindowRecords[0];
    std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
    // The shape always goes to the main window, whatever the target record. Failure returns 1
    // rather than -1.
    if (MakeLayerBitmap(main != nullptr ? main->mWindow : nullptr, RecordOf(node)) != 0) return 1;
  }

  // 14. Caption-drag layer.
  if (ArgPresent(24)) {
    NamedNode* node = FindLayerArg(24, FIND_LEAF);
    if (node == nullptr) return -1;
    // One caption-drag layer is kept for the whole program, not one per window.
    g_CaptionDrag.mNode = node;
    g_CaptionDrag.mRecord = RecordOf(node);
    g_CaptionDrag.mEnabled = 1;
  }

  // 15. Maximise box.
  if (ArgPresent(12) && !g_DisplayMode.mFullScreen && open) {
    PlatformWindowStyle style = PlatformGetWindowStyle(record->mWindow);
    style.mMaximiseBox = ArgInt(12) == 1;
    PlatformSetWindowStyle(record->mWindow, style);
  }

  // 16. Foreground.
  if (ArgPresent(11) && ArgInt(11) == 1 && open) PlatformBringToFront(record->mWindow);

  // 17. Full screen (main window only).
  if (ArgPresent(13) && mainRecord) {
    // When SetScreenMode reports a change, the whole root set is redrawn.
    if (SetScreenMode(static_cast<uint8_t>(ArgInt(13) & 0xFF)) != 0) {
      std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
      MarkLayerWhollyDirty(RecordOf(record->mRootLayer));
    }
  }

  // 18. Show state.
  if (ArgPresent(14) && open) {
    const int64_t state = ArgInt(14);
    // 0 restores, 2 minimises, any other positive value minimises and hides; negative values do
    // nothing.
    if (state == 0) {
      if (PlatformIsMinimised(record->mWindow)) PlatformRestoreWindow(record->mWindow);
      g_DisplayMode.mMaximised = 0;
      g_WindowProcState.mRestorePending = 0;
      // With the same-aspect search on, a restore also asks for a GPU device reset.
      if (g_DisplayMode.mSameAspectSearch) g_DeviceResetRequested = 1;
      MarkWindowDirty(record);
    } else if (state == 2) {
      PlatformMinimiseWindow(record->mWindow);
    } else if (state > 0) {
      PlatformMinimiseWindow(record->mWindow);
      PlatformShowWindow(record->mWindow, false);
    }
  }

  // 19. Maximise or restore.
  if (ArgPresent(15) && open) {
    // Any value of argument 15 toggles: a maximised window is restored, any other is maximised.
    if (!PlatformIsMaximised(record->mWindow)) {
      PlatformPostSysCommand(record->mWindow, SYSCMD_MAXIMISE);
    } else {
      PlatformPostSysCommand(record->mWindow, SYSCMD_RESTORE);
      g_DesktopRedrawCountdown = 1;
    }
  }

  // 20. The main window's sizing border.
  if (ArgPresent(25)) {
    const uint8_t resizable = static_cast<uint8_t>(ArgInt(25));
    // Only a change takes effect. The old frame size is saved and mFrameChangePending is set for
    // the window procedure before the border is switched.
    if (resizable != g_CompiledSettings.mResizable) {
      g_CompiledSettings.mResizable = resizable;
      WindowRecord* main = g_WindowRecords[0];
      if (!g_DisplayMode.mFullScreen && main != nullptr && main->mWindow != nullptr) {
        GetWindowFrameSize(main->mWindow, &g_WindowProcState.mOldFrameWidth, &g_WindowProcState.mOldFrameHeight);
        g_WindowProcState.mFrameChangePending = 1;
        PlatformSetSizingBorder(main->mWindow, resizable != 0);
      }
      // The reset request does not depend on full screen, only on a GPU being present and the
      // same-aspect search.
      if (g_GpuPresent && g_DisplayMode.mSameAspectSearch) g_DeviceResetRequested = 1;
    }
  }
  (void)g;
  return 0;
}

}  // namespace

int32_t CmdWindowSet() {
  if (EvalCommandArgs(CMD_WINDOW_SET) != 0) return -1;
  WindowRecord* record = CommandWindow(ArgInt(0));
  // An index outside the record range is ignored without an error.
  if (record == nullptr) return 0;
  return RunWindowSet(record);
}

int32_t CmdWindowHide() {
  if (EvalCommandArgs(CMD_WINDOW_HIDE) != 0) return -1;
  const int64_t index = ArgInt(0);
  // Window 0 cannot be hidden by this command: error 101330 names the argument and its value.
  if (index == 0) {
    ReportErrorAtLineF(101330, 1, CommandName(CMD_WINDOW_HIDE), ArgName(CMD_WINDOW_HIDE, 0), index);
    return -1;
  }
  WindowRecord* record = CommandWindow(index);
  // Indexes of missing or unopened windows are ignored.
  if (WindowOpen(record)) PlatformShowWindow(record->mWindow, false);
  return 0;
}

int32_t CmdWindowInfo() {
  if (EvalCommandArgs(CMD_WINDOW_INFO) != 0) return -1;
  // Without an output variable there is nothing to answer.
  if (!ArgPresent(1)) return 0;
  const uint8_t slot = g_ArgSlotById[1];
  const int32_t var = g_ArgVarIndex[slot];
  const int32_t element = g_ArgElementIndex[slot];
  const VariableRecord* v = FindVariable(var);
  // An unknown variable is treated as an integer variable.
  const uint8_t type = v != nullptr ? v->mType : VAR_TYPE_INT;
  WindowRecord* record = CommandWindow(ArgInt(0));
  // A window that was never made answers with an empty element, not an error.
  if (record == nullptr || g_WindowSlotStates[record->mIndex] == -1) {
    SetElementEmpty(var, element);
    return 0;
  }
  // Only the first present property in this order is answered, so 14 loses to 15 and 16 when
  // several are given.
  static constexpr int ORDER[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 14, 17};
  int property = 0;
  for (int id : ORDER) {
    if (ArgPresent(id)) {
      property = id;
      break;
    }
  }
  if (property == 0) return 0;
  // Yes-or-no answers also go into real variables, but never into texts.
  auto flag = [&](bool value) {
    if (type == VAR_TYPE_STRING) {
      ReportErrorAtLine(101140, 1);
      return -1;
    }
    if (type == VAR_TYPE_REAL) {
      SetRealElement(var, element, value ? 1.0 : 0.0);
    } else {
      SetIntElement(var, element, value ? 1 : 0);
    }
    return 0;
  };
  int64_t value = 0;
  PlatformRect outer;
  int32_t cw = 0;
  int32_t ch = 0;
  switch (property) {
    // Existence is always yes here, since missing windows were answered above.
    case 2: return flag(true);
    case 3: value = record->mAlpha; break;
    case 4: value = record->mVisible; break;
    case 5: value = record->mActive; break;
    case 6:
      // The title is written only into text variables; other types are left unchanged.
      if (type == VAR_TYPE_STRING) SetStringElement(var, element, record->mTitle);
      return 0;
    case 7:
    case 8:
      // The record's position is refreshed from the window first; when the query fails, the stored
      // position is answered.
      if (PlatformGetWindowRect(record->mWindow, &outer)) {
        record->mX = outer.mLeft;
        record->mY = outer.mTop;
      }
      value = property == 7 ? record->mX : record->mY;
      break;
    case 10: value = record->mGameWidth; break;
    case 11: value = record->mGameHeight; break;
    case 12:
    case 13:
      PlatformGetClientSize(record->mWindow, &cw, &ch);
      value = property == 12 ? cw : ch;
      break;
    case 15: value = g_DisplayMode.mFullScreen; break;
    case 16: value = g_DisplayMode.mMaximised; break;
    case 14: value = g_Monitors.mCurrent; break;
    case 17: return flag(PlatformIsMinimised(record->mWindow));
    default: break;
  }
  // Every other property, flags excepted, is stored as an integer.
  SetIntElement(var, element, value);
  return 0;
}

void BindWindowCommands() {
  BindCommandHandler(CMD_WINDOW_SET, &CmdWindowSet);
  BindCommandHandler(CMD_WINDOW_HIDE, &CmdWindowHide);
  BindCommandHandler(CMD_WINDOW_INFO, &CmdWindowInfo);
}

}  // namespace orv
