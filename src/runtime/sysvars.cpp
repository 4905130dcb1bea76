// System variables 0 to 999: reads compute a value from engine state, and the
// assignment command writes the few that scripts may change.
//
// The readers below know only the message text's two buffers (112, 113) yet:
// every other read gives 0, 0.0 or the empty text until the state it reports
// (clock, timers, input, windows, paths, call frames) is wired in here. The writes follow the same seam: the
// dispatch, the KeyCode arithmetic and the hold-counter filter are complete,
// and each Store routine is the one place that reaches the owning module's
// state.
#include "runtime/sysvars.h"

#include <cstring>

#include "display/message_text.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/tree.h"

namespace orv {

namespace {

constexpr uint32_t ERR_NOT_WRITABLE = 101150;

// The owning modules' state: input (hold counters, previous states, press
// counts), window reports, the menu command and the dropped-file count. A
// hold counter takes FilterHoldCounter (previous state of the key, value).
void StoreHoldCounter(int32_t keyCode, int64_t value) {
  (void)keyCode;
  (void)value;
}
void StorePressCount(int32_t keyCode, int64_t value) {
  (void)keyCode;
  (void)value;
}
void StoreDroppedFileCount(int32_t count) { (void)count; }
void StoreWindowReport(int32_t number, int64_t value) {
  (void)number;
  (void)value;
}
void StoreMenuCommand(int64_t value) { (void)value; }

// The current folder paths of the layer and menu trees: 256-byte buffers,
// so a longer text is cut at 255 bytes on a character boundary.
void StoreTreeFolderPath(int32_t number, const char* text, uint32_t length) {
  char* path = number == 118 ? g_LayerFolderPath : g_MenuFolderPath;
  size_t n = SjisFitLength(text, length, MAX_NODE_PATH);
  std::memcpy(path, text, n);
  path[n] = 0;
}

}  // namespace

int64_t GetSystemInt(int32_t number, int32_t element) {
  (void)number;
  (void)element;
  return 0;
}

double GetSystemReal(int32_t number, int32_t element) {
  (void)number;
  (void)element;
  return 0.0;
}

int32_t GetSystemString(int32_t number, int32_t element, char* buffer) {
  (void)element;
  buffer[0] = 0;
  // The message text's two buffers: its text bytes and its codes.
  if (number == 112 || number == 113) GetMessageTextBuffer(number, buffer, EXPR_TEXT_BUFFER);
  return 0;
}

int64_t FilterHoldCounter(uint8_t previousState, int64_t value) {
  if (previousState != 0) return value > 0 ? value : 0;
  return value < 0 ? value : 0;
}

int32_t SystemVariableKeyCode(int32_t number, int32_t element, bool* hold) {
  int64_t e = element;
  int64_t code = -1;
  *hold = number <= 270;
  if (number == 134) {
    code = e >= 1 ? e : -1;
  } else if (number >= 137 && number <= 265) {
    code = g_ScriptKeyCodes[number - 137];
  } else if (number >= 266 && number <= 269) {
    code = 384 + 36 * e + (number - 266);
  } else if (number == 270 || number == 404) {
    code = 388 + 36 * (e / 32) + (e % 32);
  } else if (number >= 271 && number <= 399) {
    code = g_ScriptKeyCodes[number - 271];
  } else if (number >= 400 && number <= 403) {
    code = 384 + 36 * e + (number - 400);
  }
  // Element arithmetic can leave the key arrays; such a key is ignored.
  return (code >= 0 && code < KEY_CODE_COUNT) ? static_cast<int32_t>(code) : -1;
}

int32_t SetSystemInt(int32_t number, int32_t element, int64_t value) {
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
  if (number == 134 || (number >= 137 && number <= 404)) {
    bool hold;
    int32_t code = SystemVariableKeyCode(number, element, &hold);
    if (code >= 0) {
      if (hold) {
        StoreHoldCounter(code, value);
      } else {
        StorePressCount(code, value);
      }
    }
    return 0;
  }
  ReportErrorAtLine(ERR_NOT_WRITABLE, 1);
  return -1;
}

int32_t SetSystemString(int32_t number, const char* text, uint32_t length) {
  if (number == 118 || number == 121) {
    StoreTreeFolderPath(number, text, length);
    return 0;
  }
  if (number == 112 || number == 113) {
    StoreMessageTextBuffer(number, text, length);
    return 0;
  }
  ReportErrorAtLine(ERR_NOT_WRITABLE, 1);
  return -1;
}

}  // namespace orv
