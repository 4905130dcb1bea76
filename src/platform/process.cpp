#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "common/engine_state.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/signals.h"
#include "platform/text.h"

extern char** environ;

namespace orv {

namespace {

std::mutex s_lock;  // guards the record below
struct ProcessState {
  FileAssociationResponder mAssociation;
  std::vector<LaunchRecord> mLaunches;
};
ProcessState s_process;

void ResetProcessPlatform() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_process = {};
}
EngineResetRegistrar s_reset(&ResetProcessPlatform);

std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

// The child of a start shares the engine's memory until its exec (no copy
// of the engine is made, so a start costs the same whatever the engine
// holds, and strict overcommit never refuses it) while the engine's other
// threads go on. So it runs no code of the C library's beyond its system
// call entry, and none of a sanitizer's: their locks and bookkeeping belong
// to the engine.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define ORV_CHILD_CODE __attribute__((disable_sanitizer_instrumentation, noinline))
#endif
#endif
#ifndef ORV_CHILD_CODE
#define ORV_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))
#endif

// The kernel's signal set, as its signal calls take it.
constexpr size_t KERNEL_SIGSET_BYTES = (NSIG - 1) / 8;

// A signal's action as the kernel's own signal call reads and writes it,
// whatever its layout on this architecture (none is larger). All zero is
// SIG_DFL with no flags and an empty mask, in every layout.
using KernelAction = unsigned long[8];

// The action each signal begins with in a started program, by number: all
// zero but for the signals the process was started with ignored, which hold
// the kernel's own record of that (PlatformRecordStartSignals). Written
// while only the main thread runs, read by every start after.
KernelAction s_startActions[NSIG] = {};

// Everything the child needs, made ready before it exists.
struct ChildPlan {
  const char* mPath = nullptr;  // host path, as exec takes it
  char* const* mArgv = nullptr;
  char* const* mEnvironment = nullptr;
  const char* mFolder = nullptr;  // its working folder; null: the engine's
  int mOutput = -1;               // its standard output; -1: the engine's
  bool mQuietErrors = false;
  bool mOwnGroup = false;
  bool mDiesWithStarter = false;
  pid_t mParent = 0;
  long mDescriptorLimit = 0;
  const KernelAction* mActions = s_startActions;  // by signal number
  unsigned long mNoSignals[4] = {};               // an empty signal set
  int mError = 0;  // the child's: why it did not become the program
};

// Marks every open descriptor from first up close-on-exec, so that each
// stays usable until the exec and none passes it. close_range refuses the flag before Linux
// 5.11 and is missing before 5.9; then the kernel's list of the process's
// descriptors is walked, and without /proc every number below the
// descriptor limit (read before the start).
ORV_CHILD_CODE void MarkCloseOnExecFrom(int first, long limit) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long folder = syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    alignas(dirent64) char buffer[2048];
    long n = 0;
    while ((n = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* c = entry->d_name;
        for (; *c >= '0' && *c <= '9' && fd < INT_MAX / 10; ++c) fd = fd * 10 + (*c - '0');
        // "." and ".." are no numbers.
        if (*c == '\0' && c != entry->d_name && fd >= first) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
      }
    }
    syscall(SYS_close, folder);
    if (n == 0) return;
  }
  for (long fd = first; fd < limit; ++fd) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}

// Points the standard descriptor `to` at the file of `from`, open across the
// exec (a descriptor already in place only loses its close-on-exec mark).
ORV_CHILD_CODE bool SetStandardDescriptor(long from, int to) {
  if (from == to) return syscall(SYS_fcntl, to, F_SETFD, 0) == 0;
  return syscall(SYS_dup3, from, to, 0) == to;
}

