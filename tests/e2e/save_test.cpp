// A game saves in one run of the engine and another game loads what it
// saved in a second run: each run is a process of its own, the real
// executable started on the game folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "e2e/engine_process.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "fixture/save.h"
#include "fixture/settings_files.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

using fixture::ArgDesc;
using fixture::ElementExpr;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t NUM = 1000;
constexpr uint16_t GRID = 1001;   // int [2][3]
constexpr uint16_t NAMES = 1002;  // string [3]
constexpr uint16_t PICK = 1003;   // string, takes one element

using fixture::Num;
using fixture::Text;
ArgDesc Whole(uint8_t id, char sigil, uint16_t var) { return ExprArg(id, Expr().Ref(sigil, var)); }

// The variables both games declare: the saving game with its values, the
// loading game with others.
void DeclareVariables(fixture::GameBuilder& game, bool saving) {
  game.Declare(fixture::IntDecl(NUM, saving ? 41 : 0));
  fixture::VarDecl grid = fixture::IntDecl(GRID, saving ? 7 : 0);
  grid.mDimensions = {2, 3};
  game.Declare(grid);
  fixture::VarDecl names = fixture::StringDecl(NAMES, TextExpr(saving ? "名前" : ""));
  names.mDimensions = {3};
  game.Declare(names);
  game.Declare(fixture::StringDecl(PICK, TextExpr("")));
}

const fixture::RgbaImage& Title() {
  static const fixture::RgbaImage image = fixture::MakeTestPattern(24, 16, 9, true);
  return image;
}

// One run of the real executable on the game folder, headless; its exit
// status, or -1 when it did not end within a minute.
int RunEngine(const std::filesystem::path& folder) {
  test::TempDir dir;
  Process engine;
  const std::map<std::string, std::string> env = {{"ORVANE_GAME_DIR", folder.string()},
                                                   {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(dir.Path())},
                                                   {"SDL_VIDEODRIVER", "offscreen"},
                                                   {"SDL_AUDIODRIVER", "dummy"}};
  if (!StartProcess(engine, {ORVANE_EXECUTABLE}, env, dir.Path() / "stdout.txt", dir.Path() / "stderr.txt")) return -1;
  return engine.WaitEnd(std::chrono::seconds(60)) ? engine.ExitCode() : -1;
}

Bytes ReadBytes(const std::filesystem::path& p) {
  const std::string text = ReadFile(p);
  return Bytes(text.begin(), text.end());
}

// Slot s's payload as stored, inflated; empty when the slot is not there.
Bytes SlotPayload(const Bytes& file, uint32_t slot) {
  if (file.size() < 4112) return {};
  const uint32_t at = LoadU32(file.data() + 12 + 4 * slot);
  if (at == 0 || at + 16 > file.size()) return {};
  Bytes out(LoadU32(file.data() + at + 12));
  uLongf size = out.size();
  if (uncompress(out.data(), &size, file.data() + at + 16, LoadU32(file.data() + at + 8)) != Z_OK) return {};
  return out;
}

