#include "platform/signals.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "common/engine_state.h"
#include "platform/process.h"

namespace orv {

namespace {

std::atomic<bool> s_endSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
// The signal that asked for the end, for the status of the second stage.
std::atomic<int> s_endSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");

// The ordered shutdown has this long; a script that never yields (a loop
// without a wait) would otherwise keep the engine running for ever. Saves
// are written whole or not at all, so ending here loses nothing.
constexpr long SECOND_STAGE_MS = 2500;

void OnSecondStage(int) {
  static const char LINE[] = "orvane: the game did not end after the end signal; ending it now\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, LINE, sizeof LINE - 1);
  _exit(128 + s_endSignal.load(std::memory_order_relaxed));
}

void OnEndSignal(int signal) {
  // A box shown by a forked copy of the engine holds the main thread until
  // the copy ends: it ends now, and the box counts as unanswered.
  PlatformEndForkedChild();
  if (s_endSignalled.exchange(true, std::memory_order_relaxed)) return;
  s_endSignal.store(signal, std::memory_order_relaxed);
  itimerval timer{};
  timer.it_value.tv_sec = SECOND_STAGE_MS / 1000;
  timer.it_value.tv_usec = (SECOND_STAGE_MS % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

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
  struct sigaction second {};
  second.sa_handler = &OnSecondStage;
  sigemptyset(&second.sa_mask);
  sigaction(SIGALRM, &second, nullptr);
  // A write to a connection whose other end is gone (the X server, the bus,
  // a started program's pipe) fails with an error the engine handles; it
  // must not end the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool PlatformEndSignalled() { return s_endSignalled.load(std::memory_order_relaxed); }

}  // namespace orv
