/*
 * Helpers for end-to-end tests that run the engine as a separate process. They build its
 * environment, spawn it with stdout and stderr sent to files, wait for it to exit or to show its
 * first frame, find its children through /proc, start a virtual X server and decode window dumps.
 * A Process holds a pid, the last wait status and whether it has been reaped: WaitEnd reaps it,
 * ExitCode reads the kept status, and the destructor kills and reaps any process still unreaped.
 * VirtualDisplay starts its server in the constructor and stops it in Stop or the destructor.
 */
#include "e2e/engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// The process's own environment, filtered by EnvironmentWith and passed unchanged to the virtual X
// server.
extern char** environ;

namespace orv::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The inherited environment less the controlled variables plus set.
//
// Without a session bus, the first library on an X display that asks for one
// (SDL's input method, at video start) has libdbus fork and exec dbus-launch
// to start one. A process built with the address sanitizer can deadlock in
// that child: its allocator's locks are not reset at fork, and another of the
// engine's threads (the GL driver loading, say) may hold one just then. A start
// that names no bus and inherits none is given one that does not exist, which
// every library takes as "no session bus" at once.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  bool bus = set.count("DBUS_SESSION_BUS_ADDRESS") != 0;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool controlled = set.count(name) != 0;
    // A name in CONTROLLED_VARIABLES is dropped even when set leaves it out, so an inherited
    // DISPLAY=:0 never reaches the engine unless set names a display.
    for (const char* v : CONTROLLED_VARIABLES) controlled = controlled || name == v;
    if (!controlled) env.push_back(entry);
    if (!controlled && name == "DBUS_SESSION_BUS_ADDRESS") bus = true;
  }
  // Set entries come after the filtered ones, so each set name appears exactly once.
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  if (!bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvane-tests-have-no-session-bus");
  return env;
}

// The pointers point into the strings' own buffers, so texts must outlive them and stay unchanged;
// the final nullptr ends the argv or envp array.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// A file that cannot be opened yields an empty string, which callers treat as no output.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Kills and reaps only an unreaped process, so an early test failure neither leaves the engine
// running nor leaves a zombie.
Process::~Process() {
  if (mPid > 0 && !mEnded) {
    kill(mPid, SIGKILL);
    waitpid(mPid, &mStatus, 0);
  }
}

// Swapping hands this object's old process to other, whose destructor then kills and reaps it.
Process& Process::operator=(Process&& other) noexcept {
  std::swap(mPid, other.mPid);
  std::swap(mStatus, other.mStatus);
  std::swap(mEnded, other.mEnded);
  return *this;
}

// Polls without blocking every 5 ms until the child is reaped or the limit passes; a process
// already reaped returns true at once.
bool Process::WaitEnd(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!mEnded) {
    const pid_t r = waitpid(mPid, &mStatus, WNOHANG);
    if (r == mPid) {
      mEnded = true;
      break;
    }
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return mEnded;
}

// Gives -1 for a process that has not ended or that was ended by a signal such as SIGKILL.
int Process::ExitCode() const { return mEnded && WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1; }

const char* const CONTROLLED_VARIABLES[11] = {"ORVANE_TEST", "ORVANE_UNATTENDED", "ORVANE_GAME_DIR", "ORVANE_DIALOG_REPORT",
                                              "DISPLAY",     "WAYLAND_DISPLAY",   "SDL_VIDEODRIVER", "LANG",
                                              "LC_ALL",      "LC_CTYPE",          "LANGUAGE"};

// argv[0] must be a path, because posix_spawn does not search PATH. Both output files are
// truncated, and each descriptor in closed is closed in the child. The result only says whether
// the spawn succeeded.
bool StartProcess(Process& p, const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
                  const fs::path& out, const fs::path& err, const std::vector<int>& closed) {
  std::vector<std::string> env = EnvironmentWith(set);
  std::vector<char*> envp = PointersTo(env);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv = PointersTo(argStore);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
  const int rc = posix_spawn(&p.mPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

bool StartUntilFirstFrame(Process& p, const std::vector<std::string>& args, std::map<std::string, std::string> set,
                          const fs::path& out, const fs::path& err, std::chrono::milliseconds limit) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Only the engine keeps the write end: the read end sees the end of the
  // pipe should the engine die before its first frame.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // The engine learns the write end's descriptor number through its environment; the start counts
  // as shown only when one byte arrives.
  set["ORVANE_TEST_FIRST_FRAME_FD"] = std::to_string(fds[1]);
  const bool started = StartProcess(p, args, set, out, err);
  // The parent closes its own copy of the write end; otherwise the read end would never see the
  // pipe end if the engine died.
  close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  char byte = 0;
  // The limit is in milliseconds. A pipe end with no byte makes poll return 1 but read return 0,
  // so shown is false.
  const bool shown = started && poll(&wait, 1, static_cast<int>(limit.count())) == 1 && read(fds[0], &byte, 1) == 1;
  close(fds[0]);
  return shown;
}

// Lists the processes whose parent pid is pid. A process that vanishes mid-scan reads as empty and
// is skipped.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(e.path() / "stat");
    // Fields are read after the last ')', because the command name in parentheses may itself hold
    // spaces or ')'. The state letter comes first and the parent pid second.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Signal 0 only probes the pid, so a zombie still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

std::string PrivateRuntimeFolder(const std::filesystem::path& parent) {
  const std::filesystem::path folder = parent / "runtime";
  std::filesystem::create_directories(folder);
  // Owner-only permissions, as expected of a folder used for XDG_RUNTIME_DIR.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder.string();
}

std::map<std::string, std::string> PlayerEnvironment(const fs::path& runtime, const fs::path& data,
                                                     const std::string& display) {
  std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime.string()},
                                            {"XDG_DATA_HOME", data.string()},
                                            {"SDL_AUDIODRIVER", "dummy"},
                                            {"ORVANE_UNATTENDED", "1"},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  // An empty display means headless, using the offscreen video driver; otherwise x11 on the named
  // display.
  if (display.empty()) {
    env["SDL_VIDEODRIVER"] = "offscreen";
  } else {
    env["DISPLAY"] = display;
    env["SDL_VIDEODRIVER"] = "x11";
  }
  return env;
}

