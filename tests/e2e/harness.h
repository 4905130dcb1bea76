#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture/game.h"
#include "support/test_support.h"

namespace orv::e2e {

// A game whose start script waits one frame at a time until it is closed.
fixture::GameBuilder IdleGame(int32_t width = 320, int32_t height = 240);

// The engine's executable (a link to the built one, which the start-up
// reads) with the engine's own E-mote library beside it, in a folder of its
// own, as a player's installation has it. Games started after
// UseAsExecutableFolder find and load the library.
class EmoteInstalled {
 public:
  EmoteInstalled();
  void UseAsExecutableFolder();

 private:
  test::TempDir mDir;
};

// How a game's files are laid out on disk.
enum class Layout {
  DEVELOPMENT,  // the compiled data handed over by the fixture's compiler tool, the rest loose
  PACKED,       // one pack in the game folder (plus any update packs)
  APPENDED,     // one pack appended to a copy of an executable (single-file mode)
};
const char* LayoutName(Layout layout);

// One game run through the engine's own start path: the game is written into
// a fresh folder, the start-up runs in its order (paths, appended data,
// settings, packs, engine tables, the main window, the compiled data and the
// system task at "SYSTEM_START"), and then the task tree runs pass by pass, or
// whole frames run. The destructor shuts the engine down.
class GameRun {
 public:
  explicit GameRun(const fixture::GameBuilder& game, Layout layout = Layout::PACKED);
  ~GameRun();
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  // Files of an update pack "update<n>.opf" written beside the game (packed
  // layout only; call before Start).
  void AddUpdatePack(int n, std::map<std::string, std::vector<uint8_t>> files);
  // The executable that the appended layout copies (default: this program).
  void SetExecutable(const std::filesystem::path& exe) { mExeSource = exe; }
  // A preview bitmap stored before the appended pack: a screen-saver build.
  void SetPreview(std::vector<uint8_t> bitmap) { mPreview = std::move(bitmap); }

  // Writes the game and runs the start-up; returns InitApplication's result,
  // or 1 when the appended data was not found.
  int32_t Start();
  // Runs up to n passes of the task tree; stops early when the engine ends.
  // Returns the passes run.
  int RunPasses(int n);
  // Runs up to n whole frames (tasks, composition, presentation, pacing);
  // stops early when the engine ends. Returns the frames run.
  int RunFrames(int n);

  int64_t Int(int32_t variable, int32_t element = 0) const;
  double Real(int32_t variable, int32_t element = 0) const;
  std::string Text(int32_t variable, int32_t element = 0) const;
  // Codes of every report so far, oldest first.
  std::vector<uint32_t> ReportCodes() const;
  bool Ending() const;
  const std::filesystem::path& Folder() const { return mDir.Path(); }

 private:
  const fixture::GameBuilder& mGame;
  Layout mLayout;
  test::TempDir mDir;
  std::filesystem::path mExeSource;
  std::vector<uint8_t> mPreview;
  std::vector<std::pair<int, std::map<std::string, std::vector<uint8_t>>>> mUpdatePacks;
  bool mStarted = false;
};

}  // namespace orv::e2e
