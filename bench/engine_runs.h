// What the benchmarks that run the real executable share: a folder of their
// own under the temp folder (removed when the program ends), a copy of the
// executable where the E-mote library is not beside it, and readings of a
// process from /proc.
#pragma once

#include <unistd.h>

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

}  // namespace orv::bench
