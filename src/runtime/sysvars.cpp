// System variables 0 to 999: reads compute a value from engine state at the
// moment of the read, and the assignment command writes the few that
// scripts may change. Nothing here allocates: loops read key counters every
// frame.
#include "runtime/sysvars.h"

#include <cstring>
#include <mutex>
#include <numbers>

#include "common/device_flags.h"
#include "common/engine_paths.h"
#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/key_state.h"
#include "common/launcher_config.h"
#include "common/screen_state.h"
#include "common/sjis.h"
#include "common/window_records.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/runtime_seams.h"
#include "runtime/slot_call.h"
#include "runtime/task.h"
#include "runtime/tree.h"

namespace orv {

namespace {

// The timer index is zero-based: number 1 maps element 1 to timer 0, and number 101 reads timer 0
// directly.
uint64_t ScriptTimer(int index) {
  return CallSlot(g_RuntimeSeams.mReadScriptTimer, 0, index);
}

// SetSystemInt and SetSystemInt's text counterpart report this for any number outside their
// writable sets, and then return -1.
constexpr uint32_t ERR_NOT_WRITABLE = 101150;
// CopyDroppedFile reports this when the element names no listed dropped file.
constexpr uint32_t ERR_NO_DROPPED_FILE = 107010;
constexpr int64_t MAX_VARIABLE_NUMBER = 999;
constexpr int64_t ENGINE_VERSION = 480;
// The longest text a reader copies, which leaves one byte of the expression text buffer for the
// terminating zero.
constexpr size_t TEXT_LIMIT = EXPR_TEXT_BUFFER - 1;

// ---- the state the readers report ----

int64_t TimeField(const PlatformLocalTime& t, int32_t field) {
  // Maps field index 0 to 7 onto a local-time record; LocalTimeElement uses it for both the
  // current time and the start-up time.
  switch (field) {
    case 0: return t.mYear;
    case 1: return t.mMonth;
    case 2: return t.mDay;
    case 3: return t.mDayOfWeek;
    case 4: return t.mHour;
    case 5: return t.mMinute;
    case 6: return t.mSecond;
    case 7: return t.mMilliseconds;
    default: return 0;
  }
}

// Elements 0 to 7 read the clock now, and 8 to 15 read the same fields of the engine's start-up
// time: element 12 gives the start-up hour (12 - 8 = field 4). Any other element gives 0.
int64_t LocalTimeElement(int32_t element) {
  if (element >= 0 && element < 8) return TimeField(PlatformGetLocalTime(), element);
  if (element >= 8 && element < 16) {
    const StartupTime& s = g_SystemInfo.mStartTime;
    // The start-up record is copied field by field into the platform's layout, so one switch
    // serves both times.
    const PlatformLocalTime t{s.mYear, s.mMonth, s.mDay, s.mDayOfWeek, s.mHour, s.mMinute, s.mSecond,
                              s.mMilliseconds};
    return TimeField(t, element - 8);
  }
  return 0;
}

// The frame of the running routine (its arguments) and of the last return
// (its values): both the frame at the current call depth.
const CallFrame* CurrentCallFrame() {
  // Null when no task runs or the call depth lies outside the frame stack; the frame slot itself
  // may still be null, which every caller tests.
  const TaskContext* task = g_CurrentTask;
  if (task == nullptr || task->mCallDepth < 0 || task->mCallDepth >= MAX_FRAMES) return nullptr;
  return task->mCallFrames[task->mCallDepth];
}

int64_t InnermostLoopCounter() {
  const TaskContext* task = g_CurrentTask;
  // The loop depth counts open loops, so the innermost frame sits at depth - 1; depth 0 (no loop
  // open) gives 0.
  if (task == nullptr || task->mLoopDepth <= 0 || task->mLoopDepth > MAX_FRAMES) return 0;
  const LoopFrame* f = task->mLoopFrames[task->mLoopDepth - 1];
  return f != nullptr ? f->mCounter : 0;
}

// Element i of a routine's values: 1 to count (at most 16).
bool ValueIndex(int32_t element, uint8_t count) {
  // Value arrays are indexed from 1, so with count 3 only elements 1, 2 and 3 pass. The bound of
  // TASK_ARG_SLOTS keeps the index inside the 17-entry arrays even if count were above 16.
  return element >= 1 && element < TASK_ARG_SLOTS && element <= count;
}

int64_t PresentFlags(int32_t element, uint8_t count, const uint8_t (&present)[16]) {
  // Element 0 gives the count itself; element i gives the flag at i - 1, because the flag arrays
  // start at 0 while the values start at 1.
  if (element == 0) return count;
  return ValueIndex(element, count) ? present[element - 1] : 0;
}

// Task arguments accept element 0 as well, unlike call-frame values.
bool TaskArgIndex(int32_t element) { return element >= 0 && element < TASK_ARG_SLOTS; }

int64_t KeyCounterOrCount(int32_t number, int32_t element) {
  // Number 399 always reads 0 here, though it lies inside the key range.
  if (number == 399) return 0;
  bool hold = false;
  const int32_t code = SystemVariableKeyCode(number, element, &hold);
  if (code < 0) return 0;
  // Numbers up to 270 read the hold counter and higher ones the press count, as
  // SystemVariableKeyCode decides; a code outside the key arrays reads 0.
  return hold ? g_KeyCounters[code] : g_KeyPressCounts[code];
}

// Buttons come in groups of 32, and each group starts 36 codes after the last: e = 33 gives 388 +
// 36 + 1 = 425.
int64_t JoystickButtonCode(int64_t e) { return 388 + 36 * (e / 32) + (e % 32); }

// Window index 0 to 3; a window without a record reports 0.
int64_t MouseOf(int32_t window, bool y) {
  const WindowRecord* record = g_WindowRecords[window];
  if (record == nullptr) return 0;
  return y ? record->mMouseY : record->mMouseX;
}

// Number 5 reads total memory, 6 the load percentage, and any other number (7 from GetSystemInt)
// the available amount.
int64_t MemoryValue(int32_t number) {
  const PlatformMemoryStatus status = PlatformGetMemoryStatus();
  if (number == 5) return static_cast<int64_t>(status.mTotal);
  if (number == 6) return MemoryLoadPercent(status);
  return static_cast<int64_t>(status.mAvailable);
}

int64_t DroppedFileCount() {
  // Read under the same global lock that StoreDroppedFileCount and CopyDroppedFile take, because
  // the count and the list are shared with them.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  return g_DroppedFileCount;
}

// Copies a text into the 4096-byte buffer, cut on a character boundary.
void CopyText(char* buffer, const char* text, size_t length) {
  // SjisFitLength shortens the copy so that the 4095-byte limit never splits a two-byte character.
  const size_t n = SjisFitLength(text, length, TEXT_LIMIT);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}
void CopyText(char* buffer, const char* text) {
  // A null text reads as the empty text.
  if (text == nullptr) {
    buffer[0] = 0;
    return;
  }
  CopyText(buffer, text, std::strlen(text));
}
void CopyText(char* buffer, const std::string& text) { CopyText(buffer, text.data(), text.size()); }

void CopyDroppedFile(int32_t element, char* buffer) {
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    const int64_t count = g_DroppedFileCount;
    // Both the count and the list size are checked: a script can store any count through number
    // 15, so the count may exceed the list.
    if (element >= 0 && element < count && static_cast<size_t>(element) < g_DroppedFiles.size()) {
      CopyText(buffer, g_DroppedFiles[static_cast<size_t>(element)]);
      return;
    }
  }
  // The report is made only after the lock's scope has ended.
  buffer[0] = 0;
  ReportErrorAtLine(ERR_NO_DROPPED_FILE, 1);
}

void CopyFrameText(char* buffer, const CallFrame* frame, bool returns, int32_t element) {
  // Cleared first, so every refused case gives the empty text; the text arrays, like the numeric
  // ones, are indexed from 1.
  buffer[0] = 0;
  if (frame == nullptr) return;
  const uint8_t count = returns ? frame->mReturnCount : frame->mArgCount;
  if (!ValueIndex(element, count)) return;
  CopyText(buffer, returns ? frame->mStringReturns[element] : frame->mStringArgs[element]);
}

// ---- the owning modules' state written by the assignment command ----

void StoreHoldCounter(int32_t keyCode, int64_t value) {
  // Example: a key that was down keeps a stored 7 and turns -5 into 0; a key that was up keeps -5
  // and turns 7 into 0.
  g_KeyCounters[keyCode] = FilterHoldCounter(g_KeyPrevStates[keyCode], value);
}
void StorePressCount(int32_t keyCode, int64_t value) { g_KeyPressCounts[keyCode] = value; }
void StoreDroppedFileCount(int32_t count) {
  // Shares the global lock with the readers of the dropped-file list.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  g_DroppedFileCount = count;
}
void StoreWindowReport(int32_t number, int64_t value) {
  WindowReports& r = g_WindowReports;
  // Numbers 107 to 110 keep only the low byte of the value, so 256 stores 0; numbers 135 and 136
  // keep 32 bits.
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (number) {
    case 107: r.mMaximiseRequested = byte; break;
    case 108: r.mMinimiseRequested = byte; break;
    case 109: r.mCloseRequested = byte; break;
    case 110: r.mCaptionDoubleClick = byte; break;
    case 135: r.mLastKey = static_cast<int32_t>(value); break;
    case 136: r.mLastMouseButton = static_cast<int32_t>(value); break;
    default: break;
  }
}
void StoreMenuCommand(int64_t value) { g_WindowReports.mMenuCommand = value; }

// The current folder paths of the layer and menu trees: 256-byte buffers,
// so a longer text is cut at 255 bytes on a character boundary.
void StoreTreeFolderPath(int32_t number, const char* text, uint32_t length) {
  // Only 118 (layer) and 121 (menu) reach here, so any number other than 118 selects the menu
  // path.
  char* path = number == 118 ? g_LayerFolderPath : g_MenuFolderPath;
  size_t n = SjisFitLength(text, length, MAX_NODE_PATH);
  std::memcpy(path, text, n);
  path[n] = 0;
}

}  // namespace

