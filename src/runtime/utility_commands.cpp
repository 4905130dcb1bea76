/*
 * Carries out the script commands for clipboard text, CSV reading, message and input boxes and the
 * system call. Each handler first evaluates its arguments with EvalCommandArgs and returns -1 when
 * that fails. It then reads them by slot through ArgPresent, ArgString, ArgInt and ArgElement, and
 * hands number results to StoreNumberAnswer. The last comment and the flag for the debug log's
 * date block live in s_utility, which the engine reset returns to its defaults.
 * BindUtilityCommands enters the five handlers into the command table.
 */
#include "runtime/utility_commands.h"

#include <ctime>
#include <mutex>
#include <string>

#include "common/engine_paths.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/clipboard.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/variables.h"

namespace orv {

namespace {

constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr size_t DEBUG_LOG_TEXT_MAX = 1023;
constexpr int COMMENT_MAX_LENGTH = 256;
constexpr int INPUT_TEXT_MAX = 4095;

// Selectors for the system call's first argument; any other number makes CmdSystemCall return 0
// without storing anything.
constexpr int SYSCALL_VERSION = 1;
constexpr int SYSCALL_DEBUG_LOG = 51;
constexpr int SYSCALL_COMMENT_DIALOG = 10201;
constexpr int SYSCALL_COMMENT_TEXT = 10205;

// Live for the run.
struct UtilityState {
  std::string mLastComment;
  // Set once AppendDebugLog has opened the log, so the date block heads only the run's first
  // append; a failed open leaves it clear for the next try.
  bool mLogAppended = false;
};
UtilityState s_utility;

// After a reset the comment reads empty again and the next log append writes a fresh date block.
void ResetUtilityCommands() { s_utility = {}; }
EngineResetRegistrar s_reset(&ResetUtilityCommands);

// Without a hook installed, the dialog is shown with no cursor request.
void ShowCursorForDialog() {
  if (g_RequestCursorShownHook != nullptr) g_RequestCursorShownHook();
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// The type is checked before writing so that a string target gets the mismatch report. The
// setter's own result is dropped, so a missing variable or an element outside the variable still
// returns 0.
int32_t StoreNumberAnswer(const ArgElementRef& out, int64_t value) {
  const VariableRecord* v = FindVariable(out.mVar);
  if (v != nullptr && v->mType == VAR_TYPE_STRING) {
    ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
    return -1;
  }
  SetIntElement(out.mVar, out.mElement, value);
  return 0;
}

// Quote characters only toggle a flag and stay in the field, so a comma inside quotes does not
// split it. Blanks before a field's first content are skipped by moving start. Example: "a,
// b,c\r\n" gives "a" at the first comma, skips the blank, gives "b" at the second, and the CR
// gives "c" because the record had a comma: three fields.
size_t ScanCsvFields(std::string_view text, const std::function<void(std::string_view)>& field) {
  bool doubleQuote = false;
  bool singleQuote = false;
  bool hasContent = false;
  bool recordComma = false;
  bool recordStart = true;
  size_t start = 0;
  size_t count = 0;
  auto emit = [&](size_t from, size_t to) {
    std::string_view f = text.substr(from, to - from);
    // Each field is cut to CSV_FIELD_MAX bytes without splitting a character.
    f = f.substr(0, SjisFitLength(f.data(), f.size(), CSV_FIELD_MAX));
    field(f);
    ++count;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      doubleQuote = !doubleQuote;
      ++i;
    } else if (c == '\'') {
      singleQuote = !singleQuote;
      ++i;
    } else if ((c == ' ' || c == '\t') && !hasContent) {
      start = i + 1;
      ++i;
    } else if (c == ',' && !doubleQuote && !singleQuote) {
      emit(start, i);
      start = i + 1;
      hasContent = false;
      recordComma = true;
      recordStart = false;
      ++i;
    } else if (IsLineEnd(c)) {
      if (recordComma) {
        emit(start, i);
      } else if (recordStart) {
        // A line with no content and no comma, blanks only included, still yields one empty field.
        emit(i, i);
      }
      // CR LF counts as one line end; a lone CR or a lone LF ends the line too.
      const size_t end = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
      doubleQuote = false;
      hasContent = false;
      recordComma = false;
      recordStart = true;
      start = end;
      i = end;
    } else {
      hasContent = true;
      recordStart = false;
      // Multibyte characters are stepped over whole, so a trail byte is never taken for a comma,
      // quote or line end.
      i += SjisCharLength(text.data() + i, text.size() - i);
    }
  }
  return count;
}

const std::string& LastComment() { return s_utility.mLastComment; }

void AppendDebugLog(const char* text) {
  // The recursive global lock serialises the first-append flag and the file write with any other
  // thread that takes it.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  PlatformFile file = PlatformOpenWrite(g_Paths.mExeFolder + DEBUG_LOG_FILE, true);
  if (!file.IsOpen()) return;
  std::string out;
  uint64_t length = 0;
  if (PlatformFileLength(file, length) && length > DEBUG_LOG_WARN_SIZE) {
    out += SjisText(
        "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
        "_ROUTE.TXT を削除していただくか、\n別の場所に待避させてください。");
  }
  if (!s_utility.mLogAppended) {
    s_utility.mLogAppended = true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[64];
    // Gives a two-digit year, then month and day, then a 24-hour time; the 64-byte buffer is
    // larger than this line can ever be.
    std::snprintf(line, sizeof line, "%02d/%02d/%02d time=%02d:%02d:%02d\n", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string separator = "//----------------------------------------------------------------------------\n";
    out += separator + SjisText("//■") + line + separator;
  }
  // A null text adds an empty line.
  const std::string_view body = text != nullptr ? text : "";
  out.append(body.substr(0, SjisFitLength(body.data(), body.size(), DEBUG_LOG_TEXT_MAX)));
  out += '\n';
  // Nothing to report: the log is the engine's own help, not the game's.
  PlatformWrite(file, out.data(), out.size());
}

int32_t CmdClipboardSet() {
  if (EvalCommandArgs(CMD_CLIPBOARD_SET) != 0) return -1;
  // Argument 0 only has to be present; the text comes from argument 1, and if either is missing
  // the command does nothing.
  if (!ArgPresent(0) || !ArgPresent(1)) return 0;
  PlatformSetClipboardText(ArgString(1));
  return 0;
}

int32_t CmdClipboardGet() {
  if (EvalCommandArgs(CMD_CLIPBOARD_GET) != 0) return -1;
  if (!ArgPresent(0)) return 0;
  std::string text;
  // A clipboard that cannot be read fails the command and leaves the target untouched.
  if (!PlatformGetClipboardText(text)) return -1;
  const std::string_view limited = std::string_view(text).substr(0, CLIPBOARD_TEXT_MAX);
  std::string kept;
  // Filters the first CLIPBOARD_TEXT_MAX bytes. Control bytes up to 31, line ends and tabs among
  // them, are dropped, so the result is a single line of at most 1024 bytes. Example: a lead byte
  // left as the 1024th byte by the cut is dropped.
  for (size_t i = 0; i < limited.size();) {
    const auto b = static_cast<uint8_t>(limited[i]);
    if (IsSjisLead(b)) {
      // A pair that the limit cuts, or a lead byte without its trail, goes.
      if (i + 1 < limited.size() && limited[i + 1] != '\0') kept.append(limited.substr(i, 2));
      i += 2;
      continue;
    }
    if (b > 31) kept.push_back(static_cast<char>(b));
    ++i;
  }
  const ArgElementRef out = ArgElement(1);
  SetStringElement(out.mVar, out.mElement, kept.c_str());
  return 0;
}

int32_t CmdCsvRead() {
  if (EvalCommandArgs(CMD_CSV_READ) != 0) return -1;
  std::string name = ArgString(0);
  NormaliseScriptPath(name);
  std::vector<uint8_t> bytes;
  if (!ReadCompiledFile(name.c_str(), bytes)) return -1;
  std::string text(bytes.begin(), bytes.end());
  // The appended CR LF closes a last record that has no line end, so its fields are emitted.
  text += "\r\n";
  const ArgElementRef out = ArgElement(3);
  size_t count = 0;
  if (ArgPresent(2)) {
    bool failed = false;
    int32_t k = 0;
    // Fields go to elements 0, 1, 2 and on of argument 3's variable, whatever element that
    // argument names.
    count = ScanCsvFields(text, [&](std::string_view field) {
      if (failed) return;
      const std::string copy(field);
      // Elements past the variable's end are skipped by the setter.
      if (SetStringElement(out.mVar, k, copy.c_str()) != 0 && g_Ending != 0) failed = true;
      // The counter stops at INT32_MAX so it cannot overflow.
      if (k < INT32_MAX) ++k;
    });
    if (failed) return -1;
  }
  if (ArgPresent(1)) {
    // Without the store pass, a second scan with an empty callback gives the count.
    if (!ArgPresent(2)) count = ScanCsvFields(text, [](std::string_view) {});
    return StoreNumberAnswer(out, static_cast<int64_t>(count));
  }
  return 0;
}

int32_t CmdMessageBox() {
  if (EvalCommandArgs(CMD_MESSAGE_BOX) != 0) return -1;
  // With argument 20 present, nothing is shown and no answer is stored.
  if (ArgPresent(20)) return 0;
  ShowCursorForDialog();
  const ArgElementRef answerOut = ArgElement(11);
  if (ArgPresent(16)) {
    TextDialogRequest request;
    request.mCaption = ArgString(0);
    request.mPrompt = ArgString(1);
    request.mText = ArgString(9);
    const int64_t limit = ArgInt(17, 0);
    // The limit is clamped to 1..INPUT_TEXT_MAX, and zero or a negative limit means the maximum.
    // Example: 50 gives 50, while 10000 and 0 both give 4095.
    request.mMaxLength = limit > 0 ? static_cast<int>(std::min<int64_t>(limit, INPUT_TEXT_MAX)) : INPUT_TEXT_MAX;
    std::string typed;
    // Nobody could answer (an unattended run): the answer is 2, as of a box
    // closed with Cancel, and the text is left as it was.
    if (PlatformShowTextDialog(request, typed) != ID_OK) return StoreNumberAnswer(answerOut, 2);
    if (StoreNumberAnswer(answerOut, 1) != 0) return -1;
    const ArgElementRef textOut = ArgElement(10);
    // The text is stored only when argument 10 names a variable, and a failed store ends the
    // command only after an end request.
    if (textOut.mVar >= 0 && SetStringElement(textOut.mVar, textOut.mElement, typed.c_str()) != 0 && g_Ending != 0)
      return -1;
    return 0;
  }
  MessageBoxRequest box;
  box.mCaption = ArgString(0);
  box.mText = ArgString(1);
  box.mOwnedByMainWindow = true;
  // Answer codes by button position: OK/Yes 1, Cancel/No 2, Cancel 3.
  std::vector<int> codes;
  auto button = [](int id, bool escape) {
    MessageBoxButton b;
    b.mId = id;
    b.mEscape = escape;
    return b;
  };
  if (ArgPresent(15)) {
    box.mButtons = {button(ID_YES, false), button(ID_NO, false), button(ID_CANCEL, true)};
    codes = {1, 2, 3};
  } else if (ArgPresent(14)) {
    box.mButtons = {button(ID_YES, false), button(ID_NO, false)};
    codes = {1, 2};
  } else if (ArgPresent(13)) {
    box.mButtons = {button(ID_OK, false), button(ID_CANCEL, true)};
    codes = {1, 2};
  } else {
    box.mButtons = {button(ID_OK, true)};
    codes = {1};
  }
  const int64_t defaultButton = ArgInt(18, 1);
  // Argument 18 picks the default button by 1-based position. Only 2 and 3 are taken, and anything
  // else means the first button. A position past the last button also falls back to the first; for
  // example, 3 with Yes/No gives index 2, which is reset to 0.
  size_t defaultIndex = (defaultButton == 2 || defaultButton == 3) ? static_cast<size_t>(defaultButton - 1) : 0;
  if (defaultIndex >= box.mButtons.size()) defaultIndex = 0;
  box.mButtons[defaultIndex].mDefault = true;
  // Argument 19 picks the icon; values other than 1 to 4 show none.
  switch (ArgInt(19, 0)) {
    case 1: box.mIcon = MB_ICON_INFORMATION; break;
    case 2: box.mIcon = MB_ICON_QUESTION; break;
    case 3: box.mIcon = MB_ICON_WARNING; break;
    case 4: box.mIcon = MB_ICON_ERROR; break;
    default: break;
  }
  const int pressed = PlatformShowMessageBox(box);
  // A pressed id that matches no button maps to the last code: 1 for OK alone, 2 for OK/Cancel and
  // Yes/No, 3 for Yes/No/Cancel.
  int64_t code = codes.back();
  for (size_t i = 0; i < box.mButtons.size(); ++i) {
    if (box.mButtons[i].mId == pressed) code = codes[i];
  }
  // The answer is stored only when argument 11 names a variable.
  if (answerOut.mVar >= 0) return StoreNumberAnswer(answerOut, code);
  return 0;
}

int32_t CmdSystemCall() {
  if (EvalCommandArgs(CMD_SYSTEM_CALL) != 0) return -1;
  const ArgElementRef out = ArgElement(1);
  switch (ArgInt(0, 0)) {
    case SYSCALL_VERSION: return StoreNumberAnswer(out, ENGINE_VERSION);
    case SYSCALL_DEBUG_LOG: {
      // The log text is the string element that argument 22 names; if there is none, an empty line
      // is logged.
      const ArgElementRef source = ArgElement(22);
      const char* text = GetStringElement(source.mVar, source.mElement);
      AppendDebugLog(text != nullptr ? text : "");
      return 0;
    }
    case SYSCALL_COMMENT_DIALOG: {
      ShowCursorForDialog();
      TextDialogRequest request;
      request.mCaption = SjisText("コメント編集");
      // The dialog starts from the previous comment and replaces it only on OK. The answer is 1
      // for OK and 0 otherwise, not the 2 that CmdMessageBox gives.
      request.mText = s_utility.mLastComment;
      request.mMaxLength = COMMENT_MAX_LENGTH;
      request.mComment = true;
      std::string typed;
      const bool ok = PlatformShowTextDialog(request, typed) == ID_OK;
      if (ok) s_utility.mLastComment = typed;
      return StoreNumberAnswer(out, ok ? 1 : 0);
    }
    case SYSCALL_COMMENT_TEXT:
      // The setter's result is ignored, so the command returns 0 even when the target is not a
      // string element.
      SetStringElement(out.mVar, out.mElement, s_utility.mLastComment.c_str());
      return 0;
    default: return 0;
  }
}

void BindUtilityCommands() {
  BindCommandHandler(CMD_CLIPBOARD_SET, &CmdClipboardSet);
  BindCommandHandler(CMD_CLIPBOARD_GET, &CmdClipboardGet);
  BindCommandHandler(CMD_CSV_READ, &CmdCsvRead);
  BindCommandHandler(CMD_MESSAGE_BOX, &CmdMessageBox);
  BindCommandHandler(CMD_SYSTEM_CALL, &CmdSystemCall);
}

}  // namespace orv
