#include "e2e/harness.h"

#include <cstring>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/control_flow.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/window.h"

namespace orv::e2e {

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::LOOSE: return "loose";
    case Layout::PACKED: return "packed";
    case Layout::APPENDED: return "appended";
  }
  return "?";
}

struct GameRun::WindowSlot {
  WindowRecord mRecord;
};

GameRun::GameRun(const fixture::GameBuilder& game, Layout layout)
    : mGame(game), mLayout(layout), mExeSource(PlatformExecutablePath()) {}

GameRun::~GameRun() {
  if (mTreesMade) DestroyObjectTrees();
  if (mWindow && g_WindowRecords[0] == &mWindow->mRecord) g_WindowRecords[0] = nullptr;
  PlatformSetExecutablePath("");
  PlatformSetGameFolder("");
  PlatformForgetFolderListings();
}

void GameRun::AddUpdatePack(int n, std::map<std::string, std::vector<uint8_t>> files) {
  mUpdatePacks.emplace_back(n, std::move(files));
}

namespace {

// What the start-up learns from the data appended to its executable: when
// the bytes after the built size start with "OVER", the pack at the offset
// they give holds the game, and the engine runs in single-file mode.
bool ProbeAppendedPack() {
  const uint64_t built = PlatformBuiltSize();
  PlatformFile exe = PlatformOpenReadHost(PlatformExecutablePath());
  uint8_t block[16];
  if (built == 0 || !exe.IsOpen() || !PlatformReadAt(exe, built, block, sizeof block)) return false;
  if (std::memcmp(block, "OVER", 4) != 0) return false;
  g_AppendedPackBase = built + LoadU32(block + 4);
  g_PackedData = 1;
  g_SingleFileMode = 1;
  return true;
}

}  // namespace

int32_t GameRun::Start() {
  const std::filesystem::path& folder = mDir.Path();
  switch (mLayout) {
    case Layout::LOOSE:
      mGame.WriteLoose(folder);
      break;
    case Layout::PACKED:
      mGame.WritePacked(folder);
      for (const auto& [n, files] : mUpdatePacks) fixture::WriteUpdatePack(folder, n, files);
      break;
    case Layout::APPENDED: {
      const std::filesystem::path exe = folder / "game.bin";
      mGame.WriteAppended(mExeSource, exe);
      PlatformSetExecutablePath(exe.string());
      break;
    }
  }
  PlatformSetGameFolder(folder.string());
  PlatformForgetFolderListings();
  if (mLayout == Layout::APPENDED && !ProbeAppendedPack()) return 1;

  // The start-up's own order, as far as the compiled data is concerned.
  if (BuildNameLengthTable() != 0) return 1;
  if (RegisterPackFiles() != 0) return 1;
  FillPathSpecialChars();
  InitExpressionEvaluator();
  InstallAssignOperators();
  std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
  BindVariableCommands();
  BindControlFlowCommands();
  mWindow = std::make_unique<WindowSlot>();
  g_WindowRecords[0] = &mWindow->mRecord;
  if (LoadCompiledSettings() != 0) return 1;
  CreateObjectTrees();
  mTreesMade = true;
  return StartScripts();
}

int GameRun::RunPasses(int n) {
  int passes = 0;
  while (passes < n && !g_Ending) {
    ++g_TaskTick;
    RunTaskTree(g_TaskTreeRoot);
    ++passes;
    // A task started with "run again" gets its first turn in the same frame.
    for (int again = 0; g_RunTasksAgain && again < 16 && !g_Ending; ++again) {
      g_RunTasksAgain = 0;
      ++g_TaskTick;
      RunTaskTree(g_TaskTreeRoot);
    }
  }
  return passes;
}

int64_t GameRun::Int(int32_t variable, int32_t element) const { return GetIntElement(variable, element); }

double GameRun::Real(int32_t variable, int32_t element) const { return GetRealElement(variable, element); }

std::string GameRun::Text(int32_t variable, int32_t element) const {
  const char* text = GetStringElement(variable, element);
  return text ? text : "";
}

std::vector<uint32_t> GameRun::ReportCodes() const {
  std::vector<uint32_t> codes;
  for (const auto& r : GetErrorReportLog()) codes.push_back(r.mCode);
  return codes;
}

bool GameRun::Ending() const { return g_Ending != 0; }

}  // namespace orv::e2e
