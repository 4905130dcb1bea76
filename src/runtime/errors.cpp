// Error reports: the code's text (built in, or from the compiled error
// table), the script location of the failing command, the arguments, and the
// modal dialog, shown once per run.
#include "runtime/errors.h"

#include <algorithm>
#include <mutex>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/error_dialog.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runtime/compiled_data.h"
#include "runtime/license_notice.h"
#include "runtime/task.h"

namespace orv {

// Compiled error table, kept as parallel arrays: entry i pairs g_ErrorCodes[i] with
// g_ErrorTexts[i], and only the first g_ErrorTableCount entries are searched. The texts point into
// s_tableImage, so they stay valid only until the next ClearErrorTable.
uint32_t g_ErrorCodes[ERROR_TABLE_SLOTS];
const char* g_ErrorTexts[ERROR_TABLE_SLOTS];
int32_t g_ErrorTableCount = 0;

namespace {

struct ReportState {
  std::string mErrorFormat;
  std::string mErrorText;
  std::string mErrorFile;
  int32_t mErrorLine = 1;
  std::string mErrorDialogText;
  std::string mDialogCaption = "ORVANE Debug Info.";
  // Length of the location block at the start of the format; the arguments
  // fill only the text after it, so a '%' in a file name stays as it is.
  size_t mLocationLength = 0;
  // Holds at most MAX_ERROR_LOG records; later reports are still composed and shown but not
  // logged.
  std::vector<ErrorReportRecord> mLog;
  // The source file and line of the report the open dialog shows (Edit).
  std::string mDialogFile;
  int32_t mDialogLine = 1;
};
ReportState s_report;

}  // namespace

std::string& g_ErrorFormat = s_report.mErrorFormat;
std::string& g_ErrorText = s_report.mErrorText;
std::string& g_ErrorFile = s_report.mErrorFile;
int32_t& g_ErrorLine = s_report.mErrorLine;
std::string& g_ErrorDialogText = s_report.mErrorDialogText;
// Set by the exchange in ShowErrorDialogFor, so the first report to reach it wins; only
// ResetErrors clears it again.
std::atomic<uint8_t> g_ErrorDialogShown{0};
// Set by Report whenever end is non-zero, except for the licence notice, which ends the run
// without counting as an error.
std::atomic<uint8_t> g_EndRequestedByError{0};
std::string& g_DialogCaption = s_report.mDialogCaption;

// Called, when set, just before the error dialog is shown.
void (*g_RequestCursorShownHook)() = nullptr;

namespace {

constexpr const char* ERROR_TABLE_FILE = "ovbin\\ove.obn";
// The table's entry count is an int32 at offset 8; the records start after this 16-byte header.
constexpr size_t ERROR_TABLE_HEADER = 16;

// The report buffers are shared by every thread that reports (script,
// sound, start-up); composing happens under this lock, showing outside it.
std::mutex s_reportLock;
size_t& s_locationLength = s_report.mLocationLength;
std::vector<ErrorReportRecord>& s_log = s_report.mLog;
std::vector<uint8_t> s_tableImage;
std::string& s_dialogFile = s_report.mDialogFile;
int32_t& s_dialogLine = s_report.mDialogLine;

struct BuiltInText {
  uint32_t mCode;
  const char* mUtf8;
};
// Texts that must be shown even when the error table cannot be read.
constexpr BuiltInText BUILT_IN_TEXTS[] = {
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
};

constexpr const char* INTERNAL_TEXT =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* LOCATION_BLOCK = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Built-in texts win over the compiled table for the same code, so these messages appear even when
// the table could not be read. The licence notice is checked first.
const char* BuiltInTextOf(uint32_t code) {
  if (code == LICENSE_NOTICE_CODE) return LicenseNoticeText().c_str();
  for (const BuiltInText& b : BUILT_IN_TEXTS)
    if (b.mCode == code) return SjisText(b.mUtf8).c_str();
  return nullptr;
}

// Every text is pointed at an empty literal before the image is freed, so no entry is left
// pointing into released memory. Callers hold s_reportLock.
void ClearErrorTable() {
  for (int i = 0; i < ERROR_TABLE_SLOTS; ++i) {
    g_ErrorCodes[i] = 0;
    g_ErrorTexts[i] = "";
  }
  g_ErrorTableCount = 0;
  s_tableImage.clear();
  s_tableImage.shrink_to_fit();
}

// Registered below, so it runs on every engine reset; it also reopens the once-per-run dialog.
void ResetErrors() {
  std::lock_guard<std::mutex> guard(s_reportLock);
  ClearErrorTable();
  s_report = {};
  g_ErrorDialogShown = 0;
  g_EndRequestedByError = 0;
}
EngineResetRegistrar s_reset(&ResetErrors);

// The running command's script source file and line; false before any task
// has run or before the script list is loaded.
bool CurrentLocation(std::string& file, int32_t& line) {
  // The line falls back to 1 when the task has no line table or the current command index is out
  // of range.
  const TaskContext* task = g_CurrentTask;
  if (task == nullptr || g_ScriptFileNames.empty()) return false;
  if (task->mScriptIndex >= g_ScriptFileNames.size()) return false;
  const std::string& name = g_ScriptFileNames[task->mScriptIndex];
  if (name.empty()) return false;
  file = name;
  line = 1;
  const int32_t cmd = g_CurrentCommand;
  if (task->mLineNumbers != nullptr && cmd >= 0 && cmd < task->mCommandCount) line = task->mLineNumbers[cmd];
  return true;
}

// FormatErrorAtLine / FormatError; the caller holds s_reportLock.
void ComposeFormat(uint32_t code, uint8_t end, bool located) {
  g_ErrorFile.clear();
  g_ErrorLine = 1;
  const char* text = LookupErrorText(code);
  std::string file;
  int32_t line = 1;
  if (located && CurrentLocation(file, line)) {
    g_ErrorFormat = FormatTextOf(SjisText(LOCATION_BLOCK), file, line);
    s_locationLength = g_ErrorFormat.size();
    g_ErrorFormat += text;
    g_ErrorFile = file;
    g_ErrorLine = line;
  } else {
    g_ErrorFormat = text;
    s_locationLength = 0;
  }
  if (end) g_Ending = 1;
}

// log: the code, location and text without location block for the stderr
// line.
void ShowErrorDialogFor(std::string_view text, const ErrorDialogLog& log) {
  // The exchange returns the old value, so only the first dialog of a run opens; later reports
  // return here after being composed and logged.
  if (g_ErrorDialogShown.exchange(1) != 0) return;
  if (g_RequestCursorShownHook) g_RequestCursorShownHook();
  {
    std::lock_guard<std::mutex> guard(s_reportLock);
    g_ErrorDialogText = std::string(text);
    s_dialogFile = log.mFile;
    s_dialogLine = log.mLine;
  }
  // Runs outside s_reportLock because ErrorDialogProc takes the lock itself while the dialog is
  // open.
  PlatformRunErrorDialog(true, &ErrorDialogProc, log);
}

// ReportErrorAtLine and ReportError pass no arguments and literal true; the F variants pass their
// arguments with literal false.
void Report(uint32_t code, uint8_t end, bool located, std::span<const FormatArg> args, bool literal) {
  std::string shown;
  // The licence notice is no error: it ends the run without anything having
  // gone wrong, and its line carries no error code.
  const bool notice = code == LICENSE_NOTICE_CODE;
  ErrorDialogLog log;
  log.mCode = notice ? 0 : code;
  if (end != 0 && !notice) g_EndRequestedByError = 1;
  {
    std::lock_guard<std::mutex> guard(s_reportLock);
    ComposeFormat(code, end, located);
    std::string_view format(g_ErrorFormat);
    // The location prefix is copied as it is, so a '%' in a file name is never read as a
    // conversion.
    g_ErrorText.assign(format.substr(0, s_locationLength));
    g_ErrorText += FormatText(format.substr(s_locationLength), args, literal);
    // The library notice is shown whole: its legal texts must not be cut.
    if (code != LICENSE_NOTICE_CODE) g_ErrorText.resize(CutSjis(g_ErrorText, ERROR_TEXT_LIMIT).size());
    if (s_log.size() < MAX_ERROR_LOG) s_log.push_back({code, end, located, g_ErrorText});
    shown = g_ErrorText;
    log.mFile = g_ErrorFile;
    log.mLine = g_ErrorLine;
    // The text after the location prefix. The min covers a cut that left the text shorter than the
    // prefix.
    log.mText = g_ErrorText.substr(std::min(s_locationLength, g_ErrorText.size()));
  }
  // Shown after the lock is released, for the same reason as the dialog itself.
  ShowErrorDialogFor(shown, log);
}

// One row of the editor table: how a known editor is told the line to open.
struct EditorRow {
  const char* mProgram;
  const char* mFormat;
  enum Order : uint8_t { LINE_PATH, QUOTED_PATH_LINE, PATH_LINE, QUOTED_PATH_PLUS_LINE, LINE_QUOTED_PATH } mOrder;
};
constexpr EditorRow EDITOR_TABLE[] = {
    {"apsaly.exe", " /j%d %s", EditorRow::LINE_PATH},
    {"EmEditor.exe", " %c%s%c /l %d", EditorRow::QUOTED_PATH_LINE},
    {"Ginnie.exe", " %c%s%c /r%d", EditorRow::QUOTED_PATH_LINE},
    {"GinnieFE.exe", " %c%s%c /r%d", EditorRow::QUOTED_PATH_LINE},
    {"Jcref.exe", " %c%s%c /r%d", EditorRow::QUOTED_PATH_LINE},
    {"JmEdit2.exe", " %c%s%c/%d", EditorRow::QUOTED_PATH_LINE},
    {"K2Editor.exe", " %s /j%d", EditorRow::PATH_LINE},
    {"MIW.exe", " %c%s+%d%c", EditorRow::QUOTED_PATH_PLUS_LINE},
    {"oseditor2.exe", " /j%d %s", EditorRow::LINE_PATH},
    {"otbedit.exe", " %s /r%d", EditorRow::PATH_LINE},
    {"QXW32.exe", " -J%d %c%s%c", EditorRow::LINE_QUOTED_PATH},
    {"tepa.exe", " /j%d %c%s%c", EditorRow::LINE_QUOTED_PATH},
    {"TeraPad.exe", " /jl=%d %s", EditorRow::LINE_PATH},
    {"whinny.exe", " %c%s/%d%c", EditorRow::QUOTED_PATH_PLUS_LINE},
    {"WZEDITOR.exe", " %s /j%d", EditorRow::PATH_LINE},
    {"sakura.exe", " %c%s%c -Y=%d", EditorRow::QUOTED_PATH_LINE},
    {"hidemaru.exe", " /j%d %c%s%c", EditorRow::LINE_QUOTED_PATH},
};

std::string EditorParameters(std::string_view program, const std::string& path, int32_t line) {
  constexpr int quote = '"';
  for (const EditorRow& row : EDITOR_TABLE) {
    std::string_view name(row.mProgram);
    if (!SjisEqualsIgnoreAsciiCase(name.data(), name.size(), program.data(), program.size())) continue;
    switch (row.mOrder) {
      case EditorRow::LINE_PATH: return FormatTextOf(row.mFormat, line, path);
      case EditorRow::QUOTED_PATH_LINE: return FormatTextOf(row.mFormat, quote, path, quote, line);
      case EditorRow::PATH_LINE: return FormatTextOf(row.mFormat, path, line);
      case EditorRow::QUOTED_PATH_PLUS_LINE: return FormatTextOf(row.mFormat, quote, path, line, quote);
      case EditorRow::LINE_QUOTED_PATH: return FormatTextOf(row.mFormat, line, quote, path, quote);
    }
  }
  return FormatTextOf(" %s", path);
}

}  // namespace

// Parsing happens before the lock is taken. The declared count is clamped to 0..ERROR_TABLE_SLOTS;
// each record is a u32 code followed by a zero-ended text, whose start is saved as an offset into
// the image. A read that runs off the image leaves the table cleared and returns -1; otherwise the
// image is kept and the text pointers are rebuilt from offsets into the kept copy.
int32_t ParseErrorTexts(std::vector<uint8_t> image) {
  ByteReader r(image.data(), image.size());
  r.Seek(8);
  const int32_t declared = r.I32();
  r.Seek(ERROR_TABLE_HEADER);
  const int32_t count = declared < 0 ? 0 : (declared > ERROR_TABLE_SLOTS ? ERROR_TABLE_SLOTS : declared);
  uint32_t codes[ERROR_TABLE_SLOTS];
  size_t offsets[ERROR_TABLE_SLOTS];
  for (int32_t i = 0; i < count && r.Ok(); ++i) {
    codes[i] = r.U32();
    offsets[i] = r.Position();
    r.ZText();
  }
  std::lock_guard<std::mutex> guard(s_reportLock);
  ClearErrorTable();
  if (r.Failed()) return -1;
  s_tableImage = std::move(image);
  for (int32_t i = 0; i < count; ++i) {
    g_ErrorCodes[i] = codes[i];
    g_ErrorTexts[i] = reinterpret_cast<const char*>(s_tableImage.data() + offsets[i]);
  }
  g_ErrorTableCount = count;
  return 0;
}

// A file that cannot be read returns -1 without a report. A file that does not parse reports
// 104010, whose text is built in and therefore still available.
int32_t LoadErrorTexts() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(ERROR_TABLE_FILE, image)) return -1;
  if (ParseErrorTexts(std::move(image)) != 0) {
    ReportErrorF(104010, 1, ERROR_TABLE_FILE);
    return -1;
  }
  return 0;
}

