// A game with an E-mote figure, run through the start-up with the engine's
// own E-mote library beside the executable, headless on the software
// rasteriser: the figure is drawn upright where its layer stands, and a
// motion started by the script moves it frame by frame as the motion says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "display/emote.h"
#include "display/gpu_device.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "fixture/psb.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/window.h"

namespace orv::e2e {
namespace {

using fixture::ExprArg;
using fixture::TextExpr;

constexpr int32_t GAME_W = 128;
constexpr int32_t GAME_H = 96;
constexpr int32_t FIGURE_X = 20;
constexpr int32_t FIGURE_Y = 16;
constexpr int32_t CARD = 8;
// The motion "walk" moves the card right one pixel and down half a pixel
// per frame of 1/60 s, for WALK_FRAMES frames.
constexpr float WALK_FRAMES = 240;
constexpr int32_t FRAMES_BEFORE_WALK = 3;

using fixture::Num;
using fixture::Str;

// An 8 x 8 card of four quarters (red, green / blue, white) that shows
// whether it stands upright and unmirrored.
fixture::PsbDesc Card() {
  fixture::PsbPart card;
  card.mName = "card";
  card.mWidth = CARD;
  card.mHeight = CARD;
  for (int32_t y = 0; y < CARD; ++y)
    for (int32_t x = 0; x < CARD; ++x) {
      const uint32_t rgba = y < CARD / 2 ? (x < CARD / 2 ? 0xFF0000FF : 0x00FF00FF) : (x < CARD / 2 ? 0x0000FFFF : 0xFFFFFFFF);
      for (int c = 0; c < 4; ++c) card.mPixels.push_back(static_cast<uint8_t>(rgba >> (24 - 8 * c)));
    }
  fixture::PsbDesc desc;
  desc.mParts = {card};
  desc.mMotions = {fixture::MakePsbMotion("walk", WALK_FRAMES, 0,
                                          {{0, fixture::PSB_X, {{0, 0}, {WALK_FRAMES, WALK_FRAMES}}},
                                           {0, fixture::PSB_Y, {{0, 0}, {WALK_FRAMES, WALK_FRAMES / 2}}}})};
  return desc;
}

// A dark background composed on the CPU, the figure's layer (a GPU layer,
// whose tile the player draws into), and over them a transparent layer that
// receives the GPU picture. After a few frames the
// script starts "walk" with command 12.
fixture::GameBuilder FigureGame() {
  fixture::GameBuilder game;
  game.Settings().mWidth = GAME_W;
  game.Settings().mHeight = GAME_H;
  game.SetFile("image\\bg.png",
               fixture::MakePngFromImage({GAME_W, GAME_H, std::vector<uint32_t>(GAME_W * GAME_H, 0xFF203040u)}, false));
  game.SetFile("image\\clear.png",
               fixture::MakePngFromImage({GAME_W, GAME_H, std::vector<uint32_t>(GAME_W * GAME_H, 0u)}, true));
  game.SetFile("image\\fig.psb", fixture::MakePsb(Card()));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {Str(0, "bg"), Num(6, 1), Str(33, "image\\bg")});
  s.Command(CMD_LAYER_SET, {Str(0, "fig"), Num(6, 2), Num(4, FIGURE_X), Num(5, FIGURE_Y), Str(33, "image\\fig"),
                             Num(12, 1)});
  s.Command(CMD_LAYER_SET, {Str(0, "off"), Num(6, 3), Str(33, "image\\clear"), Num(13, 1)});
  s.Command(CMD_WAIT, {Num(0, FRAMES_BEFORE_WALK)});
  s.Command(CMD_EMOTE_CONTROL, {Str(0, "fig"), Str(15, "walk"), Num(16, 1)});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return game;
}

struct Picture {
  const LayerRecord* mLayer;
  uint32_t At(int32_t x, int32_t y) const { return LoadU32(mLayer->mPixels + (static_cast<size_t>(y) * GAME_W + x) * 4); }
  // Where the opaque pixels lie: left, top, right and bottom (inclusive).
  struct Box {
    int32_t mLeft = GAME_W, mTop = GAME_H, mRight = -1, mBottom = -1;
  };
  Box Opaque() const {
    Box b;
    for (int32_t y = 0; y < GAME_H; ++y)
      for (int32_t x = 0; x < GAME_W; ++x)
        if ((At(x, y) >> 24) > 128) {
          b.mLeft = std::min(b.mLeft, x);
          b.mTop = std::min(b.mTop, y);
          b.mRight = std::max(b.mRight, x);
          b.mBottom = std::max(b.mBottom, y);
        }
    return b;
  }
};

// The colour of a pixel without its alpha, each channel rounded to 0 or 255
// (the GPU's sampling may leave a channel a little off).
uint32_t Rgb(uint32_t argb) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) out |= (((argb >> (8 * c)) & 255) > 127 ? 255u : 0u) << (8 * c);
  return out;
}

