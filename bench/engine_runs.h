// What the benchmarks that run the real executable share: a folder of their
// own under the temp folder (removed when the program ends), a copy of the
// executable where the E-mote library is not beside it, and readings of a
// process from /proc.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orv::bench {

// <temp>/orvane-bench-<name>-<pid>, made at the first call and removed when
// the program ends.
inline std::filesystem::path RunFolder(const std::string& name) {
  struct Folder {
    std::filesystem::path mPath;
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(mPath, ec);
    }
  };
  static Folder folder{[&] {
    const auto path =
        std::filesystem::temp_directory_path() / ("orvane-bench-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }()};
  return folder.mPath;
}

// The executable to measure: the one the variable names, else the build's.
inline std::string EngineExecutable(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

// A copy of the executable in root/plain, a folder without the E-mote
// library: started from there, the engine draws without the GPU.
inline std::string PlainCopyOf(const std::string& exe, const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "plain");
  const auto copy = root / "plain" / "orvane";
  std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

// The peak resident size of a process so far ("self" for this one), in kB;
// -1 when unknown.
inline long PeakResidentKb(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// utime + stime of the whole process in seconds, or a negative number.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), {});
  // The command name may hold spaces: fields are counted after its ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) is the first after the name; utime is field 14.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A program started with descriptor 3 as the first-frame pipe
// (ORVANE_TEST_FIRST_FRAME_FD=3 in its environment), in folder, its stdout
// dropped and its stderr kept in the file errors.
struct FirstFrameRun {
  pid_t mPid = -1;
  double mSeconds = -1;  // from the start to its first frame; negative if none came
  std::string mErrors;
};

// Starts argv with env (PATH and HOME added) and waits up to limitMs for its
// first frame. The caller ends it with EndRun.
inline FirstFrameRun StartUntilFirstFrame(const std::vector<std::string>& argv, std::vector<std::string> env,
                                          const std::filesystem::path& folder, const std::filesystem::path& errors,
                                          int limitMs) {
  FirstFrameRun run;
  run.mErrors = errors.string();
  int fds[2];
  if (pipe(fds) != 0) return run;
  for (const char* name : {"PATH", "HOME"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end goes first: it may be descriptor 3 itself.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, run.mErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&run.mPid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    run.mPid = -1;
  } else {
    pollfd wait{fds[0], POLLIN, 0};
    char byte = 0;
    if (poll(&wait, 1, limitMs) == 1 && read(fds[0], &byte, 1) == 1)
      run.mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  close(fds[0]);
  return run;
}

// Kills and reaps the program; when measured says the run failed, its
// stderr is shown.
inline void EndRun(const FirstFrameRun& run, bool measured) {
  if (run.mPid > 0) {
    kill(run.mPid, SIGKILL);
    int status = 0;
    waitpid(run.mPid, &status, 0);
  }
  if (!measured) {
    std::ifstream log(run.mErrors);
    std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
  }
}

}  // namespace orv::bench
