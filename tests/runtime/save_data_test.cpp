// Commands 75, 46 and 76 from compiled scripts, over real files in a
// temporary game folder and a layer tree made by the start-up routine.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/save.h"
#include "fixture/script.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/layer_test_support.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/command_test.h"
#include "runtime/interp_harness.h"
#include "runtime/save_data.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/startup.h"
#include "shell/window.h"
#include "support/test_support.h"

using namespace orv;
using orv::fixture::ArgDesc;
using orv::fixture::ElementExpr;
using orv::fixture::Expr;
using orv::fixture::ExprArg;
using orv::fixture::IntExpr;
using orv::fixture::TextExpr;
using orv::test::MessageBoxTexts;
using orv::test::ReportCodes;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;
using Args = std::vector<ArgDesc>;
using Bytes = std::vector<uint8_t>;

// Variable numbers shared by every test. SetUp declares each one with the shape in its trailing
// comment. GRID and WIDE differ only in their last dimension, so loading one into the other is a
// shape mismatch and not a type mismatch.
constexpr uint16_t NUM = 1000;    // int
constexpr uint16_t GRID = 1001;   // int [3][4]
constexpr uint16_t WIDE = 1002;   // int [3][5]
constexpr uint16_t TEXTS = 1003;  // string [4]
constexpr uint16_t REAL = 1004;   // real
constexpr uint16_t TEXT = 1005;   // string

using test::Num;
using test::Text;
// A reference to the whole variable.
ArgDesc Whole(uint8_t id, char sigil, uint16_t var) { return test::Into(id, sigil, var); }
// Refers to one element of an array, with one index per dimension. A slot saved from an element
// can be loaded into a different element of the same array, as slot 9 is in the first test.
ArgDesc Element(uint8_t id, char sigil, uint16_t var, std::initializer_list<int64_t> at) {
  return ExprArg(id, ElementExpr(sigil, var, at));
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::filesystem::path& p, const Bytes& bytes) { fx::WriteFileBytes(p, bytes); }

// Each test gets a fresh temporary game folder with its own "save" subfolder. It also gets a
// variable table holding the six variables with known values, and window record 0 pointing at
// mMain. mMain's root layer is the "W0" folder of the layer tree.
class SaveDataTest : public ::testing::Test {
 protected:
  // The order matters. The game folder, command definitions and bound commands must exist before
  // the first Run, because the declarations below are themselves commands run through the
  // interpreter. The variable table must exist before those declarations.
  void SetUp() override {
    PlatformSetGameFolder(mGame.Str());
    FillPathSpecialChars();
    const uint8_t order[5] = {1, 2, 3, 4, 5};
    std::memcpy(g_ImageExtOrder, order, 5);
    test::LoadCommandDefs(fx::DefaultCommandDefs());
    BindLayerCommands();
    BindSaveCommands();
    std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
    // The save folder is written with a backslash separator, yet SaveFile finds its files under
    // mGame/save. So the engine maps this relative folder into the game folder.
    g_Paths.mSaveFolder = "save\\";
    // 1100 is above every variable number these tests use; the highest is MANY at 1020.
    ASSERT_EQ(CreateVariableTable(1100), 0);
    mMain.mGameWidth = 64;
    mMain.mGameHeight = 48;
    g_WindowRecords[0] = &mMain;
    CreateObjectTrees();
    // CreateObjectTrees builds the layer tree, and the "W0" folder found here is where layer
    // commands create their leaves. The tests below look layers up as "W0/pic.2".
    mMain.mRootLayer = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
    ASSERT_NE(mMain.mRootLayer, nullptr);
    Declare(CMD_DECLARE_INT, fx::VarExpr(fx::SIGIL_INT, NUM), IntExpr(7));
    Declare(CMD_DECLARE_INT, ElementExpr(fx::SIGIL_INT, GRID, {3, 4}), IntExpr(0));
    Declare(CMD_DECLARE_INT, ElementExpr(fx::SIGIL_INT, WIDE, {3, 5}), IntExpr(0));
    Declare(CMD_DECLARE_STRING, ElementExpr(fx::SIGIL_STRING, TEXTS, {4}), TextExpr(""));
    // The real value is passed with argument type 2, while the other declarations use the default
    // 1.
    Declare(CMD_DECLARE_REAL, fx::VarExpr(fx::SIGIL_REAL, REAL), Expr().Real(2.5), 2);
    Declare(CMD_DECLARE_STRING, fx::VarExpr(fx::SIGIL_STRING, TEXT), TextExpr("one"));
    // Element e of the 3 x 4 grid gets 100 + e (100 through 111). A load can then be checked value
    // by value, and a refused load can be told apart from a partial one.
    for (int e = 0; e < 12; ++e) SetIntElement(GRID, e, 100 + e);
    // The empty second element checks that an empty text survives a round trip. The fourth,
    // "delta", is what slot 9 stores in the first test.
    const char* words[4] = {"alpha", "", "\x83\x5c\x83\x5c", "delta"};
    for (int e = 0; e < 4; ++e) SetStringElement(TEXTS, e, words[e]);
    // A clean setup is required so that tests which later expect an empty report log are not
    // tripped by declaration errors.
    ASSERT_TRUE(GetErrorReportLog().empty());
  }
  // The window slot is cleared only if it still points at this fixture's record, because mMain
  // dies with the fixture.
  void TearDown() override {
    DestroyObjectTrees();
    if (g_WindowRecords[0] == &mMain) g_WindowRecords[0] = nullptr;
    PlatformSetGameFolder("");
  }

