// Minimal reporters: compose the text, keep it in the report log and raise the
// end request. The error table, location block and dialog come with the
// error-reporting module.
#include "runtime/errors.h"

#include "common/engine_state.h"

namespace orv {

namespace {
std::vector<ErrorReportRecord> s_log;

void Record(uint32_t code, uint8_t end, bool located, std::string text) {
  s_log.push_back({code, end, located, std::move(text)});
  if (end) g_Ending = 1;
}

std::string CodeText(uint32_t code) { return std::to_string(code) + " %s %s %s"; }

void ResetErrors() { s_log.clear(); }
EngineResetRegistrar s_reset(&ResetErrors);
}  // namespace

void ReportErrorAtLineFV(uint32_t code, uint8_t end, std::span<const FormatArg> args) {
  Record(code, end, true, FormatText(CodeText(code), args));
}
void ReportErrorFV(uint32_t code, uint8_t end, std::span<const FormatArg> args) {
  Record(code, end, false, FormatText(CodeText(code), args));
}
void ReportErrorAtLine(uint32_t code, uint8_t end) { Record(code, end, true, FormatText(CodeText(code), {}, true)); }
void ReportError(uint32_t code, uint8_t end) { Record(code, end, false, FormatText(CodeText(code), {}, true)); }

void ShowMessageBoxV(std::string_view caption, std::string_view format, std::span<const FormatArg> args) {
  (void)caption;
  (void)FormatText(format, args);
}

const std::vector<ErrorReportRecord>& GetErrorReportLog() { return s_log; }
void ClearErrorReportLog() { s_log.clear(); }

}  // namespace orv
