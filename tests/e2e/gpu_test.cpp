// Games drawn with GPU layer drawing forced (no E-mote library), headless on
// the software rasteriser: the picture the GPU draws into the offscreen layer
// against the same scene composed on the CPU, and the start-up's answers to a
// device that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/settings_files.h"
#include "layers/layer_record.h"
#include "platform/gpu.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace orv::e2e {
namespace {

using fixture::ArgDesc;
using fixture::ExprArg;
using fixture::TextExpr;

constexpr int32_t GAME_W = 128;
constexpr int32_t GAME_H = 48;

using fixture::Num;
using fixture::Text;

// Smooth pictures of power-of-two sizes: the GPU samples a little off each
// pixel centre (an eighth of a texel at the edges), which smooth content
// does not show, and a tile without padding has no transparent rows to
// blend in at its edges.
fixture::RgbaImage Gradient(int32_t w, int32_t h, bool alpha) {
  fixture::RgbaImage image{w, h, {}};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = alpha ? 60u + static_cast<uint32_t>(x * 4) : 255u;
      const uint32_t r = 20u + static_cast<uint32_t>(x), g = 200u - static_cast<uint32_t>(y * 2);
      const uint32_t b = 40u + static_cast<uint32_t>(x + y);
      image.mPixels.push_back(a << 24 | r << 16 | g << 8 | b);
    }
  }
  return image;
}

// The scene: an opaque background and a translucent layer over it. With gpu
// set both are uploaded into tiles and a transparent game-size layer
// receives the GPU picture. With framesBefore the game first shows that many
// frames without any layer.
fixture::GameBuilder Scene(bool gpu, int32_t framesBefore = 0) {
  fixture::GameBuilder game;
  game.Settings().mWidth = GAME_W;
  game.Settings().mHeight = GAME_H;
  game.SetFile("image\\bg.png", fixture::MakePngFromImage(Gradient(GAME_W, 64, false), false));
  game.SetFile("image\\a.png", fixture::MakePngFromImage(Gradient(32, 16, true), true));
  fixture::RgbaImage clear{GAME_W, GAME_H, std::vector<uint32_t>(GAME_W * GAME_H, 0u)};
  game.SetFile("image\\clear.png", fixture::MakePngFromImage(clear, true));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  if (framesBefore > 0) s.Command(CMD_WAIT, {Num(0, framesBefore)});
  std::vector<ArgDesc> bg = {Text(0, "bg"), Num(6, 1), Text(33, "image\\bg")};
  std::vector<ArgDesc> a = {Text(0, "a"), Num(6, 2), Num(4, 10), Num(5, 6), Num(3, 200), Text(33, "image\\a")};
  if (gpu) {
    bg.push_back(Num(12, 1));
    a.push_back(Num(12, 1));
  }
  s.Command(CMD_LAYER_SET, bg);
  s.Command(CMD_LAYER_SET, a);
  if (gpu) s.Command(CMD_LAYER_SET, {Text(0, "off"), Num(6, 3), Text(33, "image\\clear"), Num(13, 1)});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return game;
}

std::vector<uint32_t> PixelsOf(const LayerRecord* r) {
  std::vector<uint32_t> out;
  if (!r || !r->mPixels) return out;
  for (int32_t i = 0; i < r->mWidth * r->mHeight; ++i) out.push_back(LoadU32(r->mPixels + static_cast<size_t>(i) * 4));
  return out;
}

// The largest difference of one colour channel between two pictures of one
// size.
int32_t WorstColourGap(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int32_t worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const int32_t x = (a[i] >> (8 * c)) & 255, y = (b[i] >> (8 * c)) & 255;
      worst = std::max(worst, std::abs(x - y));
    }
  }
  return worst;
}

// Forces GPU layer drawing for the runs of one test.
class ForcedGpu {
 public:
  ForcedGpu() { setenv("ORVANE_GPU_LAYERS", "1", 1); }
  ~ForcedGpu() { unsetenv("ORVANE_GPU_LAYERS"); }
};