// Lookup order: built-in text, then the first matching table entry, then the internal-error text,
// so the result is never null.
const char* LookupErrorText(uint32_t code) {
  if (const char* builtIn = BuiltInTextOf(code)) return builtIn;
  for (int32_t i = 0; i < g_ErrorTableCount; ++i)
    if (g_ErrorCodes[i] == code) return g_ErrorTexts[i];
  return SjisText(INTERNAL_TEXT).c_str();
}

// Returns the format with its % conversions still unfilled. It also updates g_ErrorFile and
// g_ErrorLine, and sets g_Ending when end is non-zero.
std::string FormatErrorAtLine(uint32_t code, uint8_t end) {
  std::lock_guard<std::mutex> guard(s_reportLock);
  ComposeFormat(code, end, true);
  return g_ErrorFormat;
}

std::string FormatError(uint32_t code, uint8_t end) {
  std::lock_guard<std::mutex> guard(s_reportLock);
  ComposeFormat(code, end, false);
  return g_ErrorFormat;
}

void ReportErrorAtLineFV(uint32_t code, uint8_t end, std::span<const FormatArg> args) {
  Report(code, end, true, args, false);
}
void ReportErrorFV(uint32_t code, uint8_t end, std::span<const FormatArg> args) {
  Report(code, end, false, args, false);
}
void ReportErrorAtLine(uint32_t code, uint8_t end) { Report(code, end, true, {}, true); }
void ReportError(uint32_t code, uint8_t end) { Report(code, end, false, {}, true); }

