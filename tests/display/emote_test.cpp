// The E-mote bridge against a recording table of our own: the loader, PSB
// loading and the player table, the colour filter, the variable text, the
// state kept across a device reset, stepping and drawing, and commands 12
// and 13 run from compiled scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/emote.h"
#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/psb.h"
#include "gl_context.h"
#include "fixture/script.h"
#include "layers/image_decode.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/layer_command_game.h"
#include "layers/layer_test_support.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/gpu.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/frame.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace orv {
namespace {

namespace fx = orv::fixture;
using Calls = std::vector<std::string>;

// ---- the recording table ----

struct MockPlayer {
  // Each player starts with a copy of Mock::mNewVariables. The count, name, value and has-variable
  // entries read this list, but set_variable only logs, so values set by a test never show up in
  // it.
  std::vector<std::pair<std::string, float>> mVariables;
  std::string mName;  // for the call log
};

// State that every table entry reaches through s_mock. Log dereferences s_mock, so the table may
// only be called between a fixture's SetUp, which points s_mock here, and its TearDown, which
// clears it.
struct Mock {
  // Every logged call in order, as a name followed by its arguments. Tests compare the whole list,
  // or the part of it that Only selects.
  Calls mCalls;
  // Goes up on create_player and down on release_player. TearDown expects 0, so a player still
  // alive after its layer is gone fails the test.
  int mLivePlayers = 0;
  // Never counts down, so player names keep counting across releases: after p1 is released, the
  // next player made is p2.
  int mMadePlayers = 0;
  // When set, create_player hands back null and logs nothing, so the failure shows only in what
  // the bridge does next.
  bool mFailCreate = false;
  // The answer the is-animating entry gives for every player at once.
  uint8_t mAnimating = 0;
  std::vector<std::string> mPlayingTimelines;  // is_timeline_playing answers 1 for these ("" for any)
  // Copied into a player when it is created, so a test must set this before calling Layer().
  std::vector<std::pair<std::string, float>> mNewVariables;
  std::vector<uint8_t> mFilterPixels;  // what filter_psb runs the filter over
  // The device pointer taken from the driver description, kept so a test can check which device
  // the bridge handed over.
  OrvaneEmoteDevice* mDevice = nullptr;
  // The sum of the frames given to progress, over all players.
  float mProgressFrames = 0.0f;
  int mProgressCalls = 0;
};
// Set by EmoteTest::SetUp and cleared by its TearDown.
Mock* s_mock = nullptr;
// Only its address is used, as a non-null driver handle. Its value is never read.
int s_driver = 0;

// Every player this table makes is a MockPlayer cast to the opaque type, so casting it back is
// valid only for players made here.
std::string Who(OrvaneEmotePlayer* p) { return reinterpret_cast<MockPlayer*>(p)->mName; }
void Log(const std::string& s) { s_mock->mCalls.push_back(s); }
// %g keeps six significant digits, so 0.5 prints as "0.5" and 2147483.647 as "2.14748e+06". The
// expected call strings depend on this format.
std::string F(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
  return b;
}

// Aggregate initialisation fills the fields in order, so each lambda must stay at its field's
// position. Many entries share one signature, such as (player, float), so a swap would still
// compile.
const OrvaneEmoteTable MOCK_TABLE = {
    ORVANE_EMOTE_ABI_VERSION,
    sizeof(OrvaneEmoteTable),
    [](const OrvaneEmoteDriverDesc* d) {
      // The device is kept so TheDriverIsMadeOnceForTheEngineDevice can compare it with
      // &g_EmoteDevice.
      s_mock->mDevice = d->device;
      Log("create_driver");
      return reinterpret_cast<OrvaneEmoteDriver*>(&s_driver);
    },
    [](uint8_t* bytes, uint32_t size, OrvaneEmotePixelFilter filter) {
      // Only the size is logged: "filter_psb 3" for the three-byte test files.
      Log("filter_psb " + std::to_string(size));
      // The bridge's filter runs over mFilterPixels in place, so a test can read back what the
      // filter did with the layer's strength.
      if (!s_mock->mFilterPixels.empty())
        filter(s_mock->mFilterPixels.data(), static_cast<uint32_t>(s_mock->mFilterPixels.size()));
    },
    [](OrvaneEmoteDriver*) { Log("release_driver"); },
    [](OrvaneEmoteDriver*, const uint8_t* bytes, uint32_t size, OrvaneEmotePlayer** out) {
      *out = nullptr;
      // On failure nothing is counted, named or logged.
      if (s_mock->mFailCreate) return;
      auto* p = new MockPlayer;
      p->mVariables = s_mock->mNewVariables;
      // Names come from the running count, so the Nth player made is "pN", whatever was released
      // before it.
      p->mName = "p" + std::to_string(++s_mock->mMadePlayers);
      ++s_mock->mLivePlayers;
      *out = reinterpret_cast<OrvaneEmotePlayer*>(p);
      // The file's bytes are logged as text, so "PSB" or "OTH" shows which file the player was
      // made from.
      Log("create_player " + p->mName + " " + std::string(reinterpret_cast<const char*>(bytes), size));
    },
    [](OrvaneEmoteDriver*, uint32_t texture, int32_t w, int32_t h) {
      // Logs the texture and the target size, for example "driver_target 7 64x48".
      Log("driver_target " + std::to_string(texture) + " " + std::to_string(w) + "x" + std::to_string(h));
    },
    [](OrvaneEmotePlayer* p) {
      // The player is named before the delete, since Who reads the object that is then freed.
      Log("release_player " + Who(p));
      --s_mock->mLivePlayers;
      delete reinterpret_cast<MockPlayer*>(p);
    },
    [](OrvaneEmotePlayer* p) { Log("after_load " + Who(p)); },
    [](OrvaneEmotePlayer* p, uint8_t v) { Log("set_paused " + Who(p) + " " + std::to_string(v)); },
    [](OrvaneEmotePlayer* p, uint8_t v) { Log("set_option " + Who(p) + " " + std::to_string(v)); },
    [](OrvaneEmotePlayer* p, float v) { Log("set_value_1 " + Who(p) + " " + F(v)); },
    [](OrvaneEmotePlayer* p, float v) { Log("set_value_2 " + Who(p) + " " + F(v)); },
    [](OrvaneEmotePlayer* p, float v) { Log("set_value_3 " + Who(p) + " " + F(v)); },
    [](OrvaneEmotePlayer* p, float x, float y, float t, float e) {
      // Logs no player, only the two offsets and the time arguments.
      Log("set_offset " + F(x) + " " + F(y) + " " + F(t) + " " + F(e));
    },
    [](OrvaneEmotePlayer* p, float s, float t, float e) { Log("set_scale " + F(s)); },
    [](OrvaneEmotePlayer* p, float r, float t, float e) { Log("set_rotation " + F(r)); },
    [](OrvaneEmotePlayer* p, uint32_t rgba, float t, float e) {
      char b[32];
      // The colour is written as eight hex digits: a tint 0x102030 with alpha 0xff logs
      // "102030ff".
      std::snprintf(b, sizeof b, "set_color %08x", rgba);
      Log(b);
    },
    [](OrvaneEmotePlayer* p) { return static_cast<uint32_t>(reinterpret_cast<MockPlayer*>(p)->mVariables.size()); },
    [](OrvaneEmotePlayer* p, uint32_t i) {
      auto& v = reinterpret_cast<MockPlayer*>(p)->mVariables;
      // An index past the end answers an empty name instead of reading outside the list.
      return i < v.size() ? v[i].first.c_str() : "";
    },
    [](OrvaneEmotePlayer* p, const char* name, float v, float t, float e) {
      // Logs the value and the time but not the last float, so the expected strings hold four
      // fields after the name.
      Log("set_variable " + Who(p) + " " + name + " " + F(v) + " " + F(t));
    },
    [](OrvaneEmotePlayer* p, const char* name) {
      // The value of the first variable with this name. An unknown name answers 0.
      for (auto& [n, v] : reinterpret_cast<MockPlayer*>(p)->mVariables)
        if (n == name) return v;
      return 0.0f;
    },
    [](OrvaneEmotePlayer* p, float a, float b, float c, float d, float e) {
      Log("set_params " + F(a) + " " + F(b) + " " + F(c) + " " + F(d) + " " + F(e));
    },
    [](OrvaneEmotePlayer* p) { Log("reset_params " + Who(p)); },
    [](OrvaneEmotePlayer* p, const char* name) -> uint8_t {
      // Answers 1 only for a name in the player's creation list.
      for (auto& [n, v] : reinterpret_cast<MockPlayer*>(p)->mVariables)
        if (n == name) return 1;
      return 0;
    },
    [](OrvaneEmotePlayer* p, const char* name, int32_t kind) {
      // Logs the kind as a number. Timelines played through command 12 show kind 3 and motions
      // kind 1.
      Log("play " + Who(p) + " [" + name + "] " + std::to_string(kind));
    },
    [](OrvaneEmotePlayer* p, const char* name) -> uint8_t {
      // A name in mPlayingTimelines answers 1. An empty name answers 1 when the list holds any
      // non-empty name, which is how "is any timeline playing" is modelled.
      for (const std::string& t : s_mock->mPlayingTimelines)
        if (t == name || (name[0] == 0 && !t.empty())) return 1;
      return 0;
    },
    [](OrvaneEmotePlayer* p, const char* name) { Log("stop_motion " + Who(p) + " [" + name + "]"); },
    [](OrvaneEmotePlayer* p, const char* name, float v, float t, float, float) {
      // Logs the value and the time, for example "play_timeline p1 [blink] 0.5 30".
      Log("play_timeline " + Who(p) + " [" + name + "] " + F(v) + " " + F(t));
    },
    [](OrvaneEmotePlayer* p, const char* name, float t, float) {
      Log("stop_timeline " + Who(p) + " [" + name + "] " + F(t));
    },
    [](OrvaneEmotePlayer* p) -> uint8_t { return 1; },
    [](OrvaneEmotePlayer* p) { Log("trigger " + Who(p)); },
    [](OrvaneEmotePlayer* p, float frames) {
      // The frames are summed and counted as well as logged, so the pacing test can total what it
      // was given.
      s_mock->mProgressFrames += frames;
      ++s_mock->mProgressCalls;
      Log("progress " + Who(p) + " " + F(frames));
    },
    [](OrvaneEmotePlayer* p) { return s_mock->mAnimating; },
    [](OrvaneEmotePlayer* p) { Log("draw " + Who(p)); },
};

// Calls that start with prefix, in order.
Calls Only(const Calls& calls, const std::string& prefix) {
  // Keeps the order of the full log.
  Calls out;
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

// The two bytes that end each name and each value in the variable text. Expected texts are built
// from this constant.
const std::string SEP = "\x81\x92";

// ---- the fixture: a layer tree, a game folder and the table ----

using fx::Num;
using fx::Text;
// An argument whose value is an expression referring to the variable with the given sigil and
// number. Commands store results through such an argument, or read arrays from it.
fx::ArgDesc Ref(uint8_t id, char sigil, uint16_t var) { return fx::ExprArg(id, fx::Expr().Ref(sigil, var)); }

using test::INT_VAR;
using test::REAL_VAR;
using test::TEXT_VAR;
// The names array of command 12's array tests.
constexpr uint16_t NAMES_VAR = 1003;
// The values array of command 12's array tests.
constexpr uint16_t VALUES_VAR = 1004;

// Runs single commands against a layer tree in a temporary game folder. Each test chooses whether
// to bind the recording table.
class EmoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // s_mock is set first, so every table call a test makes is logged into this fixture's mMock.
    s_mock = &mMock;
    ASSERT_NE(test::StartLayerCommandGame(mGame, mMain, 7), nullptr);
    // Binds the emote commands so that CMD_EMOTE_CONTROL and CMD_EMOTE_INFO can be run.
    BindEmoteCommands();
    // Three-byte files, so loads log "filter_psb 3" and the created player shows "PSB" or "OTH".
    fx::WriteFileBytes(mGame.Path() / "chara.psb", {'P', 'S', 'B'});
    fx::WriteFileBytes(mGame.Path() / "other.psb", {'O', 'T', 'H'});
  }
  // Players are released before the trees are destroyed, so the live count can be checked for 0 at
  // the end.
  void TearDown() override {
    for (LayerRecord* layer : g_EmotePlayers) ReleaseEmotePlayer(layer);
    DestroyObjectTrees();
    g_WindowRecords[0] = nullptr;
    EXPECT_EQ(mMock.mLivePlayers, 0) << "a player outlived its layer";
    s_mock = nullptr;
  }
  // Tests that skip this run with no table bound, as the placeholder test does.
  void UseMock() { ASSERT_TRUE(InstallEmoteTable(&MOCK_TABLE)); }