int64_t GetSystemInt(int32_t number, int32_t element) {
  // Widened so that the 36 * e arithmetic below is done in 64 bits.
  const int64_t e = element;
  // The key ranges are tested before the switch; 135 and 136 are excluded here so that they reach
  // their window-report cases.
  if (number >= 134 && number <= 404 && number != 135 && number != 136) return KeyCounterOrCount(number, element);
  // Numbers 405 to 532 read the script key-code table itself, entries 0 to 127.
  if (number >= 405 && number <= 532) return g_ScriptKeyCodes[number - 405];
  // Numbers 533 to 536 compute a code without reading any state: number 534 with element 2 gives
  // 384 + 72 + 1 = 457.
  if (number >= 533 && number <= 536) return 384 + 36 * e + (number - 533);
  switch (number) {
    case 0: return LocalTimeElement(element);
    case 1:
      // Element 0 is the millisecond clock; elements 1 to SCRIPT_TIMER_COUNT are the script
      // timers, counted from 0.
      if (element == 0) return PlatformMillis();
      if (element >= 1 && element <= SCRIPT_TIMER_COUNT) return static_cast<int64_t>(ScriptTimer(element - 1));
      return 0;
    case 2: return g_SystemInfo.mWindowsVersion;
    case 3: return g_SystemInfo.mDirectXMajor;
    case 4: return g_SoundEnabled != 0 ? 1 : 0;
    case 5:
    case 6:
    case 7: return MemoryValue(number);
    case 9: return g_SystemInfo.mGameFolderReadOnly != 0 ? 1 : 0;
    case 11: return g_DebugMode;
    // The command-line count is capped at 8.
    case 13: return g_CommandLine.mCount < 8 ? g_CommandLine.mCount : 8;
    case 15: return DroppedFileCount();
    case 48: return InnermostLoopCounter();
    case 49: return MAX_VARIABLE_NUMBER;
    case 50: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr && ValueIndex(element, f->mArgCount) ? f->mIntArgs[element] : 0;
    }
    case 53: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr ? PresentFlags(element, f->mArgCount, f->mArgPresent) : 0;
    }
    case 54: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr && ValueIndex(element, f->mReturnCount) ? f->mIntReturns[element] : 0;
    }
    case 57: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr ? PresentFlags(element, f->mReturnCount, f->mReturnPresent) : 0;
    }
    case 58:
      return g_CurrentTask != nullptr && TaskArgIndex(element) ? g_CurrentTask->mIntArgs[element] : 0;
    case 98: return ENGINE_VERSION;
    // A relaxed load: only the value is needed, with no ordering against other state.
    case 99: return static_cast<int64_t>(g_FrameCount.load(std::memory_order_relaxed));
    case 100: return g_TaskTick;
    case 101: return static_cast<int64_t>(ScriptTimer(0));
    case 102: return g_SaveFolderMode;
    case 103: return GpuLayerDrawingOn() ? 1 : 0;
    case 104: return g_ScreenGeometry.mDesktopDepth;
    case 105: return g_ScreenGeometry.mDesktopWidth;
    case 106: return g_ScreenGeometry.mDesktopHeight;
    case 107: return g_WindowReports.mMaximiseRequested;
    case 108: return g_WindowReports.mMinimiseRequested;
    case 109: return g_WindowReports.mCloseRequested;
    case 110: return g_WindowReports.mCaptionDoubleClick;
    case 111: return g_LauncherConfig.mScriptFlag;
    case 114: return g_VariableFileValue;
    // The number of top-level children of the task tree; 0 before the tree exists.
    case 116: return g_TaskTreeRoot != nullptr ? g_TaskTreeRoot->mChildCount : 0;
    case 122: return g_WindowReports.mMenuCommand;
    case 123:
    // Numbers 123 and 124 both read window 0.
    case 124: return MouseOf(0, false);
    case 125:
    case 126:
    // Numbers 125 to 127 read windows 1 to 3; numbers 130 to 132 do the same for y.
    case 127: return MouseOf(number - 124, false);
    case 128:
    case 129: return MouseOf(0, true);
    case 130:
    case 131:
    case 132: return MouseOf(number - 129, true);
    case 135: return g_WindowReports.mLastKey;
    case 136: return g_WindowReports.mLastMouseButton;
    // Number 537 reads the code a button element maps to, not that button's state.
    case 537: return JoystickButtonCode(e);
    default: return 0;
  }
}