// Takes the location of the most recently composed report for the Edit button.
void ShowErrorDialog(std::string_view text) {
  ErrorDialogLog log;
  {
    std::lock_guard<std::mutex> guard(s_reportLock);
    log.mFile = g_ErrorFile;
    log.mLine = g_ErrorLine;
  }
  log.mText = std::string(text);
  ShowErrorDialogFor(text, log);
}

// On init, the Edit button exists only when g_DebugMode is 1; it is enabled, and made the default,
// only when a source file is known. Edit opens the editor and keeps the dialog open, while Exit
// ends the dialog.
int32_t ErrorDialogProc(ErrorDialog& dialog, int message, int command) {
  if (message == DIALOG_MSG_INIT) {
    dialog.mHasCloseBox = false;
    std::string text;
    bool haveFile;
    {
      std::lock_guard<std::mutex> guard(s_reportLock);
      dialog.mCaption = g_DialogCaption;
      text = g_ErrorDialogText;
      haveFile = !s_dialogFile.empty();
    }
    SetDialogTextCrLf(dialog, IDC_ERROR_TEXT, text);
    DialogButton* edit = PlatformDialogButton(dialog, IDC_ERROR_EDIT);
    if (g_DebugMode == 1) {
      if (edit) edit->mState = haveFile ? DIALOG_BUTTON_ENABLED : DIALOG_BUTTON_DISABLED;
      dialog.mDefaultButton = haveFile ? IDC_ERROR_EDIT : IDC_ERROR_EXIT;
    } else {
      if (edit) edit->mState = DIALOG_BUTTON_REMOVED;
      dialog.mDefaultButton = IDC_ERROR_EXIT;
    }
    return 0;
  }
  if (message != DIALOG_MSG_COMMAND) return 0;
  if (command == IDC_ERROR_EXIT) {
    PlatformEndDialog(dialog, IDC_ERROR_EXIT);
    return 1;
  }
  if (command == IDC_ERROR_EDIT) {
    std::string file;
    int32_t line;
    {
      std::lock_guard<std::mutex> guard(s_reportLock);
      file = s_dialogFile;
      line = s_dialogLine;
    }
    if (!file.empty()) LaunchEditor(file, line);
    return 1;
  }
  return 0;
}

