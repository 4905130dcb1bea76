#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"

namespace orv {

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

// Every report of the run, oldest first, whether or not its dialog was shown:
// what tests and the e2e harness read.
struct ErrorReportRecord {
  uint32_t mCode = 0;
  uint8_t mEnd = 0;
  bool mLocated = false;
  std::string mText;  // the composed text (location block included)
};
const std::vector<ErrorReportRecord>& GetErrorReportLog();
void ClearErrorReportLog();

}  // namespace orv
