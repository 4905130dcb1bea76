// The expression evaluator over arbitrary token streams: every entry, in
// every mode, must stop with a report or a result without reading outside
// the stream, the stacks or the variables. A few declared variables (an
// integer array, a real, a text array) give the variable tokens something
// to read; the first input byte picks declare mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/engine_state.h"
#include "common/wrap.h"
#include "platform/error_dialog.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/variables.h"

namespace {

volatile int64_t s_sink = 0;

void Declare(int32_t var, std::initializer_list<int32_t> dims, uint8_t type) {
  using namespace orv;
  VariableRecord* r = g_Variables[var];
  r->mDimensionCount = static_cast<int8_t>(dims.size());
  int k = 0;
  for (int32_t d : dims) r->mDimensions[k++] = d;
  const uint8_t zero[8] = {};
  if (type == VAR_TYPE_INT) InitIntVariable(var, 7);
  if (type == VAR_TYPE_REAL) InitRealVariable(var, zero);
  if (type == VAR_TYPE_STRING) InitStringVariable(var, "text", 4);
}

bool SetUpOnce() {
  using namespace orv;
  ResetEngineForTest();
  // The one dialog of the run is answered at once.
  PlatformSetErrorDialogResponder([](const ErrorDialog&) { return IDC_ERROR_EXIT; });
  InitExpressionEvaluator();
  if (CreateVariableTable(1010) != 0) return false;
  Declare(1000, {3, 4}, VAR_TYPE_INT);
  Declare(1001, {}, VAR_TYPE_REAL);
  Declare(1002, {2}, VAR_TYPE_STRING);
  Declare(1003, {2, 2, 2}, VAR_TYPE_INT);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  static const bool ready = SetUpOnce();
  if (!ready || size == 0) return 0;
  const uint8_t flags = data[0];
  const uint8_t* tokens = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  // Reports only record; the log is cleared so that it does not grow.
  g_Ending = 0;
  static char text[EXPR_TEXT_BUFFER];
  int64_t sum = 0;
  g_ExprDeclareMode = (flags & 1) ? 1 : 0;
  sum = WrapAdd(sum, EvalInt(tokens, length));
  sum = WrapAdd(sum, EvalRealAsInt(tokens, length));
  g_ExprDeclareMode = 0;
  sum = WrapAdd(sum, static_cast<int64_t>(EvalReal(tokens, length) != 0.0));
  sum = WrapAdd(sum, EvalStringInt(text, tokens, length));
  sum = WrapAdd(sum, EvalStringReal(text, tokens, length));
  if (std::strlen(text) > EXPR_TEXT_MAX) __builtin_trap();
  if (flags & 2) {
    InstallExprOpcodes(0);
    sum = WrapAdd(sum, EvalStringInt(text, tokens, length));
    InstallExprOpcodes(1);
  }
  ClearErrorReportLog();
  s_sink = sum;
  return 0;
}
