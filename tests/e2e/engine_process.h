#pragma once
// The real orvane executable and the programs around it, started as a player
// (or the desktop) starts them: child processes with an environment of the
// test's choosing, and a virtual X server of the test's own.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orv::e2e {

std::string ReadFile(const std::filesystem::path& path);

// The sanitizer builds run every instruction of the engine several times
// slower: there a bound on what a player waits for (an end, a second start)
// checks only the order of things, with room for the slowdown.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_ENGINE = true;
#else
constexpr bool SANITIZED_ENGINE = false;
#endif
constexpr std::chrono::milliseconds PlayerWaits(std::chrono::milliseconds player) {
  return SANITIZED_ENGINE ? std::max(player, std::chrono::milliseconds(15000)) : player;
}

// A started child; killed and reaped when the object dies still running.
struct Process {
  pid_t mPid = -1;
  int mStatus = 0;
  bool mEnded = false;

  Process() = default;
  ~Process();
  Process& operator=(Process&& other) noexcept;

  // Waits until the process ends or the limit passes; true when it ended.
  bool WaitEnd(std::chrono::milliseconds limit);
  int ExitCode() const;
};

// The variables that decide how the engine shows boxes and finds its game,
// cleared from the inherited environment so that each start sets its own.
extern const char* const CONTROLLED_VARIABLES[11];

// Starts program (args[0]) with the inherited environment less the
// controlled variables plus set; stdout and stderr go to files, and the
// standard descriptors named in closed (0, 1, 2) start closed instead, as
// some launchers leave them. False when it could not be started.
bool StartProcess(Process& p, const std::vector<std::string>& args, const std::map<std::string, std::string>& set,
                  const std::filesystem::path& out, const std::filesystem::path& err,
                  const std::vector<int>& closed = {});

// Starts the engine as StartProcess does and waits, up to limit, for the
// byte it writes once its first frame is shown (ORVANE_TEST_FIRST_FRAME_FD).
// False when it could not start, or ended or took longer before that frame.
bool StartUntilFirstFrame(Process& p, const std::vector<std::string>& args, std::map<std::string, std::string> set,
                          const std::filesystem::path& out, const std::filesystem::path& err,
                          std::chrono::milliseconds limit);

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid);
bool Alive(pid_t pid);
using test::ProcessState;
using test::Running;
// A runtime folder of its own for one engine start (made under parent): the
// start-up and single-instance locks live there, so engines that other tests
// start at the same instant never take this one's locks.
std::string PrivateRuntimeFolder(const std::filesystem::path& parent);
// The environment of an engine started as a player starts it: a runtime
// folder (its locks) and a data folder of its own, the dummy sound device,
// boxes answered as nobody is there, and the X display given (empty: the
// offscreen video driver).
std::map<std::string, std::string> PlayerEnvironment(const std::filesystem::path& runtime,
                                                     const std::filesystem::path& data, const std::string& display);
// A program on PATH; empty when there is none.
std::string FindProgram(const char* name);

// One value of the answer of xdotool's "getwindowgeometry --shell" (X, Y,
// WIDTH, HEIGHT); -1 when absent.
int32_t GeometryValue(const std::string& answer, const std::string& name);

// Runs a shell command to its end; its standard output.
std::string Output(const std::string& command);

// A window's picture as an X window dump gives it: 0x00RRGGBB by row.
struct Dump {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint32_t> mPixels;
  uint32_t At(int32_t x, int32_t y) const { return mPixels[static_cast<size_t>(y) * mWidth + x]; }
};
// Reads the dump that xwd writes (32 bits a pixel only); false when it is
// not one.
bool ParseDump(const std::string& bytes, Dump* dump);

// A virtual X server of the test's own, on a display number it picks itself
// (or the one given), with one screen of the size given
// ("<width>x<height>x<depth>"); up once constructed. fontFolder, when
// given, is a folder of fonts (with its fonts.dir) the server offers beside
// its built-in ones.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "1024x768x24", int number = -1,
                          const std::string& fontFolder = "");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  // ":n", or empty when no server could be started.
  const std::string& Name() const { return mDisplay; }
  // Ends the server now, under whatever still uses it.
  void Stop();
  // A display number no server on this machine has taken (-1 when none).
  static int FreeNumber();

 private:
  pid_t mPid = -1;
  std::string mDisplay;
};

}  // namespace orv::e2e
