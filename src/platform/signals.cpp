#include "platform/signals.h"

#include <signal.h>

#include <atomic>

#include "common/engine_state.h"

namespace orv {

namespace {

std::atomic<bool> s_endSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnEndSignal(int) { s_endSignalled.store(true, std::memory_order_relaxed); }

void ResetSignals() { s_endSignalled = false; }
EngineResetRegistrar s_reset(&ResetSignals);

}  // namespace

void PlatformCatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted waits start again; every loop that waits also looks at the flag.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool PlatformEndSignalled() { return s_endSignalled.load(std::memory_order_relaxed); }

}  // namespace orv