  // Builds a script of exactly one command and loads it into a new task, which replaces the
  // previous one. It then runs from offset 0. -100 means the script failed to load. It is distinct
  // from the -1 a refused command returns.
  int32_t Run(uint8_t command, Args args) {
    fx::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  // The name goes in as argument 0 and the initial value as argument 1 with its argument type.
  // ASSERT_EQ is used in a void helper, so a failed declaration aborts only this helper; the
  // caller keeps going.
  void Declare(uint8_t cmd, Bytes name, Bytes value, uint8_t type = 1) {
    ASSERT_EQ(Run(cmd, {ExprArg(0, std::move(name)), ExprArg(1, std::move(value), type)}), 0);
  }
  // Argument 1 is the slot and argument 2 the source. With an empty file name, argument 0 is left
  // out and the command only stages the slot. With a name, it stages the slot and writes every
  // staged slot into that file. In the first test, slot 3 is staged alone, then written together
  // with slot 5 by Save("Save1", 5, ...).
  int32_t Save(const std::string& file, int64_t slot, ArgDesc source) {
    Args args = {Num(1, slot), std::move(source)};
    if (!file.empty()) args.insert(args.begin(), Text(0, file));
    return Run(CMD_SAVE_WRITE, std::move(args));
  }
  // Loading always names a file, and the slot is read from it directly; staging plays no part.
  int32_t Load(const std::string& file, int64_t slot, ArgDesc target) {
    return Run(CMD_SAVE_LOAD, {Text(0, file), Num(1, slot), std::move(target)});
  }
  // SaveFile("") gives the save folder itself, which Temporaries scans.
  std::filesystem::path SaveFile(const std::string& name) { return mGame.Path() / "save" / name; }
  // The names in a folder that end in ".tmp": a failed write leaves none.
  static std::vector<std::string> Temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().ends_with(".tmp")) names.push_back(e.path().filename().string());
    return names;
  }
  // The header is 16 bytes: "OVSD", a version word, the entry count, and the table size 1024 at
  // byte 12. One 32-bit offset per slot follows, so slot s sits at 12 + 4s. For example, slot 1 is
  // at byte 16 and slot 1024 at byte 4108. An offset of 0 marks an unused slot.
  static uint32_t TableOffset(const Bytes& file, int slot) { return LoadU32(file.data() + 12 + 4 * slot); }
  // Entry of slot s as written: 16-byte header and compressed payload.
  static Bytes Entry(const Bytes& file, int slot) {
    const uint32_t at = TableOffset(file, slot);
    const uint32_t c = LoadU32(file.data() + at + 8);
    return Bytes(file.begin() + at, file.begin() + at + 16 + c);
  }

  test::TempDir mGame;
  WindowRecord mMain;
  std::unique_ptr<test::ScriptTask> mTask;
};

