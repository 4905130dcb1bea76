#include "support/test_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "common/engine_state.h"
#include "platform/clock.h"
#include "shell/startup.h"

namespace orv::test {

uint64_t EndOfLastLoad(const std::vector<uint8_t>& library) {
  ElfW(Ehdr) header;
  if (library.size() < sizeof header) return 0;
  std::memcpy(&header, library.data(), sizeof header);
  uint64_t end = 0;
  for (uint64_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    const uint64_t at = header.e_phoff + i * sizeof segment;
    if (at > library.size() || library.size() - at < sizeof segment) return 0;
    std::memcpy(&segment, library.data() + at, sizeof segment);
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

ToneMeasure MeasureTone(const std::vector<float>& stereo, size_t from, size_t frames, uint32_t rate) {
  ToneMeasure m;
  const size_t end = std::min(from + frames, stereo.size() / 2);
  if (end <= from + 1) return m;
  int crossings = 0;
  double power = 0;
  for (size_t f = from + 1; f < end; ++f) {
    if ((stereo[2 * (f - 1)] < 0) != (stereo[2 * f] < 0)) ++crossings;
    power += static_cast<double>(stereo[2 * f]) * stereo[2 * f];
  }
  const double seconds = static_cast<double>(end - from) / rate;
  m.mHz = crossings / 2.0 / seconds;
  m.mRms = std::sqrt(power / static_cast<double>(end - from - 1));
  return m;
}

size_t ToneOnset(const std::vector<float>& stereo, float level) {
  size_t f = 0;
  while (f < stereo.size() / 2 && std::fabs(stereo[2 * f]) < level) ++f;
  return f;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    mPath = base / ("orvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(mPath)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(mPath, ec);
}

std::filesystem::path StagedBinFolder(const std::filesystem::path& root) {
  return root.string() + ORVANE_BIN_INSTALL_FULL_DIR;
}

std::filesystem::path StagedPluginFolder(const std::filesystem::path& root) {
  return root.string() + ORVANE_PLUGIN_INSTALL_FULL_DIR;
}

char ProcessState(pid_t pid, pid_t* parent) {
  // Plain reads: a stream would throw on a process that ends mid-read.
  char buffer[512] = {};
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  // The name in parentheses may hold anything, blanks and ')' among them.
  const char* name = std::strrchr(buffer, ')');
  char state = 0;
  int parentNumber = 0;
  if (name == nullptr || std::sscanf(name + 1, " %c %d", &state, &parentNumber) != 2) return 0;
  if (parent != nullptr) *parent = parentNumber;
  return state;
}

bool Running(pid_t pid) {
  const char state = ProcessState(pid);
  return state != 0 && state != 'Z';
}

namespace {

// Threads started in the program (by the engine, the test or a library that
// may run the engine's code), as the pthread_create below counts them.
std::atomic<uint64_t> s_threadsStarted{0};

// Libraries whose own helper threads never run the engine's code: the GL
// driver's and the desktop toolkit's workers.
bool StartedByAQuietLibrary(const void* caller) {
  Dl_info info{};
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  const std::string_view file = info.dli_fname;
  for (const char* quiet : {"/dri/", "libGLX", "libEGL", "libgallium", "libLLVM", "libglib-2.0", "libgio-2.0"}) {
    if (file.find(quiet) != std::string_view::npos) return true;
  }
  return false;
}

// A gtest filter's positive patterns ("A.*:B.C?"), as a test's full name
// meets them.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool InFilter(std::string_view filter, std::string_view name) {
  while (!filter.empty()) {
    const size_t colon = filter.find(':');
    if (GlobMatches(filter.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) break;
    filter.remove_prefix(colon + 1);
  }
  return false;
}

// Every test starts from a clean engine and the real clock. A test that
// starts a thread must be among those ThreadSanitizer runs (the label
// "threaded", given by the filters of tests/CMakeLists.txt, which reach the
// program as ORVANE_THREADED_TESTS): under ctest one that is not fails the
// program, so the filters cannot fall behind the tests.
class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    PlatformUseFakeClock(false);
    ResetEngineForTest();
    mThreadsAtStart = s_threadsStarted.load();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (s_threadsStarted.load() == mThreadsAtStart) return;
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    // Unset when the program is started by hand rather than by ctest.
    const char* threaded = std::getenv("ORVANE_THREADED_TESTS");
    if (threaded == nullptr || InFilter(threaded, name)) return;
    std::fprintf(stderr,
                 "%s started a thread but is not labelled \"threaded\": add it to its folder's "
                 "ORVANE_THREADED_ filter in tests/CMakeLists.txt, so ThreadSanitizer runs it\n",
                 name.c_str());
    // A listener cannot fail a test that has ended: the program fails once
    // gtest has said all it has to say.
    if (!mUnlabelled) std::atexit(&FailTheProgram);
    mUnlabelled = true;
  }
  static void FailTheProgram() {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  uint64_t mThreadsAtStart = 0;
  bool mUnlabelled = false;
};
struct RegisterListener {
  RegisterListener() {
    // A test program started by hand behaves as under ctest: headless, with
    // dialogs recorded and programs not started.
    setenv("ORVANE_TEST", "1", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The plugins built with the engine lie in the build folder, not
    // beside the test programs.
    setenv("ORVANE_TEST_PLUGIN_DIR", ORVANE_BUILD_FOLDER, 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
    // Unit tests reach the layers and the runtime without the start.
    InstallEngineSeams();
  }
} s_register;
}  // namespace

}  // namespace orv::test

// Stands before the C library's, and the sanitizers', for every caller in
// the program.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!orv::test::StartedByAQuietLibrary(__builtin_return_address(0))) orv::test::s_threadsStarted.fetch_add(1);
  return next(thread, attr, start, arg);
}
