// Save files: one slot holding a full-HD layer written and loaded back by
// the save commands, each beside zlib doing the same work on the same bytes
// (compress2 at level 1 and the write, made durable like the engine's; and
// uncompress of the stored entry), and a thousand small variable slots
// staged and written into one file; a 1 KB file copied over the same copy
// in an empty folder and among 100,000 other files (screenshot and export
// folders grow that large). Last, the memory a hostile entry costs: a 1 MB
// stream that inflates to 1,000 MB, loaded into a 12-element array.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_runs.h"
#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/save.h"
#include "fixture/script.h"
#include "layers/layer_record.h"
#include "platform/fs.h"
#include "ratio.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/save_data.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace {

using namespace orv;
using fixture::ArgDesc;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

constexpr int32_t WIDTH = 1920;
constexpr int32_t HEIGHT = 1080;
constexpr int SMALL_SLOTS = 1000;
constexpr uint16_t SMALL_VAR = 1000;
constexpr uint16_t GRID_VAR = 1001;  // 3 x 4, for the hostile load

// Commands of the one bench script, by index.
enum : int { SAVE_LAYER = 0, LOAD_LAYER = 1, WRITE_ONLY = 2, FIRST_SMALL = 3 };

struct Engine {
  std::filesystem::path mFolder;
  WindowRecord mMain;
  NamedNode mTaskRoot;
  TaskContext* mTask = nullptr;
  std::vector<uint8_t> mPixels;  // the layer's picture, kept to load into a peer

  bool SetUp() {
    ResetEngineForTest();
    g_ErrorDialogShown = 1;
    char pattern[] = "/tmp/orvane-bench-save-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    mFolder = pattern;
    PlatformSetGameFolder(mFolder.string());
    FillPathSpecialChars();
    g_Paths.mSaveFolder = "save\\";
    std::filesystem::create_directories(mFolder / "save");
    const auto key = fixture::ScriptKeyBytes();
    std::memcpy(g_ScriptKey, key.data(), 4);
    std::vector<uint8_t> defs = fixture::WriteCommandDefs(fixture::DefaultCommandDefs());
    if (LoadCommandTableFromImage(defs.data(), defs.size()) != 0) return false;
    BindSaveCommands();
    if (CreateVariableTable(GRID_VAR + 1) != 0 || InitIntVariable(SMALL_VAR, 12345) != 0) return false;
    mMain.mGameWidth = WIDTH;
    mMain.mGameHeight = HEIGHT;
    g_WindowRecords[0] = &mMain;
    CreateObjectTrees();

    // A picture like a game's: smooth gradients with a little noise.
    NamedNode* node = CreateNamedNode(g_LayerTreeRoot, "W0/big", 1, 0);
    LayerRecord* layer = AttachNewLayerRecord(node);
    if (!layer) return false;
    layer->mPixels = ReallocPixelBuffer(nullptr, WIDTH, HEIGHT, nullptr);
    layer->mWidth = WIDTH;
    layer->mHeight = HEIGHT;
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < HEIGHT; ++y) {
      for (int32_t x = 0; x < WIDTH; ++x) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        uint8_t* p = layer->mPixels + (static_cast<size_t>(y) * WIDTH + x) * 4;
        p[0] = static_cast<uint8_t>(x / 8 + (noise & 3));
        p[1] = static_cast<uint8_t>(y / 5 + ((noise >> 2) & 3));
        p[2] = static_cast<uint8_t>((x + y) / 12);
        p[3] = 255;
      }
    }
    mPixels.assign(layer->mPixels, layer->mPixels + static_cast<size_t>(WIDTH) * HEIGHT * 4);

    fixture::ScriptBuilder script;
    script.Command(CMD_SAVE_WRITE, {ExprArg(0, TextExpr("layer")), ExprArg(1, IntExpr(1)), ExprArg(3, TextExpr("big"))});
    script.Command(CMD_SAVE_LOAD, {ExprArg(0, TextExpr("layer")), ExprArg(1, IntExpr(1)), ExprArg(3, TextExpr("big"))});
    script.Command(CMD_SAVE_WRITE, {ExprArg(0, TextExpr("small"))});
    for (int s = 1; s <= SMALL_SLOTS; ++s)
      script.Command(CMD_SAVE_WRITE, {ExprArg(1, IntExpr(s)), ExprArg(2, Expr().Ref(fixture::SIGIL_INT, SMALL_VAR))});
    ScriptRecord* record = BuildScriptRecord(script.Build(), "bench.obn");
    if (!record) return false;
    g_Scripts.assign(1, record);
    mTask = CreateTaskContext(CreateNamedNode(&mTaskRoot, "bench", 1, 0));
    return mTask && SwitchTaskScript(mTask, 0) && GetErrorReportLog().empty();
  }

  int32_t Run(int command, CommandHandler handler) {
    g_CurrentTask = mTask;
    g_CurrentCommand = command;
    mTask->mProgramCounter = command + 1;
    return handler();
  }
};