// The length must be read while slot 3 is still staged, because the write that follows clears
// staging. Each entry in the file takes 4 bytes more than its staged length, which is why slot 5
// starts at 4112 + 4 + length3.
TEST_F(SaveDataTest, StageAppendAndRewriteAtExactOffsets) {
  // Slots 3 and 5 into a new file ("Save1" names "save1.sd").
  ASSERT_EQ(Save("", 3, Whole(2, fx::SIGIL_INT, NUM)), 0);
  const uint32_t length3 = StagedSlotLength(3);
  EXPECT_GT(length3, 12u);
  ASSERT_EQ(Save("Save1", 5, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  EXPECT_EQ(StagedSlotLength(3), 0u);  // written slots are no longer staged
  Bytes file = ReadFile(SaveFile("save1.sd"));
  // The first entry starts at 4112, right after the 16-byte header and the 1024 four-byte slot
  // offsets.
  ASSERT_GE(file.size(), 4112u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "OVSD");
  // The version word must read 480; a file carrying 479 there is refused with 108040 in the
  // mismatch test.
  EXPECT_EQ(LoadU32(file.data() + 4), 480u);
  EXPECT_EQ(LoadU32(file.data() + 8), 2u);
  EXPECT_EQ(LoadU32(file.data() + 12), 1024u);
  EXPECT_EQ(TableOffset(file, 3), 4112u);
  EXPECT_EQ(TableOffset(file, 5), 4112u + 4 + length3);
  // The slot number leads the entry, followed by the kind byte.
  EXPECT_EQ(LoadU32(file.data() + 4112), 3u);
  EXPECT_EQ(file[4112 + 4], 0);  // a variable
  EXPECT_EQ(file[4112 + 5], 1);

  // Slots 7 and 9 are appended, 9 straight after 7.
  ASSERT_EQ(Save("", 7, Whole(2, fx::SIGIL_INT, GRID)), 0);
  // Element 3 of TEXTS is "delta". It is loaded back into element 2 at the end of this test.
  ASSERT_EQ(Save("", 9, Element(2, fx::SIGIL_STRING, TEXTS, {3})), 0);
  const uint32_t length7 = StagedSlotLength(7);
  // Only argument 0 is given, so no slot is staged and the already staged slots 7 and 9 are
  // written. The count rises from 2 to 4.
  ASSERT_EQ(Run(CMD_SAVE_WRITE, {Text(0, "save1.sd")}), 0);  // no slot: only the write
  file = ReadFile(SaveFile("save1.sd"));
  EXPECT_EQ(LoadU32(file.data() + 8), 4u);
  // Appended entries keep the order in which they were staged and are packed with no gap between
  // them.
  EXPECT_EQ(TableOffset(file, 9), TableOffset(file, 7) + 4 + length7);
  const Bytes before3 = Entry(file, 3), before7 = Entry(file, 7), before9 = Entry(file, 9);

  // Slot 5 again rewrites the file: count stays, the others are unchanged.
  SetStringElement(TEXTS, 0, "changed");
  // "Save1", "save1.sd" and "save1" all name the same file. Names are lowercased and the suffix is
  // added only when it is missing.
  ASSERT_EQ(Save("save1", 5, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  file = ReadFile(SaveFile("save1.sd"));
  EXPECT_EQ(LoadU32(file.data() + 8), 4u);
  // Comparing raw bytes proves the rewrite copied the other entries unchanged rather than
  // recompressing them.
  EXPECT_EQ(Entry(file, 3), before3);
  EXPECT_EQ(Entry(file, 7), before7);
  EXPECT_EQ(Entry(file, 9), before9);

  // Everything reads back.
  SetIntElement(NUM, 0, 0);
  for (int e = 0; e < 12; ++e) SetIntElement(GRID, e, 0);
  for (int e = 0; e < 4; ++e) SetStringElement(TEXTS, e, "x");
  ASSERT_EQ(Load("save1", 3, Whole(2, fx::SIGIL_INT, NUM)), 0);
  ASSERT_EQ(Load("save1", 7, Whole(2, fx::SIGIL_INT, GRID)), 0);
  ASSERT_EQ(Load("save1", 5, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 7);
  for (int e = 0; e < 12; ++e) EXPECT_EQ(GetIntElement(GRID, e), 100 + e);
  EXPECT_STREQ(GetStringElement(TEXTS, 0), "changed");
  EXPECT_STREQ(GetStringElement(TEXTS, 1), "");
  EXPECT_STREQ(GetStringElement(TEXTS, 2), "\x83\x5c\x83\x5c");
  // One stored string element into element 2 of the array.
  ASSERT_EQ(Load("save1", 9, Element(2, fx::SIGIL_STRING, TEXTS, {2})), 0);
  EXPECT_STREQ(GetStringElement(TEXTS, 2), "delta");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// Covers refused names and slots staged twice.
TEST_F(SaveDataTest, NamesAndStagingRules) {
  struct Case {
    std::string name;
    uint32_t code;
  } cases[] = {{"a\\b", 102150}, {"a/b", 102150}, {std::string(33, 'n'), 102160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrorReportLog();
    // Each refusal returns -1 and reports exactly one code.
    EXPECT_EQ(Save(c.name, 1, Whole(2, fx::SIGIL_INT, NUM)), -1);
    EXPECT_EQ(ReportCodes(), Codes{c.code});
  }
  // A name of 32 bytes is fine; the suffix is not added twice.
  ClearErrorReportLog();
  ASSERT_EQ(Save(std::string(32, 'n'), 2, Whole(2, fx::SIGIL_INT, NUM)), 0);
  EXPECT_TRUE(std::filesystem::exists(SaveFile(std::string(32, 'n') + ".sd")));
  // The ".SD" suffix is recognised regardless of case, and the file is created in lowercase.
  ASSERT_EQ(Save("Mixed.SD", 2, Whole(2, fx::SIGIL_INT, NUM)), 0);
  EXPECT_TRUE(std::filesystem::exists(SaveFile("mixed.sd")));

  // A slot staged twice is refused until command 76 discards it.
  ASSERT_EQ(Save("", 5, Whole(2, fx::SIGIL_INT, NUM)), 0);
  EXPECT_EQ(Save("", 5, Whole(2, fx::SIGIL_INT, NUM)), -1);
  EXPECT_EQ(ReportCodes(), Codes{102170});
  // The discard command takes no arguments and clears staging, so the same slot can be staged
  // again.
  ASSERT_EQ(Run(CMD_SAVE_DISCARD, {}), 0);
  EXPECT_EQ(StagedSlotLength(5), 0u);
  EXPECT_EQ(Save("", 5, Whole(2, fx::SIGIL_INT, NUM)), 0);
}

// Slots 1, 2 and 3 hold a scalar, a whole 3 x 4 array and a single element. Slot 4 holds a layer,
// given through argument 3 instead of a variable at argument 2. The write of slot 4 to "m" also
// writes the three staged slots.
TEST_F(SaveDataTest, MismatchesAreRefusedWithTheirCodes) {
  ASSERT_EQ(Save("", 1, Whole(2, fx::SIGIL_INT, NUM)), 0);
  ASSERT_EQ(Save("", 2, Whole(2, fx::SIGIL_INT, GRID)), 0);
  ASSERT_EQ(Save("", 3, Element(2, fx::SIGIL_INT, GRID, {1, 1})), 0);
  // Creates a layer named "pic" with an empty text at argument 33. The layer only needs to exist
  // to be saved.
  ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "pic"), Num(6, 1), Text(33, "")}), 0);
  ASSERT_EQ(Run(CMD_SAVE_WRITE, {Text(0, "m"), Num(1, 4), Text(3, "pic")}), 0);
  struct Case {
    const char* what;
    int64_t slot;
    ArgDesc target;
    uint32_t code;
  } cases[] = {
      {"int into a text variable", 1, Whole(2, fx::SIGIL_STRING, TEXT), 102120},
      {"int into a real variable", 1, Whole(2, fx::SIGIL_REAL, REAL), 102120},
      {"a layer into a variable", 4, Whole(2, fx::SIGIL_INT, NUM), 108050},
      {"an element into a whole array", 3, Whole(2, fx::SIGIL_INT, GRID), 108080},
      {"a whole array into an element", 2, Element(2, fx::SIGIL_INT, GRID, {0, 0}), 108080},
      {"3 x 4 into 3 x 5", 2, Whole(2, fx::SIGIL_INT, WIDE), 108090},
      {"an empty slot", 9, Whole(2, fx::SIGIL_INT, NUM), 102110},
      {"a slot past the table", 2000, Whole(2, fx::SIGIL_INT, NUM), 102110},
      {"slot 0", 0, Whole(2, fx::SIGIL_INT, NUM), 102110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrorReportLog();
    EXPECT_EQ(Load("m", c.slot, c.target), -1);
    EXPECT_EQ(ReportCodes(), Codes{c.code});
  }
  ClearErrorReportLog();
  // A variable entry cannot go into a layer (108100). A missing target layer is reported as
  // 101250, and a missing file as 102100.
  EXPECT_EQ(Run(CMD_SAVE_LOAD, {Text(0, "m"), Num(1, 1), Text(3, "pic")}), -1);
  EXPECT_EQ(ReportCodes(), Codes{108100});
  ClearErrorReportLog();
  EXPECT_EQ(Run(CMD_SAVE_LOAD, {Text(0, "m"), Num(1, 4), Text(3, "nothing")}), -1);
  EXPECT_EQ(ReportCodes(), Codes{101250});
  ClearErrorReportLog();
  EXPECT_EQ(Load("nofile", 1, Whole(2, fx::SIGIL_INT, NUM)), -1);
  EXPECT_EQ(ReportCodes(), Codes{102100});
  // Not a save file, or of another version.
  WriteFile(SaveFile("bad.sd"), Bytes(5000, 0));
  ClearErrorReportLog();
  EXPECT_EQ(Load("bad", 1, Whole(2, fx::SIGIL_INT, NUM)), -1);
  EXPECT_EQ(ReportCodes(), Codes{108030});
  Bytes other = ReadFile(SaveFile("m.sd"));
  // Only the version word is changed, so this refusal (108040) is about the version alone.
  StoreU32(other.data() + 4, 479);
  WriteFile(SaveFile("old.sd"), other);
  ClearErrorReportLog();
  EXPECT_EQ(Load("old", 1, Whole(2, fx::SIGIL_INT, NUM)), -1);
  EXPECT_EQ(ReportCodes(), Codes{108040});
  // None of the refused loads above touched NUM, which still holds its declared 7.
  EXPECT_EQ(GetIntElement(NUM, 0), 7);
}

// Saves a layer loaded from a 12 x 9 PNG. The test checks what the entry stores, then that loading
// it creates a fresh layer at the same path.
TEST_F(SaveDataTest, ALayerComesBackAsANewLayerAtThePath) {
  fx::WriteFileBytes(mGame.Path() / "pic.png", fx::MakePngFromImage(fx::MakeTestPattern(12, 9, 5, true), true));
  ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "pic"), Num(1, 2), Num(6, 7), Num(4, 11), Text(33, "pic")}), 0);
  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, "W0/pic.2", FIND_LEAF);
  ASSERT_NE(node, nullptr);
  const LayerRecord* saved = static_cast<LayerRecord*>(node->mPayload);
  // The pixels are copied before saving so the layer made by the load can be compared with them
  // byte for byte.
  const Bytes pixels(saved->mPixels, saved->mPixels + 12 * 9 * 4);
  ASSERT_EQ(Run(CMD_SAVE_WRITE, {Text(0, "pics"), Num(1, 1), Text(3, "pic"), Num(4, 2)}), 0);
  // The stored record image: zeros but for width and height.
  const Bytes file = ReadFile(SaveFile("pics.sd"));
  const uint32_t at = TableOffset(file, 1);
  EXPECT_EQ(file[at + 4], 1);  // a layer
  // The inflated size is taken from the entry header at +12, so the buffer fits the payload
  // exactly.
  Bytes payload(LoadU32(file.data() + at + 12));
  uLongf size = payload.size();
  ASSERT_EQ(uncompress(payload.data(), &size, file.data() + at + 16, LoadU32(file.data() + at + 8)), Z_OK);
  // The payload is a 1600-byte record length, the pixel byte count (12 x 9 x 4 = 432), the
  // 1600-byte record, and then the pixels. Width and height sit at offsets 120 and 124 inside the
  // record.
  EXPECT_EQ(LoadU32(payload.data()), 1600u);
  EXPECT_EQ(LoadU32(payload.data() + 4), 12u * 9 * 4);
  EXPECT_EQ(LoadU32(payload.data() + 8 + 120), 12u);
  EXPECT_EQ(LoadU32(payload.data() + 8 + 124), 9u);
  size_t nonZero = 0;
  for (size_t i = 8; i < 8 + 1600; ++i) nonZero += payload[i] != 0;
  // Only the two bytes holding 12 and 9 are non-zero. The property values given when the layer was
  // created are not stored.
  EXPECT_EQ(nonZero, 2u);

  ASSERT_EQ(Run(CMD_SAVE_LOAD, {Text(0, "pics"), Num(1, 1), Text(3, "pic"), Num(4, 2)}), 0);
  NamedNode* loaded = FindNodeByPath(g_LayerTreeRoot, "W0/pic.2", FIND_LEAF);
  ASSERT_NE(loaded, nullptr);
  const LayerRecord* r = static_cast<LayerRecord*>(loaded->mPayload);
  // The order key is 1, although the layer is still found under "W0/pic.2".
  EXPECT_EQ(loaded->mOrderKey, 1);
  EXPECT_EQ(r->mWidth, 12);
  EXPECT_EQ(r->mHeight, 9);
  EXPECT_EQ(r->mX, 0);  // every other property at its default
  EXPECT_EQ(Bytes(r->mPixels, r->mPixels + pixels.size()), pixels);  // the key colour was applied at the image load
  EXPECT_TRUE(GetErrorReportLog().empty());

  // Entries that lie about the layer, or break off, leave the layer as it is.
  auto layerFile = [&](int32_t w, int32_t h, uint32_t bytes, size_t pixelBytes) {
    Bytes payload = fx::LayerPayload(w, h, Bytes(pixelBytes, 0x40));
    StoreU32(payload.data() + 4, bytes);
    return fx::WriteSaveFile({{1, 1, payload}});
  };
  // Flipping two bytes just before the end of the good file corrupts the compressed stream of its
  // only entry, near its end, after the header has inflated cleanly.
  Bytes broken = file;
  broken[broken.size() - 6] ^= 0x55;
  broken[broken.size() - 5] ^= 0xAA;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"pixels that are not width x height x 4", layerFile(12, 9, 12 * 9 * 4, 12 * 9 * 4 - 4)},
      {"a zero width", layerFile(0, 9, 0, 0)},
      {"a negative height", layerFile(12, -9, 12 * 9 * 4, 12 * 9 * 4)},
      {"a stream broken inside the pixels", broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(SaveFile("bad.sd"), c.file);
    const size_t boxes = MessageBoxTexts().size();
    ClearErrorReportLog();
    EXPECT_EQ(Run(CMD_SAVE_LOAD, {Text(0, "bad"), Num(1, 1), Text(3, "pic"), Num(4, 2)}), -1);
    // A refusal may surface either as a report code or as a new message box, and at least one of
    // the two must happen.
    EXPECT_FALSE(ReportCodes().empty() && MessageBoxTexts().size() == boxes);
    // The same node with the same payload pointer shows the earlier layer was neither replaced nor
    // rebuilt.
    EXPECT_EQ(FindNodeByPath(g_LayerTreeRoot, "W0/pic.2", FIND_LEAF), loaded);
    EXPECT_EQ(loaded->mPayload, r);
  }
}