  int32_t Run(uint8_t command, std::vector<fx::ArgDesc> args) {
    return test::RunOneCommand(mTask, command, std::move(args));
  }
  // A layer W0/<name> with the file loaded into it.
  LayerRecord* Layer(const std::string& name, const std::string& file = "chara") {
    EXPECT_EQ(Run(CMD_LAYER_SET, {Text(0, name), Num(6, 1), Text(33, file)}), 0);
    return RecordOf(FindNodeByPath(g_LayerTreeRoot, ("W0/" + name).c_str(), FIND_LEAF));
  }
  int64_t Info(std::vector<fx::ArgDesc> args) {
    // 7 is stored before the query, so a query that stores nothing reads back 7 and can be told
    // apart from an answer of 0.
    SetIntElement(INT_VAR, 0, 7);
    // Id 3 is where the query stores its answer.
    args.push_back(Ref(3, fx::SIGIL_INT, INT_VAR));
    EXPECT_EQ(Run(CMD_EMOTE_INFO, std::move(args)), 0);
    return GetIntElement(INT_VAR, 0);
  }
  void StringArray(uint16_t var, const std::vector<std::string>& texts) {
    // The dimensions are set before the variable is initialised, so the initialisation makes an
    // array of texts.size() elements.
    test::SetDimensions(var, {static_cast<int32_t>(texts.size())});
    ASSERT_EQ(InitStringVariable(var, "", 0), 0);
    for (size_t i = 0; i < texts.size(); ++i) SetStringElement(var, static_cast<int32_t>(i), texts[i].c_str());
  }
  // Fills count values first, first+1, and so on: count 10 with first 0.5 gives 0.5 up to 9.5.
  void RealArray(uint16_t var, size_t count, double first) {
    test::SetDimensions(var, {static_cast<int32_t>(count)});
    const uint8_t zero[8] = {};
    ASSERT_EQ(InitRealVariable(var, zero), 0);
    for (size_t i = 0; i < count; ++i) SetRealElement(var, static_cast<int32_t>(i), first + static_cast<double>(i));
  }

  Mock mMock;
  test::TempDir mGame;
  WindowRecord mMain;
  std::unique_ptr<test::ScriptTask> mTask;
};

// ---- the loader ----

class EmoteLoaderTest : public ::testing::Test {
 protected:
  // The library is freed and the executable path reset, so the next test starts with nothing
  // bound.
  void TearDown() override {
    FreeEmoteLibrary();
    PlatformSetExecutablePath("");
  }
  // A folder with an executable's name in it: the loader looks beside it.
  void Beside(const char* driver, const char* adapter) {
    // The executable is named as a file inside the temporary folder. The loader looks for both
    // libraries in that folder.
    PlatformSetExecutablePath((mExe.Path() / "orvane").string());
    // A null name leaves that library out, which is how the no-library and adapter-only cases are
    // built.
    if (driver) std::filesystem::copy_file(driver, mExe.Path() / EMOTE_DRIVER_LIBRARY);
    if (adapter) std::filesystem::copy_file(adapter, mExe.Path() / EMOTE_ADAPTER_LIBRARY);
  }
  test::TempDir mExe;
};

