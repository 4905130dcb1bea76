#pragma once

namespace orv {

// SIGINT, SIGTERM and SIGHUP (the terminal that started the engine closes)
// ask the engine to end through its normal shutdown; a SIGHUP the engine was
// started with ignored (nohup, as PlatformRecordStartSignals recorded it)
// stays ignored. The handler only records the request; the event pump turns
// it into the end request and an open box closes as unanswered. When the
// engine has not ended 2.5 s after the first signal (a script that never
// yields), it ends at once with the status 128 + the signal's number. These
// signals and the second stage's are unblocked on the calling thread, so a
// mask the engine was started with holds none of them back. Install on the
// main thread before any other thread or SDL starts, so the threads inherit
// that and SDL keeps its own handlers out.
void PlatformCatchEndSignals();
// The engine must end but its main thread may be held where no end request
// reaches it (a wait on a connection that is gone): the same second stage
// ends it after 2.5 s, with status, unless an end came sooner or the stage
// was armed already. Async-signal-safe; needs PlatformCatchEndSignals.
void PlatformEndWithin(int status);
// An end signal has arrived (cleared by the engine reset).
bool PlatformEndSignalled();

}  // namespace orv