TEST(GpuGame, TheGpuPictureMatchesTheCpuComposition) {
  std::vector<uint32_t> cpu;
  {
    fixture::GameBuilder game = Scene(false);
    GameRun run(game, Layout::PACKED);
    ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    EXPECT_EQ(g_GpuLayerDrawing, 0);
    run.RunFrames(3);
    cpu = PixelsOf(RecordOf(g_WindowRecords[0]->mRootLayer));
  }
  ResetEngineForTest();
  ForcedGpu forced;
  fixture::GameBuilder game = Scene(true);
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_GpuLayerDrawing, 1);
  run.RunFrames(3);
  EXPECT_FALSE(run.Ending()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  NamedNode* off = FindNodeByPath(g_LayerTreeRoot, "W0/off", FIND_LEAF);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(RecordOf(off)->mGpuKind, GPU_KIND_CPU);
  const std::vector<uint32_t> gpu = PixelsOf(RecordOf(off));
  ASSERT_EQ(gpu.size(), cpu.size());
  ASSERT_EQ(gpu.size(), static_cast<size_t>(GAME_W * GAME_H));
  // Colours agree within 3 per channel (the CPU kernels divide by 256 where
  // the GPU blends in floating point, and the GPU samples an eighth of a
  // texel off). The GPU's own alpha is sa x sa + da x (1 - sa).
  EXPECT_LE(WorstColourGap(gpu, cpu), 3);
  // Outside the translucent layer the background shows, opaque.
  EXPECT_EQ(gpu[0] >> 24, 255u);
  // The screen shows the offscreen layer composed over the GPU layers' place.
  const std::vector<uint32_t> screen = PixelsOf(RecordOf(g_WindowRecords[0]->mRootLayer));
  ASSERT_EQ(screen.size(), gpu.size());
  EXPECT_NEAR(static_cast<int>((screen[0] >> 16) & 255), static_cast<int>((cpu[0] >> 16) & 255), 3);
}

TEST(GpuGame, DrawingModesAndTheLayerDrawingOverrideChooseTheDevice) {
  struct Case {
    int32_t mode;
    bool forced;
    bool device;
    uint8_t present, gdiFilter, layers;
  };
  const Case cases[] = {
      {0, false, true, 1, 1, 0},  {1, false, true, 1, 1, 0},  {2, false, false, 0, 1, 0},
      {3, false, false, 0, 0, 0}, {0, true, true, 0, 1, 1},   {1, true, true, 0, 1, 1},
      {2, true, true, 0, 1, 1},   {3, true, true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.forced ? " with layer drawing" : ""));
    if (c.forced) setenv("ORVANE_GPU_LAYERS", "1", 1);
    {
      fixture::GameBuilder game = IdleGame(GAME_W, GAME_H);
      GameRun run(game, Layout::PACKED);
      fixture::WriteFileBytes(run.Folder() / "ovcfg.dat", fixture::BuildSettingsSlots({{8, c.mode}}));
      ASSERT_EQ(run.Start(), 0);
      // Layer drawing leaves the device until after the first frame.
      run.RunFrames(1);
      EXPECT_EQ(g_Direct3D.mDevice != 0, c.device);
      EXPECT_EQ(PlatformGpuCallCountForTest(GPU_CALL_CREATE_DEVICE) != 0, c.device);
      EXPECT_EQ(g_GpuPresent, c.present);
      EXPECT_EQ(g_DisplayMode.mGdiScalingFilter, c.gdiFilter);
      EXPECT_EQ(g_GpuLayerDrawing, c.layers);
      if (c.forced) {
        EXPECT_EQ(g_DisplayMode.mSameAspectSearch, 0);
      }
      EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
    }
    unsetenv("ORVANE_GPU_LAYERS");
    ResetEngineForTest();
  }
}

