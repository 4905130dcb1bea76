// Opening a game of 100,000 pack entries and looking up every name; goal:
// under one second for the whole. Also the parts alone, loading every entry,
// and the probe of loose files with names in another case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fixture/pack.h"
#include "platform/fs.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/packs.h"
#include "ratio.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

constexpr int PACKS = 10;
constexpr int ENTRIES = MAX_PACKED_FILES;

struct Game {
  fs::path mFolder;
  std::vector<std::string> mNames;
  std::vector<std::string> mLooseNames;
};

// Ten packs, half in the game folder and half in "pac", of 10,000 entries
// each (every fourth one compressed); plus 2,000 loose files in mixed case.
const Game& TheGame() {
  static const Game game = [] {
    Game g;
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-packs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g.mFolder = pattern;
    for (int p = 0; p < PACKS; ++p) {
      fixture::PackDesc desc;
      for (int i = p; i < ENTRIES; i += PACKS) {
        char name[64];
        std::snprintf(name, sizeof name, "bg\\chapter%02d\\cg%06d_a.png", i % 37, i);
        g.mNames.push_back(name);
        std::vector<uint8_t> data(64, static_cast<uint8_t>(i));
        desc.mEntries.push_back(fixture::PackEntryDesc(name, data).Compressed(i % 4 == 0));
      }
      fixture::WritePack(g.mFolder / (p % 2 ? "pac" : ".") / ("data" + std::to_string(p) + ".opf"), desc);
    }
    for (int i = 0; i < 2000; ++i) {
      char host[64], engine[64];
      std::snprintf(host, sizeof host, "Loose/Sub/File%04d.PNG", i);
      std::snprintf(engine, sizeof engine, "loose\\sub\\file%04d.png", i);
      fixture::WriteFileBytes(g.mFolder / host, {1, 2, 3});
      g.mLooseNames.push_back(engine);
    }
    // Settled folders, as a game's are: their listings are trusted.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* folder : {".", "pac", "Loose", "Loose/Sub"})
      utimensat(AT_FDCWD, (g.mFolder / folder).c_str(), past, 0);
    return g;
  }();
  return game;
}

void OpenGame(benchmark::State& state) {
  ResetEngineForTest();
  PlatformSetGameFolder(TheGame().mFolder.string());
  BuildNameLengthTable();
  if (RegisterPackFiles() != 0 || g_PackEntryCount != ENTRIES) state.SkipWithError("packs not registered");
}

void BM_OpenGameAndLookUpEveryName(benchmark::State& state) {
  const Game& game = TheGame();
  for (auto _ : state) {
    OpenGame(state);
    int found = 0;
    for (const std::string& name : game.mNames) {
      FoundFile f;
      found += LocateFile(f, name.c_str(), 0) == FOUND_PACK;
    }
    if (found != ENTRIES) state.SkipWithError("a name was not found");
  }
  state.counters["entries"] = ENTRIES;
}
BENCHMARK(BM_OpenGameAndLookUpEveryName)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_RegisterPackFiles(benchmark::State& state) {
  TheGame();
  for (auto _ : state) OpenGame(state);
}
BENCHMARK(BM_RegisterPackFiles)->Unit(benchmark::kMillisecond);

void BM_LookUpOneName(benchmark::State& state) {
  const Game& game = TheGame();
  OpenGame(state);
  size_t i = 0;
  for (auto _ : state) {
    FoundFile f;
    benchmark::DoNotOptimize(LocateFile(f, game.mNames[i].c_str(), 0));
    i = (i + 7919) % game.mNames.size();
  }
}
BENCHMARK(BM_LookUpOneName)->Unit(benchmark::kMicrosecond);

void BM_LookUpAndLoadEveryEntry(benchmark::State& state) {
  const Game& game = TheGame();
  OpenGame(state);
  for (auto _ : state) {
    for (const std::string& name : game.mNames) {
      FoundFile f;
      if (LocateFile(f, name.c_str(), 0) != FOUND_PACK || LoadFoundFile(f, name.c_str()) != 0) {
        state.SkipWithError("load failed");
        return;
      }
      FreeFoundFile(f);
    }
  }
}
BENCHMARK(BM_LookUpAndLoadEveryEntry)->Unit(benchmark::kMillisecond);

// A pack whose 100,000 entries all claim one hash: the test for duplicate
// names must not grow with the square of the entries.
const fs::path& CollidingFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-collide-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fixture::PackDesc desc;
    for (int i = 0; i < ENTRIES; ++i) desc.mEntries.push_back(fixture::PackEntryDesc("n" + std::to_string(i)).HashField(7));
    fixture::WritePack(fs::path(pattern) / "same.opf", desc);
    return fs::path(pattern);
  }();
  return folder;
}

void BM_RegisterEntriesOfOneHash(benchmark::State& state) {
  const fs::path& folder = CollidingFolder();
  for (auto _ : state) {
    ResetEngineForTest();
    PlatformSetGameFolder(folder.string());
    BuildNameLengthTable();
    if (RegisterPackFiles() != 0 || g_PackEntryCount != ENTRIES) state.SkipWithError("packs not registered");
  }
}
BENCHMARK(BM_RegisterEntriesOfOneHash)->Unit(benchmark::kMillisecond);

// A name absent from the packs: the binary search, then the disk probe
// through the cached listings of a settled folder.
void BM_LookUpLooseFileInAnotherCase(benchmark::State& state) {
  const Game& game = TheGame();
  OpenGame(state);
  size_t i = 0;
  for (auto _ : state) {
    FoundFile f;
    if (LocateFile(f, game.mLooseNames[i].c_str(), 0) != FOUND_DISK) {
      state.SkipWithError("loose file not found");
      return;
    }
    i = (i + 1) % game.mLooseNames.size();
  }
}
BENCHMARK(BM_LookUpLooseFileInAnotherCase)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      WithinBudget("open a 100,000-entry game and look up every name / 1 s", "BM_OpenGameAndLookUpEveryName", 1.0),
  };
  const int result = RunWithRatios(argc, argv, ratios, 3);
  std::error_code ec;
  fs::remove_all(TheGame().mFolder, ec);
  fs::remove_all(CollidingFolder(), ec);
  return result;
}
