// Command 2 run from compiled scripts through the real argument evaluation,
// over a layer tree made by the start-up routine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "common/bytes.h"
#include "common/engine_state.h"
#include "display/emote.h"
#include "display/glyph.h"
#include "display/text_test_support.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "layers/layer_commands.h"
#include "layers/layer_process.h"
#include "layers/layer_test_support.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/window.h"
#include "support/test_support.h"

using namespace orv;
using orv::fixture::ArgDesc;
using orv::test::ReportCodes;
namespace fx = orv::fixture;

namespace {

using Args = std::vector<ArgDesc>;
using Codes = std::vector<uint32_t>;

using fx::Num;
using fx::Text;

class LayerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadCommandDefs(fx::DefaultCommandDefs());
    BindLayerCommands();
    std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
    mMain.mGameWidth = 64;
    mMain.mGameHeight = 48;
    g_WindowRecords[0] = &mMain;
    CreateObjectTrees();
    mScreen = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
    ASSERT_NE(mScreen, nullptr);
    mMain.mRootLayer = mScreen;
    RecordOf(mScreen)->mIsWindowRoot = 1;
  }
  void TearDown() override {
    DestroyObjectTrees();
    if (g_WindowRecords[0] == &mMain) g_WindowRecords[0] = nullptr;
  }

  int32_t Process(Args args) {
    fx::ScriptBuilder script;
    script.Command(CMD_LAYER_PROCESS, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  // A leaf layer under the layer root with a w x h picture: pixel (x, y) =
  // 0xFF000000 | y << 8 | x.
  LayerRecord* MakeLayer(const char* name, int32_t w, int32_t h) {
    NamedNode* node = CreateNamedNode(g_LayerTreeRoot, (std::string("W0/") + name).c_str(), 5, 0);
    LayerRecord* r = AttachNewLayerRecord(node);
    r->mWidth = w;
    r->mHeight = h;
    EXPECT_TRUE(ReplaceLayerPixels(r, w, h, nullptr));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) StoreU32(r->mPixels + (y * w + x) * 4, 0xFF000000u | (y << 8) | x);
    return r;
  }
  // The layers the command names live in the current layer folder, W0.
  LayerRecord* Layer(const char* name) {
    return RecordOf(FindNodeByPath(g_LayerTreeRoot, (std::string("W0/") + name).c_str(), FIND_LEAF));
  }
  static uint32_t At(const LayerRecord* r, int32_t x, int32_t y) { return LoadU32(r->mPixels + (y * r->mWidth + x) * 4); }

  WindowRecord mMain;
  NamedNode* mScreen = nullptr;
  std::unique_ptr<test::ScriptTask> mTask;
};

TEST_F(LayerProcessTest, RoutingOrderPicksOneOperation) {
  LayerRecord* src = MakeLayer("a", 8, 6);
  // Resize wins over everything in the same call.
  ASSERT_EQ(Process({Text(0, "a"), Num(51, 1), Num(28, 1), Num(16, 4), Num(17, 3)}), 0);
  EXPECT_EQ(src->mWidth, 4);
  EXPECT_EQ(src->mHeight, 3);
  // A swap loses to an effect: the negative runs, the names stay.
  MakeLayer("b", 2, 2);
  const uint32_t before = At(src, 1, 1);
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "b"), Num(70, 1), Num(61, 1)}), 0);
  EXPECT_EQ(Layer("a"), src);
  EXPECT_EQ(At(src, 1, 1), before);
  EXPECT_EQ(At(Layer("b"), 1, 1), (before & 0xFF000000u) | (~before & 0xFFFFFF));
  // No selector only makes font slot 0 current; a slot selector alone keeps
  // its slot.
  g_CurrentFontSlot = 3;
  ASSERT_EQ(Process({Text(0, "a")}), 0);
  EXPECT_EQ(g_CurrentFontSlot, 0);
  ASSERT_EQ(Process({Text(0, "a"), Num(66, 5)}), 0);
  EXPECT_EQ(g_CurrentFontSlot, 5);
  // A missing source does nothing.
  EXPECT_EQ(Process({Text(0, "ghost"), Num(61, 1)}), 0);
  EXPECT_EQ(Layer("ghost"), nullptr);
  EXPECT_TRUE(ReportCodes().empty());
}