Engine& TheEngine() {
  static Engine engine;
  static const bool ready = engine.SetUp();
  if (!ready) std::fprintf(stderr, "save bench: set-up failed\n");
  return engine;
}

void BM_SaveLayerSlot(benchmark::State& state) {
  Engine& e = TheEngine();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(e.mFolder / "save" / "layer.sd");
    PlatformForgetFolderListings();
    state.ResumeTiming();
    if (e.Run(SAVE_LAYER, CmdSaveWrite) != 0) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveLayerSlot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes as the slot's payload (record image and pixels), compressed
// at level 1 and written to a new file, flushed to the disk.
void BM_ZlibCompressAndWrite(benchmark::State& state) {
  Engine& e = TheEngine();
  std::vector<uint8_t> payload(8 + 1600 + e.mPixels.size(), 0);
  std::memcpy(payload.data() + 8 + 1600, e.mPixels.data(), e.mPixels.size());
  const std::string path = (e.mFolder / "peer.bin").string();
  for (auto _ : state) {
    std::vector<uint8_t> out(compressBound(payload.size()));
    uLongf size = out.size();
    compress2(out.data(), &size, payload.data(), payload.size(), 1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, out.data(), size) != static_cast<ssize_t>(size)) state.SkipWithError("write failed");
    fsync(fd);
    close(fd);
  }
}
BENCHMARK(BM_ZlibCompressAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLayerSlot(benchmark::State& state) {
  Engine& e = TheEngine();
  if (!std::filesystem::exists(e.mFolder / "save" / "layer.sd")) e.Run(SAVE_LAYER, CmdSaveWrite);
  for (auto _ : state) {
    if (e.Run(LOAD_LAYER, CmdSaveLoad) != 0) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadLayerSlot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inflating the stored entry of that slot into a buffer of its size.
void BM_ZlibUncompress(benchmark::State& state) {
  Engine& e = TheEngine();
  if (!std::filesystem::exists(e.mFolder / "save" / "layer.sd")) e.Run(SAVE_LAYER, CmdSaveWrite);
  std::ifstream in(e.mFolder / "save" / "layer.sd", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  const uint32_t at = LoadU32(file.data() + 16);
  const uint32_t c = LoadU32(file.data() + at + 8);
  const uint32_t r = LoadU32(file.data() + at + 12);
  for (auto _ : state) {
    std::vector<uint8_t> out(r);
    uLongf size = r;
    if (uncompress(out.data(), &size, file.data() + at + 16, c) != Z_OK) state.SkipWithError("bad entry");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThousandSmallSlots(benchmark::State& state) {
  Engine& e = TheEngine();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(e.mFolder / "save" / "small.sd");
    PlatformForgetFolderListings();
    state.ResumeTiming();
    for (int s = 0; s < SMALL_SLOTS; ++s) e.Run(FIRST_SMALL + s, CmdSaveWrite);
    if (e.Run(WRITE_ONLY, CmdSaveWrite) != 0) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_ThousandSmallSlots)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each copy is written whole under a temporary name and renamed, as saves
// are; the folder's other files are empty, made once and removed with the
// bench's folder. With `names` 1 each copy takes a name the folder does not
// hold yet, as screenshots do (those copies are removed after the row);
// with 0 it replaces one kept name. Before each timed copy, untimed, one
// copy goes into each of `others` other folders of 127 files, as a game
// writing elsewhere between two writes into the big folder.
void BM_CopyAmongFiles(benchmark::State& state) {
  Engine& e = TheEngine();
  const int64_t files = state.range(0);
  const int64_t others = state.range(1);
  const bool newNames = state.range(2) != 0;
  // Returns false when the folder's files cannot be made.
  const auto makeFolder = [](const std::filesystem::path& host, int64_t count) {
    if (std::filesystem::exists(host)) return true;
    std::filesystem::create_directories(host);
    for (int64_t i = 0; i < count; ++i) {
      const int fd = open((host / ("shot" + std::to_string(i) + ".png")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      close(fd);
    }
    return true;
  };
  std::vector<std::string> otherTargets;
  for (int64_t i = 0; i < others; ++i) {
    const std::string other = "other" + std::to_string(i);
    if (!makeFolder(e.mFolder / other, 127)) {
      state.SkipWithError("cannot make the other folders' files");
      return;
    }
    otherTargets.push_back(other + "\\copy.bin");
  }
  const std::string folder = "among" + std::to_string(files);
  const std::filesystem::path host = e.mFolder / folder;
  if (!makeFolder(host, files)) {
    state.SkipWithError("cannot make the folder's files");
    return;
  }
  const std::filesystem::path source = e.mFolder / "copy-source.bin";
  if (!std::filesystem::exists(source)) std::ofstream(source) << std::string(1024, 'c');
  int64_t copies = 0;
  for (auto _ : state) {
    if (!otherTargets.empty()) {
      state.PauseTiming();
      bool copied = true;
      for (const std::string& other : otherTargets) copied = PlatformCopyFile("copy-source.bin", other) && copied;
      state.ResumeTiming();
      if (!copied) state.SkipWithError("copy into another folder failed");
    }
    const std::string name = newNames ? "new" + std::to_string(copies++) + ".bin" : std::string("copy.bin");
    if (!PlatformCopyFile("copy-source.bin", folder + "\\" + name)) state.SkipWithError("copy failed");
  }
  for (int64_t i = 0; i < copies; ++i) std::filesystem::remove(host / ("new" + std::to_string(i) + ".bin"));
}
BENCHMARK(BM_CopyAmongFiles)
    ->ArgNames({"files", "others", "names"})
    ->Args({0, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 64, 0})
    ->Args({0, 0, 1})
    ->Args({100000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A copy under a new name into each of 17 folders of `files` files in turn;
// each copy is removed again, untimed, so the folders keep one size, as in
// a game's rotation of equal folders.
void BM_NewNamesInTurn(benchmark::State& state) {
  Engine& e = TheEngine();
  const int64_t files = state.range(0);
  constexpr int FOLDERS = 17;
  std::vector<std::string> folders;
  for (int f = 0; f < FOLDERS; ++f) {
    folders.push_back("turn" + std::to_string(files) + "-" + std::to_string(f));
    const std::filesystem::path host = e.mFolder / folders.back();
    if (std::filesystem::exists(host)) continue;
    std::filesystem::create_directories(host);
    for (int64_t i = 0; i < files; ++i) {
      const int fd = open((host / ("shot" + std::to_string(i) + ".png")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) {
        state.SkipWithError("cannot make the folders' files");
        return;
      }
      close(fd);
    }
  }
  const std::filesystem::path source = e.mFolder / "copy-source.bin";
  if (!std::filesystem::exists(source)) std::ofstream(source) << std::string(1024, 'c');
  int64_t copies = 0;
  for (auto _ : state) {
    const std::string& folder = folders[static_cast<size_t>(copies % FOLDERS)];
    const std::string name = "new" + std::to_string(copies++) + ".bin";
    if (!PlatformCopyFile("copy-source.bin", folder + "\\" + name)) state.SkipWithError("copy failed");
    state.PauseTiming();
    std::filesystem::remove(e.mFolder / folder / name);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewNamesInTurn)->ArgNames({"files"})->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// How far one load of a hostile entry into a 3 x 4 array raises the peak
// resident memory above what the process held before it, in MB.
double HostileLoadPeakGrowthMb() {
  ByteWriter head;
  for (uint32_t v : {1u, 2u, 3u, 4u, 96u}) head.U32(v);
  constexpr uint32_t MEGABYTES = 1000;
  const std::vector<uint8_t> file = fixture::WriteSaveFileOfStream(
      1, 0, fixture::ZeroPaddedStream(head.Buffer(), MEGABYTES), 20 + (MEGABYTES << 20));
  VariableRecord* grid = FindVariable(GRID_VAR);
  grid->mDimensionCount = 2;
  grid->mDimensions[0] = 3;
  grid->mDimensions[1] = 4;
  InitIntVariable(GRID_VAR, 0);
  // Resetting the peak makes it the memory held now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = orv::bench::PeakResidentKb();
  LoadSaveSlotFromImage(file, 1, GRID_VAR, true, 0);
  return static_cast<double>(orv::bench::PeakResidentKb() - before) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      Compare("save a 1920x1080 layer slot / zlib level 1 and the write", "BM_SaveLayerSlot",
              "BM_ZlibCompressAndWrite", Goal::AT_MOST, 1.15),
      Compare("load a 1920x1080 layer slot / zlib uncompress", "BM_LoadLayerSlot", "BM_ZlibUncompress", Goal::AT_MOST,
              1.15),
      WithinBudget("stage and write 1,000 small slots / 50 ms", "BM_ThousandSmallSlots", 0.050),
      Compare("write among 100000 files", "BM_CopyAmongFiles/files:100000/others:0/names:0",
              "BM_CopyAmongFiles/files:0/others:0/names:0", Goal::AT_MOST, 2),
      Compare("write among 100000 files with 64 other folders of 127 files between",
              "BM_CopyAmongFiles/files:100000/others:64/names:0", "BM_CopyAmongFiles/files:0/others:0/names:0",
              Goal::AT_MOST, 2),
      Compare("write under new names among 100000 files", "BM_CopyAmongFiles/files:100000/others:0/names:1",
              "BM_CopyAmongFiles/files:0/others:0/names:1", Goal::AT_MOST, 2),
      Compare("new names into 17 folders of 10000 files in turn", "BM_NewNamesInTurn/files:10000",
              "BM_NewNamesInTurn/files:0", Goal::AT_MOST, 2),
  };
  TheEngine();
  const double growth = HostileLoadPeakGrowthMb();
  const int result = RunWithRatios(argc, argv, ratios);
  std::printf("ratio peak memory of a load of a 1,000 MB hostile entry / 100 MB: %.3fx (goal <= 1)\n",
              growth / 100.0);
  std::filesystem::remove_all(TheEngine().mFolder);
  return result;
}