// SetSaveWriteFailure(n) makes the n-th write of a save fail. Raising n until the save succeeds
// covers every write on both the append route and the rewrite route.
TEST_F(SaveDataTest, FailedWritesLeaveTheOldFileIntact) {
  ASSERT_EQ(Save("", 3, Whole(2, fx::SIGIL_INT, NUM)), 0);
  ASSERT_EQ(Save("keep", 5, Whole(2, fx::SIGIL_INT, GRID)), 0);
  // Both routes: an append (new slot 8) and a rewrite (slot 3 again), each
  // failing at every write it makes.
  for (int64_t slot : {8, 3}) {
    // The original is captured once per route. After the append route succeeds, slot 8 is part of
    // the file the rewrite route must preserve.
    const Bytes original = ReadFile(SaveFile("keep.sd"));
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(slot) + " write " + std::to_string(n));
      ClearErrorReportLog();
      // A failed write leaves the slot staged, and staging it again would be refused with 102170.
      // Each round therefore discards first, then stages afresh.
      ASSERT_EQ(Run(CMD_SAVE_DISCARD, {}), 0);
      ASSERT_EQ(Save("", slot, Whole(2, fx::SIGIL_INT, NUM)), 0);
      SetSaveWriteFailure(n);
      const int32_t result = Run(CMD_SAVE_WRITE, {Text(0, "keep")});
      SetSaveWriteFailure(0);
      if (result == 0) break;  // fewer writes than n: nothing failed
      EXPECT_EQ(ReportCodes(), Codes{102140});
      EXPECT_EQ(ReadFile(SaveFile("keep.sd")), original);
      EXPECT_GT(StagedSlotLength(static_cast<int32_t>(slot)), 0u);  // still staged for another try
      EXPECT_EQ(Temporaries(SaveFile("")), std::vector<std::string>{});
      // Bounds the loop, so a write that never succeeds fails the test instead of looping forever.
      ASSERT_LT(n, 10);
    }
    const Bytes written = ReadFile(SaveFile("keep.sd"));
    // Whichever route succeeded, the slot now has an offset in the table.
    EXPECT_NE(TableOffset(written, static_cast<int>(slot)), 0u);
  }
}