// The child: returns (ends) only when it could not become the program.
ORV_CHILD_CODE int RunChild(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  if (plan.mDiesWithStarter) {
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != plan.mParent) return 127;
  }
  if (plan.mOwnGroup && syscall(SYS_setpgid, 0, 0) != 0) {
    plan.mError = errno;
    return 127;
  }
  if (plan.mFolder != nullptr && syscall(SYS_chdir, plan.mFolder) != 0) {
    plan.mError = errno;
    return 127;
  }
  if (plan.mOutput >= 0 && !SetStandardDescriptor(plan.mOutput, STDOUT_FILENO)) {
    plan.mError = errno;
    return 127;
  }
  if (plan.mQuietErrors) {
    const long quiet = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0 || !SetStandardDescriptor(quiet, STDERR_FILENO)) {
      plan.mError = errno;
      return 127;
    }
  }
  MarkCloseOnExecFrom(STDERR_FILENO + 1, plan.mDescriptorLimit);
  // Through the kernel directly: the C library refuses to touch its own two
  // signals, and its posix_spawn leaves them ignored in every program it
  // starts. SIGKILL and SIGSTOP refuse the change and need none.
  for (int signal = 1; signal < NSIG; ++signal)
    syscall(SYS_rt_sigaction, signal, plan.mActions[signal], nullptr, KERNEL_SIGSET_BYTES);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, plan.mNoSignals, nullptr, KERNEL_SIGSET_BYTES);
  syscall(SYS_execve, plan.mPath, plan.mArgv, plan.mEnvironment);
  plan.mError = errno;
  return 127;
}

#if defined(__GLIBC__)
// The C library's own entry: sanitizers take "clone" for a fork and run
// their fork bookkeeping in the child, which here shares their memory.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* argument, ...);
constexpr auto* CLONE_ENTRY = &__clone;
#else
constexpr auto* CLONE_ENTRY = &clone;
#endif

// A descriptor that becomes readable when the child pid ends (Linux 5.3 and
// later); -1 where the kernel has none, and the caller looks now and then.
int OpenProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Whether the child pid has ended; it is reaped then, and status has how.
// A child someone else reaped (ECHILD) has ended all the same.
bool Reaped(pid_t pid, int& status) {
  status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR) r = waitpid(pid, &status, WNOHANG);
  return r == pid || r < 0;
}

