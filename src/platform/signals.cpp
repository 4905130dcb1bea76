#include "platform/signals.h"

#include <pthread.h>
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
// The status the second stage ends with; 0 while it is not armed. The first
// reason to arm it holds.
std::atomic<int> s_forcedStatus{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");
// The second stage says why only after an end signal: a lost display has
// said so already.
std::atomic<bool> s_forcedBySignal{false};

std::atomic<bool> s_caught{false};  // the handlers are in place

// The ordered shutdown has this long; a script that never yields (a loop
// without a wait) would otherwise keep the engine running for ever. Saves
// are written whole or not at all, so ending here loses nothing.
constexpr long SECOND_STAGE_MS = 2500;

void OnSecondStage(int) {
  if (s_forcedBySignal.load(std::memory_order_relaxed)) {
    static const char LINE[] = "orvane: the game did not end after the end signal; ending it now\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, LINE, sizeof LINE - 1);
  }
  _exit(s_forcedStatus.load(std::memory_order_relaxed));
}

// Async-signal-safe.
void ArmSecondStage(int status, bool bySignal) {
  // Without the handler the timer's signal would end the process at once.
  if (!s_caught.load(std::memory_order_relaxed)) return;
  int unarmed = 0;
  if (!s_forcedStatus.compare_exchange_strong(unarmed, status, std::memory_order_relaxed)) return;
  s_forcedBySignal.store(bySignal, std::memory_order_relaxed);
  itimerval timer{};
  timer.it_value.tv_sec = SECOND_STAGE_MS / 1000;
  timer.it_value.tv_usec = (SECOND_STAGE_MS % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void OnEndSignal(int signal) {
  // A box shown by a forked copy of the engine holds the main thread until
  // the copy ends: it ends now, and the box counts as unanswered.
  PlatformEndForkedChild();
  if (s_endSignalled.exchange(true, std::memory_order_relaxed)) return;
  ArmSecondStage(128 + signal, true);
}

void ResetSignals() {
  s_endSignalled = false;
  if (s_forcedStatus.exchange(0) != 0) {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
}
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
  // The terminal that started the engine closes. Started to outlive it
  // (nohup), the engine plays on, as the one who started it asked.
  if (!PlatformIgnoredAtStart(SIGHUP)) sigaction(SIGHUP, &action, nullptr);
  struct sigaction second {};
  second.sa_handler = &OnSecondStage;
  sigemptyset(&second.sa_mask);
  sigaction(SIGALRM, &second, nullptr);
  s_caught = true;
  // A write to a connection whose other end is gone (the X server, the bus,
  // a started program's pipe) fails with an error the engine handles; it
  // must not end the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A mask the engine was started with (a launcher's, env --block-signal)
  // would hold the end signals, and the second stage's timer, back for
  // ever. Threads started after this inherit the mask.
  sigset_t ends;
  sigemptyset(&ends);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&ends, signal);
  pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
}

void PlatformEndWithin(int status) { ArmSecondStage(status, false); }

bool PlatformEndSignalled() { return s_endSignalled.load(std::memory_order_relaxed); }

}  // namespace orv