// Neither library is present.
TEST_F(EmoteLoaderTest, NoLibraryLeavesEverythingOff) {
  Beside(nullptr, nullptr);
  LoadEmoteLibrary();
  EXPECT_EQ(g_EmoteAvailable, 0);
  EXPECT_EQ(g_EmoteTable, nullptr);
  // Without the driver the adapter alone is not enough.
  std::filesystem::copy_file(EMOTE_TEST_GOOD_TABLE, mExe.Path() / EMOTE_ADAPTER_LIBRARY);
  // Only the adapter is present, so the library stays off.
  LoadEmoteLibrary();
  EXPECT_EQ(g_EmoteAvailable, 0);
  // Everything is a no-op then.
  StepEmotePlayer(nullptr, 16.0f);
  EXPECT_FALSE(IsAnyEmoteAnimating());
  EXPECT_EQ(StartEmoteDriver(nullptr), 1);
}

TEST_F(EmoteLoaderTest, ATableOfAnotherVersionIsRefused) {
  // The driver is good, but the adapter's table has another version, so neither the table nor the
  // availability flag is set.
  Beside(EMOTE_TEST_GOOD_TABLE, EMOTE_TEST_WRONG_TABLE);
  LoadEmoteLibrary();
  EXPECT_EQ(g_EmoteAvailable, 0);
  EXPECT_EQ(g_EmoteTable, nullptr);
}

TEST_F(EmoteLoaderTest, ACompleteTableBesideTheExecutableIsBound) {
  // The good test table serves as both the driver and the adapter.
  Beside(EMOTE_TEST_GOOD_TABLE, EMOTE_TEST_GOOD_TABLE);
  LoadEmoteLibrary();
  ASSERT_EQ(g_EmoteAvailable, 1);
  ASSERT_NE(g_EmoteTable, nullptr);
  EXPECT_EQ(g_EmoteTable->version, ORVANE_EMOTE_ABI_VERSION);
  // Freeing clears both the flag and the table pointer.
  FreeEmoteLibrary();
  EXPECT_EQ(g_EmoteAvailable, 0);
  EXPECT_EQ(g_EmoteTable, nullptr);
}

TEST_F(EmoteLoaderTest, ShortOrIncompleteTablesAreRefused) {
  OrvaneEmoteTable table = MOCK_TABLE;
  // A size one pointer short of the struct is refused.
  table.size = sizeof(OrvaneEmoteTable) - sizeof(void*);
  EXPECT_FALSE(InstallEmoteTable(&table));
  table = MOCK_TABLE;
  // A complete size with a null entry is refused as well.
  table.draw = nullptr;
  EXPECT_FALSE(InstallEmoteTable(&table));
  EXPECT_FALSE(InstallEmoteTable(nullptr));
  // None of the three refusals turned the library on.
  EXPECT_EQ(g_EmoteAvailable, 0);
  EXPECT_TRUE(InstallEmoteTable(&MOCK_TABLE));
  EXPECT_EQ(g_EmoteAvailable, 1);
}

// ---- loading and the player table ----

TEST_F(EmoteTest, WithoutTheLibraryAPsbIsATwoByTwoPlaceholder) {
  // With no table the PSB still makes a layer: a 2 x 2 image with alpha and no player.
  LayerRecord* layer = Layer("a");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->mWidth, 2);
  EXPECT_EQ(layer->mHeight, 2);
  EXPECT_EQ(layer->mHasAlpha, 1);
  EXPECT_EQ(layer->mEmotePlayer, nullptr);
  // No message box is shown: a missing library is not an error.
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  EXPECT_TRUE(mMock.mCalls.empty());
  // The commands do nothing and the queries answer 0.
  EXPECT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "idle"), Num(16, 1), Num(2, 1)}), 0);
  EXPECT_EQ(Info({Text(0, "a"), Num(4, 1)}), 0);
  EXPECT_TRUE(mMock.mCalls.empty());
}

TEST_F(EmoteTest, LoadingFiltersCreatesRegistersAndReloadingReleasesFirst) {
  // The expected order is the filter over the file bytes, then the player, then after_load.
  UseMock();
  LayerRecord* layer = Layer("a");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(mMock.mCalls, (Calls{"filter_psb 3", "create_player p1 PSB", "after_load p1"}));
  EXPECT_EQ(layer->mGpuKind, GPU_KIND_EMOTE);
  EXPECT_EQ(layer->mWidth, 2);
  EXPECT_STREQ(layer->mSourceName, "chara.psb");
  EXPECT_EQ(g_EmotePlayers[0], layer);
  mMock.mCalls.clear();
  // Loading another file into the same layer releases the old player before anything else. The
  // layer keeps slot 0.
  ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "a"), Text(33, "other")}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"release_player p1", "filter_psb 3", "create_player p2 OTH", "after_load p2"}));
  EXPECT_EQ(g_EmotePlayers[0], layer);
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
}

TEST_F(EmoteTest, AFailedCreationShowsBothBoxesAndLeavesAPlaceholder) {
  UseMock();
  mMock.mFailCreate = true;
  // A failed creation fails the command with -1 and shows two boxes, the player's and the file's.
  EXPECT_EQ(Run(CMD_LAYER_SET, {Text(0, "a"), Num(6, 1), Text(33, "chara")}), -1);
  EXPECT_EQ(test::MessageBoxTexts(), (std::vector<std::string>{SjisText("EmotePlayer読み込みに失敗しました."),
                                                               SjisText("E-mote 読込に失敗しました. = chara.psb")}));
  LayerRecord* layer = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/a", FIND_LEAF));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->mEmotePlayer, nullptr);
  // The layer still becomes an emote layer with the 2 x 2 placeholder, but it has no player.
  EXPECT_EQ(layer->mGpuKind, GPU_KIND_EMOTE);
  EXPECT_EQ(layer->mWidth, 2);
}

TEST_F(EmoteTest, The129thPlayerIsReleasedAndTheOthersKeepPlaying) {
  UseMock();
  // Every player slot is filled, one layer each.
  for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) ASSERT_NE(Layer("l" + std::to_string(i)), nullptr);
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  mMock.mCalls.clear();
  // One load past the slots fails with the box about the limit and then the file box.
  EXPECT_EQ(Run(CMD_LAYER_SET, {Text(0, "extra"), Num(6, 1), Text(33, "chara")}), -1);
  EXPECT_EQ(test::MessageBoxTexts(), (std::vector<std::string>{SjisText("EmotePlayer最大読込数をオーバーしました."),
                                                               SjisText("E-mote 読込に失敗しました. = chara.psb")}));
  // Released at once, not left with the layer to outlive its driver.
  EXPECT_EQ(Only(mMock.mCalls, "release_player"), Calls{"release_player p129"});
  EXPECT_EQ(mMock.mLivePlayers, EMOTE_PLAYER_SLOTS);
  EXPECT_EQ(RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/extra", FIND_LEAF))->mEmotePlayer, nullptr);
  // The registered ones still step; a freed slot goes to the next player.
  for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i) StepEmotePlayer(g_EmotePlayers[i], 1000.0f);
  EXPECT_EQ(mMock.mProgressCalls, EMOTE_PLAYER_SLOTS);
  // A leftover step time is planted in slot 5, so the reuse below must clear it.
  g_EmoteStepTimes[5] = 40.0f;
  // Freeing the layer frees its slot, so the next load takes slot 5.
  FreeLayerNode(FindNodeByPath(g_LayerTreeRoot, "W0/l5", FIND_LEAF));
  EXPECT_EQ(g_EmotePlayers[5], nullptr);
  LayerRecord* again = Layer("extra");
  EXPECT_EQ(g_EmotePlayers[5], again);
  EXPECT_EQ(g_EmoteStepTimes[5], 0.0f) << "the new player starts without the old one's time";
}

// ---- the colour filter ----

