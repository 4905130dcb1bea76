/*
 * Defines the shared lock, the ending and debug flags, and the list of reset functions.
 * ResetEngineForTest runs these in the order they were registered.
 */
#include "common/engine_state.h"

#include <cstdlib>
#include <vector>

namespace orv {

std::recursive_mutex g_GlobalLock;
std::atomic<uint8_t> g_Ending{0};
uint8_t g_DebugMode = 0;

namespace {
std::vector<ResetFn>& Resets() {
  // A function-local static is built on first use, so registrars in other files' static
  // initialisers can add to it whatever the initialisation order.
  static std::vector<ResetFn> resets;
  return resets;
}
void ResetCommonState() {
  g_Ending = 0;
  g_DebugMode = 0;
}
EngineResetRegistrar s_reset(&ResetCommonState);
}  // namespace

void RegisterEngineReset(ResetFn fn) { Resets().push_back(fn); }

void ResetEngineForTest() {
  for (ResetFn fn : Resets()) fn();
}

bool IsTestRun() {
  const char* v = std::getenv("ORVANE_TEST");
  return v && *v && *v != '0';
}

}  // namespace orv
