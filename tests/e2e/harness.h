#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture/game.h"
#include "support/test_support.h"

namespace orv::e2e {

// How a game's files are laid out on disk.
enum class Layout {
  LOOSE,     // every file loose in the game folder
  PACKED,    // one pack in the game folder (plus any update packs)
  APPENDED,  // one pack appended to a copy of an executable (single-file mode)
};
const char* LayoutName(Layout layout);

// One game run through the engine's own loading path: the game is written
// into a fresh folder, the packs are registered, the compiled settings and
// the object trees are made, StartScripts loads the compiled data and points
// the system task at "SYSTEM_START", and then the task tree runs pass by pass.
class GameRun {
 public:
  explicit GameRun(const fixture::GameBuilder& game, Layout layout = Layout::LOOSE);
  ~GameRun();
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  // Files of an update pack "update<n>.opf" written beside the game (packed
  // layout only; call before Start).
  void AddUpdatePack(int n, std::map<std::string, std::vector<uint8_t>> files);
  // The executable that the appended layout copies (default: this program).
  void SetExecutable(const std::filesystem::path& exe) { mExeSource = exe; }

  // Writes the game and runs the start-up steps up to StartScripts; returns
  // StartScripts' result, or 1 when an earlier step failed.
  int32_t Start();
  // Runs up to n passes of the task tree; stops early when the engine ends.
  // Returns the passes run.
  int RunPasses(int n);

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
  std::vector<std::pair<int, std::map<std::string, std::vector<uint8_t>>>> mUpdatePacks;
  struct WindowSlot;
  std::unique_ptr<WindowSlot> mWindow;
  bool mTreesMade = false;
};

}  // namespace orv::e2e