TEST_F(EmoteTest, ColourStrengthTowardAndAwayFromGrey) {
  // A strength, one pixel in and the pixel expected out.
  struct Case {
    int32_t mStrength;
    uint8_t mIn[4];
    uint8_t mOut[4];
  };
  // Grey is the mean of the three colours, (10+100+220)/3 = 110. A strength scales each colour's
  // distance from grey by strength/128: 64 halves it (10 becomes 60, 220 becomes 165), 0 removes
  // it, 256 doubles it (grey 120, so 100 becomes 80). Alpha never changes.
  const Case cases[] = {
      {0, {10, 100, 220, 77}, {110, 110, 110, 77}},    // grey
      {64, {10, 100, 220, 77}, {60, 105, 165, 77}},    // halfway
      {128, {10, 100, 220, 77}, {10, 100, 220, 77}},   // unchanged
      {256, {100, 120, 140, 5}, {80, 120, 160, 5}},    // twice as far from grey
      // The blue channel would fall below 0: every channel moves by the
      // largest factor that keeps it in range.
      {256, {10, 100, 220, 5}, {0, 99, 230, 5}},
      {256, {250, 128, 6, 0}, {254, 128, 1, 0}},
  };
  for (const Case& c : cases) {
    g_PsbColorStrength = c.mStrength;
    // Two copies of the pixel, so the filter must treat each 4-byte pixel of the 8-byte row the
    // same.
    uint8_t px[8];
    std::memcpy(px, c.mIn, 4);
    std::memcpy(px + 4, c.mIn, 4);
    FilterPsbTextureRow(px, 8);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(px[k], c.mOut[k % 4]) << "strength " << c.mStrength << " byte " << k;
  }
  // A load hands the layer's strength to the filter.
  UseMock();
  mMock.mFilterPixels = {10, 100, 220, 77};
  // Id 27 sets the layer's strength to 0, so the pixel the filter sees turns grey.
  ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "a"), Num(6, 1), Num(27, 0), Text(33, "chara")}), 0);
  EXPECT_EQ(mMock.mFilterPixels, (std::vector<uint8_t>{110, 110, 110, 77}));
}

// ---- the variable text ----