TEST(GpuGame, StartUpFallsBackOrEndsAsTheDeviceAllows) {
  ForcedGpu forced;
  {
    // No effect: the box, and the game runs on the CPU.
    fixture::GameBuilder game = IdleGame(GAME_W, GAME_H);
    GameRun run(game, Layout::PACKED);
    PlatformGpuFailCallForTest(GPU_CALL_CREATE_EFFECT, 1);
    ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    run.RunFrames(1);
    EXPECT_EQ(g_GpuLayerDrawing, 0);
    EXPECT_FALSE(run.Ending());
    ASSERT_FALSE(PlatformRecordedMessageBoxes().empty());
    EXPECT_EQ(PlatformRecordedMessageBoxes().back().mText,
              SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
  }
  ResetEngineForTest();
  {
    // No GetSS: the start fails and the engine ends, after the first frame.
    fixture::GameBuilder game = IdleGame(GAME_W, GAME_H);
    GameRun run(game, Layout::PACKED);
    PlatformGpuFailCallForTest(GPU_CALL_CREATE_TEXTURE, 2);
    EXPECT_EQ(run.Start(), 0);
    run.RunFrames(1);
    EXPECT_EQ(EngineExitStatus(), 1);
    EXPECT_TRUE(run.Ending());
    EXPECT_EQ(g_GpuLayerDrawing, 0);
  }
}

// The start makes no device: the first frame waits for none. A game's first
// GPU layers, in its first frame or some frames later, draw as the CPU
// would, or, when the device cannot be made, stay on the CPU after the box,
// and the picture is the CPU one.
TEST(GpuGame, TheDeviceComesAfterTheStartAndLayersDrawOrFallBack) {
  for (const int32_t framesBefore : {0, 3}) {
    std::vector<uint32_t> cpu;
    {
      ResetEngineForTest();
      fixture::GameBuilder game = Scene(false, framesBefore);
      GameRun run(game, Layout::PACKED);
      ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
      run.RunFrames(framesBefore + 3);
      cpu = PixelsOf(RecordOf(g_WindowRecords[0]->mRootLayer));
    }
    for (const bool fails : {false, true}) {
      SCOPED_TRACE("layers after " + std::to_string(framesBefore) + " frames" +
                   (fails ? ", the device cannot be made" : ""));
      ResetEngineForTest();
      ForcedGpu forced;
      fixture::GameBuilder game = Scene(true, framesBefore);
      GameRun run(game, Layout::PACKED);
      if (fails) PlatformGpuFailCallForTest(GPU_CALL_CREATE_EFFECT, 1);
      ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
      EXPECT_EQ(PlatformGpuCallCountForTest(GPU_CALL_CREATE_DEVICE), 0);
      EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
      run.RunFrames(framesBefore + 3);
      EXPECT_FALSE(run.Ending()) << ::testing::PrintToString(run.ReportCodes());
      const LayerRecord* a = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/a", FIND_LEAF));
      ASSERT_NE(a, nullptr);
      if (fails) {
        EXPECT_EQ(g_GpuLayerDrawing, 0);
        EXPECT_EQ(a->mGpuKind, GPU_KIND_CPU);
        ASSERT_FALSE(PlatformRecordedMessageBoxes().empty());
        EXPECT_EQ(PlatformRecordedMessageBoxes().back().mText,
                  SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
        EXPECT_EQ(PixelsOf(RecordOf(g_WindowRecords[0]->mRootLayer)), cpu);
        continue;
      }
      EXPECT_EQ(g_GpuLayerDrawing, 1);
      EXPECT_EQ(a->mGpuKind, GPU_KIND_TILES);
      EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
      // The offscreen layer holds the GPU picture, within the GPU's rounding.
      const std::vector<uint32_t> gpu = PixelsOf(RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/off", FIND_LEAF)));
      ASSERT_EQ(gpu.size(), cpu.size());
      EXPECT_LE(WorstColourGap(gpu, cpu), 3);
    }
  }
}

}  // namespace
}  // namespace orv::e2e
