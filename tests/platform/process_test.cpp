// Programs the engine starts begin as from a shell, whatever the engine's own
// signal state and descriptors, on this kernel and as on older ones.
#include <gtest/gtest.h>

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
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture/files.h"
#include "platform/process.h"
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
     [](const fs::path&, const fs::path& d) { return PlatformFindExecutable(d.string()).empty(); }},
    {"development tool", "tool",
     [](const fs::path& p, const fs::path&) {
       PlatformChildProcess tool;
       // The tool dies with its starter: it has its say first.
       return tool.Start(p.string(), {p.string()}, p.parent_path().string()) &&
              test::WaitUntil([&] { return tool.HasEnded(); });
     }},
};

// The engine ignores SIGPIPE and catches its end signals; the starting
// thread blocks SIGUSR1 here; two descriptors of a marker file are open
// without close-on-exec, one far up.
TEST(PlatformProcess, StartedProgramsBeginWithDefaultSignalsAndNoDescriptorOfTheEngine) {
  const Kernel kernels[] = {
      {"this kernel", false, false, false},
      {"Linux 5.9 and 5.10: close_range without the close-on-exec flag", true, false, false},
      {"before Linux 5.9: no close_range", false, true, false},
      {"no close_range and no /proc", false, true, true},
      {"an engine of 450 MB that the kernel will not copy", false, false, false, true},
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const Kernel& kernel : kernels) {
    SCOPED_TRACE(kernel.mName);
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
      EXPECT_EQ(Field(note, "SigIgn"), "0000000000000000") << note;
      EXPECT_EQ(Field(note, "SigBlk"), "0000000000000000") << note;
      EXPECT_EQ(Field(note, "Descriptors"), "") << note;
    }
  }
}

}  // namespace
