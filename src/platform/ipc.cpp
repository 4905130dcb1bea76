#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/exit_safe_thread.h"
#include "common/hash.h"
#include "common/engine_state.h"

namespace orv {

namespace {

std::string RuntimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir == '/') return dir;
  dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir == '/') return dir;
  return "/tmp";
}

// The socket lives in the abstract namespace: no file to clean up after a
// crash, and a dead listener leaves nothing that answers.
socklen_t SocketAddress(std::string_view key, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::string name = "orvane-instance-" + std::to_string(getuid()) + "-" + HostNameTag(key);
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

struct Listener {
  std::mutex mLock;
  ExitSafeThread mThread;
  std::atomic<bool> mStop{false};
  int mFd = -1;
};
Listener s_listener;

// The descriptors a forked copy of the engine closes: a plain table, as the
// copy reads it where only async-signal-safe work may happen.
constexpr size_t FORK_CLOSE_SLOTS = 16;
std::atomic<int> s_forkCloses[FORK_CLOSE_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "a forked child reads the table");

void RememberForForkedChild(int fd) {
  for (std::atomic<int>& slot : s_forkCloses) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, fd + 1)) return;
  }
}

void ForgetForForkedChild(int fd) {
  for (std::atomic<int>& slot : s_forkCloses) {
    int held = fd + 1;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

void ListenLoop(int fd, std::function<void()> onRaise) {
  while (!s_listener.mStop) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    close(peer);
    if (onRaise && !s_listener.mStop) onRaise();
  }
}

}  // namespace

NamedLockResult PlatformNamedLock::Acquire(std::string_view name, uint32_t waitMs) {
  Release();
  mFailure.clear();
  // The temp folder may be shared by all users: the user's id is part of
  // the name, and a link planted under it is not followed.
  const std::string path =
      RuntimeFolder() + "/orvane-" + std::to_string(getuid()) + "-" + HostNameTag(name) + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    mFailure = path + ": " + std::strerror(errno);
    return NamedLockResult::FAILED;
  }
  // Tried again and again rather than waited on: a blocking flock could
  // only be bounded with a signal.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      mFd = fd;
      RememberForForkedChild(fd);
      return NamedLockResult::ACQUIRED;
    }
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      close(fd);
      mFailure = path + ": " + std::strerror(err);
      return NamedLockResult::FAILED;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  return NamedLockResult::HELD_ELSEWHERE;
}

void PlatformNamedLock::Release() {
  if (mFd < 0) return;
  // The file stays: removing it would let a third process lock a new file
  // while a second one still waits on the old.
  ForgetForForkedChild(mFd);
  flock(mFd, LOCK_UN);
  close(mFd);
  mFd = -1;
}

bool PlatformStartInstanceListener(std::string_view key, std::function<void()> onRaise) {
  PlatformStopInstanceListener();
  std::lock_guard<std::mutex> guard(s_listener.mLock);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = SocketAddress(key, &address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  s_listener.mStop = false;
  s_listener.mFd = fd;
  RememberForForkedChild(fd);
  s_listener.mThread = std::thread(ListenLoop, fd, std::move(onRaise));
  return true;
}

void PlatformStopInstanceListener() {
  std::lock_guard<std::mutex> guard(s_listener.mLock);
  if (!s_listener.mThread.joinable()) return;
  s_listener.mStop = true;
  s_listener.mThread.join();
  ForgetForForkedChild(s_listener.mFd);
  close(s_listener.mFd);
  s_listener.mFd = -1;
}

bool PlatformKnockRunningInstance(std::string_view key) {
  // Never waits: a running instance too busy to take knocks leaves its
  // queue full, and the second start must leave at once all the same.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  socklen_t length = SocketAddress(key, &address);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return ok;
}

void PlatformCloseIpcInForkedChild() {
  for (std::atomic<int>& slot : s_forkCloses) {
    const int held = slot.load();
    if (held != 0) close(held - 1);
  }
}

namespace {
EngineResetRegistrar s_reset(&PlatformStopInstanceListener);
}  // namespace

namespace {

bool SameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool PlatformSharedMemory::Create(std::string_view name, size_t size, bool exclusive) {
  Release();
  if (size == 0) return false;
  const std::string path = "/" + std::string(name);
  int fd = -1;
  for (;;) {
    fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat own {};
    if (fstat(fd, &own) != 0 || own.st_uid != geteuid()) {
      close(fd);
      return false;
    }
    if (!exclusive) break;
    int locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = flock(fd, LOCK_EX);
    if (locked != 0) {
      close(fd);
      return false;
    }
    // The holder before us removes the name before it lets go: an object
    // that no longer bears the name is left, and the name made afresh.
    struct stat named {};
    const int check = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    const bool current = check >= 0 && fstat(check, &named) == 0 && SameObject(own, named);
    if (check >= 0) close(check);
    if (current) break;
    close(fd);
  }
  // Emptied first, so every byte reads as zero without being touched.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    shm_unlink(path.c_str());
    close(fd);
    return false;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    shm_unlink(path.c_str());
    close(fd);
    return false;
  }
  mFd = fd;
  if (exclusive) RememberForForkedChild(fd);
  mData = static_cast<uint8_t*>(data);
  mSize = size;
  mName = path;
  return true;
}

size_t PlatformSharedMemory::ReadableSize() const {
  struct stat st {};
  if (mFd < 0 || fstat(mFd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size) < mSize ? static_cast<size_t>(st.st_size) : mSize;
}

void PlatformSharedMemory::Release() {
  if (mFd < 0) return;
  // The name goes before the lock does (closing the descriptor): a waiter
  // then sees that its object is no longer the named one.
  shm_unlink(mName.c_str());
  munmap(mData, mSize);
  ForgetForForkedChild(mFd);
  close(mFd);
  mFd = -1;
  mData = nullptr;
  mSize = 0;
  mName.clear();
}

}  // namespace orv