double GetSystemReal(int32_t number, int32_t element) {
  // Only pi and the real argument slots are readable. Call-frame values use the 1-based ValueIndex
  // rule, while task arguments accept 0 to 16.
  switch (number) {
    case 10: return std::numbers::pi;
    case 51: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr && ValueIndex(element, f->mArgCount) ? f->mRealArgs[element] : 0.0;
    }
    case 55: {
      const CallFrame* f = CurrentCallFrame();
      return f != nullptr && ValueIndex(element, f->mReturnCount) ? f->mRealReturns[element] : 0.0;
    }
    case 59:
      return g_CurrentTask != nullptr && TaskArgIndex(element) ? g_CurrentTask->mRealArgs[element] : 0.0;
    default: return 0.0;
  }
}

int32_t GetSystemString(int32_t number, int32_t element, char* buffer) {
  // Cleared first, so unknown numbers and refused elements give the empty text while the function
  // still returns 0.
  buffer[0] = 0;
  switch (number) {
    case 12:
      // A slot outside the command-line array leaves the empty text.
      if (element >= 0 && element < COMMAND_LINE_SLOTS) CopyText(buffer, g_CommandLine.mArgs[element]);
      break;
    // An element with no dropped file also reports 107010.
    case 14: CopyDroppedFile(element, buffer); break;
    case 52: CopyFrameText(buffer, CurrentCallFrame(), false, element); break;
    case 56: CopyFrameText(buffer, CurrentCallFrame(), true, element); break;
    case 60:
      if (g_CurrentTask != nullptr && TaskArgIndex(element)) CopyText(buffer, g_CurrentTask->mStringArgs[element]);
      break;
    case 93: CopyText(buffer, g_Paths.mExeFolder); break;
    case 94: CopyText(buffer, g_Paths.mGameFolder); break;
    case 95: CopyText(buffer, g_Paths.mSaveFolder); break;
    case 96: CopyText(buffer, g_Paths.mAppDataFolder); break;
    case 97: CopyText(buffer, g_Paths.mDocumentsFolder); break;
    case 112:
    case 113:
      // The message-text module fills the buffer through its seam, and the buffer size is passed
      // along with it.
      CallSlot(g_RuntimeSeams.mGetMessageTextBuffer, -1, number, buffer, EXPR_TEXT_BUFFER);
      break;
    case 115:
      if (g_CurrentTaskNode != nullptr) CopyText(buffer, g_CurrentTaskNode->mName);
      break;
    case 117:
      // A one-byte text made from the element's low 8 bits; element 0 gives the empty text, since
      // that byte ends the text.
      buffer[0] = static_cast<char>(element & 0xFF);
      buffer[1] = 0;
      break;
    case 118: CopyText(buffer, g_LayerFolderPath); break;
    case 119: CopyText(buffer, g_SoundFolderPath); break;
    case 120: CopyText(buffer, g_TaskFolderPath); break;
    case 121: CopyText(buffer, g_MenuFolderPath); break;
    default: break;
  }
  return 0;
}