TEST(SavedGames, WhatOneRunSavesTheNextRunLoads) {
  test::TempDir dir;
  const Bytes titlePixels = fixture::ToBgraBytes(Title());

  // Run 1: set some values apart from the declared ones, show the title and
  // save it all into "save1.sd".
  fixture::GameBuilder saver;
  DeclareVariables(saver, true);
  saver.SetFile("image\\title.png", fixture::MakePngFromImage(Title(), true));
  {
    fixture::ScriptBuilder& s = saver.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_ASSIGN, {ExprArg(0, ElementExpr(fixture::SIGIL_INT, GRID, {1, 2})), ExprArg(1, IntExpr(-9))});
    s.Command(CMD_ASSIGN, {ExprArg(0, ElementExpr(fixture::SIGIL_STRING, NAMES, {2})), ExprArg(1, TextExpr("third"))});
    s.Command(CMD_LAYER_SET, {Text(0, "title"), Num(6, 1), Text(33, "image\\title")});
    s.Command(CMD_SAVE_WRITE, {Num(1, 1), Whole(2, fixture::SIGIL_INT, NUM)});
    s.Command(CMD_SAVE_WRITE, {Num(1, 2), ExprArg(2, ElementExpr(fixture::SIGIL_INT, GRID, {1, 2}))});
    s.Command(CMD_SAVE_WRITE, {Num(1, 3), Whole(2, fixture::SIGIL_STRING, NAMES)});
    s.Command(CMD_SAVE_WRITE, {Text(0, "save1"), Num(1, 4), Text(3, "title")});
    s.Command(CMD_EXIT, {Num(0, 0)});
  }
  saver.WritePacked(dir.Path());
  ASSERT_EQ(RunEngine(dir.Path()), 0);
  const Bytes saved = ReadBytes(dir.Path() / "save" / "save1.sd");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(SlotPayload(saved, 1), fixture::IntArrayPayload({}, {41}));
  EXPECT_EQ(SlotPayload(saved, 2), fixture::IntArrayPayload({}, {-9}));
  const Bytes layer = SlotPayload(saved, 4);
  ASSERT_EQ(layer.size(), 1608u + titlePixels.size());
  EXPECT_EQ(LoadU32(layer.data() + 8 + 120), 24u);
  EXPECT_EQ(LoadU32(layer.data() + 8 + 124), 16u);

  // Run 2, a new process of another game in the same folder: load every
  // slot into variables that start out different, and save what arrived
  // into "check.sd" from other variables and another layer path.
  fixture::GameBuilder loader;
  DeclareVariables(loader, false);
  {
    fixture::ScriptBuilder& s = loader.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_LAYER_SET, {Text(0, "title"), Num(6, 5), Text(33, "")});
    s.Command(CMD_SAVE_LOAD, {Text(0, "save1"), Num(1, 1), Whole(2, fixture::SIGIL_INT, NUM)});
    s.Command(CMD_SAVE_LOAD, {Text(0, "save1"), Num(1, 2), ExprArg(2, ElementExpr(fixture::SIGIL_INT, GRID, {0, 1}))});
    s.Command(CMD_SAVE_LOAD, {Text(0, "save1"), Num(1, 3), Whole(2, fixture::SIGIL_STRING, NAMES)});
    s.Command(CMD_SAVE_LOAD, {Text(0, "save1"), Num(1, 4), Text(3, "title")});
    s.Command(CMD_SAVE_WRITE, {Num(1, 1), Whole(2, fixture::SIGIL_INT, NUM)});
    s.Command(CMD_SAVE_WRITE, {Num(1, 2), ExprArg(2, ElementExpr(fixture::SIGIL_INT, GRID, {0, 1}))});
    s.Command(CMD_SAVE_WRITE, {Num(1, 3), Whole(2, fixture::SIGIL_STRING, NAMES)});
    s.Command(CMD_SAVE_WRITE, {Text(0, "check"), Num(1, 4), Text(3, "title")});
    s.Command(CMD_EXIT, {Num(0, 0)});
  }
  loader.WritePacked(dir.Path());
  ASSERT_EQ(RunEngine(dir.Path()), 0);
  const Bytes check = ReadBytes(dir.Path() / "save" / "check.sd");
  ASSERT_FALSE(check.empty());
  for (uint32_t slot = 1; slot <= 4; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_FALSE(SlotPayload(check, slot).empty());
    EXPECT_EQ(SlotPayload(check, slot), SlotPayload(saved, slot));
  }
  // The text array as stored: three elements, the first two "名前".
  const Bytes texts = SlotPayload(check, 3);
  ASSERT_GE(texts.size(), 16u);
  EXPECT_EQ(LoadU32(texts.data()), 3u);
  EXPECT_EQ(LoadU32(texts.data() + 4), 1u);
  EXPECT_EQ(LoadU32(texts.data() + 8), 3u);
}

// An engine that ended in the middle of a save (killed, or past the end
// signal's bound) left the save's temporary file behind; the next start
// removes it. Files that are not the engine's temporaries stay, in whatever
// case of letters, and so does a temporary that another process still
// writes (holds locked), as another game saving into a save folder games
// share would.
TEST(SavedGames, TheNextStartRemovesATemporaryLeftInTheMiddleOfASave) {
  test::TempDir dir;
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_EXIT, {Num(0, 0)});
  game.WritePacked(dir.Path());
  const std::filesystem::path save = dir.Path() / "save";
  std::filesystem::create_directories(save);
  const char* const left[] = {"save1.sd.4242-1.tmp", "Save2.SD.17-250.tmp"};
  const char* const kept[] = {"save1.sd",          "notes.tmp",          "save1.sd.tmp.old", "image.png.tmp",
                              "image.png.5-1.tmp", "B.SD.TMP",           "b.Sd.Tmp",         "save1.sd.tmp",
                              "save1.sd.5-1.TMP",  "save1.sd.5-.tmp",    "save1.sd.-1.tmp",  "save1.sd.x5-1.tmp",
                              ".sd.5-1.tmp",       "writing.sd.77-2.tmp"};
  for (const char* name : left) std::ofstream(save / name) << std::string(4096, 'x');
  for (const char* name : kept) std::ofstream(save / name) << "kept";
  const int writing = open((save / "writing.sd.77-2.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(flock(writing, LOCK_EX), 0);
  EXPECT_EQ(RunEngine(dir.Path()), 0);
  close(writing);
  for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(save / name)) << name;
  for (const char* name : kept) EXPECT_EQ(ReadFile(save / name), "kept") << name;
}