// Each '\n' becomes "\r\n"; the reserve allows for about one newline per 8 bytes.
void SetDialogTextCrLf(ErrorDialog& dialog, int control, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 1);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  PlatformSetDialogItemText(dialog, control, std::move(out));
}

// Steps through the path by SJIS character length, so the second byte of a double-byte character
// is never taken for a separator. Example: "a\b.exe" gives "b.exe" and returns 1; a path with no
// separator, or one ending in a separator, gives "" and 0.
int32_t GetFileNamePart(std::string& out, std::string_view path) {
  size_t start = 0;
  bool found = false;
  for (size_t i = 0; i < path.size();) {
    size_t n = SjisCharLength(path.data() + i, path.size() - i);
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) {
      start = i + 1;
      found = true;
    }
    i += n;
  }
  if (!found || start >= path.size()) {
    out.clear();
    return 0;
  }
  out.assign(path.substr(start));
  return 1;
}

// The program is the one PlatformFindExecutable finds for the file's path; if none is found,
// nothing starts.
void LaunchEditor(std::string_view file, int32_t line) {
  // Source names are relative to the game folder (which the development
  // bridge may have moved away from the executable's folder).
  std::string path = Utf8ToCp932(PlatformHostPath(file));
  std::string program = PlatformFindExecutable(path, Starter::ENGINE);
  // A trailing blank is not part of the program's name.
  while (!program.empty() && program.back() == ' ') program.pop_back();
  if (program.empty()) return;
  std::string name;
  GetFileNamePart(name, program);
  PlatformShellExecute(program, EditorParameters(name, path, line));
}

