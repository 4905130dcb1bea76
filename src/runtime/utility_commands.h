#pragma once
// Scripts' small exchanges with the user and the system: clipboard text,
// CSV files read into string arrays, message boxes and the input dialog, and
// the system call (engine version, debug log, comment dialog).
// The last comment belongs to the thread that runs frames; the debug log
// marks its first line of the run under g_GlobalLock.
#include <cstdint>
#include <functional>
#include <string_view>

namespace orv {

constexpr int64_t ENGINE_VERSION = 502;
// The clipboard text a script gets is at most this many bytes.
constexpr size_t CLIPBOARD_TEXT_MAX = 1024;
// CSV fields are cut to this many bytes.
constexpr size_t CSV_FIELD_MAX = 4095;
// The debug log warns once it is larger than this.
constexpr uint64_t DEBUG_LOG_WARN_SIZE = 10485759;
constexpr const char* DEBUG_LOG_FILE = "debuglog.txt";

struct ArgElementRef;

// A number answer of a command into the element an argument names: into an
// integer or real element (an index outside the variable is skipped); into a
// string variable it is error 101140 with the end request, and -1.
int32_t StoreNumberAnswer(const ArgElementRef& out, int64_t value);

int32_t CmdClipboardSet();
int32_t CmdClipboardGet();
int32_t CmdCsvRead();
int32_t CmdMessageBox();
int32_t CmdSystemCall();
void BindUtilityCommands();

// Scans a CSV text once and hands every field it produces to field, in
// order; returns how many there were. The reader scans the file's bytes with
// a CR LF appended, and the count is taken from that same scan, so that the
// two always agree.
size_t ScanCsvFields(std::string_view text, const std::function<void(std::string_view)>& field);

// Appends a line to the debug log in the game folder, under the global lock:
// a date block on the run's first append, and a warning first whenever the
// log has grown past 10 MB. The text is cut at 1023 bytes.
void AppendDebugLog(const char* text);

// The comment the comment dialog edits (empty at start).
const std::string& LastComment();

}  // namespace orv