// Two games on this engine save under one name at the same moment into the
// save folder games share (mode 1): the real executable twice, each saving
// "shared" over and over, each save whole and of one game. Both end without
// an error, and whatever anybody reads under the name, while they run and
// after, is one game's save whole: the last rename wins.
TEST(SavedGames, TwoGamesSavingOneNameInTheSharedFolderBothSucceedAndLeaveOneWholeSave) {
  constexpr uint16_t BIG = 1010;  // int [N], the game's mark in every element
  constexpr uint16_t MARK = 1011;
  constexpr uint32_t N = 3000;
  constexpr int SAVES = 150;
  const int64_t marks[2] = {1111, 2222};
  // What a save of game g holds in slot 1 and 2.
  Bytes expected[2][2];
  for (int g = 0; g < 2; ++g) {
    expected[g][0] = fixture::IntArrayPayload({N}, std::vector<int64_t>(N, marks[g]));
    expected[g][1] = fixture::IntArrayPayload({}, {marks[g]});
  }
  // Which game's save the file is whole (0 or 1), or -1.
  const auto wholeSaveOf = [&](const Bytes& file) {
    for (int g = 0; g < 2; ++g)
      if (SlotPayload(file, 1) == expected[g][0] && SlotPayload(file, 2) == expected[g][1]) return g;
    return -1;
  };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir dir;
    const std::filesystem::path data = dir.Path() / "data";
    const std::filesystem::path shared = data / "TOLVENA_SaveData" / "wintrail" / "save" / "shared.sd";
    std::map<std::string, std::string> env = PlayerEnvironment(PrivateRuntimeFolder(dir.Path()), data, "");
    Process engines[2];
    for (int g = 0; g < 2; ++g) {
      const std::filesystem::path folder = dir.Path() / ("game" + std::to_string(g));
      fixture::GameBuilder game;
      fixture::VarDecl big = fixture::IntDecl(BIG, marks[g]);
      big.mDimensions = {N};
      game.Declare(big);
      game.Declare(fixture::IntDecl(MARK, marks[g]));
      fixture::ScriptBuilder& s = game.Script(0);
      s.Label("SYSTEM_START");
      const int loop = s.Command(CMD_LOOP, {Num(0, SAVES), fixture::TargetArg(1, 0)});
      s.Command(CMD_SAVE_WRITE, {Num(1, 1), Whole(2, fixture::SIGIL_INT, BIG)});
      s.Command(CMD_SAVE_WRITE, {Text(0, "shared"), Num(1, 2), Whole(2, fixture::SIGIL_INT, MARK)});
      const int loopEnd = s.Command(CMD_LOOP_END);
      s.SetTarget(loop, 1, static_cast<uint32_t>(loopEnd));
      s.Command(CMD_EXIT, {Num(0, 0)});
      game.WritePacked(folder);
      fixture::WriteFileBytes(folder / "ovsfs.dat", fixture::BuildSettingsSlots({{21, 1}}));
      env["ORVANE_GAME_DIR"] = folder.string();
      const std::string name = "game" + std::to_string(g);
      ASSERT_TRUE(StartProcess(engines[g], {ORVANE_EXECUTABLE}, env, dir.Path() / (name + ".out"),
                               dir.Path() / (name + ".err")));
    }
    // A third reader meanwhile: never half a file, never a mix.
    const auto running = [](const Process& p) {
      const char state = ProcessState(p.mPid);
      return state != 0 && state != 'Z';
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int reads = 0;
    while ((running(engines[0]) || running(engines[1])) && std::chrono::steady_clock::now() < giveUp) {
      const Bytes file = ReadBytes(shared);
      if (file.empty()) continue;
      ++reads;
      ASSERT_NE(wholeSaveOf(file), -1) << "read " << reads << ", " << file.size() << " bytes";
    }
    for (int g = 0; g < 2; ++g) {
      const std::string name = "game" + std::to_string(g);
      ASSERT_TRUE(engines[g].WaitEnd(std::chrono::seconds(60)));
      EXPECT_EQ(engines[g].ExitCode(), 0) << ReadFile(dir.Path() / (name + ".err"));
      EXPECT_EQ(ReadFile(dir.Path() / (name + ".err")).find("error"), std::string::npos)
          << ReadFile(dir.Path() / (name + ".err"));
    }
    EXPECT_NE(wholeSaveOf(ReadBytes(shared)), -1);
    // Nothing of either writer is left beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(shared.parent_path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shared.sd"});
  }
}

}  // namespace
}  // namespace orv::e2e