TEST_F(EmoteTest, VariableTextIsByteExactAndReadsBack) {
  UseMock();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each value is written times 1000 as a whole number. 1e12 and -1e12 are clamped to the int32
  // limits and NaN is written as 0.
  mMock.mNewVariables = {{"head", 0.5f}, {"eye", -0.25f}, {"huge", 1e12f}, {"low", -1e12f}, {"nan", nan}};
  LayerRecord* layer = Layer("a");
  char text[EMOTE_VARIABLE_TEXT_BYTES];
  FormatEmoteVariables(layer, text);
  // Every entry, the last one included, is name, SEP, number, SEP.
  EXPECT_EQ(std::string(text), "head" + SEP + "500" + SEP + "eye" + SEP + "-250" + SEP + "huge" + SEP + "2147483647" +
                                   SEP + "low" + SEP + "-2147483648" + SEP + "nan" + SEP + "0" + SEP);
  mMock.mCalls.clear();
  ApplyEmoteVariableList(layer, text);
  // Reading back divides by 1000, so the clamped 2147483647 returns as 2147483.647, logged as
  // 2.14748e+06. The time is 0 throughout.
  EXPECT_EQ(mMock.mCalls, (Calls{"set_variable p1 head 0.5 0", "set_variable p1 eye -0.25 0",
                                 "set_variable p1 huge 2.14748e+06 0", "set_variable p1 low -2.14748e+06 0",
                                 "set_variable p1 nan 0 0"}));
  // The split never breaks a double-byte character: [82 81][92 40] holds the
  // separator's bytes across two characters. Text after the last separator
  // is ignored.
  mMock.mCalls.clear();
  // The separator's bytes 81 92 sit inside the characters [82 81][92 40], so only a walk by
  // characters finds the real SEP after them. The value "12" becomes 0.012. "tail" and "3" have no
  // closing SEP and are ignored.
  ApplyEmoteVariableList(layer, ("\x82\x81\x92\x40" + SEP + "12" + SEP + "tail" + SEP + "3").c_str());
  EXPECT_EQ(mMock.mCalls, (Calls{"set_variable p1 \x82\x81\x92\x40 0.012 0"}));
  // Through commands 13 (id 7) and 12 (id 23).
  ASSERT_EQ(Run(CMD_EMOTE_INFO, {Text(0, "a"), Num(7, 1), Ref(3, fx::SIGIL_STRING, TEXT_VAR)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), text);
  mMock.mCalls.clear();
  // Command 12 with id 23 applies the text: "1500" sets x to 1.5.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(23, "x" + SEP + "1500" + SEP)}), 0);
  EXPECT_EQ(mMock.mCalls, Calls{"set_variable p1 x 1.5 0"});
}

TEST_F(EmoteTest, VariableTextKeepsWholeEntriesWithin4096Bytes) {
  UseMock();
  // Names of double-byte characters, 100 bytes each: 107-byte entries, of
  // which 38 fit (4066 bytes); the 39th does not, nor the short one after.
  std::string longName;
  for (int i = 0; i < 50; ++i) longName += "\x82\xa0";
  for (int i = 0; i < 39; ++i) mMock.mNewVariables.push_back({longName, 0.5f});
  // The "s" entry (8 bytes) would still fit after 4066, but it is not written: formatting stops at
  // the first entry that does not fit.
  mMock.mNewVariables.push_back({"s", 0.5f});
  LayerRecord* layer = Layer("a");
  char text[EMOTE_VARIABLE_TEXT_BYTES];
  // The buffer is filled with 'z' first, so a terminator missing before the stray bytes would show
  // in the string compared.
  std::memset(text, 'z', sizeof text);
  FormatEmoteVariables(layer, text);
  const std::string entry = longName + SEP + "500" + SEP;
  std::string expected;
  for (int i = 0; i < 38; ++i) expected += entry;
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(std::strlen(text), 38u * 107u);
  // At the very edge: an entry that ends exactly at byte 4095 is kept.
  mMock.mNewVariables.clear();
  for (int i = 0; i < 38; ++i) mMock.mNewVariables.push_back({longName, 0.5f});
  // A name of 4095 - 4066 - 7 = 22 bytes makes a 29-byte entry that ends exactly at 4095. That
  // leaves the last of the 4096 bytes for the terminator.
  mMock.mNewVariables.push_back({std::string(4095 - 38 * 107 - 7, 'n'), 0.5f});
  LayerRecord* edge = Layer("b");
  FormatEmoteVariables(edge, text);
  EXPECT_EQ(std::strlen(text), 4095u);
}

// ---- device reset ----

TEST_F(EmoteTest, ADeviceResetRestoresVariablesMotionsAndTimelines) {
  UseMock();
  // With the table bound, starting the driver answers 0.
  ASSERT_EQ(StartEmoteDriver(nullptr), 0);
  mMock.mNewVariables = {{"head", 0.5f}};
  LayerRecord* a = Layer("a");
  LayerRecord* b = Layer("b");
  // a: a motion still running and a timeline; b: a motion that has ended.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "walk"), Num(16, 1)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "blink"), Num(16, 2), Num(19, 75)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "b"), Text(15, "jump"), Num(16, 1)}), 0);
  // Id 5 with 128 sets a's first value to 128/256 = 0.5, and id 2 with 0 unpauses a.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(5, 128), Num(2, 0)}), 0);
  // walk and blink are reported as playing but jump is not, so b's motion counts as ended when the
  // state is restored.
  mMock.mPlayingTimelines = {"walk", "blink"};

  // The reset: save, release every player and the driver, load the layers
  // again, give back their values, pause flags and state.
  SaveEmotePlayerStates();
  for (LayerRecord* layer : g_EmotePlayers) ReleaseEmotePlayer(layer);
  ReleaseEmoteDriver();
  EXPECT_EQ(mMock.mLivePlayers, 0);
  ASSERT_EQ(StartEmoteDriver(nullptr), 0);
  mMock.mCalls.clear();
  for (LayerRecord* layer : {a, b}) {
    // The source name is copied before it is cleared, because clearing writes into the same
    // buffer.
    const std::string source = layer->mSourceName;
    layer->mSourceName[0] = 0;
    ASSERT_EQ(LoadLayerImage(layer, source.c_str()), 0);
    SetEmoteValue1(layer, layer->mEmoteValues[0]);
    SetEmoteValue2(layer, layer->mEmoteValues[1]);
    SetEmoteValue3(layer, layer->mEmoteValues[2]);
    ReapplyEmotePaused(layer, layer->mEmotePaused);
    // Called once per reloaded layer, inside the loop.
    RestoreEmotePlayers();
  }
  // a comes back as p3: its values, its pause flag, its variable, walk stopped and played again,
  // and blink restarted at 0 and then moved to 0.75. b comes back as p4 with its motion played
  // under an empty name.
  EXPECT_EQ(mMock.mCalls, (Calls{
                              "filter_psb 3", "create_player p3 PSB", "after_load p3",  //
                              "set_value_1 p3 0.5", "set_value_2 p3 1", "set_value_3 p3 1", "set_paused p3 0",
                              "set_variable p3 head 0.5 0",  //
                              "stop_motion p3 [walk]", "play p3 [walk] 1",  //
                              "stop_timeline p3 [blink] 0", "play p3 [blink] 3", "play_timeline p3 [blink] 0 0",
                              "play_timeline p3 [blink] 0.75 0",  //
                              "filter_psb 3", "create_player p4 PSB", "after_load p4",  //
                              "set_value_1 p4 1", "set_value_2 p4 1", "set_value_3 p4 1", "set_paused p4 1",
                              "set_variable p4 head 0.5 0",  //
                              "play p4 [] 1",                // the motion had ended
                          }));
  // After the restore a holds no saved variables, but it keeps the timeline's name and value.
  EXPECT_EQ(a->mEmoteVariables, nullptr);
  EXPECT_STREQ(a->mEmoteTimeline, "blink");
  EXPECT_EQ(a->mEmoteTimelineValue, 0.75f);
}

// ---- stepping and drawing ----

TEST_F(EmoteTest, PendingTimeIsGivenOnceByTheDrawOrByThePacing) {
  UseMock();
  // A fake clock starting at 1000 ms, so the millisecond counts below are exact.
  PlatformUseFakeClock(true, 1000);
  g_FramePacing = FramePacing{};
  g_FramePacing.mDueTime = 1000;
  LayerRecord* layer = Layer("a");
  PlatformAdvanceFakeClock(20);
  // The first pace gives nothing yet and leaves 16 ms pending for the player.
  PaceFrame();  // nothing pending yet; the first step leaves one frame's time pending
  EXPECT_EQ(mMock.mProgressCalls, 0);
  EXPECT_EQ(g_EmoteStepTimes[0], 16.0f);
  // The draw gives the pending 16 ms as 16 x 0.06 = 0.96 frames, at 60 frames a second.
  DrawEmoteLayer(layer, 5, 64, 48);  // the draw gives it
  EXPECT_EQ(Only(mMock.mCalls, "progress"), Calls{"progress p1 0.96"});
  PlatformAdvanceFakeClock(5);
  // The 5 ms since the draw are pending, and this pace makes no second step.
  PaceFrame();  // finds it spent: no second step; the 5 ms since the last step are pending
  EXPECT_EQ(mMock.mProgressCalls, 1);
  EXPECT_EQ(g_EmoteStepTimes[0], 5.0f);
  const uint32_t start = PlatformMillis();
  // A frame with no draw: the pacing itself gives the pending time, so there are two calls in all.
  PaceFrame();  // an undrawn frame: the pacing gives them
  EXPECT_EQ(mMock.mProgressCalls, 2);

  // Frames that work 5 ms each and sleep out the rest of their 1/60 s: the
  // players are given the time that passed, sleeps included, not the work.
  // From the last step above to the last one here, every millisecond is
  // given or pending.
  mMock.mCalls.clear();
  const float pending = g_EmoteStepTimes[0];
  uint32_t end = 0;
  for (int i = 0; i < 60; ++i) {
    PlatformAdvanceFakeClock(5);
    end = PlatformMillis();
    PaceFrame();
  }
  float frames = 0;
  for (const std::string& call : Only(mMock.mCalls, "progress")) frames += std::stof(call.substr(call.rfind(' ') + 1));
  // frames / 0.06 turns the frames given back into milliseconds. Taking off what was pending
  // before and adding what is pending now should give exactly the clock time that passed.
  const float given = frames / 0.06f - pending + g_EmoteStepTimes[0];
  EXPECT_NEAR(given, static_cast<float>(end - start), 0.05f);
  // Over 990 ms for 60 frames of 5 ms work: the sleeps were given too.
  EXPECT_GT(end - start, 990u);
  PlatformUseFakeClock(false);
}

TEST_F(EmoteTest, DrawingHandsOverTintPlacementAndTarget) {
  UseMock();
  ASSERT_EQ(StartEmoteDriver(nullptr), 0);
  LayerRecord* layer = Layer("a");
  // A tint of 0x102030 is sent with an opaque alpha, as "102030ff".
  layer->mTint = 0x102030;
  // 400 becomes A = 2 and -200 becomes B = -1. The offset is sent negated, as "-2 -1".
  layer->mDrawValues[2] = 400;   // A = 2
  layer->mDrawValues[3] = -200;  // B = -1
  // 15000 becomes a scale of 1.5.
  layer->mScaleX = 15000;
  // 90 degrees is sent as -1.5708 radians, turned the other way.
  layer->mRotation[2] = 9000;  // 90 degrees
  // The positions are in hundredths: X = 10 and Y = 20.
  layer->mX100 = 1000;
  layer->mY100 = 2000;
  mMock.mCalls.clear();
  DrawEmoteLayer(layer, 7, 64, 48);
  // The order is colour, offset, scale, rotation, then the target and the draw.
  EXPECT_EQ(mMock.mCalls, (Calls{"set_color 102030ff", "set_offset -2 -1 0 0", "set_scale 1.5", "set_rotation -1.5708",
                                 "driver_target 7 64x48", "draw p1"}));
  // A tint set back to neutral is handed over as well.
  layer->mTint = 0x808080;
  mMock.mCalls.clear();
  DrawEmoteLayer(layer, 7, 64, 48);
  EXPECT_EQ(Only(mMock.mCalls, "set_color"), Calls{"set_color 808080ff"});
  // The view places the scene: (X - A - W/2, Y - B - H/2) = (-24, Y=-3).
  EXPECT_FLOAT_EQ(g_EmoteDevice.view[12], -24.0f);
  EXPECT_FLOAT_EQ(g_EmoteDevice.view[13], 3.0f);
  EXPECT_FLOAT_EQ(g_EmoteDevice.view[14], 24.0f);
  EXPECT_FLOAT_EQ(g_EmoteDevice.projection[0], 48.0f / 64.0f);
}

TEST_F(EmoteTest, TransformsMapOneUnitToOnePixelAtTheSceneDepth) {
  UseMock();
  // Multiplies a row vector by world, then view, then projection, with element [r*4 + c], then
  // divides by w.
  auto project = [](float x, float y) {
    const float v[4] = {x, y, 0.0f, 1.0f};
    const float* ms[3] = {g_EmoteDevice.world, g_EmoteDevice.view, g_EmoteDevice.projection};
    float cur[4] = {v[0], v[1], v[2], v[3]};
    for (const float* m : ms) {
      float next[4] = {};
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) next[c] += cur[r] * m[r * 4 + c];
      std::memcpy(cur, next, sizeof cur);
    }
    return std::vector<float>{cur[0] / cur[3], cur[1] / cur[3], cur[2] / cur[3]};
  };
  // Position (10, 20) with no rotation in a 200 x 100 target.
  SetEmoteTransforms(10.0f, 20.0f, 0.0f, 200.0f, 100.0f);
  const std::vector<float> o = project(0, 0);
  // The origin lands at (2 x 10/200, -2 x 20/100) = (0.1, -0.4), at depth 1.
  EXPECT_NEAR(o[0], 2.0f * 10.0f / 200.0f, 1e-6);
  EXPECT_NEAR(o[1], 2.0f * -20.0f / 100.0f, 1e-6);
  EXPECT_NEAR(o[2], 1.0f, 1e-6);
  // One unit right is one pixel, mirrored; one unit down is one pixel down.
  EXPECT_NEAR(project(1, 0)[0] - o[0], -2.0f / 200.0f, 1e-6);
  EXPECT_NEAR(project(0, 1)[1] - o[1], -2.0f / 100.0f, 1e-6);
  // A quarter turn of the world turns x into y.
  SetEmoteTransforms(0.0f, 0.0f, 90.0f, 100.0f, 100.0f);
  EXPECT_NEAR(g_EmoteDevice.world[0], 0.0f, 1e-6);
  // A quarter turn leaves world[0] at 0 and world[1] at -1.
  EXPECT_NEAR(g_EmoteDevice.world[1], -1.0f, 1e-6);
  // A height of 0 is taken as 1 x 1; the reset is the 1 x 1 placement.
  SetEmoteTransforms(0.0f, 0.0f, 0.0f, 300.0f, 0.0f);
  EXPECT_EQ(g_EmoteDevice.projection[0], 1.0f);
  // After the reset view[14] is 0.5, half of height 1. projection[11] = 1 and projection[15] = 0,
  // so w comes from z.
  ResetEmoteTransforms();
  EXPECT_EQ(g_EmoteDevice.view[12], 0.0f);
  EXPECT_EQ(g_EmoteDevice.view[14], 0.5f);
  EXPECT_EQ(g_EmoteDevice.projection[11], 1.0f);
  EXPECT_EQ(g_EmoteDevice.projection[15], 0.0f);
}