TEST_F(LayerProcessTest, EffectsCropInPlaceAndFillDestinations) {
  LayerRecord* src = MakeLayer("a", 10, 8);
  // With a destination: the source stays, the destination (made here) gets
  // the rectangle.
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "out"), Num(51, 1), Num(12, 2), Num(13, 3), Num(14, 5), Num(15, 6)}), 0);
  LayerRecord* out = Layer("out");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mWidth, 4);
  EXPECT_EQ(out->mHeight, 4);
  EXPECT_EQ(src->mWidth, 10);
  EXPECT_EQ(At(src, 9, 7), 0xFF000709u);
  // Threshold and fill keep the size, with or without a destination.
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "out"), Num(47, 1), Num(9, 0), Num(12, 2), Num(14, 3)}), 0);
  EXPECT_EQ(out->mWidth, 10);
  EXPECT_EQ(out->mHeight, 8);
  EXPECT_EQ(At(out, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(At(out, 4, 0), At(src, 4, 0));
  ASSERT_EQ(Process({Text(0, "a"), Num(62, 1), Num(9, 0x123456), Num(13, 7)}), 0);
  EXPECT_EQ(src->mWidth, 10);
  EXPECT_EQ(src->mHeight, 8);
  EXPECT_EQ(At(src, 0, 7), 0xFF123456u);
  EXPECT_EQ(At(src, 0, 6), 0xFF000600u);
  // Fill of alpha 255 over the whole image clears mHasAlpha of the layer
  // that gets the pixels.
  src->mHasAlpha = 1;
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "out"), Num(63, 1), Num(9, 255)}), 0);
  EXPECT_EQ(out->mHasAlpha, 0);
  EXPECT_EQ(src->mHasAlpha, 1);
  // Without a destination a blur of a part crops the source to it.
  ASSERT_EQ(Process({Text(0, "a"), Num(51, 2), Num(12, 1), Num(14, 3), Num(13, -40), Num(15, 99)}), 0);
  EXPECT_EQ(src->mWidth, 3);
  EXPECT_EQ(src->mHeight, 8);
  EXPECT_TRUE(ReportCodes().empty());
}

// Threshold and fill work on the whole image, so an inverted rectangle is
// simply an empty one for them.
TEST_F(LayerProcessTest, InPlaceEffectsWithAnInvertedRectangleChangeNothing) {
  LayerRecord* src = MakeLayer("a", 6, 4);
  const std::vector<uint8_t> before(src->mPixels, src->mPixels + 6 * 4 * 4);
  for (int selector : {47, 62, 63, 64}) {
    for (const Args& rect : {Args{Num(12, 4), Num(14, 1)}, Args{Num(13, 3), Num(15, 0)}}) {
      Args args = {Text(0, "a"), Num(selector, 1), Num(9, 0)};
      args.insert(args.end(), rect.begin(), rect.end());
      EXPECT_EQ(Process(args), 0) << selector;
      EXPECT_EQ(std::vector<uint8_t>(src->mPixels, src->mPixels + 6 * 4 * 4), before) << selector;
      EXPECT_EQ(src->mWidth, 6);
    }
  }
  EXPECT_TRUE(ReportCodes().empty());
  EXPECT_EQ(g_Ending, 0);
}

