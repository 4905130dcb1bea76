// Programs the engine starts begin as from a shell, whatever the engine's own
// signal state and descriptors, on this kernel and as on older ones.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/files.h"
#include "platform/process.h"
#include "common/engine_state.h"
#include "platform/signals.h"
#include "support/test_support.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// What a kernel older than this one refuses, made so by a seccomp filter.
struct Kernel {
  const char* mName;
  bool mNoCloseOnExecFlag;  // close_range with CLOSE_RANGE_CLOEXEC: EINVAL
  bool mNoCloseRange;       // close_range at all: ENOSYS
  bool mNoProc;             // the list of a process's descriptors cannot be read
  // The engine holds 450 MB, and a copy of it (fork) fails with ENOMEM, as
  // under strict memory overcommit.
  bool mLargeEngineNoCopy = false;
};

constexpr size_t LARGE_ENGINE_BYTES = size_t{450} << 20;

// Irrevocable, and inherited by every program started after: only in a
// forked child of the test.
bool ActAs(const Kernel& kernel) {
  if (!kernel.mNoCloseOnExecFlag && !kernel.mNoCloseRange && !kernel.mNoProc && !kernel.mLargeEngineNoCopy)
    return true;
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  auto refuse = [](int error) { return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error); };
  std::vector<sock_filter> code = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  if (kernel.mNoProc) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1));
    code.push_back(refuse(ENOSYS));
  }
  if (kernel.mNoCloseRange) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1));
    code.push_back(refuse(ENOSYS));
  } else if (kernel.mNoCloseOnExecFlag) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 3));
    // The low half of the flags argument (little-endian).
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLOSE_RANGE_CLOEXEC, 0, 1));
    code.push_back(refuse(EINVAL));
  }
  if (kernel.mLargeEngineNoCopy) {
#ifdef __NR_fork
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 0, 1));
    code.push_back(refuse(ENOMEM));
#endif
    // Its flags are out of the filter's reach: the C library then uses clone.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
    code.push_back(refuse(ENOSYS));
    // Last: it loads another word than the call's number. A clone that
    // shares the memory (a thread, a start) is no copy.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 1, 0));
    code.push_back(refuse(ENOMEM));
  }
  code.push_back(allow);
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string ReadText(const fs::path& path) {
  if (!fs::exists(path)) return {};
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The value of a "Name:\t..." line.
std::string Field(const std::string& note, const std::string& name) {
  const size_t at = note.find(name + ":\t");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + name.size() + 2;
  return note.substr(from, note.find('\n', from) - from);
}

// This program stands in for every program the engine starts: a copy
// started with this variable set notes its signal state and its descriptors
// beyond the standard three (as "<number>=<what>") in the folder named, as
// <the name it was started by>.note, and ends before any test runs. No shell
// between: one clears the signal mask it was given.
constexpr char NOTE_FOLDER_VARIABLE[] = "ORVANE_TEST_NOTE_START_STATE_IN";
const bool s_noted = [] {
  const char* folder = std::getenv(NOTE_FOLDER_VARIABLE);
  if (folder == nullptr) return false;
  const std::string commandLine = ReadText("/proc/self/cmdline");
  const std::string name = fs::path(commandLine.substr(0, commandLine.find('\0'))).filename().string();
  const std::string status = ReadText("/proc/self/status");
  std::string note;
  for (const char* field : {"SigBlk", "SigIgn", "SigCgt"}) note += field + (":\t" + Field(status, field)) + "\n";
  // Counted up to the limit rather than listed: the list may be what the
  // kernel refuses.
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  note += "Descriptors:\t";
  for (int fd = STDERR_FILENO + 1; fd < static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, 1 << 20)); ++fd) {
    if (fcntl(fd, F_GETFD) < 0) continue;
    std::error_code error;
    note += std::to_string(fd) + "=" + fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() + " ";
  }
  note += "\n";
  const fs::path file = fs::path(folder) / (name + ".note");
  { std::ofstream(file.string() + ".part") << note; }
  fs::rename(file.string() + ".part", file);
  _exit(0);
}();