void ReapNow(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// How a program is started: every program the engine starts begins in the
// state a program started from a shell begins in. Every signal at its
// default (the engine ignores SIGPIPE, and an ignored signal stays ignored
// across exec), an empty signal mask (the starting thread's may block
// some), and no descriptor beyond the standard three (the engine's locks
// would keep a game from starting while the program runs).
struct CleanStart {
  std::string mPath;               // host path, as exec takes it
  std::vector<std::string> mArgs;  // mArgs[0]: its name as the program sees it
  std::string mFolder;             // its working folder; empty: the engine's
  int mOutput = -1;                // its standard output; -1: the engine's
  bool mQuietErrors = false;       // its standard error goes to /dev/null
  // It leads a process group of its own, so that a kill of the group takes
  // whatever it started with it.
  bool mOwnGroup = false;
  // It is killed when the starting thread ends (the main thread, which
  // lives as long as the engine), however the engine ends.
  bool mDiesWithStarter = false;
};

// Returns 0 with the child's process id once the program runs, or the error
// number of what failed (the exec's among them).
int StartClean(CleanStart start, pid_t& pid) {
  std::vector<char*> argv = ArgvOf(start.mArgs);
  ChildPlan plan;
  plan.mPath = start.mPath.c_str();
  plan.mArgv = argv.data();
  plan.mEnvironment = environ;
  plan.mFolder = start.mFolder.empty() ? nullptr : start.mFolder.c_str();
  plan.mOutput = start.mOutput;
  plan.mQuietErrors = start.mQuietErrors;
  plan.mOwnGroup = start.mOwnGroup;
  plan.mDiesWithStarter = start.mDiesWithStarter;
  plan.mParent = getpid();
  rlimit descriptors{};
  plan.mDescriptorLimit = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < static_cast<rlim_t>(INT_MAX)
                              ? static_cast<long>(descriptors.rlim_cur)
                              : INT_MAX;
  // The child's own stack; it is done with it once the start returns.
  constexpr size_t STACK_BYTES = 64 * 1024;
  void* stack = mmap(nullptr, STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // No handler of the engine's runs in the child, on the engine's memory:
  // every signal waits until the child's dispositions are reset and its
  // mask emptied.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // Returns once the child has become the program or ended.
  const pid_t child =
      CLONE_ENTRY(&RunChild, static_cast<char*>(stack) + STACK_BYTES, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  munmap(stack, STACK_BYTES);
  if (child < 0) return cloneError;
  if (plan.mError != 0) {
    ReapNow(child);
    return plan.mError;
  }
  pid = child;
  return 0;
}

// One waiter for every program the engine started and no longer waits for
// (a killed helper of a look-up the kernel holds back among them):
// a thread of its own for each would add up (a game may start hundreds),
// and it must be there before the start, since a start whose program could
// not be reaped would leave it a zombie. It waits only for the engine's own
// programs, by number: other children (the development tool, a forked copy)
// have owners that wait for them. Never destroyed: it outlives main.
struct Waiter {
  std::mutex mLock;  // guards the fields below
  std::condition_variable mWake;
  std::vector<pid_t> mPrograms;
  pid_t mMadeIn = 0;  // the process whose thread waits; a forked copy has none
};
Waiter& TheWaiter() {
  static Waiter* const waiter = new Waiter;
  return *waiter;
}

// A program that ended is reaped within this long.
constexpr auto REAP_INTERVAL = std::chrono::milliseconds(250);

void* RunWaiter(void*) {
  Waiter& w = TheWaiter();
  std::unique_lock<std::mutex> guard(w.mLock);
  for (;;) {
    int status = 0;
    std::erase_if(w.mPrograms, [&](pid_t pid) { return Reaped(pid, status); });
    if (w.mPrograms.empty()) {
      w.mWake.wait(guard);
    } else {
      w.mWake.wait_for(guard, REAP_INTERVAL);
    }
  }
  return nullptr;
}

// Makes sure the waiter runs and has room for one more program; false when
// either cannot be had (no thread near the process limit, no memory), and
// then nothing may be started.
bool ReadyWaiter() {
  Waiter& w = TheWaiter();
  std::lock_guard<std::mutex> guard(w.mLock);
  try {
    w.mPrograms.reserve(w.mPrograms.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (w.mMadeIn == getpid()) return true;
  // It takes no signal of the engine's, and needs little stack.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, std::max<size_t>(PTHREAD_STACK_MIN, 256 * 1024));
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const int made = pthread_create(&thread, &attributes, &RunWaiter, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (made != 0) return false;
  w.mMadeIn = getpid();
  return true;
}

// Leaves a started program to the waiter (room was made by ReadyWaiter).
// A waiter with programs to wait for comes round by itself: waking it at
// every start would cost each start its round.
void HandToWaiter(pid_t pid) {
  Waiter& w = TheWaiter();
  bool idle = false;
  {
    std::lock_guard<std::mutex> guard(w.mLock);
    idle = w.mPrograms.empty();
    try {
      w.mPrograms.push_back(pid);
    } catch (const std::bad_alloc&) {
      // Another start took the room: this one stays a zombie until the end.
    }
  }
  if (idle) w.mWake.notify_one();
}

using Clock = std::chrono::steady_clock;
constexpr auto LOOKUP_LIMIT = std::chrono::seconds(3);
// The end request is a flag nothing wakes a wait for: a wait looks at it
// this often.
constexpr long long END_LOOK_MS = 10;

// Once the engine is asked to end, a script that goes on (a wait for a
// program ended by the request, then a loop) starts nothing more; the
// engine's own starts at its end stop only at an end signal.
bool StopAsked(Starter starter) {
  return PlatformEndSignalled() || (starter == Starter::GAME && g_Ending != 0);
}

// Waits for one of the watched descriptors, or for a moment where the end
// of a process cannot be watched (no process handle): ms at most.
void WaitForAny(pollfd* watched, nfds_t count, int handle, long long ms) {
  const int limit = static_cast<int>(std::clamp<long long>(handle >= 0 ? ms : std::min<long long>(ms, 10), 0, INT_MAX));
  if (poll(watched, count, limit) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(limit));
}

// Waits for the child pid, whose process handle is handle (or -1), to end:
// true once it is reaped, with status saying how; false as soon as stop()
// holds, looked at every END_LOOK_MS at least.
template <typename Stop>
bool WaitForEnd(pid_t pid, int handle, int& status, Stop stop) {
  for (;;) {
    if (Reaped(pid, status)) return true;
    if (stop()) return false;
    pollfd watched = {handle, POLLIN, 0};
    WaitForAny(&watched, 1, handle, END_LOOK_MS);
  }
}

// A killed program ends at once, unless the kernel holds it in a wait that
// takes no signal (a file system that does not answer): the look-up waits
// for it this long at most.
constexpr auto KILLED_END_GRACE = std::chrono::milliseconds(200);

// A helper's answer: what it wrote to its standard output by the time it
// ended. A helper may leave a child of its own (a desktop service it woke)
// holding that output open long after: the end of the helper, not the end
// of its output, ends the look-up. One still running at the deadline, or
// when the starter's end is asked, is killed with everything still in its
// process group and gives no answer, whatever it did meanwhile: nothing of
// the look-up waits past its bound. Empty on any failure or a non-zero exit.
std::string CaptureOutput(std::vector<std::string> args, Clock::time_point deadline, Starter starter) {
  if (StopAsked(starter)) return {};
  CleanStart start;
  start.mPath = SearchPath(args[0]);
  // A killed helper the kernel holds back is left to the waiter, which must
  // be there before the start, as for any program not waited for.
  if (start.mPath.empty() || !ReadyWaiter()) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  // Only the engine's end waits for nothing: the helper, and whatever it
  // leaves holding the pipe, writes as a program started from a shell does.
  if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  start.mArgs = std::move(args);
  start.mOutput = fds[1];
  start.mQuietErrors = true;
  start.mOwnGroup = true;
  pid_t pid = -1;
  const int rc = StartClean(std::move(start), pid);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  const int handle = OpenProcessHandle(pid);
  std::string out;
  bool outputOpen = true;
  auto drain = [&] {
    char buf[4096];
    while (outputOpen) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        if (out.size() < 65536) out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        outputOpen = false;
      } else if (errno == EAGAIN) {
        return;
      }
    }
  };
  int status = 0;
  bool ended = false;
  for (;;) {
    drain();
    if (Reaped(pid, status)) {
      ended = true;
      break;
    }
    // Ended early enough that the wait for its end after the kill keeps
    // the look-up within its bound.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - KILLED_END_GRACE - Clock::now()).count();
    if (left <= 0 || StopAsked(starter)) break;
    pollfd watched[2] = {{handle, POLLIN, 0}, {outputOpen ? fds[0] : -1, POLLIN, 0}};
    WaitForAny(watched, 2, handle, std::min<long long>(left, END_LOOK_MS));
  }
  if (ended) {
    // What it wrote before it ended is in the pipe already.
    drain();
  } else {
    // The group and the number are the helper's as long as it is not
    // reaped; the helper itself may have moved to another group.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    const Clock::time_point given = Clock::now() + KILLED_END_GRACE;
    if (!WaitForEnd(pid, handle, status, [&] { return Clock::now() >= given; })) HandToWaiter(pid);
  }
  if (handle >= 0) close(handle);
  close(fds[0]);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// A desktop file is a few lines: no more than this is read of a bigger one.
constexpr size_t DESKTOP_FILE_BOUND = 65536;

// The text of a regular file up to the bound, in whole lines: a line the
// bound cuts is left out, since its start may name another program than the
// whole line does. Empty for anything else (a pipe, whose open would wait
// for a writer).
std::string TextOfRegularFile(const std::string& hostPath) {
  const PlatformFile file = PlatformOpenReadHost(hostPath);
  std::string text;
  char buf[4096];
  // One byte past the bound tells whether the file goes on.
  while (text.size() <= DESKTOP_FILE_BOUND) {
    const int64_t n = PlatformReadSomeAt(file, text.size(), buf, std::min(sizeof buf, DESKTOP_FILE_BOUND + 1 - text.size()));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.size() > DESKTOP_FILE_BOUND) {
    const size_t lastEnd = text.rfind('\n', DESKTOP_FILE_BOUND - 1);
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
  }
  return text;
}

// The program of a desktop file's Exec line: its first word, after an "env"
// with its assignments. The desktop id is the helper's answer: a plain file
// name, never a path out of the applications folders.
std::string ProgramOfDesktopFile(const std::string& desktopId) {
  if (desktopId.find('/') != std::string::npos) return {};
  std::vector<std::string> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') {
    dirs.push_back(dataHome);
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    dirs.push_back(std::string(home) + "/.local/share");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  for (const std::string& dir : dirs) {
    std::istringstream in(TextOfRegularFile(dir + "/applications/" + desktopId));
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        inEntry = line.rfind("[Desktop Entry]", 0) == 0;
        continue;
      }
      if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
      std::vector<std::string> words = SplitCommandLine(line.substr(5));
      size_t i = 0;
      if (i < words.size() && words[i] == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
      }
      return i < words.size() ? SearchPath(words[i]) : std::string();
    }
  }
  return {};
}

}  // namespace

std::string PlatformFindExecutable(std::string_view documentPath, Starter starter) {
  if (StopAsked(starter)) return {};
  FileAssociationResponder responder;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    responder = s_process.mAssociation;
  }
  if (responder) return responder(std::string(documentPath));
  if (IsTestRun()) return {};
  std::string doc = Cp932ToUtf8(documentPath);
  // A script waits on the look-up: a few seconds at most, both questions.
  const Clock::time_point deadline = Clock::now() + LOOKUP_LIMIT;
  std::string mime = CaptureOutput({"xdg-mime", "query", "filetype", doc}, deadline, starter);
  if (mime.empty()) return {};
  std::string desktop = CaptureOutput({"xdg-mime", "query", "default", mime}, deadline, starter);
  if (desktop.empty()) return {};
  return Utf8ToCp932(ProgramOfDesktopFile(desktop));
}

std::vector<std::string> SplitCommandLine(std::string_view p) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < p.size() && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i >= p.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < p.size() && (quoted || (p[i] != ' ' && p[i] != '\t'))) {
      if (p[i] == '\\') {
        size_t n = 0;
        while (i < p.size() && p[i] == '\\') ++n, ++i;
        if (i < p.size() && p[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (p[i] == '"') {
        if (quoted && i + 1 < p.size() && p[i + 1] == '"') {  // "" inside quotes
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(p[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

bool RecordLaunch(std::string_view program, std::string_view parameters, bool wait) {
  if (!IsTestRun()) return false;
  std::lock_guard<std::mutex> guard(s_lock);
  s_process.mLaunches.push_back({std::string(program), std::string(parameters), wait});
  return true;
}

// Waits for the program pid to end, or for the starter's end to be asked:
// true when the program ended (and was reaped).
bool WaitForProgram(pid_t pid, Starter starter) {
  const int handle = OpenProcessHandle(pid);
  int status = 0;
  const bool ended = WaitForEnd(pid, handle, status, [&] { return StopAsked(starter); });
  if (handle >= 0) close(handle);
  return ended;
}

// Starts args[0] (searched on PATH when it has no '/'); waits for it, or
// leaves it to the waiter. Fails once the starter's end was asked.
bool Spawn(std::vector<std::string> args, bool wait, Starter starter) {
  if (StopAsked(starter)) return false;
  try {
    CleanStart start;
    start.mPath = SearchPath(args[0]);
    if (start.mPath.empty() || !ReadyWaiter()) return false;
    start.mArgs = std::move(args);
    pid_t pid = -1;
    if (StartClean(std::move(start), pid) != 0) return false;
    // A wait ended by the end request leaves the program going on alone.
    if (!wait || !WaitForProgram(pid, starter)) HandToWaiter(pid);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool PlatformShellExecute(std::string_view program, std::string_view parameters) {
  if (RecordLaunch(program, parameters, false)) return true;
  std::vector<std::string> args;
  args.push_back(Cp932ToUtf8(program));
  for (std::string& a : SplitCommandLine(Cp932ToUtf8(parameters))) args.push_back(std::move(a));
  return Spawn(std::move(args), false, Starter::ENGINE);
}

bool PlatformStartProgramAlone(const std::string& hostPath) {
  if (RecordLaunch(Utf8ToCp932(hostPath), "", false)) return true;
  return Spawn({hostPath}, false, Starter::ENGINE);
}

bool PlatformOpenFile(std::string_view enginePath, std::string_view parameters, bool wait) {
  if (RecordLaunch(enginePath, parameters, wait)) return true;
  std::string host;
  std::vector<std::string> args;
  if (PlatformResolvePath(enginePath, host)) {
    if (IsExecutableFile(host)) {
      args.push_back(host);
    } else {
      args = {"xdg-open", host};
    }
  } else {
    const std::string name = Cp932ToUtf8(enginePath);
    if (name.find_first_of("/\\") == std::string::npos && !SearchPath(name).empty()) {
      args.push_back(name);
    } else {
      // Addresses and the like: the desktop knows them.
      args = {"xdg-open", name};
    }
  }
  if (args[0] != "xdg-open") {
    for (std::string& a : SplitCommandLine(Cp932ToUtf8(parameters))) args.push_back(std::move(a));
  }
  return Spawn(std::move(args), wait, Starter::GAME);
}

void PlatformSetFileAssociationResponder(FileAssociationResponder responder) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_process.mAssociation = std::move(responder);
}

const std::vector<LaunchRecord>& PlatformRecordedLaunches() { return s_process.mLaunches; }

void PlatformOpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Inherited by started programs, as a real standard descriptor would be.
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return;  // a system without it: nothing better to put there
    // The ones below are open by now, so this is fd itself unless another
    // thread took the number first.
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void PlatformRecordStartSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    KernelAction& action = s_startActions[signal];
    std::fill(std::begin(action), std::end(action), 0UL);
    // The C library tells whether it is ignored in the layout it knows (it
    // tells nothing of its own two signals: those begin at their default);
    // the kernel's record of it is kept as the kernel wrote it.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
      syscall(SYS_rt_sigaction, signal, nullptr, &action, KERNEL_SIGSET_BYTES);
  }
}

bool PlatformIgnoredAtStart(int signal) {
  if (signal < 1 || signal >= NSIG) return false;
  const KernelAction& action = s_startActions[signal];
  return std::any_of(std::begin(action), std::end(action), [](unsigned long word) { return word != 0; });
}

void PlatformStopForTest(const char* point) {
  const char* named = std::getenv("ORVANE_TEST_STOP_AT");
  if (named != nullptr && std::strcmp(named, point) == 0) raise(SIGSTOP);
}

}  // namespace orv

namespace orv {

bool PlatformChildProcess::Start(const std::string& hostPath, std::vector<std::string> args,
                                 const std::string& workFolder) {
  Terminate();
  CleanStart start;
  start.mPath = hostPath;
  start.mArgs = std::move(args);
  start.mFolder = workFolder;
  start.mDiesWithStarter = true;
  pid_t pid = -1;
  if (StartClean(std::move(start), pid) != 0) return false;
  mPid = pid;
  return true;
}

bool PlatformChildProcess::HasEnded() {
  if (mPid < 0) return true;
  int status = 0;
  if (!Reaped(mPid, status)) return false;
  mPid = -1;
  return true;
}

void PlatformChildProcess::Terminate() {
  if (mPid < 0 || HasEnded()) return;
  kill(mPid, SIGKILL);
  ReapNow(mPid);
  mPid = -1;
}

void PlatformReportFirstFrame() {
  // Once a run: the descriptor is closed after, and its number may be reused.
  static bool reported = false;
  if (reported) return;
  reported = true;
  const char* text = std::getenv("ORVANE_TEST_FIRST_FRAME_FD");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  if (*end != '\0' || fd < 3 || fd > INT_MAX) return;
  const char byte = 1;
  while (write(static_cast<int>(fd), &byte, 1) < 0 && errno == EINTR) {
  }
  close(static_cast<int>(fd));
}

namespace {

// Where a forked copy leaves its process id for the engine's end-signal
// handler: a page the two processes share.
struct ForkedChildRecord {
  std::atomic<pid_t> mPid{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "two processes and a signal handler share the record");
std::atomic<ForkedChildRecord*> s_forkRecord{nullptr};  // mapped once, kept
std::atomic<bool> s_forkScoped{false};
pthread_t s_forkThread{};
pid_t s_forkParent = 0;
std::atomic<bool> s_inForkedCopy{false};

// Runs in every child of fork; only the copy made by the scope's own thread
// is ours to guard. Only async-signal-safe work: other threads of the engine
// may have held any lock at the fork.
void GuardForkedChild() {
  if (!s_forkScoped.load() || !pthread_equal(pthread_self(), s_forkThread)) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The engine may have ended before the line above took effect.
  if (getppid() != s_forkParent) _exit(1);
  s_inForkedCopy.store(true);
  PlatformCloseIpcInForkedChild();
  if (ForkedChildRecord* record = s_forkRecord.load()) record->mPid.store(getpid());
}

}  // namespace

PlatformForkedChildScope::PlatformForkedChildScope() {
  static const bool guarded = pthread_atfork(nullptr, nullptr, &GuardForkedChild) == 0;
  if (!guarded) return;
  if (s_forkRecord.load() == nullptr) {
    void* page = mmap(nullptr, sizeof(ForkedChildRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) s_forkRecord.store(new (page) ForkedChildRecord);
  }
  if (ForkedChildRecord* record = s_forkRecord.load()) record->mPid.store(0);
  s_forkThread = pthread_self();
  s_forkParent = getpid();
  s_forkScoped.store(true);
}

PlatformForkedChildScope::~PlatformForkedChildScope() {
  s_forkScoped.store(false);
  if (ForkedChildRecord* record = s_forkRecord.load()) record->mPid.store(0);
}

bool PlatformInForkedCopy() { return s_inForkedCopy.load(); }

void PlatformEndForkedChild() {
  if (!s_forkScoped.load()) return;
  ForkedChildRecord* record = s_forkRecord.load();
  const pid_t pid = record != nullptr ? record->mPid.load() : 0;
  if (pid > 0) kill(pid, SIGKILL);
}

}  // namespace orv
