/*
 * Runs the engine in this process through its own start path for end-to-end tests. GameRun writes
 * a fixture game into its temp folder in one of three layouts and points the platform's executable
 * path and game folder there. It then runs PrepareStartup and InitApplication, and afterwards
 * steps the task tree pass by pass or whole frames. Update packs, executable and preview must be
 * set before Start, and Start must come before any passes or frames. EmoteInstalled builds a
 * folder where the engine executable sits beside copies of the E-mote libraries.
 */
#include "e2e/harness.h"

#include "common/engine_state.h"
#include "display/emote.h"
#include "fixture/compiler_tool.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "runtime/command_table.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/frame.h"
#include "shell/startup.h"

namespace orv::e2e {

fixture::GameBuilder IdleGame(int32_t width, int32_t height) {
  fixture::GameBuilder game;
  game.Settings().mWidth = width;
  game.Settings().mHeight = height;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  // "idle" comes right after SYSTEM_START, so the script waits one frame, then jumps back to wait
  // again, without end.
  s.Label("idle");
  s.Command(CMD_WAIT, {fixture::ExprArg(0, fixture::IntExpr(1))});
  s.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr("idle"), 3)});
  return game;
}

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::DEVELOPMENT: return "development";
    case Layout::PACKED: return "packed";
    case Layout::APPENDED: return "appended";
  }
  // Reached only for a value outside the three enumerators, since the switch returns for each of
  // them.
  return "?";
}

EmoteInstalled::EmoteInstalled() {
  std::filesystem::create_symlink(ORVANE_EXECUTABLE, mDir.Path() / "orvane");
  std::filesystem::copy_file(EMOTE_REAL_DRIVER, mDir.Path() / EMOTE_DRIVER_LIBRARY);
  std::filesystem::copy_file(EMOTE_REAL_ADAPTER, mDir.Path() / EMOTE_ADAPTER_LIBRARY);
}

void EmoteInstalled::UseAsExecutableFolder() { PlatformSetExecutablePath((mDir.Path() / "orvane").string()); }

GameRun::GameRun(const fixture::GameBuilder& game, Layout layout)
    : mGame(game), mLayout(layout), mExeSource(PlatformExecutablePath()) {}

// mStarted is set only after PrepareStartup found what it needed, so an appended run whose data
// was missing skips ShutdownEngine; the platform paths are cleared in every case.
GameRun::~GameRun() {
  if (mStarted) {
    ShutdownEngine();
    DestroyObjectTrees();
  }
  PlatformSetExecutablePath("");
  PlatformSetGameFolder("");
  PlatformForgetFolderListings();
}

void GameRun::AddUpdatePack(int n, std::map<std::string, std::vector<uint8_t>> files) {
  mUpdatePacks.emplace_back(n, std::move(files));
}

int32_t GameRun::Start() {
  const std::filesystem::path& folder = mDir.Path();
  switch (mLayout) {
    case Layout::DEVELOPMENT: {
      // The compiler hands over the compiled data; the media lie loose.
      fixture::CompilerToolPlan plan;
      for (auto& [name, bytes] : mGame.Files()) {
        // A prefix test: "ovbin\\main.bin" goes into the compiler tool's plan, while
        // "image\\bg.png" is written loose into the folder.
        if (name.rfind("ovbin\\", 0) == 0) {
          plan.mFiles.emplace_back(name, bytes);
        } else {
          fixture::WriteFileBytes(fixture::HostPathOf(folder, name), bytes);
        }
      }
      fixture::WriteCompilerToolPlan(folder, plan);
      fixture::PlaceCompilerTool(folder, ORVANE_COMPILER_TOOL);
      break;
    }
    case Layout::PACKED:
      mGame.WritePacked(folder);
      // Update packs are written only in this layout; the other layouts ignore any that were
      // added.
      for (const auto& [n, files] : mUpdatePacks) fixture::WriteUpdatePack(folder, n, files);
      break;
    case Layout::APPENDED: {
      const std::filesystem::path exe = folder / "game.bin";
      mGame.WriteAppended(mExeSource, exe, mPreview);
      // The executable path now names the copy, so PrepareStartup reads the appended pack from it.
      PlatformSetExecutablePath(exe.string());
      break;
    }
  }
  PlatformSetGameFolder(folder.string());
  PlatformForgetFolderListings();

  // The engine's own start path, from the paths and the appended data up to
  // the compiled data and the system task.
  PrepareStartup();
  // Returns before mStarted is set, so the destructor does not shut down an engine that never
  // initialised.
  if (mLayout == Layout::APPENDED && !g_SingleFileMode) return 1;
  mStarted = true;
  const int32_t result = InitApplication();
  SignalStartupFinished();
  return result;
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

int GameRun::RunFrames(int n) {
  int frames = 0;
  while (frames < n) {
    // Counted before it runs, so a frame that ends the engine (RunFrame returning true) is
    // included in the result.
    ++frames;
    if (RunFrame()) break;
  }
  return frames;
}

int64_t GameRun::Int(int32_t variable, int32_t element) const { return GetIntElement(variable, element); }

double GameRun::Real(int32_t variable, int32_t element) const { return GetRealElement(variable, element); }

std::string GameRun::Text(int32_t variable, int32_t element) const {
  const char* text = GetStringElement(variable, element);
  // A null string element comes back as an empty text.
  return text ? text : "";
}

std::vector<uint32_t> GameRun::ReportCodes() const {
  std::vector<uint32_t> codes;
  for (const auto& r : GetErrorReportLog()) codes.push_back(r.mCode);
  return codes;
}

bool GameRun::Ending() const { return g_Ending != 0; }

}  // namespace orv::e2e
