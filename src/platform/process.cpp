#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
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

// Runs a helper program and returns its standard output (empty on any
// failure or a non-zero exit).
std::string CaptureOutput(std::vector<std::string> args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        if (out.size() < 65536) out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  close(fds[0]);
  if (rc != 0) return {};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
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

// The program of a desktop file's Exec line: its first word, after an "env"
// with its assignments.
std::string ProgramOfDesktopFile(const std::string& desktopId) {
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
    std::ifstream in(dir + "/applications/" + desktopId);
    if (!in) continue;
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

std::string PlatformFindExecutable(std::string_view documentPath) {
  FileAssociationResponder responder;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    responder = s_process.mAssociation;
  }
  if (responder) return responder(std::string(documentPath));
  if (IsTestRun()) return {};
  std::string doc = Cp932ToUtf8(documentPath);
  std::string mime = CaptureOutput({"xdg-mime", "query", "filetype", doc});
  if (mime.empty()) return {};
  std::string desktop = CaptureOutput({"xdg-mime", "query", "default", mime});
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

// Starts args[0] (searched on PATH when it has no '/'); waits for it or
// leaves a detached waiter to reap it.
bool Spawn(std::vector<std::string> args, bool wait) {
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = -1;
  // The program may outlive the engine: it gets no descriptor of the
  // engine's (a lock among them, which would keep the game from starting).
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  const bool ready = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
  const bool started = ready && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  // The wait ends with the program, or when the engine is asked to end: the
  // program then goes on alone and is reaped when it ends.
  while (wait) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (g_Ending || PlatformEndSignalled()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread(reap).detach();
  return true;
}

}  // namespace

bool PlatformShellExecute(std::string_view program, std::string_view parameters) {
  if (RecordLaunch(program, parameters, false)) return true;
  std::vector<std::string> args;
  args.push_back(Cp932ToUtf8(program));
  for (std::string& a : SplitCommandLine(Cp932ToUtf8(parameters))) args.push_back(std::move(a));
  return Spawn(std::move(args), false);
}

bool PlatformStartProgramAlone(const std::string& hostPath) {
  if (RecordLaunch(Utf8ToCp932(hostPath), "", false)) return true;
  return Spawn({hostPath}, false);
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
  return Spawn(std::move(args), wait);
}

void PlatformSetFileAssociationResponder(FileAssociationResponder responder) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_process.mAssociation = std::move(responder);
}

const std::vector<LaunchRecord>& PlatformRecordedLaunches() { return s_process.mLaunches; }

void PlatformStopForTest(const char* point) {
  const char* named = std::getenv("ORVANE_TEST_STOP_AT");
  if (named != nullptr && std::strcmp(named, point) == 0) raise(SIGSTOP);
}

}  // namespace orv

namespace orv {

bool PlatformChildProcess::Start(const std::string& hostPath, std::vector<std::string> args,
                                 const std::string& workFolder) {
  Terminate();
  std::vector<char*> argv = ArgvOf(args);
  // A start that fails after the fork says why through the pipe; exec
  // closes it, and the read then sees its end.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: the engine's other threads may have
    // held any lock at the fork. The child dies with the engine, however the
    // engine ends (the main thread, which starts children, lives as long).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int error = 0;
    if (!workFolder.empty() && chdir(workFolder.c_str()) != 0) error = errno;
    if (error == 0) {
      // The engine's own descriptors (locks, the instance socket) are none
      // of the child's business.
      close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigaction(SIGPIPE, &plain, nullptr);
      execve(hostPath.c_str(), argv.data(), environ);
      error = errno;
    }
    [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return false;
  }
  int error = 0;
  ssize_t n = read(report[0], &error, sizeof error);
  while (n < 0 && errno == EINTR) n = read(report[0], &error, sizeof error);
  close(report[0]);
  if (n > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  mPid = pid;
  return true;
}

bool PlatformChildProcess::HasEnded() {
  if (mPid < 0) return true;
  int status = 0;
  pid_t r = waitpid(mPid, &status, WNOHANG);
  while (r < 0 && errno == EINTR) r = waitpid(mPid, &status, WNOHANG);
  if (r == 0) return false;
  mPid = -1;
  return true;
}

void PlatformChildProcess::Terminate() {
  if (mPid < 0 || HasEnded()) return;
  kill(mPid, SIGKILL);
  int status = 0;
  while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
  }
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