TEST_F(LayerProcessTest, ArgumentChecks) {
  LayerRecord* src = MakeLayer("a", 6, 4);
  struct Case {
    Args mArgs;
    uint32_t mCode;
  };
  const std::vector<Case> cases = {
      {{Num(46, 1), Num(9, -1)}, 101000},
      {{Num(49, 1), Num(9, 2)}, 101000},
      {{Num(36, 1), Num(9, 0x1000000)}, 101000},
      {{Num(44, 1), Num(9, 16), Text(1, "d")}, 101000},
      {{Num(28, 1), Num(16, 0), Num(17, 4)}, 101000},
      {{Num(28, 1), Num(16, 4), Num(17, 8193)}, 101000},
      {{Num(33, 1), Num(9, 30), Num(14, 3)}, 101282},
      {{Num(50, 1), Num(9, 3), Num(12, 0)}, 101283},
      {{Num(57, 1), Num(9, 3), Num(13, 0)}, 101284},
      {{Num(70, 1), Text(1, "d"), Num(15, 0)}, 101281},
      {{Num(71, 1)}, 101297},
      {{Num(38, 1)}, 101298},
      {{Num(43, 1)}, 101298},
      {{Num(68, 1)}, 101296},
      {{Num(61, 1), Num(12, 5), Num(14, 2)}, 101000},  // inverted after clamping
      {{Num(61, 1), Text(1, "dir/")}, 101291},
  };
  for (const Case& c : cases) {
    ClearErrorReportLog();
    Args args = {Text(0, "a")};
    args.insert(args.end(), c.mArgs.begin(), c.mArgs.end());
    EXPECT_EQ(Process(args), -1) << c.mCode;
    EXPECT_EQ(ReportCodes(), Codes{c.mCode});
    g_Ending = 0;
  }
  EXPECT_EQ(src->mWidth, 6);
  EXPECT_EQ(src->mHeight, 4);
  // Text without its text ends the turn without a report.
  ClearErrorReportLog();
  EXPECT_EQ(Process({Text(0, "a"), Num(67, 1)}), -1);
  EXPECT_TRUE(ReportCodes().empty());
  // GPU rows without a destination do nothing.
  EXPECT_EQ(Process({Text(0, "a"), Num(72, 1)}), 0);
  EXPECT_EQ(Process({Text(0, "a"), Num(73, 1)}), 0);
  // Values whose low 32 bits fit pass; selectors without checks take any.
  EXPECT_EQ(Process({Text(0, "a"), Text(1, "w"), Num(60, 1), Num(9, INT64_MIN), Num(10, INT64_MAX)}), 0);
  EXPECT_EQ(Process({Text(0, "a"), Text(1, "s"), Num(65, 1), Num(9, 0x7FFFFFFF)}), 0);
  EXPECT_TRUE(ReportCodes().empty());
}

TEST_F(LayerProcessTest, PlacementsAreNotClampedAndNeedTheirLayers) {
  LayerRecord* src = MakeLayer("a", 4, 4);
  LayerRecord* dst = MakeLayer("d", 8, 8);
  const uint32_t corner = At(dst, 0, 0);
  // Placed at (-2, -2): only the source's bottom-right quarter lands.
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "d"), Num(38, 1), Num(12, -2), Num(13, -2)}), 0);
  EXPECT_EQ(At(dst, 0, 0), At(src, 2, 2));
  EXPECT_EQ(At(dst, 2, 2), 0xFF000202u);
  EXPECT_NE(At(dst, 0, 0), corner);
  // A crossfade or rule transition whose output layers are not named draws
  // nothing.
  EXPECT_EQ(Process({Text(0, "a"), Text(1, "d"), Num(40, 1), Num(9, 128)}), 0);
  EXPECT_EQ(Process({Text(0, "a"), Text(1, "d"), Text(2, "r"), Num(41, 1), Num(9, 128)}), 0);
  // Trim and canvas into a new destination.
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "t"), Num(45, 1), Num(24, 1), Num(27, 2)}), 0);
  EXPECT_EQ(Layer("t")->mWidth, 5);
  EXPECT_EQ(Layer("t")->mHeight, 6);
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "t"), Num(44, 1), Num(9, 15)}), 0);
  EXPECT_EQ(Layer("t")->mWidth, 4);
  // A rotation of the source into itself.
  ASSERT_EQ(Process({Text(0, "a"), Num(33, 1), Num(9, 180)}), 0);
  EXPECT_EQ(At(src, 0, 0), 0xFF000303u);
  EXPECT_TRUE(ReportCodes().empty());
}