TEST(EmoteGame, TheFigureStandsOnItsLayerAndWalksAsTheMotionSays) {
  PlatformUseFakeClock(true, 1'000'000);
  EmoteInstalled library;
  const fixture::GameBuilder game = FigureGame();
  GameRun run(game, Layout::PACKED);
  library.UseAsExecutableFolder();
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(g_EmoteAvailable, 1);
  EXPECT_EQ(g_GpuLayerDrawing, 1);

  ASSERT_EQ(run.RunFrames(2), 2);
  EXPECT_FALSE(run.Ending()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
  const LayerRecord* figure = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/fig", FIND_LEAF));
  ASSERT_NE(figure, nullptr);
  EXPECT_EQ(figure->mGpuKind, GPU_KIND_EMOTE);
  ASSERT_NE(figure->mEmotePlayer, nullptr);
  const LayerRecord* off = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/off", FIND_LEAF));
  ASSERT_NE(off, nullptr);
  ASSERT_NE(off->mPixels, nullptr);
  const Picture gpu{off};
  const Picture screen{RecordOf(g_WindowRecords[0]->mRootLayer)};

  // Before the motion: the card's top-left pixel is the layer's position,
  // red above green on the right, blue and white below.
  {
    SCOPED_TRACE("standing");
    const Picture::Box box = gpu.Opaque();
    EXPECT_EQ(box.mLeft, FIGURE_X);
    EXPECT_EQ(box.mTop, FIGURE_Y);
    EXPECT_EQ(box.mRight, FIGURE_X + CARD - 1);
    EXPECT_EQ(box.mBottom, FIGURE_Y + CARD - 1);
    EXPECT_EQ(Rgb(gpu.At(FIGURE_X, FIGURE_Y)), 0xFF0000u);
    EXPECT_EQ(Rgb(gpu.At(FIGURE_X + CARD - 1, FIGURE_Y)), 0x00FF00u);
    EXPECT_EQ(Rgb(gpu.At(FIGURE_X, FIGURE_Y + CARD - 1)), 0x0000FFu);
    EXPECT_EQ(Rgb(gpu.At(FIGURE_X + CARD - 1, FIGURE_Y + CARD - 1)), 0xFFFFFFu);
    // The presented picture shows the card over the background.
    EXPECT_EQ(Rgb(screen.At(FIGURE_X + 1, FIGURE_Y + 1)), 0xFF0000u);
    EXPECT_EQ(screen.At(FIGURE_X - 1, FIGURE_Y) & 0xFFFFFFu, 0x203040u);
    EXPECT_EQ(screen.At(FIGURE_X, FIGURE_Y - 1) & 0xFFFFFFu, 0x203040u);
  }

  // The motion runs: between two frames the card moves by the time the
  // frames took, one pixel right and half a pixel down per 1/60 s.
  ASSERT_EQ(run.RunFrames(FRAMES_BEFORE_WALK + 2), FRAMES_BEFORE_WALK + 2);
  const uint32_t firstClock = PlatformMillis();
  const Picture::Box first = gpu.Opaque();
  EXPECT_GT(first.mLeft, FIGURE_X) << "the motion has begun";
  ASSERT_EQ(run.RunFrames(60), 60);
  const double frames = (PlatformMillis() - firstClock) * 0.06;
  const Picture::Box second = gpu.Opaque();
  EXPECT_NEAR(second.mLeft - first.mLeft, frames, 1.0);
  EXPECT_NEAR(second.mTop - first.mTop, frames / 2, 1.0);
  EXPECT_EQ(second.mRight - second.mLeft, CARD - 1);
  EXPECT_EQ(second.mBottom - second.mTop, CARD - 1);
  // Still upright where it now stands, on the screen as well.
  EXPECT_EQ(Rgb(gpu.At(second.mLeft + 1, second.mTop + 1)), 0xFF0000u);
  EXPECT_EQ(Rgb(gpu.At(second.mRight - 1, second.mBottom - 1)), 0xFFFFFFu);
  EXPECT_EQ(Rgb(screen.At(second.mRight - 1, second.mTop + 1)), 0x00FF00u);
  EXPECT_EQ(Rgb(screen.At(second.mLeft + 1, second.mBottom - 1)), 0x0000FFu);
  EXPECT_EQ(screen.At(first.mLeft + 1, first.mTop + 1) & 0xFFFFFFu, 0x203040u) << "the old place shows the background";
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
}

// A figure the library cannot read ends the game as an error: its boxes
// name the file, and the run fails.
TEST(EmoteGame, AFigureThatCannotBeReadEndsTheGameAsAnError) {
  PlatformUseFakeClock(true, 1'000'000);
  EmoteInstalled library;
  fixture::GameBuilder game;
  game.SetFile("image\\fig.psb", std::vector<uint8_t>(64, 'x'));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {Str(0, "fig"), Num(6, 2), Str(33, "image\\fig"), Num(12, 1)});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  GameRun run(game, Layout::PACKED);
  library.UseAsExecutableFolder();
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(g_EmoteAvailable, 1);
  run.RunFrames(5);
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(g_EndRequestedByError, 1);
  ASSERT_FALSE(PlatformRecordedMessageBoxes().empty());
  EXPECT_NE(PlatformRecordedMessageBoxes().back().mText.find("image\\fig.psb"), std::string::npos);
}