// A 64 KB tmpfs makes the disk really fill up. Mounting needs privileges, so the test is skipped
// where the mount fails. Unmount's destructor releases the mount on every exit path, including
// failed assertions.
TEST_F(SaveDataTest, AFullDiskLeavesTheOldFileIntact) {
  const std::filesystem::path disk = mGame.Path() / "small";
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { ::umount(p.c_str()); }
  } unmount{disk};
  // Both the old save and the new attempt go to the small disk.
  g_Paths.mSaveFolder = "small\\";
  ASSERT_EQ(Save("full", 1, Whole(2, fx::SIGIL_INT, NUM)), 0);
  const Bytes original = ReadFile(disk / "full.sd");
  // Random values do not compress: 40 KB staged cannot fit beside the old file
  // twice over.
  Declare(CMD_DECLARE_INT, ElementExpr(fx::SIGIL_INT, 1010, {6000}), IntExpr(0));
  uint64_t x = 88172645463325252ull;
  for (int e = 0; e < 6000; ++e) {
    // A xorshift step fills the array with values that look random.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    SetIntElement(1010, e, static_cast<int64_t>(x));
  }
  // The 20 KB filler leaves too little free space for the new file to be written beside the old
  // one.
  WriteFile(disk / "filler", Bytes(20 * 1024, 1));
  ClearErrorReportLog();
  EXPECT_EQ(Save("full", 2, Whole(2, fx::SIGIL_INT, 1010)), -1);
  EXPECT_EQ(ReportCodes(), Codes{102140});
  EXPECT_EQ(ReadFile(disk / "full.sd"), original);
  EXPECT_EQ(Temporaries(disk), std::vector<std::string>{});
}