int64_t FilterHoldCounter(uint8_t previousState, int64_t value) {
  if (previousState != 0) return value > 0 ? value : 0;
  return value < 0 ? value : 0;
}

int32_t SystemVariableKeyCode(int32_t number, int32_t element, bool* hold) {
  // Widened for the 36 * e arithmetic.
  int64_t e = element;
  int64_t code = -1;
  *hold = number <= 270;
  // Number 134 takes the KeyCode straight from the element; elements below 1 match no key.
  if (number == 134) {
    code = e >= 1 ? e : -1;
  } else if (number >= 137 && number <= 265) {
    // Numbers 137 to 265 and 271 to 399 index the same script key-code table, as hold counter and
    // as press count respectively.
    code = g_ScriptKeyCodes[number - 137];
  } else if (number >= 266 && number <= 269) {
    // Numbers 266 to 269 and 400 to 403 compute codes as GetSystemInt does: number 267 with
    // element 1 gives 384 + 36 + 1 = 421.
    code = 384 + 36 * e + (number - 266);
  } else if (number == 270 || number == 404) {
    // Number 270 (hold) and number 404 (press) take joystick button codes.
    code = JoystickButtonCode(e);
  } else if (number >= 271 && number <= 399) {
    code = g_ScriptKeyCodes[number - 271];
  } else if (number >= 400 && number <= 403) {
    code = 384 + 36 * e + (number - 400);
  }
  // Element arithmetic can leave the key arrays; such a key is ignored.
  return (code >= 0 && code < KEY_CODE_COUNT) ? static_cast<int32_t>(code) : -1;
}

