#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// A fresh folder under the system temp folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return mPath; }
  std::string Str() const { return mPath.string(); }

 private:
  std::filesystem::path mPath;
};

// Where an install staged under root (as DESTDIR stages one) puts the
// executable and the plugins, by the folders this build was configured with:
// an engine there finds its plugins as an installed one does, whether the
// library folder is relative or absolute.
std::filesystem::path StagedBinFolder(const std::filesystem::path& root);
std::filesystem::path StagedPluginFolder(const std::filesystem::path& root);

// Asks done every millisecond until it holds or limit passes, and gives its
// last answer: how a test waits for another thread or process. The limit is
// only there for one that never comes, so it is generous enough for a slow,
// loaded or sanitized run.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The state letter of a process as /proc gives it (R, S, T for stopped, Z
// for ended but not reaped...), and its parent's number; 0 when there is no
// such process, also one that goes while this looks.
char ProcessState(pid_t pid, pid_t* parent = nullptr);
// A process that has not ended: a zombie no one has reaped yet has.
bool Running(pid_t pid);

// The end of a shell script standing in for the desktop's look-up helper:
// it starts a child (noted in $LIVE), then moves itself into its parent's
// process group and notes its own number there, so that its old group holds
// only the child; then it sleeps.
inline constexpr char HELPER_THAT_LEAVES_ITS_GROUP[] =
    "sleep 600 &\necho $! >> \"$LIVE\"\n"
    "exec perl -e 'setpgrp(0, getpgrp(getppid())); open(my $f, \">>\", $ENV{LIVE}); print $f \"$$\\n\"; "
    "close($f); sleep 600'\n";

// The end of the last loadable segment of a shared library of this build
// (its bytes in memory, the whole file): the part the loader maps, which a
// cut short copy must end inside of to be cut where it matters. 0 when
// there is none.
uint64_t EndOfLastLoad(const std::vector<uint8_t>& library);

// A tone in the left channel of interleaved stereo samples, over frames
// frames from frame from: its frequency by zero crossings and its RMS level.
struct ToneMeasure {
  double mHz = 0;
  double mRms = 0;
};
ToneMeasure MeasureTone(const std::vector<float>& stereo, size_t from, size_t frames, uint32_t rate);
// The first frame whose left sample is louder than level.
size_t ToneOnset(const std::vector<float>& stereo, float level);

}  // namespace orv::test