TEST_F(EmoteTest, TheDriverIsMadeOnceForTheEngineDevice) {
  UseMock();
  auto proc = [](const char*) -> void* { return nullptr; };
  // A second start with the driver already made answers 0 and makes nothing new.
  EXPECT_EQ(StartEmoteDriver(proc), 0);
  EXPECT_EQ(StartEmoteDriver(proc), 0);
  EXPECT_EQ(Only(mMock.mCalls, "create_driver").size(), 1u);
  EXPECT_EQ(mMock.mDevice, &g_EmoteDevice);
  // The address lookup passed in is stored on the device itself.
  EXPECT_EQ(g_EmoteDevice.get_proc_address, proc);
  ReleaseEmoteDriver();
  // Releasing clears the driver pointer and logs exactly one release.
  EXPECT_EQ(g_EmoteDriver, nullptr);
  EXPECT_EQ(Only(mMock.mCalls, "release_driver").size(), 1u);
}

TEST_F(EmoteTest, AnimatingAsksEachPlayerAndAnyTimeline) {
  UseMock();
  EXPECT_FALSE(IsAnyEmoteAnimating());
  LayerRecord* a = Layer("a");
  EXPECT_FALSE(IsAnyEmoteAnimating());
  mMock.mPlayingTimelines = {"blink"};
  // A playing timeline alone makes IsAnyEmoteAnimating true.
  EXPECT_TRUE(IsAnyEmoteAnimating());
  mMock.mPlayingTimelines.clear();
  mMock.mAnimating = 1;
  // The player's own animating answer makes it true too.
  EXPECT_TRUE(IsAnyEmoteAnimating());

  // An animating player asks for its own place in the GPU frame to be drawn
  // again (its one tile from the corner, a pixel more), never the whole frame.
  g_GpuLayerDrawing = 1;
  g_GpuFullRedraw = 0;
  g_RenderWidth = 64;
  g_RenderHeight = 64;
  // One 16 x 8 tile, so the rectangle asked for is 0,0 to 17,9, one pixel larger each way.
  a->mTileColumns = a->mTileRows = 1;
  a->mTileWidths[0] = 16;
  a->mTileHeights[0] = 8;
  NoteAnimatingEmotes();
  // Only the layer's rectangle is requested: the full redraw flag stays 0.
  EXPECT_EQ(g_GpuFullRedraw, 0);
  ASSERT_EQ(g_GpuRedrawPending, 1);
  EXPECT_EQ(g_GpuRedrawRect, (LayerRect{0, 0, 17, 9}));
}

// ---- commands ----

TEST_F(EmoteTest, NameTimeAndValueApplyBeforePlayAndStop) {
  UseMock();
  Layer("a");
  mMock.mCalls.clear();
  // Records in an order unlike the order of effect.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(16, 2), Num(19, 50), Num(18, 500), Text(15, "blink")}), 0);
  EXPECT_EQ(mMock.mCalls,
            (Calls{"play p1 [blink] 3", "play_timeline p1 [blink] 0 30", "play_timeline p1 [blink] 0.5 30"}));
  // Without 18 and 19: value 1 at time 0, after stopping the one playing.
  mMock.mCalls.clear();
  // With no time or value, blink is stopped first and wave goes to 1 at time 0.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(16, 2), Text(15, "wave")}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"stop_timeline p1 [blink] 0", "play p1 [wave] 3", "play_timeline p1 [wave] 0 0",
                                 "play_timeline p1 [wave] 1 0"}));
  mMock.mCalls.clear();
  // Id 16 = 1 plays idle as a motion, then id 17 = 2 stops the timeline idle over 100 ms = 6
  // frames. The play comes before the stop.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(17, 2), Num(16, 1), Num(18, 100), Text(15, "idle")}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"play p1 [idle] 1", "stop_timeline p1 [idle] 6"}));
  mMock.mCalls.clear();
  // Play and stop need a name; other values do nothing.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(16, 1), Num(17, 1)}), 0);
  // Play kind 3 and stop kind 0 are not acted on.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "x"), Num(16, 3), Num(17, 0)}), 0);
  EXPECT_TRUE(mMock.mCalls.empty());
  // A new motion stops the last one first; names reach the library as UTF-8.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, SjisText("歩く")), Num(16, 1)}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"stop_motion p1 [idle]", "play p1 [歩く] 1"}));
  EXPECT_EQ(std::string(RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/a", FIND_LEAF))->mEmoteMotion), SjisText("歩く"));
}

TEST_F(EmoteTest, PauseOneNamedLayerOrAll) {
  UseMock();
  Layer("a");
  Layer("b", "other");
  mMock.mCalls.clear();
  // Id 2 pauses the named layer only.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(2, 1)}), 0);
  EXPECT_EQ(mMock.mCalls, Calls{"set_paused p1 1"});
  mMock.mCalls.clear();
  // With no layer named, id 2 reaches every player in table order.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Num(2, 0)}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"set_paused p1 0", "set_paused p2 0"}));
  // A named layer that does not exist: no effect; one that cannot be named:
  // the task's turn ends.
  mMock.mCalls.clear();
  // An unknown name has no effect and still answers 0.
  EXPECT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "ghost"), Num(2, 1)}), 0);
  // A 300-character name cannot be a layer name, and the command answers -1.
  EXPECT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, std::string(300, 'n')), Num(2, 1)}), -1);
  EXPECT_TRUE(mMock.mCalls.empty());
}

TEST_F(EmoteTest, ValuesOptionTriggerAndParameters) {
  UseMock();
  LayerRecord* a = Layer("a");
  Layer("b", "other");
  // Id 1 = 2 makes the layer "c.2".
  EXPECT_EQ(Run(CMD_LAYER_SET, {Text(0, "c"), Num(1, 2), Text(33, "chara")}), 0);
  mMock.mCalls.clear();
  // The calls come out as trigger, option, then the three values, whatever the argument order.
  // Option 5 is sent as 1. Value 2, 512/256 = 2, is sent as 1 and value 3, -4, as 0: the values
  // are kept between 0 and 1.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Num(5, 128), Num(6, 512), Num(7, -4), Num(4, 5), Num(14, 1)}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"trigger p1", "set_option p1 1", "set_value_1 p1 0.5", "set_value_2 p1 1",
                                 "set_value_3 p1 0"}));
  EXPECT_EQ(a->mEmoteValues[0], 0.5f);
  mMock.mCalls.clear();
  // With no layer named, the value reaches every player.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Num(5, 64)}), 0);
  EXPECT_EQ(mMock.mCalls, (Calls{"set_value_1 p1 0.25", "set_value_1 p2 0.25", "set_value_1 p3 0.25"}));
  mMock.mCalls.clear();
  // The layer "c.2" by name and index.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "c"), Num(1, 2), Num(8, 1)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "c"), Num(1, 2), Num(8, 1), Num(9, 3), Num(13, -2)}), 0);
  // Id 8 = 0 resets the parameters instead.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "c"), Num(1, 2), Num(8, 0)}), 0);
  // Unlike the values, parameters, trigger and option need a named layer.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Num(8, 1), Num(14, 1), Num(4, 1)}), 0);  // no layer: nothing
  EXPECT_EQ(mMock.mCalls, (Calls{"set_params 0 1 1 1 1", "set_params 3 1 1 1 -2", "reset_params p3"}));
}