TEST_F(LayerProcessTest, CopyAllTakesAttributesAndCopyMovesThePlayer) {
  LayerRecord* src = MakeLayer("a", 6, 5);
  src->mOpacity = 100;
  src->mX = 7;
  src->mY = -3;
  src->mBlendMode = 3;
  src->mUserByte = 9;
  src->mFade = 44;
  src->mTint = 0x102030;
  src->mDrawValues[4] = 5;
  src->mRotation[2] = 12.5f;
  std::strcpy(src->mMaskPath, "mask");
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "c"), Num(68, 1), Num(12, 1), Num(14, 2)}), 0);
  LayerRecord* copy = Layer("c");
  EXPECT_EQ(copy->mWidth, 2);
  EXPECT_EQ(copy->mOpacity, 100);
  EXPECT_EQ(copy->mX, 7);
  EXPECT_EQ(copy->mY, -3);
  EXPECT_EQ(copy->mBlendMode, 3);
  EXPECT_EQ(copy->mUserByte, 9);
  EXPECT_EQ(copy->mFade, 44);
  EXPECT_EQ(copy->mTint, 0x102030);
  EXPECT_EQ(copy->mDrawValues[4], 5);
  EXPECT_EQ(copy->mRotation[2], 12.5f);
  EXPECT_STREQ(copy->mMaskPath, "mask");
  EXPECT_EQ(At(copy, 0, 0), 0xFF000001u);

  int player = 0;
  src->mGpuKind = GPU_KIND_EMOTE;
  src->mEmotePlayer = &player;
  src->mEmoteValues[0] = 0.5f;
  src->mEmotePaused = 0;
  std::strcpy(src->mSourceName, "chara.psb");
  g_EmotePlayers[3] = src;
  ASSERT_EQ(Process({Text(0, "a"), Text(1, "e"), Num(69, 1)}), 0);
  LayerRecord* moved = Layer("e");
  EXPECT_EQ(moved->mGpuKind, GPU_KIND_EMOTE);
  EXPECT_EQ(moved->mEmotePlayer, &player);
  EXPECT_EQ(moved->mEmoteValues[0], 0.5f);
  EXPECT_EQ(moved->mEmotePaused, 0);
  EXPECT_STREQ(moved->mSourceName, "chara.psb");
  EXPECT_EQ(g_EmotePlayers[3], moved);
  EXPECT_EQ(src->mGpuKind, GPU_KIND_TILES);
  EXPECT_EQ(src->mEmotePlayer, nullptr);
  EXPECT_EQ(src->mEmoteValues[0], 1.0f);
  EXPECT_EQ(src->mEmotePaused, 1);
  EXPECT_STREQ(src->mSourceName, "");
  g_EmotePlayers[3] = nullptr;
  moved->mEmotePlayer = nullptr;
  moved->mGpuKind = GPU_KIND_CPU;
}

TEST_F(LayerProcessTest, TextIsDrawnIntoTheSourceWithItsEdge) {
  test::UseBoxFont(0);
  LayerRecord* plain = MakeLayer("p", 60, 30);
  LayerRecord* edged = MakeLayer("q", 60, 30);
  for (LayerRecord* r : {plain, edged}) std::memset(r->mPixels, 0, 60 * 30 * 4);
  const Args style = {Num(66, 2), Num(67, 1), Text(11, "AB"), Num(9, 0xFF0000), Num(12, 4), Num(13, 4)};
  Args a = {Text(0, "p")}, b = {Text(0, "q"), Num(10, 2)};
  a.insert(a.end(), style.begin(), style.end());
  b.insert(b.end(), style.begin(), style.end());
  ASSERT_EQ(Process(a), 0);
  ASSERT_EQ(Process(b), 0);
  size_t inkPlain = 0, inkEdged = 0;
  for (size_t i = 0; i < 60 * 30; ++i) {
    inkPlain += plain->mPixels[i * 4 + 3] != 0;
    inkEdged += edged->mPixels[i * 4 + 3] != 0;
  }
  EXPECT_GT(inkPlain, 0u);
  EXPECT_GT(inkEdged, inkPlain);
  EXPECT_EQ(g_CurrentFontSlot, 2);
}

}  // namespace
