#pragma once
// Any thread may report (frames, the script and sound threads, start-up): a
// report is composed under the reporters' own lock and shown outside it. The
// error table is filled at start-up and only read afterwards.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"

namespace orv {

struct ErrorDialog;  // platform/error_dialog.h

// The four reporters. code is the six-digit error code; a non-zero end
// requests the end of the program (sets g_Ending). The located forms prefix
// the script file and line of the running command. The F forms fill the
// code's text with the arguments by their types; the others show the text
// with "%%" as "%" and other conversions unchanged.
void ReportErrorAtLineFV(uint32_t code, uint8_t end, std::span<const FormatArg> args);
void ReportErrorFV(uint32_t code, uint8_t end, std::span<const FormatArg> args);
void ReportErrorAtLine(uint32_t code, uint8_t end);
void ReportError(uint32_t code, uint8_t end);

template <typename... A>
void ReportErrorAtLineF(uint32_t code, uint8_t end, const A&... args) {
  std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  ReportErrorAtLineFV(code, end, list);
}
template <typename... A>
void ReportErrorF(uint32_t code, uint8_t end, const A&... args) {
  std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  ReportErrorFV(code, end, list);
}

// A formatted, system-modal message box outside the error-code scheme.
void ShowMessageBoxV(std::string_view caption, std::string_view format, std::span<const FormatArg> args);
template <typename... A>
void ShowMessageBox(std::string_view caption, std::string_view format, const A&... args) {
  std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  ShowMessageBoxV(caption, format, list);
}

// A box about one file (a picture that cannot be decoded): the box is as
// ShowMessageBox shows it, and its stderr line names the file too.
void ShowFileMessageBox(std::string_view fileCp932, std::string_view caption, std::string_view text);

// Every report of the run, oldest first, whether or not its dialog was shown:
// what tests and the e2e harness read. The first MAX_ERROR_LOG reports are
// kept.
constexpr size_t MAX_ERROR_LOG = 4096;
struct ErrorReportRecord {
  uint32_t mCode = 0;
  uint8_t mEnd = 0;
  bool mLocated = false;
  std::string mText;  // the composed text (location block included)
};
const std::vector<ErrorReportRecord>& GetErrorReportLog();
void ClearErrorReportLog();

// The error table of "ovbin\ove.obn": parallel code and text slots; texts
// point into the file image, kept for the run. Slots past the count hold the
// empty text.
constexpr int ERROR_TABLE_SLOTS = 256;
constexpr uint32_t ERROR_TEXT_LIMIT = 1023;  // bytes of a composed text
constexpr uint32_t LICENSE_NOTICE_CODE = 100000;
extern uint32_t g_ErrorCodes[ERROR_TABLE_SLOTS];
extern const char* g_ErrorTexts[ERROR_TABLE_SLOTS];
extern int32_t g_ErrorTableCount;

// Report state, fields of one record in errors.cpp whose member defaults
// are the start values and the reset's. Texts are CP932.
extern std::string& g_ErrorFormat;     // location block (if any) and the code's text
extern std::string& g_ErrorText;       // the final text of the last report
extern std::string& g_ErrorFile;       // script source of the last located report; empty: none
extern int32_t& g_ErrorLine;           // its line, 1 when none
extern std::string& g_ErrorDialogText; // what the dialog shows
extern std::atomic<uint8_t> g_ErrorDialogShown;  // 0 -> 1 once per run
// A report (other than the licence notice) asked for the end: the process
// then exits with a failure status.
extern std::atomic<uint8_t> g_EndRequestedByError;
extern std::string& g_DialogCaption;   // "ORVANE Debug Info." until the start-up's licence paths change it

// Loads "ovbin\ove.obn"; 0, or -1 after a report.
int32_t LoadErrorTexts();
// The table part of LoadErrorTexts for an image in memory (kept by the
// table). -1, with the table left empty, when the image is cut short.
int32_t ParseErrorTexts(std::vector<uint8_t> image);
// The text of a code: built-in texts first, then the table, else the
// internal-error text. Never null.
const char* LookupErrorText(uint32_t code);
// Compose g_ErrorFormat (with or without the location block) and return a
// copy taken under the report lock: another thread's report may compose the
// next one as soon as the lock is left. A non-zero end sets g_Ending.
std::string FormatErrorAtLine(uint32_t code, uint8_t end);
std::string FormatError(uint32_t code, uint8_t end);
// Shows the error dialog with text, once per run.
void ShowErrorDialog(std::string_view text);
// The dialog's procedure (messages of platform/error_dialog.h).
int32_t ErrorDialogProc(ErrorDialog& dialog, int message, int command);
// Sets a dialog control's text with every line feed as CR LF.
void SetDialogTextCrLf(ErrorDialog& dialog, int control, std::string_view text);
// The part of path after its last '\' or '/' (Shift-JIS aware): 1, or 0 with
// an empty out when path has no separator or ends with one.
int32_t GetFileNamePart(std::string& out, std::string_view path);
// Starts the user's editor on source file file (relative to the game folder)
// at line; nothing happens when no program is associated with the file.
void LaunchEditor(std::string_view file, int32_t line);

// Makes the input module mark the cursor shown before the dialog takes over
// (the input module installs it).
extern void (*g_RequestCursorShownHook)();

}  // namespace orv