TEST_F(EmoteTest, VariablesFromArraysAreLimitedAndTypeChecked) {
  UseMock();
  Layer("a");
  auto names = [](size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.push_back("v" + std::to_string(i));
    return v;
  };
  // Command 12 with the arrays of ids 20 and 21 and the count of id 22: the
  // calls it made.
  auto send = [&](char namesSigil, uint16_t namesVar, char valuesSigil, uint16_t valuesVar, int64_t count,
                  std::vector<fx::ArgDesc> more = {}) {
    // The log is cleared per call, so the list returned holds only this command's calls.
    mMock.mCalls.clear();
    std::vector<fx::ArgDesc> args = {Text(0, "a"), Ref(20, namesSigil, namesVar), Ref(21, valuesSigil, valuesVar),
                                     Num(22, count)};
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(Run(CMD_EMOTE_CONTROL, std::move(args)), 0);
    return mMock.mCalls;
  };
  const char S = fx::SIGIL_STRING, R = fx::SIGIL_REAL;
  StringArray(NAMES_VAR, names(10));
  RealArray(VALUES_VAR, 10, 0.5);
  // Time id 18 = 50 ms is logged as 3 frames. The count of 1000 is cut to the ten elements of the
  // arrays.
  Calls calls = send(S, NAMES_VAR, R, VALUES_VAR, 1000, {Num(18, 50)});
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0], "set_variable p1 v0 0.5 3");
  EXPECT_EQ(calls[9], "set_variable p1 v9 9.5 3");
  // 500 elements each: at most 255.
  StringArray(NAMES_VAR, names(500));
  RealArray(VALUES_VAR, 500, 0.0);
  // Even with 500 elements and a count of 1000, at most 255 variables are sent.
  EXPECT_EQ(send(S, NAMES_VAR, R, VALUES_VAR, 1000).size(), 255u);
  // The shorter array and the count limit; a negative count sends nothing.
  RealArray(VALUES_VAR, 3, 0.0);
  // The three values limit the sends when there are fewer of them than names.
  EXPECT_EQ(send(S, NAMES_VAR, R, VALUES_VAR, 1000).size(), 3u);
  EXPECT_EQ(send(S, NAMES_VAR, R, VALUES_VAR, 2).size(), 2u);
  // A negative count sends nothing.
  EXPECT_TRUE(send(S, NAMES_VAR, R, VALUES_VAR, -5).empty());
  // Id 20 must be a string variable and id 21 a real one.
  EXPECT_TRUE(send(R, VALUES_VAR, R, VALUES_VAR, 2).empty());
  // An int array for the values is refused outright.
  EXPECT_TRUE(send(S, NAMES_VAR, fx::SIGIL_INT, INT_VAR, 1).empty());
}

TEST_F(EmoteTest, InfoQueriesAndLayersWithoutAPlayer) {
  UseMock();
  mMock.mNewVariables = {{"head", 0.5f}};
  Layer("a");
  ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "plain"), Num(6, 1), Text(33, "")}), 0);
  // Id 4 answers 1 here. That is the value the table's constant entry gives.
  EXPECT_EQ(Info({Text(0, "a"), Num(4, 1)}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1)}), 0);
  // With no name, id 5 asks whether any timeline is playing.
  mMock.mPlayingTimelines = {"blink"};
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1)}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "blink")}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "wave")}), 0);
  // Id 6 asks whether the named variable exists, and with no name it answers 0.
  EXPECT_EQ(Info({Text(0, "a"), Num(6, 1), Text(2, "head")}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(6, 1), Text(2, "tail")}), 0);
  EXPECT_EQ(Info({Text(0, "a"), Num(6, 1)}), 0);
  // The first present of 4..7 decides: 4 over 5.
  mMock.mPlayingTimelines.clear();
  // With ids 4 and 5 both present, id 4 decides, even though it comes after 5 in the list.
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Num(4, 1)}), 1);
  // No player, or no layer named: 0 and "" are stored.
  for (int id = 4; id <= 6; ++id) EXPECT_EQ(Info({Text(0, "plain"), Num(static_cast<uint8_t>(id), 1)}), 0) << id;
  EXPECT_EQ(Info({Num(4, 1)}), 0);
  // For id 7 such a layer stores an empty string.
  ASSERT_EQ(Run(CMD_EMOTE_INFO, {Text(0, "plain"), Num(7, 1), Ref(3, fx::SIGIL_STRING, TEXT_VAR)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "");
  // A named layer that does not exist stores nothing.
  EXPECT_EQ(Info({Text(0, "ghost"), Num(4, 1)}), 7);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// ---- the engine's own library ----

class EmoteLibraryTest : public EmoteTest {
 protected:
  // The same fixture with the engine's real driver and adapter copied beside the executable and
  // loaded.
  void SetUp() override {
    EmoteTest::SetUp();
    PlatformSetExecutablePath((mExe.Path() / "orvane").string());
    std::filesystem::copy_file(EMOTE_REAL_DRIVER, mExe.Path() / EMOTE_DRIVER_LIBRARY);
    std::filesystem::copy_file(EMOTE_REAL_ADAPTER, mExe.Path() / EMOTE_ADAPTER_LIBRARY);
    LoadEmoteLibrary();
    ASSERT_EQ(g_EmoteAvailable, 1);
    // figure.psb is built from Figure(). broken.psb is "PSB" followed by five bytes that do not
    // make a file.
    fx::WriteFileBytes(mGame.Path() / "figure.psb", fx::MakePsb(Figure()));
    fx::WriteFileBytes(mGame.Path() / "broken.psb", {'P', 'S', 'B', 0, 1, 2, 3, 4});
  }
  // The players and the driver are released while the library that made them is still loaded. The
  // library is freed only after that.
  void TearDown() override {
    for (LayerRecord* layer : g_EmotePlayers) ReleaseEmotePlayer(layer);
    ReleaseEmoteDriver();
    EmoteTest::TearDown();
    FreeEmoteLibrary();
    PlatformSetExecutablePath("");
  }
  // One red 4 x 6 part whose x follows the variable "lean" (0..1 moves it
  // 0..10 pixels), a looping motion "nod" and a timeline "sway" over it.
  static fx::PsbDesc Figure() {
    fx::PsbDesc desc;
    fx::PsbPart body;
    body.mName = "body";
    body.mWidth = 4;
    body.mHeight = 6;
    body.mPixels = fx::MakePsbPixels(4, 6, 0xFF0000FF);
    desc.mParts = {body};
    fx::PsbMotion nod;
    nod.mName = "nod";
    nod.mLength = 60;
    nod.mFlags = fx::PSB_LOOP;
    nod.mTracks = {{0, fx::PSB_Y, {{0, 0}, {30, 4}, {60, 0}}}};
    desc.mMotions = {nod};
    fx::PsbTimeline sway;
    sway.mName = "sway";
    sway.mLength = 60;
    sway.mFlags = fx::PSB_LOOP;
    sway.mEntries = {{0, 1}};
    desc.mTimelines = {sway};
    fx::PsbVariable lean;
    lean.mName = "lean";
    // The default 0.25 reads back as "250" in the variable text.
    lean.mDefault = 0.25f;
    lean.mBindings = {{0, fx::PSB_X, {{0, 0}, {1, 10}}}};
    desc.mVariables = {lean};
    return desc;
  }
  // Command 13, id 7: the layer's variables as text.
  std::string Variables(const char* layer) {
    EXPECT_EQ(Run(CMD_EMOTE_INFO, {Text(0, layer), Num(7, 1), Ref(3, fx::SIGIL_STRING, TEXT_VAR)}), 0);
    return GetStringElement(TEXT_VAR, 0);
  }
  test::TempDir mExe;
};

TEST_F(EmoteLibraryTest, PlayersLoadPlayAndComeBackAfterADeviceReset) {
  auto noGl = [](const char*) -> void* { return nullptr; };
  ASSERT_EQ(StartEmoteDriver(noGl), 0);
  LayerRecord* layer = Layer("a", "figure");
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->mEmotePlayer, nullptr);
  EXPECT_EQ(g_EmotePlayers[0], layer);
  // The text holds the file's default for lean, 0.25 as 250.
  EXPECT_EQ(Variables("a"), "lean" + SEP + "250" + SEP);
  // Setting lean through id 23 reads back as 750.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(23, "lean" + SEP + "750" + SEP)}), 0);
  EXPECT_EQ(Variables("a"), "lean" + SEP + "750" + SEP);
  EXPECT_EQ(Info({Text(0, "a"), Num(6, 1), Text(2, "lean")}), 1);
  // Neither a motion nor a timeline has been started yet.
  EXPECT_FALSE(IsAnyEmoteAnimating());
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "sway"), Num(16, 2), Num(19, 50)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "nod"), Num(16, 1)}), 0);
  EXPECT_TRUE(IsAnyEmoteAnimating());
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "sway")}), 1);
  // Time has passed before the save, so the state saved is not the state at load.
  StepEmotePlayer(layer, 250.0f);

  // The same reset as in the recording-table test, this time against the real players.
  SaveEmotePlayerStates();
  for (LayerRecord* l : g_EmotePlayers) ReleaseEmotePlayer(l);
  ReleaseEmoteDriver();
  // Releasing every player clears the layer's player pointer.
  EXPECT_EQ(layer->mEmotePlayer, nullptr);
  ASSERT_EQ(StartEmoteDriver(noGl), 0);
  const std::string source = layer->mSourceName;
  layer->mSourceName[0] = 0;
  ASSERT_EQ(LoadLayerImage(layer, source.c_str()), 0);
  RestoreEmotePlayers();
  ASSERT_NE(layer->mEmotePlayer, nullptr);
  // After the reload, the variable, the timeline and the motion all match what they were before
  // the reset.
  EXPECT_EQ(Variables("a"), "lean" + SEP + "750" + SEP);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "sway")}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "nod")}), 1);
  EXPECT_STREQ(layer->mEmoteMotion, "nod");
  EXPECT_STREQ(layer->mEmoteTimeline, "sway");
}

