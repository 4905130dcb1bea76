#pragma once
#include <cstddef>
#include <cstdint>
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

  // Takes the lock of a name (any bytes; hashed into a file name). While
  // another process holds it, tries again for up to waitMs milliseconds
  // before answering HELD_ELSEWHERE.
  NamedLockResult Acquire(std::string_view name, uint32_t waitMs = 0);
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

// Named shared memory, standing in for named file mappings: a POSIX shared
// memory object "/<name>" of the user's own, mapped for reading and writing.
// The creator removes the name again when it releases the block.
class PlatformSharedMemory {
 public:
  PlatformSharedMemory() = default;
  ~PlatformSharedMemory() { Release(); }
  PlatformSharedMemory(const PlatformSharedMemory&) = delete;
  PlatformSharedMemory& operator=(const PlatformSharedMemory&) = delete;

  // Creates the block (or takes over one of that name left behind) with
  // size bytes, all zero, and maps it. exclusive: first waits until no other
  // process holds the block exclusively, and holds it so until Release, so
  // that two exchanges under one name never mix. False on any failure,
  // among them a block of that name that belongs to another user.
  bool Create(std::string_view name, size_t size, bool exclusive);
  uint8_t* Data() const { return mData; }
  size_t Size() const { return mSize; }
  // The bytes that may be read now: another process may have shortened the
  // object, and reading past its end would fault.
  size_t ReadableSize() const;
  // Unmaps, removes the name and closes.
  void Release();

 private:
  int mFd = -1;
  uint8_t* mData = nullptr;
  size_t mSize = 0;
  std::string mName;
};

// In a copy of the engine made by fork (without exec), which inherits every
// descriptor: closes the named locks, the instance socket and the exclusive
// shared blocks, so that the copy never holds what names the running game.
// Async-signal-safe.
void PlatformCloseIpcInForkedChild();

}  // namespace orv