int32_t SetSystemInt(int32_t number, int32_t element, int64_t value) {
  // Writes are matched by number alone; the element matters only for key variables.
  if (number == 15) {
    StoreDroppedFileCount(static_cast<int32_t>(value));
    return 0;
  }
  if ((number >= 107 && number <= 110) || number == 135 || number == 136) {
    StoreWindowReport(number, value);
    return 0;
  }
  if (number == 122) {
    StoreMenuCommand(value);
    return 0;
  }
  // Numbers 135 and 136 were handled above, so only key numbers reach here.
  if (number == 134 || (number >= 137 && number <= 404)) {
    bool hold;
    int32_t code = SystemVariableKeyCode(number, element, &hold);
    // A code outside the key arrays is dropped without a report, and the write still returns 0.
    if (code >= 0) {
      if (hold) {
        StoreHoldCounter(code, value);
      } else {
        StorePressCount(code, value);
      }
    }
    return 0;
  }
  // Every other number is read-only.
  ReportErrorAtLine(ERR_NOT_WRITABLE, 1);
  return -1;
}

int32_t SetSystemString(int32_t number, const char* text, uint32_t length) {
  // Numbers 118 and 121 store tree folder paths, cut to fit their 256-byte buffers; 112 and 113 go
  // to the message-text module. Nothing else is writable.
  if (number == 118 || number == 121) {
    StoreTreeFolderPath(number, text, length);
    return 0;
  }
  if (number == 112 || number == 113) {
    CallSlot(g_RuntimeSeams.mStoreMessageTextBuffer, number, text, length);
    return 0;
  }
  ReportErrorAtLine(ERR_NOT_WRITABLE, 1);
  return -1;
}

}  // namespace orv