// Returns the first executable match along PATH, falling back to /usr/bin:/bin when PATH is unset,
// and an empty string when nothing matches.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// On any failure mDisplay stays empty. A negative number lets the server choose its own display.
VirtualDisplay::VirtualDisplay(const std::string& screen, int number, const std::string& fontFolder) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {xvfb, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
  if (number >= 0) args.insert(args.begin() + 1, ":" + std::to_string(number));
  if (!fontFolder.empty()) args.insert(args.end(), {"-fp", "built-ins," + fontFolder});
  std::vector<char*> argv = PointersTo(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child closes the read end, so only the parent reads what the server writes.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int rc = posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets the read loop below stop at end of file if the server dies
  // before writing.
  close(fds[1]);
  if (rc != 0) {
    mPid = -1;
    close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts clients.
  std::string written;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') written.push_back(c);
  close(fds[0]);
  if (!written.empty()) mDisplay = ":" + written;
}

VirtualDisplay::~VirtualDisplay() { Stop(); }

int VirtualDisplay::FreeNumber() {
  // Servers that pick their own number count up from 0; this one starts far
  // above them, at a place of its own per process.
  for (int i = 0; i < 1000; ++i) {
    // For example, pid 12345 at i = 0 gives 2000 + 12345 = 14345; numbers stay within 2000..31999.
    // A number is taken only when neither its lock file nor its socket exists.
    const int n = 2000 + (static_cast<int>(getpid()) + i) % 30000;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
  }
  return -1;
}

// Sends SIGTERM and waits for the exit. Setting mPid to -1 makes a second call do nothing.
void VirtualDisplay::Stop() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  mPid = -1;
}

// For example, answer "WIDTH=640" with name "WIDTH" gives 640. A missing name gives -1.
int32_t GeometryValue(const std::string& answer, const std::string& name) {
  const size_t at = answer.find(name + "=");
  return at == std::string::npos ? -1 : std::stoi(answer.substr(at + name.size() + 1));
}

// Runs the command through the shell and collects only its stdout; a failed popen gives an empty
// string.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

namespace {

// Has no bounds check; ParseDump checks the size before reading the header fields.
uint32_t BigEndian32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}
// Shifts the masked bits down to the mask's lowest set bit: v 0x00123456 with mask 0x00FF0000
// gives 0x12. A zero mask gives 0.
uint32_t Channel(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  return (v & mask) >> shift;
}

}  // namespace

bool ParseDump(const std::string& b, Dump* d) {
  if (b.size() < 100) return false;
  const uint32_t headerSize = BigEndian32(b, 0);
  const uint32_t width = BigEndian32(b, 16);
  const uint32_t height = BigEndian32(b, 20);
  const uint32_t byteOrder = BigEndian32(b, 28);
  const uint32_t bitsPerPixel = BigEndian32(b, 44);
  const uint32_t bytesPerLine = BigEndian32(b, 48);
  const uint32_t red = BigEndian32(b, 56);
  const uint32_t green = BigEndian32(b, 60);
  const uint32_t blue = BigEndian32(b, 64);
  const uint32_t colours = BigEndian32(b, 76);
  // Only 32-bit pixels and sizes from 1 to 4096 on each side are accepted.
  if (bitsPerPixel != 32 || width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  // Pixels begin after the header and after 12 bytes for each colour entry.
  const size_t start = static_cast<size_t>(headerSize) + static_cast<size_t>(colours) * 12;
  if (b.size() < start + static_cast<size_t>(bytesPerLine) * height) return false;
  d->mWidth = static_cast<int32_t>(width);
  d->mHeight = static_cast<int32_t>(height);
  d->mPixels.clear();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = start + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4;
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        // Byte order 0 reads the pixel least significant byte first; any other value reads it most
        // significant byte first.
        v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
      }
      // Each pixel is stored as 0x00RRGGBB whatever the masks are, so callers can compare it with
      // game colours.
      d->mPixels.push_back(Channel(v, red) << 16 | Channel(v, green) << 8 | Channel(v, blue));
    }
  return true;
}

}  // namespace orv::e2e