// ---- over a bright background ----

constexpr uint32_t SKY = 0xFFC8C8C8u;  // 0xAARRGGBB
constexpr int32_t BODY_X = 40, BODY_Y = 40;

// A game showing a figure at (BODY_X, BODY_Y) over a bright sky, sampled
// smoothly or not (command 12, id 4).
fixture::GameBuilder SkyGame(const fixture::PsbDesc& figure, bool smooth) {
  fixture::GameBuilder game;
  game.Settings().mWidth = GAME_W;
  game.Settings().mHeight = GAME_H;
  game.SetFile("image\\bg.png",
               fixture::MakePngFromImage({GAME_W, GAME_H, std::vector<uint32_t>(GAME_W * GAME_H, SKY)}, false));
  game.SetFile("image\\clear.png",
               fixture::MakePngFromImage({GAME_W, GAME_H, std::vector<uint32_t>(GAME_W * GAME_H, 0u)}, true));
  game.SetFile("image\\fig.psb", fixture::MakePsb(figure));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {Str(0, "bg"), Num(6, 1), Str(33, "image\\bg")});
  s.Command(CMD_LAYER_SET, {Str(0, "fig"), Num(6, 2), Num(4, BODY_X), Num(5, BODY_Y), Str(33, "image\\fig"),
                             Num(12, 1)});
  s.Command(CMD_EMOTE_CONTROL, {Str(0, "fig"), Num(4, smooth ? 1 : 0)});
  s.Command(CMD_LAYER_SET, {Str(0, "off"), Num(6, 3), Str(33, "image\\clear"), Num(13, 1)});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return game;
}

// A body and, above it, a head (a child of the body); rgba is 0xRRGGBBAA.
fixture::PsbDesc BodyAndHead(uint32_t body, uint32_t head, float headTurn, bool softEdges) {
  auto part = [softEdges](const char* name, int32_t parent, uint32_t w, uint32_t h, uint32_t rgba) {
    fixture::PsbPart p = fixture::MakePsbPicture(name, parent, w, h, rgba);
    // A soft edge: the outermost ring of pixels half transparent.
    for (uint32_t y = 0; y < h && softEdges; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) p.mPixels[(y * w + x) * 4 + 3] = 0x80;
    return p;
  };
  fixture::PsbDesc desc;
  desc.mParts = {part("body", -1, 12, 14, body), part("head", 0, 8, 8, head)};
  desc.mParts[1].mX = 2;
  desc.mParts[1].mY = -8;
  desc.mParts[1].mRotation = headTurn;
  return desc;
}

class EmoteOverSky : public testing::TestWithParam<bool> {};