namespace {

// Cuts the text just as reports are cut and offers a single default OK button.
MessageBoxRequest SystemModalBox(std::string_view caption, std::string text) {
  text.resize(CutSjis(text, ERROR_TEXT_LIMIT).size());
  MessageBoxRequest request;
  request.mCaption = std::string(caption);
  request.mText = std::move(text);
  request.mSystemModal = true;
  request.mButtons.push_back({ID_OK, "OK", true, true});
  return request;
}

}  // namespace

void ShowMessageBoxV(std::string_view caption, std::string_view format, std::span<const FormatArg> args) {
  PlatformShowMessageBox(SystemModalBox(caption, FormatText(format, args)));
}

// The detail line names the file, converted from CP932 to UTF-8.
void ShowFileMessageBox(std::string_view fileCp932, std::string_view caption, std::string_view text) {
  MessageBoxRequest request = SystemModalBox(caption, std::string(text));
  request.mDetail = "in " + Cp932ToUtf8(fileCp932);
  PlatformShowMessageBox(request);
}

// Returns the log without taking s_reportLock.
const std::vector<ErrorReportRecord>& GetErrorReportLog() { return s_log; }
void ClearErrorReportLog() {
  std::lock_guard<std::mutex> guard(s_reportLock);
  s_log.clear();
}

}  // namespace orv
