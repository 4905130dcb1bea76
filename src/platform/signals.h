#pragma once

namespace orv {

// SIGINT and SIGTERM ask the engine to end through its normal shutdown. The
// handler only records the request; the event pump turns it into the end
// request and an open box closes as unanswered. Install before SDL starts,
// so SDL keeps its own handlers out.
void PlatformCatchEndSignals();
// An end signal has arrived (cleared by the engine reset).
bool PlatformEndSignalled();

}  // namespace orv