// Builds damaged files from a good one. Every case must be refused with GRID left exactly as it
// was.
TEST_F(SaveDataTest, CorruptEntriesAreRefused) {
  ASSERT_EQ(Save("", 1, Whole(2, fx::SIGIL_INT, GRID)), 0);
  ASSERT_EQ(Save("good", 2, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  const Bytes good = ReadFile(SaveFile("good.sd"));
  const uint32_t at1 = TableOffset(good, 1);
  const uint32_t at2 = TableOffset(good, 2);
  // A variable payload made by hand: type, dimension count, dims, value bytes.
  auto withPayload = [&](const Bytes& payload) {
    // The good file's 4112 header and table bytes are kept. Slot 1's offset is 4112, so it points
    // at the hand-built entry appended here: slot 1, kind 0, a compressed size and a payload size,
    // then level-1 zlib data.
    Bytes file(good.begin(), good.begin() + 4112);
    Bytes packed(compressBound(payload.size()));
    uLongf c = packed.size();
    compress2(packed.data(), &c, payload.data(), payload.size(), 1);
    ByteWriter entry;
    entry.U32(1);
    entry.U8(0);
    entry.U8(1);
    entry.U16(0);
    entry.U32(static_cast<uint32_t>(c));
    entry.U32(static_cast<uint32_t>(payload.size()));
    entry.Put(packed.data(), c);
    file.insert(file.end(), entry.Buffer().begin(), entry.Buffer().end());
    return file;
  };
  // The payload holds type 1, two dimensions 3 and 4, the stated value byte count, and `actual`
  // zero bytes. The twelve values of the good grid take 96 bytes, so stating 96 but supplying 40
  // is short, and 104 is longer than the shape.
  auto gridPayload = [](uint32_t valueBytes, size_t actual) {
    ByteWriter w;
    w.U32(1);
    w.U32(2);
    w.U32(3);
    w.U32(4);
    w.U32(valueBytes);
    w.Put(Bytes(actual, 0).data(), actual);
    return w.Buffer();
  };
  struct Case {
    const char* what;
    Bytes file;
    uint16_t var;
  } cases[] = {
      {"cut inside the entry header", Bytes(good.begin(), good.begin() + at1 + 10), GRID},
      {"cut inside the compressed data", Bytes(good.begin(), good.begin() + at2 - 3), GRID},
      {"a compressed size past the end",
       [&] { Bytes f = good; StoreU32(f.data() + at1 + 8, 0x7FFFFFF0); return f; }(), GRID},
      {"a payload size the stream cannot give",
       [&] { Bytes f = good; StoreU32(f.data() + at1 + 12, 0xFFFFFFF0u); return f; }(), GRID},
      {"a payload size one too large", [&] { Bytes f = good; StoreU32(f.data() + at1 + 12, LoadU32(f.data() + at1 + 12) + 1); return f; }(), GRID},
      {"a broken stream", [&] { Bytes f = good; f[at1 + 20] ^= 0xFF; f[at1 + 21] ^= 0xFF; return f; }(), GRID},
      {"an offset inside the header", [&] { Bytes f = good; StoreU32(f.data() + 16, 8); return f; }(), GRID},
      {"values shorter than stated", withPayload(gridPayload(96, 40)), GRID},
      {"values longer than the shape", withPayload(gridPayload(104, 104)), GRID},
      {"a stored type out of range", withPayload({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), GRID},
      {"nine dimensions", withPayload({1, 0, 0, 0, 9, 0, 0, 0}), GRID},
      {"more than 40000000 value bytes", withPayload(gridPayload(40000001, 0)), GRID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(SaveFile("bad.sd"), c.file);
    ClearErrorReportLog();
    const size_t boxes = MessageBoxTexts().size();
    // Every element is set to -1 before the load. Afterwards all twelve must still be -1, so a
    // refused load writes nothing, not even a partial prefix.
    for (int e = 0; e < 12; ++e) SetIntElement(GRID, e, -1);
    EXPECT_EQ(Load("bad", 1, Whole(2, fx::SIGIL_INT, GRID)), -1);
    EXPECT_FALSE(ReportCodes().empty() && MessageBoxTexts().size() == boxes);
    for (int e = 0; e < 12; ++e) EXPECT_EQ(GetIntElement(GRID, e), -1);
  }
  // A string array whose texts run past the payload is refused whole.
  ByteWriter texts;
  texts.U32(3);
  texts.U32(1);
  texts.U32(4);
  texts.U32(12);
  texts.U32(2);
  texts.Put("ab", 2);
  texts.U32(200);
  texts.Put("cd", 2);
  Bytes file = withPayload(texts.Buffer());
  WriteFile(SaveFile("bad.sd"), file);
  ClearErrorReportLog();
  EXPECT_EQ(Load("bad", 1, Whole(2, fx::SIGIL_STRING, TEXTS)), -1);
  // Element 0 keeps "alpha" even though the first text was readable, so the array is refused
  // whole.
  EXPECT_STREQ(GetStringElement(TEXTS, 0), "alpha");
}

TEST_F(SaveDataTest, ARewriteKeepsEveryEntryALoadCanRead) {
  // Slots 3, 5 and 7 each hold the grid with its own values; then one entry
  // is damaged and slot 3 is saved again. Each other slot must load after
  // the rewrite exactly what it loaded before; only an entry no load could
  // read may go, and the count must match the table.
  auto fillGrid = [](int64_t base) {
    for (int e = 0; e < 12; ++e) SetIntElement(GRID, e, base + e);
  };
  for (int64_t slot : {3, 5, 7}) {
    fillGrid(slot * 100);
    ASSERT_EQ(Save("", slot, Whole(2, fx::SIGIL_INT, GRID)), 0);
  }
  ASSERT_EQ(Run(CMD_SAVE_WRITE, {Text(0, "d")}), 0);
  const Bytes good = ReadFile(SaveFile("d.sd"));
  // What a slot loads: its twelve values, or "refused".
  auto loads = [&](const Bytes& image, int32_t slot) {
    fillGrid(-1);
    if (LoadSaveSlotFromImage(image, slot, GRID, true, 0) != 0) return std::string("refused");
    std::string values;
    for (int e = 0; e < 12; ++e) values += std::to_string(GetIntElement(GRID, e)) + " ";
    return values;
  };
  struct Damage {
    const char* what;
    // For table damage, the value replaces the slot's table offset itself. Otherwise it is stored
    // at the given byte of the entry: 0 is the slot number, 8 the compressed size and 12 the
    // payload size.
    uint32_t at;  // byte offset in the entry, or in the table when the entry offset is given
    uint32_t value;
    bool table;
  } damages[] = {
      {"slot number 5000", 0, 5000, false},
      {"slot number 0", 0, 0, false},
      {"compressed size 0xFFFFFFF0", 8, 0xFFFFFFF0u, false},
      {"a payload size no stream gives", 12, 0xFFFFFFF0u, false},
      {"a table offset inside the header", 0, 8, true},
      {"a table offset past the end", 0, 0x7FFFFFF0, true},
  };
  for (const Damage& d : damages) {
    for (int32_t damaged : {3, 5}) {
      SCOPED_TRACE(std::string(d.what) + " in slot " + std::to_string(damaged));
      Bytes file = good;
      if (d.table) {
        StoreU32(file.data() + 12 + 4 * damaged, d.value);
      } else {
        StoreU32(file.data() + TableOffset(good, damaged) + d.at, d.value);
      }
      std::string before[8];
      // What slots 5 and 7 load from the damaged file is recorded first. After the rewrite they
      // must load exactly the same, whether values or a refusal. Slot 3 is overwritten anyway.
      for (int32_t slot : {5, 7}) before[slot] = loads(file, slot);
      WriteFile(SaveFile("d.sd"), file);
      ClearErrorReportLog();
      fillGrid(900);
      ASSERT_EQ(Save("d", 3, Whole(2, fx::SIGIL_INT, GRID)), 0);
      EXPECT_TRUE(ReportCodes().empty());
      const Bytes after = ReadFile(SaveFile("d.sd"));
      uint32_t entries = 0;
      // Every slot with an offset must lead with its own slot number. The header count must equal
      // the number of such slots.
      for (int32_t slot = 1; slot <= 1024; ++slot) {
        if (TableOffset(after, slot) == 0) continue;
        ++entries;
        EXPECT_EQ(LoadU32(after.data() + TableOffset(after, slot)), static_cast<uint32_t>(slot));
      }
      EXPECT_EQ(LoadU32(after.data() + 8), entries);
      EXPECT_EQ(loads(after, 3), "900 901 902 903 904 905 906 907 908 909 910 911 ");
      for (int32_t slot : {5, 7}) EXPECT_EQ(loads(after, slot), before[slot]) << "slot " << slot;
      // The slots that could not load before are the only ones gone.
      EXPECT_EQ(entries, 1u + (before[5] != "refused") + (before[7] != "refused"));
    }
  }
}

// Saves a 4583-byte text, both as part of the whole array and as a single element, and checks it
// comes back byte for byte.
TEST_F(SaveDataTest, ATextLongerThanAnArgumentComesBackWhole) {
  // As long as the longest task state text, with a two-byte character
  // across byte 4095.
  std::string text(4094, 's');
  // The 4094 's' bytes put the two-byte character at bytes 4094 and 4095.
  text += "\x82\xa0";
  text += std::string(4574 + 9 - text.size(), 't');
  // The length is passed explicitly so the whole text is stored.
  SetStringValue(TEXTS, 1, text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_EQ(Save("", 1, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  ASSERT_EQ(Save("long", 2, Element(2, fx::SIGIL_STRING, TEXTS, {1})), 0);
  for (int e = 0; e < 4; ++e) SetStringElement(TEXTS, e, "");
  ASSERT_EQ(Load("long", 1, Whole(2, fx::SIGIL_STRING, TEXTS)), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXTS, 1)), text);
  // Element 3, "delta", came back from the same whole-array load.
  EXPECT_STREQ(GetStringElement(TEXTS, 3), "delta");
  ASSERT_EQ(Load("long", 2, Element(2, fx::SIGIL_STRING, TEXTS, {2})), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXTS, 2)), text);
  EXPECT_TRUE(ReportCodes().empty());
}

// Checks that a save over the size limit is refused before anything is staged or written, and that
// a save exactly at the limit works.
TEST_F(SaveDataTest, ASaveTooLargeToLoadIsRefusedAndNothingWritten) {
  // 10,000 texts: 4 + 3,996 bytes each make exactly 40,000,000 value bytes.
  constexpr uint16_t MANY = 1020;
  Declare(CMD_DECLARE_STRING, ElementExpr(fx::SIGIL_STRING, MANY, {10000}), TextExpr(""));
  const std::string text(3996, 'w');
  for (int e = 0; e < 10000; ++e) SetStringValue(MANY, e, text.data(), static_cast<uint32_t>(text.size()));
  ASSERT_EQ(Save("big", 1, Whole(2, fx::SIGIL_INT, NUM)), 0);
  const Bytes original = ReadFile(SaveFile("big.sd"));
  // One byte more, into an existing file or a new one.
  SetStringValue(MANY, 9999, (text + "w").data(), 3997);
  for (const char* name : {"big", "new"}) {
    SCOPED_TRACE(name);
    ClearErrorReportLog();
    EXPECT_EQ(Save(name, 2, Whole(2, fx::SIGIL_STRING, MANY)), -1);
    // Refused with 108070 before staging. Slot 2 stays unstaged, so a later save of the slot is
    // not blocked.
    EXPECT_EQ(ReportCodes(), Codes{108070});
    EXPECT_EQ(StagedSlotLength(2), 0u);
  }
  EXPECT_EQ(ReadFile(SaveFile("big.sd")), original);
  EXPECT_FALSE(std::filesystem::exists(SaveFile("new.sd")));
  // At the limit it is written and loads back.
  SetStringValue(MANY, 9999, text.data(), 3996);
  ClearErrorReportLog();
  ASSERT_EQ(Save("big", 2, Whole(2, fx::SIGIL_STRING, MANY)), 0);
  // The element is emptied so that the load must bring the 3996-byte text back.
  SetStringValue(MANY, 9999, "", 0);
  ASSERT_EQ(Load("big", 2, Whole(2, fx::SIGIL_STRING, MANY)), 0);
  EXPECT_EQ(std::string(GetStringElement(MANY, 9999)), text);
  EXPECT_TRUE(ReportCodes().empty());
}

// Each entry inflates to about 1,000 MB behind a variable head. A load must refuse it after
// inflating only the head.
TEST_F(SaveDataTest, AHostileEntryIsNotInflatedPastWhatItsTargetTakes) {
  // Each entry is a valid stream of about 1 MB that inflates to 1,000 MB
  // behind a variable head; a load must refuse it from the head.
  auto head = [](uint32_t type, std::vector<uint32_t> dims, uint32_t valueBytes) {
    ByteWriter w;
    w.U32(type);
    w.U32(static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims) w.U32(d);
    w.U32(valueBytes);
    return w.Buffer();
  };
  constexpr uint32_t MEGABYTES = 1000;
  // 1000 << 20 is 1,048,576,000 bytes, far past the 40,000,000-byte limit.
  constexpr uint32_t ZEROS = MEGABYTES << 20;
  const struct Case {
    const char* what;
    Bytes head;
    ArgDesc target;
    uint32_t code;
  } cases[] = {
      {"value bytes past the limit", head(1, {3, 4}, ZEROS), Whole(2, fx::SIGIL_INT, GRID), 108070},
      {"a payload past the grid's values", head(1, {3, 4}, 96), Whole(2, fx::SIGIL_INT, GRID), 900000},
      {"a payload past one element", head(1, {}, 8), Element(2, fx::SIGIL_INT, GRID, {1, 1}), 900000},
      {"texts past the limit", head(3, {4}, ZEROS), Whole(2, fx::SIGIL_STRING, TEXTS), 108070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Slot 1, kind 0. The stated payload size is the head plus the zeros, so the header agrees
    // with what the stream really inflates to.
    const Bytes file = fx::WriteSaveFileOfStream(1, 0, fx::ZeroPaddedStream(c.head, MEGABYTES),
                                                 static_cast<uint32_t>(c.head.size()) + ZEROS);
    EXPECT_LT(file.size(), 2u << 20);
    WriteFile(SaveFile("huge.sd"), file);
    ClearErrorReportLog();
    EXPECT_EQ(Load("huge", 1, c.target), -1);
    EXPECT_EQ(ReportCodes(), Codes{c.code});
    // At most 44 bytes may be inflated before the refusal, whatever the stream holds.
    EXPECT_LE(SaveLoadInflatedBytes(), 44u);
    // Element 5 of GRID still holds its setup value of 105, so nothing was written.
    EXPECT_EQ(GetIntElement(GRID, 5), 105);
  }
  // Texts within the limit are inflated as far as their stated values go and
  // no further (38 MB of empty texts, more than four elements hold).
  constexpr uint32_t VALUES = 38u << 20;
  const Bytes texts = head(3, {4}, VALUES);
  WriteFile(SaveFile("huge.sd"), fx::WriteSaveFileOfStream(1, 0, fx::ZeroPaddedStream(texts, 38),
                                                           static_cast<uint32_t>(texts.size()) + VALUES));
  ClearErrorReportLog();
  EXPECT_EQ(Load("huge", 1, Whole(2, fx::SIGIL_STRING, TEXTS)), -1);
  EXPECT_EQ(ReportCodes(), Codes{900000});
  // Exactly the head and the stated value bytes are inflated before the refusal, and nothing
  // beyond them.
  EXPECT_EQ(SaveLoadInflatedBytes(), texts.size() + VALUES);
  EXPECT_STREQ(GetStringElement(TEXTS, 0), "alpha");
}

}  // namespace