// The run-and-wait and run commands, a script error's editor, the restart,
// a document opened through the desktop, the look-up of a document's
// program, and the development tool; each program this one, by a name of
// its own under the test's folder.
struct Route {
  const char* mName;
  const char* mProgram;
  std::function<bool(const fs::path& program, const fs::path& document)> mStart;
};
const Route ROUTES[] = {
    {"run and wait", "run-and-wait",
     [](const fs::path& p, const fs::path&) { return PlatformOpenFile(p.string(), "", true); }},
    {"run", "run", [](const fs::path& p, const fs::path&) { return PlatformOpenFile(p.string(), "", false); }},
    {"editor", "editor", [](const fs::path& p, const fs::path&) { return PlatformShellExecute(p.string(), ""); }},
    {"restart", "restart", [](const fs::path& p, const fs::path&) { return PlatformStartProgramAlone(p.string()); }},
    {"xdg-open", "bin/xdg-open",
     [](const fs::path&, const fs::path& d) { return PlatformOpenFile(d.string(), "", false); }},
    {"xdg-mime", "bin/xdg-mime",
     [](const fs::path&, const fs::path& d) { return PlatformFindExecutable(d.string(), Starter::GAME).empty(); }},
    {"development tool", "tool",
     [](const fs::path& p, const fs::path&) {
       PlatformChildProcess tool;
       // The tool dies with its starter: it has its say first.
       return tool.Start(p.string(), {p.string()}, p.parent_path().string()) &&
              test::WaitUntil([&] { return tool.HasEnded(); });
     }},
};