// The reset as a lost device brings it: the GPU scene saves the players,
// releases them with the driver, makes the device again and reloads the
// layer from its source.
TEST_F(EmoteLibraryTest, ALostDeviceInTheSceneBringsThePlayerBackAsItWas) {
  // A hidden 64 x 48 offscreen layer that the GPU scene draws into.
  NamedNode* offscreen = CreateNamedNode(g_LayerTreeRoot, "W0/off", 1000, 0);
  LayerRecord* off = AttachNewLayerRecord(offscreen);
  off->mWidth = 64;
  off->mHeight = 48;
  off->mPixels = ReallocPixelBuffer(nullptr, 64, 48, nullptr);
  off->mVisible = 0;
  g_OffscreenLayer = offscreen;
  g_GpuLayerDrawing = 1;
  // The destructor runs when the test ends, a skip included, and releases the render textures and
  // the device.
  struct Device {
    ~Device() {
      ReleaseRenderTextures();
      ReleaseDirect3D();
      g_OffscreenLayer = nullptr;
      g_GpuLayerDrawing = 0;
    }
  } device;
  // The test is skipped when no GL device can be made.
  if (StartDirect3D() != 0) GTEST_SKIP() << "no GL device";
  LayerRecord* layer = Layer("a", "figure");
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->mEmotePlayer, nullptr);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(23, "lean" + SEP + "750" + SEP)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "sway"), Num(16, 2), Num(19, 50)}), 0);
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(15, "nod"), Num(16, 1)}), 0);
  // A first draw on the working device.
  ASSERT_EQ(DrawGpuScene(), 0);
  void* before = layer->mEmotePlayer;

  // The next draw meets a lost device. It has to save the players, make the device again and
  // reload the layer.
  PlatformGpuForceResetForTest();
  ASSERT_EQ(DrawGpuScene(), 0);
  EXPECT_EQ(g_GpuLayerDrawing, 1);
  ASSERT_NE(layer->mEmotePlayer, nullptr);
  // A new player was made, in the same slot, and it has the same state.
  EXPECT_NE(layer->mEmotePlayer, before);
  EXPECT_EQ(g_EmotePlayers[0], layer);
  EXPECT_EQ(Variables("a"), "lean" + SEP + "750" + SEP);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "sway")}), 1);
  EXPECT_EQ(Info({Text(0, "a"), Num(5, 1), Text(2, "nod")}), 1);
  // The figure is drawn again on the new device.
  size_t red = 0;
  // The offscreen pixels have red in byte 2, while the texture read below has it in byte 0.
  for (size_t i = 0; i < 64 * 48; ++i) {
    const uint8_t* p = off->mPixels + i * 4;
    if (p[2] > 200 && p[1] < 50 && p[0] < 50 && p[3] > 200) ++red;
  }
  EXPECT_GT(red, 0u);
}

TEST_F(EmoteLibraryTest, AMalformedFileMakesNoPlayer) {
  auto noGl = [](const char*) -> void* { return nullptr; };
  ASSERT_EQ(StartEmoteDriver(noGl), 0);
  EXPECT_EQ(Run(CMD_LAYER_SET, {Text(0, "a"), Num(6, 1), Text(33, "broken")}), -1);
  EXPECT_EQ(test::MessageBoxTexts(), (std::vector<std::string>{SjisText("EmotePlayer読み込みに失敗しました."),
                                                               SjisText("E-mote 読込に失敗しました. = broken.psb")}));
  EXPECT_EQ(g_EmotePlayers[0], nullptr);
}

TEST_F(EmoteLibraryTest, DrawingPlacesTheFigureAtTheLayerPosition) {
  if (!orvemote_testgl::StartGl()) GTEST_SKIP() << "no GL context";
  ASSERT_EQ(StartEmoteDriver(&orvemote_testgl::GetProc), 0);
  LayerRecord* layer = Layer("a", "figure");
  ASSERT_NE(layer, nullptr);
  // Lean 0 leaves the part's x offset at 0, so its corner is the layer's position.
  ASSERT_EQ(Run(CMD_EMOTE_CONTROL, {Text(0, "a"), Text(23, "lean" + SEP + "0" + SEP)}), 0);
  // Hundredths: the layer sits at (10, 5).
  layer->mX100 = 1000;
  layer->mY100 = 500;
  constexpr int W = 32, H = 24;
  const uint32_t texture = orvemote_testgl::MakeTexture(W, H, 0x80808000);
  DrawEmoteLayer(layer, texture, W, H);
  const std::vector<uint8_t> pixels = orvemote_testgl::ReadTexture(texture, W, H);
  orvemote_testgl::DeleteTexture(texture);
  // The texture's first row is the picture's top row.
  auto red = [&](int x, int y) {
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * W + x) * 4;
    return p[0] > 200 && p[1] < 50 && p[2] < 50 && p[3] > 200;
  };
  int count = 0, left = W, top = H;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (red(x, y)) {
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
      }
  // The figure's top-left pixel is the layer's position, upright.
  EXPECT_EQ(count, 24);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(top, 5);
}

}  // namespace
}  // namespace orv
