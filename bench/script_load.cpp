// Loading every script of a large game: 3,000 scripts of 23 or 24 commands,
// 64,000 labels and a jump to a label of the next script and one to a
// missing label in each. The same game is built twice, with 15,000 and with
// 3,000 declared variables (five and one scope-2 declarations per script).
// A script load must not grow with the size of the declaration table, so the
// goal is a time per load within 20% of the smaller game's.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"
#include "common/engine_state.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "platform/error_dialog.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr int SCRIPTS = 3000;
constexpr int LABELS = 64000;
constexpr uint16_t FIRST_VARIABLE = 1000;

std::string LabelName(int script, int k) { return "s" + std::to_string(script) + "_" + std::to_string(k); }

// Writes the game with the given number of scope-2 declarations per script
// into a new temporary folder.
fs::path WriteGame(int declsPerScript) {
  std::string pattern = (fs::temp_directory_path() / "orvane-bench-load-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  fixture::GameBuilder game;
  for (int n = 0; n < SCRIPTS; ++n) {
    fixture::ScriptBuilder& s = game.Script(static_cast<uint16_t>(n));
    if (n == 0) s.Label("SYSTEM_START");
    // 64,000 labels over 3,000 scripts: the first ones get one more.
    const int labels = LABELS / SCRIPTS + (n < LABELS % SCRIPTS ? 1 : 0);
    for (int k = 0; k < labels; ++k) {
      s.Label(LabelName(n, k));
      s.Command(CMD_NOOP_9);
    }
    s.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr(LabelName((n + 1) % SCRIPTS, 0)))});
    s.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr("missing" + std::to_string(n)))});
    for (int d = 0; d < declsPerScript; ++d) {
      const auto variable = static_cast<uint16_t>(FIRST_VARIABLE + n * declsPerScript + d);
      game.Declare(fixture::IntDecl(variable, n, 2, static_cast<uint16_t>(n)));
    }
  }
  game.SetHighestVariable(FIRST_VARIABLE + SCRIPTS * 5);
  game.WriteLoose(pattern);
  return pattern;
}

const std::map<int, fs::path>& Games() {
  static const std::map<int, fs::path> games = {{5, WriteGame(5)}, {1, WriteGame(1)}};
  return games;
}

// Starts the engine on a game: every compiled data file read, script 0
// loaded by the start.
bool StartGame(const fs::path& folder) {
  ResetEngineForTest();
  PlatformSetErrorDialogResponder([](const ErrorDialog&) { return IDC_ERROR_EXIT; });
  PlatformSetGameFolder(folder.string());
  PlatformForgetFolderListings();
  CreateObjectTrees();
  InitExpressionEvaluator();
  return StartScripts() == 0 && g_LabelCount == LABELS + 1 && g_Scripts.size() == SCRIPTS;
}

void UnloadScripts() {
  for (ScriptRecord*& record : g_Scripts) {
    delete record;
    record = nullptr;
  }
}

// One iteration loads all 3,000 scripts; the time per load is the
// iteration's time / 3,000.
void BM_LoadEveryScript(benchmark::State& state) {
  const int declsPerScript = static_cast<int>(state.range(0));
  if (!StartGame(Games().at(declsPerScript))) {
    state.SkipWithError("the game did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    UnloadScripts();
    state.ResumeTiming();
    for (int n = 0; n < SCRIPTS; ++n) LoadScript(n);
  }
  // Every load bound its jumps and declared its variables.
  const uint16_t last = static_cast<uint16_t>(FIRST_VARIABLE + SCRIPTS * declsPerScript - 1);
  if (!GetErrorReportLog().empty() || g_VariableDeclCount != static_cast<uint32_t>(SCRIPTS * declsPerScript) ||
      GetIntElement(last, 0) != SCRIPTS - 1) {
    state.SkipWithError("a load failed");
  }
  state.counters["declarations"] = SCRIPTS * declsPerScript;
  state.counters["per_load"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * SCRIPTS,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  UnloadScripts();
}

// One iteration loads the whole game; the machine is shared, so many short
// repetitions, of which the fastest counts (bench/ratio.h).
BENCHMARK(BM_LoadEveryScript)->Arg(5)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30);

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      Compare("load with 15k / 3k declarations", "BM_LoadEveryScript/5", "BM_LoadEveryScript/1", Goal::AT_MOST, 1.2),
  };
  const int result = RunWithRatios(argc, argv, ratios, 30);
  std::error_code ec;
  for (const auto& [decls, folder] : Games()) fs::remove_all(folder, ec);
  return result;
}