// The figure's outline, over a bright sky, is nowhere darker (or brighter)
// than both the sky and the parts: every pixel lies, channel by channel,
// between them, whether the figure is sampled smoothly or not. The parts
// have soft (half transparent) edges, and the head is turned.
TEST_P(EmoteOverSky, TheOutlineLiesBetweenTheSkyAndTheParts) {
  const bool smooth = GetParam();
  constexpr uint32_t SKIN = 0xFFE0C8FF, PALE = 0xF0F0FFFF;
  PlatformUseFakeClock(true, 1'000'000);
  EmoteInstalled library;
  const fixture::GameBuilder game = SkyGame(BodyAndHead(SKIN, PALE, 0.5f, true), smooth);
  GameRun run(game, Layout::PACKED);
  library.UseAsExecutableFolder();
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(run.RunFrames(2), 2);
  const Picture screen{RecordOf(g_WindowRecords[0]->mRootLayer)};
  int figure = 0, outside = 0;
  for (int32_t y = 0; y < GAME_H; ++y)
    for (int32_t x = 0; x < GAME_W; ++x) {
      const uint32_t p = screen.At(x, y);
      if ((p & 0xFFFFFFu) == (SKY & 0xFFFFFFu)) continue;
      ++figure;
      for (int k = 0; k < 3; ++k) {
        const int shown = static_cast<int>(p >> (16 - 8 * k) & 255);
        const int sky = static_cast<int>(SKY >> (16 - 8 * k) & 255);
        const int body = static_cast<int>(SKIN >> (24 - 8 * k) & 255);
        const int head = static_cast<int>(PALE >> (24 - 8 * k) & 255);
        if (shown < std::min({sky, body, head}) - 3 || shown > std::max({sky, body, head}) + 3) {
          if (++outside <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << shown;
        }
      }
    }
  EXPECT_GT(figure, 12 * 14);
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Sampling, EmoteOverSky, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Smooth" : "Nearest"; });

// A plain figure (a red body, a blue head, upright, at whole pixels, sampled
// nearest) over the bright sky keeps its colours up to its edges.
TEST(EmoteGame, APlainFigureKeepsItsColoursToItsEdges) {
  PlatformUseFakeClock(true, 1'000'000);
  EmoteInstalled library;
  const fixture::GameBuilder game = SkyGame(BodyAndHead(0xFF0000FF, 0x0000FFFF, 0, false), false);
  GameRun run(game, Layout::PACKED);
  library.UseAsExecutableFolder();
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(run.RunFrames(2), 2);
  const Picture screen{RecordOf(g_WindowRecords[0]->mRootLayer)};
  // Near the colour, and between it and the sky on every channel.
  auto keeps = [&](int32_t x, int32_t y, uint32_t rgb) {
    const uint32_t p = screen.At(x, y);
    if (Rgb(p) != rgb) return false;
    for (int k = 0; k < 3; ++k) {
      const int shown = static_cast<int>(p >> (8 * k) & 255), own = static_cast<int>(rgb >> (8 * k) & 255);
      const int sky = static_cast<int>(SKY >> (8 * k) & 255);
      if (shown < std::min(own, sky) - 3 || shown > std::max(own, sky) + 3) return false;
    }
    return true;
  };
  auto nearSky = [&](int32_t x, int32_t y) {
    const uint32_t p = screen.At(x, y);
    for (int k = 0; k < 3; ++k)
      if (std::abs(static_cast<int>(p >> (8 * k) & 255) - static_cast<int>(SKY >> (8 * k) & 255)) > 8) return false;
    return true;
  };
  // The head covers x BODY_X + 2 .. + 9 and y BODY_Y - 8 .. - 1.
  constexpr int32_t L = BODY_X + 2, R = BODY_X + 9, T = BODY_Y - 8, B = BODY_Y - 1;
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(keeps(L + i, T, 0x0000FFu)) << "head's top row " << i;
    EXPECT_TRUE(keeps(L + i, B, 0x0000FFu)) << "head's bottom row " << i;
    EXPECT_TRUE(keeps(L, T + i, 0x0000FFu)) << "head's left column " << i;
    EXPECT_TRUE(keeps(R, T + i, 0x0000FFu)) << "head's right column " << i;
    // The engine's smooth sampling of the tile lets a trace of an edge into
    // the pixel right of it and below it.
    EXPECT_TRUE(nearSky(L + i, T - 1)) << "above the head " << i;
    EXPECT_TRUE(nearSky(R + 1, T + i)) << "right of the head " << i;
  }
  for (int32_t i = 0; i < 12; ++i) EXPECT_TRUE(keeps(BODY_X + i, BODY_Y + 13, 0xFF0000u)) << "body's bottom row " << i;
  for (int32_t i = 0; i < 14; ++i) EXPECT_TRUE(keeps(BODY_X, BODY_Y + i, 0xFF0000u)) << "body's left column " << i;
}

}  // namespace
}  // namespace orv::e2e
