#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orv {

// Named locks shared by every process of the user, standing in for named
// mutexes: a lock file in the runtime folder ($XDG_RUNTIME_DIR, else the
// temp folder) held with flock. The lock goes when the holder closes it or
// ends, however it ends. Names are the user's own: another user's engine
// neither holds nor blocks them.
enum class NamedLockResult { ACQUIRED, HELD_ELSEWHERE, FAILED };

class PlatformNamedLock {
 public:
  PlatformNamedLock() = default;
  ~PlatformNamedLock() { Release(); }
  PlatformNamedLock(const PlatformNamedLock&) = delete;
  PlatformNamedLock& operator=(const PlatformNamedLock&) = delete;

  // Takes the lock of a name (any bytes; hashed into a file name).
  NamedLockResult Acquire(std::string_view name);
  void Release();
  bool Held() const { return mFd >= 0; }
  // Why the last Acquire failed: the lock file and the system's reason.
  const std::string& Failure() const { return mFailure; }

 private:
  int mFd = -1;
  std::string mFailure;
};

// Bringing a running instance to the front. The running instance listens on
// a local socket named after its key and the user and calls onRaise (on a thread of its
// own) whenever another start of the same game knocks; a second start
// knocks with PlatformKnockRunningInstance, which is false when nobody
// listens.
bool PlatformStartInstanceListener(std::string_view key, std::function<void()> onRaise);
void PlatformStopInstanceListener();
bool PlatformKnockRunningInstance(std::string_view key);

}  // namespace orv