// The signal set as /proc/<pid>/status shows it.
std::string SignalSetText(const std::vector<int>& signals) {
  uint64_t bits = 0;
  for (int signal : signals) bits |= uint64_t{1} << (signal - 1);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// The engine was started with some signals ignored, and every other at its
// default (the record it makes first thing); then it ignores SIGPIPE and
// catches its end signals; the starting thread blocks SIGUSR1 here; two
// descriptors of a marker file are open without close-on-exec, one far up.
// A signal ignored at the start stays ignored, none other is.
TEST(PlatformProcess, StartedProgramsBeginWithDefaultSignalsButThoseIgnoredAtTheStartAndNoDescriptorOfTheEngine) {
  const Kernel kernels[] = {
      {"this kernel", false, false, false},
      {"Linux 5.9 and 5.10: close_range without the close-on-exec flag", true, false, false},
      {"before Linux 5.9: no close_range", false, true, false},
      {"no close_range and no /proc", false, true, true},
      {"an engine of 450 MB that the kernel will not copy", false, false, false, true},
  };
  struct StartState {
    const char* mName;
    std::vector<int> mIgnored;
  };
  const StartState starts[] = {
      {"started from a terminal", {}},
      {"started under nohup in a background job", {SIGHUP, SIGINT, SIGQUIT}},
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const Kernel& kernel : kernels) {
    for (const StartState& start : starts) {
      SCOPED_TRACE(std::string(kernel.mName) + ", " + start.mName);
      test::TempDir dir;
      const fs::path notes = dir.Path() / "notes";
      const fs::path document = dir.Path() / "document.txt";
      fs::create_directories(dir.Path() / "bin");
      fs::create_directories(notes);
      { std::ofstream(document) << "text"; }
      for (const Route& route : ROUTES) fs::create_symlink(self, dir.Path() / route.mProgram);
      const int low = open(document.c_str(), O_RDONLY);
      ASSERT_GE(low, 0);
      const int high = fcntl(low, F_DUPFD, 900);
      ASSERT_GE(high, 900);
      // Under ctest each test is a process of its own, with no other thread
      // at this fork.
      const pid_t child = fork();
      if (child == 0) {
        if (kernel.mLargeEngineNoCopy) {
          void* held = mmap(nullptr, LARGE_ENGINE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (held == MAP_FAILED) _exit(125);
          std::memset(held, 1, LARGE_ENGINE_BYTES);
        }
        if (!ActAs(kernel)) _exit(126);
        unsetenv("ORVANE_TEST");  // start programs rather than record them
        setenv(NOTE_FOLDER_VARIABLE, notes.c_str(), 1);
        const char* path = std::getenv("PATH");
        setenv("PATH", ((dir.Path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        // As the engine starts: each signal at its default but those ignored.
        for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
        for (int signal : start.mIgnored) std::signal(signal, SIG_IGN);
        PlatformRecordStartSignals();
        PlatformCatchEndSignals();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        int failed = 0;
        for (size_t i = 0; i < std::size(ROUTES); ++i) {
          if (!ROUTES[i].mStart(dir.Path() / ROUTES[i].mProgram, document)) failed |= 1 << i;
        }
        _exit(failed);
      }
      close(low);
      close(high);
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "a bit for each route that did not start";
      for (const Route& route : ROUTES) {
        SCOPED_TRACE(route.mName);
        const fs::path file = notes / (fs::path(route.mProgram).filename().string() + ".note");
        ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(file); })) << "the program noted nothing";
        const std::string note = ReadText(file);
        EXPECT_EQ(Field(note, "SigIgn"), SignalSetText(start.mIgnored)) << note;
        EXPECT_EQ(Field(note, "SigBlk"), "0000000000000000") << note;
        EXPECT_EQ(Field(note, "Descriptors"), "") << note;
      }
    }
  }
}

// Runs body in a forked child of the test (the test has no other thread at
// the fork, under ctest each test being a process of its own) with programs
// really started; its exit status, or -1 when it had not ended within limit.
int RunInChild(const std::function<int()>& body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("ORVANE_TEST");  // start programs rather than record them
    // Nothing may leave the child for the test framework's own handling.
    int status = 120;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the child threw: %s\n", e.what());
    } catch (...) {
    }
    _exit(status);
  }
  if (child < 0) return -1;
  int status = 0;
  const bool ended = test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The children of this process that have ended and wait to be reaped.
size_t UnreapedChildren() {
  size_t count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    pid_t parent = 0;
    if (test::ProcessState(std::atoi(entry->d_name), &parent) == 'Z' && parent == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

size_t ThreadsOfThisProcess() {
  size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator task("/proc/self/task", error), end; !error && task != end; task.increment(error))
    ++count;
  return count;
}

// What a machine at its limits refuses, made so by a seccomp filter:
// irrevocable, so only in a forked child.
enum class Refused { NOTHING, THREAD, PROCESS_AGAIN, PROCESS_NO_MEMORY };
bool Refuse(Refused what) {
  if (what == Refused::NOTHING) return true;
  auto refuse = [](int error) { return sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error); };
  // A thread is a clone with CLONE_THREAD, a start one with CLONE_VFORK.
  const uint32_t flag = what == Refused::THREAD ? CLONE_THREAD : CLONE_VFORK;
  const int error = what == Refused::PROCESS_NO_MEMORY ? ENOMEM : EAGAIN;
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // Its flags are out of the filter's reach: the C library then uses clone.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      refuse(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 0, 1),
      refuse(error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr int STARTS = 24;

// Programs not waited for: one waiter for all of them, made before the first
// start, reaps each soon after its end; near the process limit a start that
// cannot be made fails as a start and the engine goes on.
TEST(PlatformProcess, ProgramsNotWaitedForShareOneWaiterAndAStartThatCannotBeMadeFailsAsAStart) {
  struct Case {
    const char* mName;
    bool mStartBeforeTheLimit;  // a program started before the limit held
    Refused mRefused;
    bool mStarts;
  };
  const Case cases[] = {
      {"no limit", false, Refused::NOTHING, true},
      {"no thread can be made", false, Refused::THREAD, false},
      {"no thread can be made, after a first start", true, Refused::THREAD, true},
      {"no process can be made (EAGAIN)", false, Refused::PROCESS_AGAIN, false},
      {"no process can be made (ENOMEM)", true, Refused::PROCESS_NO_MEMORY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    test::TempDir dir;
    const fs::path first = dir.Path() / "first";
    const int status = RunInChild([&] {
      if (c.mStartBeforeTheLimit && !PlatformOpenFile("/usr/bin/touch", first.string(), false)) return 10;
      const size_t threads = ThreadsOfThisProcess();
      if (!Refuse(c.mRefused)) return 11;
      int started = 0;
      for (int i = 0; i < STARTS; ++i) {
        const std::string marker = (dir.Path() / ("started." + std::to_string(i))).string();
        if (PlatformOpenFile("/usr/bin/touch", marker, false)) ++started;
      }
      if (started != (c.mStarts ? STARTS : 0)) return 12;
      // The waiter, and a sanitizer's own thread beside the first.
      if (ThreadsOfThisProcess() > threads + (c.mStartBeforeTheLimit ? 0 : 2)) return 13;
      if (!test::WaitUntil([] { return UnreapedChildren() == 0; })) return 14;
      return 0;
    });
    EXPECT_EQ(status, 0) << "12: not as many starts as expected; 13: a thread for each program; 14: zombies; 120: "
                            "the start threw; 134: the engine aborted";
    size_t markers = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++markers;
    EXPECT_EQ(markers, (c.mStarts ? STARTS : 0) + (c.mStartBeforeTheLimit ? 1 : 0));
  }
}

// The waiter waits for the engine's own programs only: another child of the
// engine's process is left to its owner, whose wait still finds it.
TEST(PlatformProcess, TheWaiterLeavesOtherChildrenToTheirOwners) {
  const int status = RunInChild([] {
    const pid_t other = fork();
    if (other == 0) _exit(42);
    if (!PlatformOpenFile("/bin/true", "", false)) return 10;
    // Longer than the waiter takes to come round.
    if (!test::WaitUntil([] { return UnreapedChildren() == 1; })) return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int otherStatus = 0;
    if (waitpid(other, &otherStatus, 0) != other) return 12;
    return WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 42 ? 0 : 13;
  });
  EXPECT_EQ(status, 0) << "12: the other child was reaped by someone else";
}

// Once the engine is asked to end, the game starts no program and runs no
// look-up's helper (a script that goes on after its wait ended would start
// them again and again); the engine's own at its end, the restart and the
// editor for the error that ended it with its look-up, still start, but an
// end signal stops those too: a player who sent one wants nothing back.
TEST(PlatformProcess, OnceTheEndIsAskedTheGameStartsNoProgram) {
  struct Route {
    const char* mName;
    // Starts the program, or runs the look-up whose helper is the program
    // (each route's helper is the program named "xdg-mime" in a folder of
    // its own); what a start reports.
    std::function<bool(const fs::path& program)> mStart;
    bool mEngines;          // the engine's own, still started after g_Ending
    bool mReports = true;  // it reports whether it started (a look-up does not)
  };
  const auto lookUp = [](Starter starter) {
    return [starter](const fs::path& helper) {
      const std::string path = std::getenv("PATH");
      setenv("PATH", (helper.parent_path().string() + ":" + path).c_str(), 1);
      PlatformFindExecutable((helper.parent_path() / "document.txt").string(), starter);
      setenv("PATH", path.c_str(), 1);
      return false;
    };
  };
  const Route routes[] = {
      {"run-and-wait", [](const fs::path& p) { return PlatformOpenFile(p.string(), "", true); }, false},
      {"run", [](const fs::path& p) { return PlatformOpenFile(p.string(), "", false); }, false},
      {"editor", [](const fs::path& p) { return PlatformShellExecute(p.string(), ""); }, true},
      {"restart", [](const fs::path& p) { return PlatformStartProgramAlone(p.string()); }, true},
      {"game look-up/xdg-mime", lookUp(Starter::GAME), false, false},
      {"editor look-up/xdg-mime", lookUp(Starter::ENGINE), true, false},
  };
  struct End {
    const char* mName;
    int mSignal;  // an end signal; 0: g_Ending (the game's end, a fatal script error)
  };
  for (const End end : {End{"the engine ends", 0}, End{"an end signal came", SIGTERM},
                        End{"the starting terminal hung up", SIGHUP}}) {
    SCOPED_TRACE(end.mName);
    test::TempDir dir;
    for (const Route& route : routes) {
      const fs::path program = dir.Path() / route.mName;
      fs::create_directories(program.parent_path());
      { std::ofstream(program) << "#!/bin/sh\ntouch \"$0.ran\"\n"; }
      fs::permissions(program, fs::perms::owner_all);
    }
    const int status = RunInChild([&] {
      if (end.mSignal != 0) {
        // As an engine started from a terminal: the test's own state may differ.
        signal(end.mSignal, SIG_DFL);
        PlatformCatchEndSignals();
        raise(end.mSignal);
      } else {
        g_Ending = 1;
      }
      int unexpected = 0;
      for (size_t i = 0; i < std::size(routes); ++i) {
        const bool started = routes[i].mStart(dir.Path() / routes[i].mName);
        if (routes[i].mReports && started != (routes[i].mEngines && end.mSignal == 0)) unexpected |= 1 << i;
      }
      return unexpected;
    });
    EXPECT_EQ(status, 0) << "a bit for each route that did not report as expected";
    for (const Route& route : routes) {
      SCOPED_TRACE(route.mName);
      const fs::path ran = dir.Path() / (std::string(route.mName) + ".ran");
      if (route.mEngines && end.mSignal == 0) {
        EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(ran); }));
      } else {
        EXPECT_FALSE(fs::exists(ran));
      }
    }
  }
}

// A desktop file padded by a comment so that line ends at byte end (counted
// from 1) of the file, which goes on with rest.
std::string DesktopFileWithALineEndingAt(const std::string& line, size_t end, const std::string& rest) {
  const std::string head = "[Desktop Entry]\n#";
  return head + std::string(end - head.size() - 1 - line.size(), 'x') + "\n" + line + rest;
}

// Looking up a document's program asks the desktop's helper twice. A
// helper's answer is what it wrote by its end, even when a child of its own
// (a service it woke) holds its output open long after. A helper that does
// not end gives no answer within a few seconds, nor does one still running
// when an end signal comes; either is ended with everything it started, also
// one that moved itself out of its process group, and the look-up returns at
// once after the signal. A helper's output blocks, as a program's started
// from a shell does. A desktop file is read up to 64 KB, in whole lines: an
// Exec line cut there names no program.
TEST(PlatformProcess, TheLookUpOfADocumentsProgramEndsWithItsHelper) {
  const char* const ENDLESS_WITH_A_CHILD = "sleep 600 &\necho $! >> \"$LIVE\"\necho $$ >> \"$LIVE\"\nwait\n";
  const char* const LEAVES_ITS_GROUP = test::HELPER_THAT_LEAVES_ITS_GROUP;
  struct Case {
    const char* mName;
    const char* mHelperTail;  // after the answer; $LIVE names a file of process ids, one a line
    std::string mAnswer;  // a relative path: a program of the test's folder
    bool mLeftAlive;  // the processes noted in $LIVE still run after the look-up
    bool mEndSignal = false;  // one comes once $LIVE holds two lines
    Starter mStarter = Starter::GAME;
    const char* mHelperHead = "";  // before the answer
    std::string mDesktopFile = "[Desktop Entry]\nExec=/usr/bin/touch %f\n";
  };
  // Named on the Exec lines below; each is a program in the test's bin folder.
  const char* const PROGRAMS[] = {"docv", "docviewer"};
  const Case cases[] = {
      {"a helper that answers and ends", "", "/usr/bin/touch", false},
      {"a child of the helper holds its output", "sleep 20 &\necho $! >> \"$LIVE\"\n", "/usr/bin/touch", true},
      {"a helper that never ends", "echo $$ >> \"$LIVE\"\nexec sleep 600\n", "", false},
      {"a helper that never ends, with a child of its own", ENDLESS_WITH_A_CHILD, "", false},
      {"an end signal during the game's look-up", ENDLESS_WITH_A_CHILD, "", false, true},
      {"an end signal during the editor's look-up", ENDLESS_WITH_A_CHILD, "", false, true, Starter::ENGINE},
      {"a helper that leaves its group", LEAVES_ITS_GROUP, "", false},
      {"an end signal during a helper that leaves its group", LEAVES_ITS_GROUP, "", false, true},
      // The second answer names the desktop file; only a plain name of a
      // regular file is read.
      {"a desktop id that names a pipe", "", "", false, false, Starter::GAME,
       "if [ \"$2\" = default ]; then\nmkfifo \"$XDG_DATA_HOME/applications/pipe.desktop\"\necho pipe.desktop\nexit\nfi\n"},
      {"a desktop id that is a path", "", "", false, false, Starter::GAME,
       "if [ \"$2\" = default ]; then\necho ../applications/lookup-test.desktop\nexit\nfi\n"},
      // A writer to a non-blocking pipe fails once the pipe is full
      // (EAGAIN), and every child it leaves inherits that.
      {"a helper whose output must block", "", "/usr/bin/touch", false, false, Starter::GAME,
       "grep -Eq '^flags:[[:space:]]+[0-7]*[4-7][0-7]{3}$' /proc/$$/fdinfo/1 && exit 1\n"},
      // The file goes on past its 64 KB.
      {"an Exec line cut by the bound", "", "", false, false, Starter::GAME, "",
       DesktopFileWithALineEndingAt("Exec=docv", 65536, "iewer %f\n")},
      {"an Exec line after env cut by the bound", "", "", false, false, Starter::GAME, "",
       DesktopFileWithALineEndingAt("Exec=env A=1 docv", 65536, "iewer %f\n")},
      {"an Exec line that ends at the bound", "", "bin/docviewer", false, false, Starter::GAME, "",
       DesktopFileWithALineEndingAt("Exec=docviewer %f\n", 65536, "Name=Viewer\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    test::TempDir dir;
    const fs::path live = dir.Path() / "live";
    fs::create_directories(dir.Path() / "bin");
    fs::create_directories(dir.Path() / "data/applications");
    {
      std::ofstream helper(dir.Path() / "bin/xdg-mime");
      helper << "#!/bin/sh\n"
             << c.mHelperHead
             << "if [ \"$2\" = filetype ]; then echo text/x-lookup-test; else echo lookup-test.desktop; fi\n"
             << c.mHelperTail;
    }
    fs::permissions(dir.Path() / "bin/xdg-mime", fs::perms::owner_all);
    for (const char* name : PROGRAMS) {
      { std::ofstream(dir.Path() / "bin" / name) << "#!/bin/sh\n"; }
      fs::permissions(dir.Path() / "bin" / name, fs::perms::owner_all);
    }
    { std::ofstream(dir.Path() / "data/applications/lookup-test.desktop") << c.mDesktopFile; }
    const fs::path answer = dir.Path() / "answer";
    const int status = RunInChild([&] {
      setenv("PATH", ((dir.Path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
      setenv("LIVE", live.c_str(), 1);
      // Once the helper runs, with its child; the engine is ended by the
      // signal's second stage (143) unless the look-up returns first.
      std::thread signaller;
      if (c.mEndSignal) {
        PlatformCatchEndSignals();
        signaller = std::thread([&] {
          const auto lines = [&] { const std::string t = ReadText(live); return std::count(t.begin(), t.end(), '\n'); };
          if (test::WaitUntil([&] { return lines() >= 2; })) kill(getpid(), SIGTERM);
        });
      }
      const std::string program = PlatformFindExecutable((dir.Path() / "document.txt").string(), c.mStarter);
      if (signaller.joinable()) signaller.join();
      std::ofstream(answer) << program;
      return 0;
    });
    EXPECT_EQ(status, 0) << "-1: the look-up had not ended after 20 s; 143: nor 2.5 s after the end signal";
    const bool relative = !c.mAnswer.empty() && c.mAnswer[0] != '/';
    EXPECT_EQ(ReadText(answer), relative ? (dir.Path() / c.mAnswer).string() : c.mAnswer);
    std::istringstream noted(ReadText(live));
    for (pid_t pid = 0; noted >> pid;) {
      if (c.mLeftAlive) {
        EXPECT_TRUE(test::Running(pid)) << pid;
      } else {
        EXPECT_TRUE(test::WaitUntil([&] { return !test::Running(pid); })) << pid << " still runs";
      }
      kill(pid, SIGKILL);
    }
  }
}

}  // namespace
