#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "demo/demo_game.h"
#include "display/emote.h"
#include "e2e/harness.h"
#include "layers/frame_set.h"
#include "layers/image_decode.h"
#include "layers/layer_record.h"
#include "layers/layer_test_support.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/font.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/tray.h"
#include "platform/window_system.h"
#include "runtime/expr.h"
#include "runtime/sysvars.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/input.h"
#include "shell/window.h"
#include "sound/sound_channel.h"

namespace orv::e2e {
namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb Channels(uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}

std::string Show(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// What one point of the screen must show, worked out from the pictures and
// the scene's own rules, and how far rounding may take the engine from it.
struct Expected {
  const char* mWhat;
  int32_t mX, mY;
  Rgb mColor;
  int mTolerance;
};

// Adding at an opacity below full weighs the source, then saturates.
int AddBlend(int d, int s, int opacity) { return std::min(255, d + s * opacity / 256); }
int MultiplyBlend(int d, int s) { return d * s / 255; }

std::vector<Expected> SceneOneAfterFrame(int n) {
  using namespace demo;
  const fixture::RgbaImage dusk = DuskBackground();
  const fixture::RgbaImage orb = Orb();
  const fixture::RgbaImage glow = Glow();
  const fixture::RgbaImage band = Band();
  const int32_t orbX = ORB_START_X + (n - 1) * ORB_STEP_X;
  const int glowOpacity = std::min(256, (n - 1) * GLOW_OPACITY_STEP);
  const int32_t half = ORB_SIZE / 2;
  std::vector<Expected> points;
  points.push_back({"sky", 20, 20, Channels(dusk.At(20, 20)), 0});
  // Where the orb stood at the start, once it has gone: the sky again.
  const int32_t behind = ORB_START_X + 8;
  if (orbX > behind)
    points.push_back({"sky left behind", behind, ORB_Y + half, Channels(dusk.At(behind, ORB_Y + half)), 0});
  points.push_back({"orb core", orbX + half, ORB_Y + half, Channels(orb.At(half, half)), 0});
  const int32_t gx = GLOW_X + GLOW_SIZE / 2, gy = GLOW_Y + GLOW_SIZE / 2;
  const Rgb sky = Channels(dusk.At(gx, gy));
  const Rgb light = Channels(glow.At(GLOW_SIZE / 2, GLOW_SIZE / 2));
  points.push_back({"glow centre (add)", gx, gy,
                    {AddBlend(sky.r, light.r, glowOpacity), AddBlend(sky.g, light.g, glowOpacity),
                     AddBlend(sky.b, light.b, glowOpacity)},
                    2});
  for (int32_t bx : {300, 312}) {
    const int32_t by = BAND_Y + 50;
    const Rgb under = Channels(dusk.At(bx, by));
    const Rgb stripe = Channels(band.At(bx - BAND_X, by - BAND_Y));
    points.push_back({"band (multiply)", bx, by,
                      {MultiplyBlend(under.r, stripe.r), MultiplyBlend(under.g, stripe.g),
                       MultiplyBlend(under.b, stripe.b)},
                      1});
  }
  return points;
}

const LayerRecord* ScreenLayer() {
  const WindowRecord* main = g_WindowRecords[0];
  if (main == nullptr || main->mRootLayer == nullptr) return nullptr;
  return static_cast<const LayerRecord*>(main->mRootLayer->mPayload);
}

Rgb LayerPixel(const LayerRecord* layer, int32_t x, int32_t y) {
  const uint8_t* p = layer->mPixels + (static_cast<size_t>(y) * layer->mWidth + x) * 4;
  return {p[2], p[1], p[0]};
}

void CheckPoints(const std::vector<Expected>& points, const std::function<Rgb(int32_t, int32_t)>& read,
                 const char* where) {
  for (const Expected& e : points) {
    const Rgb got = read(e.mX, e.mY);
    EXPECT_TRUE(Near(got, e.mColor, e.mTolerance))
        << where << ", " << e.mWhat << " at (" << e.mX << ", " << e.mY << "): " << Show(got) << ", expected "
        << Show(e.mColor);
  }
}

// The demo's first scene, started through the engine's start path and run
// frame by frame on the fake clock: the composed screen and the picture in
// the window show the scene's layers where and how the scene puts them.
TEST(DemoGame, FirstSceneComposesAsDefined) {
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_ScreenGeometry.mGameWidth, demo::GAME_WIDTH);
  EXPECT_EQ(g_ScreenGeometry.mGameHeight, demo::GAME_HEIGHT);

  int done = 0;
  for (int frames : {1, 12, 40}) {
    SCOPED_TRACE("after frame " + std::to_string(frames));
    ASSERT_EQ(run.RunFrames(frames - done), frames - done);
    done = frames;
    ASSERT_FALSE(run.Ending()) << ::testing::PrintToString(run.ReportCodes());
    const LayerRecord* screen = ScreenLayer();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->mWidth, demo::GAME_WIDTH);
    ASSERT_EQ(screen->mHeight, demo::GAME_HEIGHT);
    const std::vector<Expected> points = SceneOneAfterFrame(frames);
    CheckPoints(points, [&](int32_t x, int32_t y) { return LayerPixel(screen, x, y); }, "screen layer");

    std::vector<uint32_t> picture;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(PlatformReadWindowPicture(g_WindowRecords[0]->mWindow, &picture, &width, &height));
    ASSERT_EQ(width, demo::GAME_WIDTH);
    ASSERT_EQ(height, demo::GAME_HEIGHT);
    CheckPoints(points, [&](int32_t x, int32_t y) { return Channels(picture[static_cast<size_t>(y) * width + x]); },
                "window picture");
  }
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// Runs frames until done() holds, at most limit of them; false when it never did.
bool RunUntil(GameRun& run, const std::function<bool()>& done, int limit = 6000) {
  for (int i = 0; i < limit && !done(); ++i)
    if (run.RunFrames(1) != 1) return false;
  return done();
}

bool LayerExists(const char* path) { return FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF) != nullptr; }

// Frames from the start of scene 2 by which its first page has been typed
// and the message pauses.
constexpr int FIRST_PAGE_PAUSED = 200;

// Bright text pixels (all channels above 190) in a rectangle of the screen.
int BrightPixels(const LayerRecord* screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int n = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const Rgb c = LayerPixel(screen, x, y);
      n += c.r > 190 && c.g > 190 && c.b > 190;
    }
  return n;
}

// Scene 2 starts the message task: it types its first page (a Japanese
// line, then a Latin one) over the dark panel, pauses, types the second, and
// clears the page, hides the panel and ends, while the scenes go on.
TEST(DemoGame, MessageWindowTypesItsPages) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no Japanese font installed";
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  using namespace demo;
  const int32_t lineOne = TEXT_Y, lineTwo = TEXT_Y + MESSAGE_CELL, below = TEXT_Y + 2 * MESSAGE_CELL;
  ASSERT_EQ(run.RunFrames(SCENE1_FRAMES + 1), SCENE1_FRAMES + 1);
  const LayerRecord* screen = ScreenLayer();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, below), 0);
  ASSERT_NE(FindNodeByPath(g_TaskTreeRoot, "message", FIND_LEAF), nullptr);
  // Ten frames on, the first characters of the Japanese line are there.
  run.RunFrames(10);
  const int early = BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, lineTwo);
  EXPECT_GT(early, 50);
  EXPECT_EQ(BrightPixels(screen, TEXT_X + TEXT_WIDTH / 2, lineOne, TEXT_X + TEXT_WIDTH, lineTwo), 0);
  // In the pause after the first page: both lines shown.
  run.RunFrames(FIRST_PAGE_PAUSED - 10);
  EXPECT_GT(BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, lineTwo), early * 3);
  EXPECT_GT(BrightPixels(screen, TEXT_X, lineTwo, TEXT_X + TEXT_WIDTH, below), 200);
  // Later the task has cleared its page, hidden the panel and ended.
  EXPECT_TRUE(RunUntil(run, [] { return FindNodeByPath(g_TaskTreeRoot, "message", FIND_LEAF) == nullptr; }));
  const NamedNode* text = FindNodeByPath(g_LayerTreeRoot, "W0/text", FIND_LEAF);
  const NamedNode* panel = FindNodeByPath(g_LayerTreeRoot, "W0/panel", FIND_LEAF);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(panel, nullptr);
  const auto* textLayer = static_cast<const LayerRecord*>(text->mPayload);
  for (int32_t i = 0; i < textLayer->mWidth * textLayer->mHeight; ++i) ASSERT_EQ(textLayer->mPixels[i * 4 + 3], 0);
  EXPECT_EQ(static_cast<const LayerRecord*>(panel->mPayload)->mVisible, 0);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// Scene 4 works its pictures through the layer processing command: when the
// wipe is through, the view shows the dawn; the caption holds its word in
// the light colour edged by the dark outline; the turned emblem has alpha.
TEST(DemoGame, ProcessedScenePicturesAreMade) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no font installed";
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_TRUE(RunUntil(run, [] { return LayerExists("W0/view"); }));
  ASSERT_EQ(run.RunFrames(demo::SCENE4_WIPE_FRAMES), demo::SCENE4_WIPE_FRAMES);
  auto layer = [](const char* path) {
    const NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
    return node ? static_cast<const LayerRecord*>(node->mPayload) : nullptr;
  };
  const LayerRecord* view = layer("W0/view");
  const LayerRecord* dawn = layer("W0/dawn_in");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(dawn, nullptr);
  for (int32_t y : {0, 240, 479})
    for (int32_t x : {0, 320, 639}) EXPECT_EQ(Show(LayerPixel(view, x, y)), Show(LayerPixel(dawn, x, y)));
  const LayerRecord* caption = layer("W0/caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->mWidth, demo::CAPTION_WIDTH);
  EXPECT_EQ(caption->mHeight, demo::CAPTION_HEIGHT);
  int light = 0, dark = 0;
  for (int32_t y = 0; y < caption->mHeight; ++y)
    for (int32_t x = 0; x < caption->mWidth; ++x) {
      const uint8_t* p = caption->mPixels + (static_cast<size_t>(y) * caption->mWidth + x) * 4;
      if (p[3] < 250) continue;
      if (p[2] == 0xFF && p[1] == 0xE6 && p[0] == 0xA0) ++light;
      if (p[2] == 0x1A && p[1] == 0x10 && p[0] == 0x30) ++dark;
    }
  EXPECT_GT(light, 100);
  EXPECT_GT(dark, 100);
  EXPECT_EQ(layer("W0/emblem")->mHasAlpha, 1);
  EXPECT_EQ(layer("W0/backdrop")->mWidth, demo::PANEL_WIDTH);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// The whole demo runs to its end by itself, slowly enough for a person to
// watch (without the opening movie, between 45 s and two minutes): four
// scenes, the fade to black, then the exit command, without a single report.
TEST(DemoGame, RunsToItsEnd) {
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  const uint32_t start = PlatformMillis();
  int frames = 0;
  while (run.Int(demo::SCENE_VAR) != 3 && frames < 6000 && run.RunFrames(1) == 1) ++frames;
  ASSERT_EQ(run.Int(demo::SCENE_VAR), 3);
  frames += run.RunFrames(demo::CURTAIN_FRAMES);
  // In scene 3 the title plate came back from the save file where the
  // loaded variable put it; the sparks' task was ended with its scene.
  const NamedNode* title = FindNodeByPath(g_LayerTreeRoot, "W0/title", FIND_LEAF);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(static_cast<const LayerRecord*>(title->mPayload)->mX, demo::TITLE_X);
  EXPECT_EQ(static_cast<const LayerRecord*>(title->mPayload)->mWidth, demo::TITLE_WIDTH);
  // Its words came back with it.
  {
    const auto* plate = static_cast<const LayerRecord*>(title->mPayload);
    int lettered = 0;
    for (int32_t i = 0; i < plate->mWidth * plate->mHeight; ++i) {
      const uint8_t* p = plate->mPixels + static_cast<size_t>(i) * 4;
      lettered += (static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]) == demo::TITLE_TEXT_COLOR;
    }
    EXPECT_GT(lettered, 100);
  }
  EXPECT_EQ(FindNodeByPath(g_TaskTreeRoot, "sparks", FIND_LEAF), nullptr);
  // The flame played its frame set with the frames' alpha.
  const NamedNode* flameNode = FindNodeByPath(g_LayerTreeRoot, "W0/flame", FIND_LEAF);
  ASSERT_NE(flameNode, nullptr);
  const LayerRecord* flame = static_cast<const LayerRecord*>(flameNode->mPayload);
  ASSERT_NE(flame->mFrameSet, nullptr);
  EXPECT_EQ(flame->mFrameSet->mFrameCount, demo::FLAME_FRAMES);
  EXPECT_EQ(flame->mWidth, demo::FLAME_WIDTH);
  EXPECT_EQ(flame->mHeight, demo::FLAME_HEIGHT);
  EXPECT_EQ(flame->mHasAlpha, 1);

  frames += run.RunFrames(150 * demo::FRAME_RATE);
  EXPECT_TRUE(run.Ending());
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  const uint32_t lasted = PlatformMillis() - start;
  EXPECT_GE(lasted, 45'000u);
  EXPECT_LE(lasted, 120'000u);
  // At 60 frames a second.
  EXPECT_NEAR(static_cast<double>(lasted), (frames - 1) * 1000.0 / demo::FRAME_RATE, 20.0);
  EXPECT_TRUE(std::filesystem::exists(run.Folder() / "save" / "demo.sd"));
  const LayerRecord* screen = ScreenLayer();
  ASSERT_NE(screen, nullptr);
  for (int32_t y : {0, demo::GAME_HEIGHT / 2, demo::GAME_HEIGHT - 1})
    for (int32_t x : {0, demo::GAME_WIDTH / 2, demo::GAME_WIDTH - 1}) {
      const Rgb c = LayerPixel(screen, x, y);
      EXPECT_TRUE(c.r == 0 && c.g == 0 && c.b == 0) << x << ", " << y << ": " << Show(c);
    }
  // The screenshot in the save folder is the screen as the copy composed it
  // in the last scene, pixel for pixel (the hidden leaf still holds that
  // copy), a picture of many colours rather than a blank; and the debug log
  // has its line (nobody was asked for a name).
  {
    std::ifstream in(run.Folder() / "save" / "final.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    LayerRecord shot;
    ASSERT_EQ(DecodePngBytes(&shot, png.data(), png.size(), "final.png").mResult, 0);
    EXPECT_EQ(shot.mWidth, demo::GAME_WIDTH);
    EXPECT_EQ(shot.mHeight, demo::GAME_HEIGHT);
    const NamedNode* copyNode = FindNodeByPath(g_LayerTreeRoot, (std::string("W0/") + demo::SHOT_LAYER).c_str(), FIND_LEAF);
    ASSERT_NE(copyNode, nullptr);
    const LayerRecord* copy = static_cast<const LayerRecord*>(copyNode->mPayload);
    std::set<uint32_t> colours;
    if (shot.mWidth == copy->mWidth && shot.mHeight == copy->mHeight) {
      int differing = 0;
      for (int32_t y = 0; y < shot.mHeight; ++y)
        for (int32_t x = 0; x < shot.mWidth; ++x) {
          const Rgb got = LayerPixel(&shot, x, y), want = LayerPixel(copy, x, y);
          colours.insert(static_cast<uint32_t>(got.r << 16 | got.g << 8 | got.b));
          if (got.r != want.r || got.g != want.g || got.b != want.b) {
            if (++differing <= 5) ADD_FAILURE() << "final.png at " << x << ", " << y << ": " << Show(got)
                                                << ", copy " << Show(want);
          }
        }
      EXPECT_EQ(differing, 0);
    }
    EXPECT_GT(colours.size(), 500u);
    FreePixelBuffer(shot.mPixels);
    std::ifstream log(run.Folder() / "debuglog.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find(std::string(demo::DEBUG_LOG_LINE) + "Player\n"), std::string::npos) << text;
  }
}

// With the E-mote library installed, scene 3's character is drawn on the
// GPU: its layer has a player, the figure shows in the layer that receives
// the GPU's picture and moves between frames as it breathes, its "look"
// follows the mouse once the mouse has moved; the demo still
// ends by itself, its character released with scene 3.
TEST(DemoGame, TheCharacterIsAnimatedOnTheGpu) {
  PlatformUseFakeClock(true, 1'000'000);
  EmoteInstalled library;
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  library.UseAsExecutableFolder();
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(g_EmoteAvailable, 1);
  ASSERT_TRUE(RunUntil(run, [] { return LayerExists((std::string("W0/") + demo::CHARA_LAYER).c_str()); }));
  run.RunFrames(3);
  const NamedNode* charaNode = FindNodeByPath(g_LayerTreeRoot, (std::string("W0/") + demo::CHARA_LAYER).c_str(), FIND_LEAF);
  const NamedNode* gpuNode = FindNodeByPath(g_LayerTreeRoot, (std::string("W0/") + demo::GPU_LAYER).c_str(), FIND_LEAF);
  ASSERT_NE(charaNode, nullptr);
  ASSERT_NE(gpuNode, nullptr);
  const LayerRecord* chara = static_cast<const LayerRecord*>(charaNode->mPayload);
  const LayerRecord* gpu = static_cast<const LayerRecord*>(gpuNode->mPayload);
  ASSERT_NE(chara->mEmotePlayer, nullptr);
  EXPECT_EQ(g_EmotePlayers[0], chara);
  EXPECT_STREQ(chara->mEmoteMotion, "idle");
  EXPECT_STREQ(chara->mEmoteTimeline, "blink");
  // The figure's pixels above its feet, as the GPU drew them.
  auto figure = [&] {
    std::vector<uint32_t> pixels;
    for (int32_t y = demo::CHARA_Y - 190; y < demo::CHARA_Y; ++y)
      for (int32_t x = demo::CHARA_X - 50; x < demo::CHARA_X + 50; ++x)
        pixels.push_back(LoadU32(gpu->mPixels + (static_cast<size_t>(y) * gpu->mWidth + x) * 4));
    return pixels;
  };
  const std::vector<uint32_t> before = figure();
  size_t opaque = 0;
  for (uint32_t p : before) opaque += (p >> 24) > 200 ? 1 : 0;
  EXPECT_GT(opaque, 5000u) << "the figure is drawn";
  EXPECT_EQ(LoadU32(gpu->mPixels) >> 24, 0u) << "and nothing beside it";
  // Its outline has no dark fringe: a pixel the figure covers only in part
  // holds the colour of the parts next to it, not one darker than all of
  // them, so over the sky it lies between the sky and the figure.
  {
    constexpr int32_t W = 100;
    auto luminance = [](uint32_t p) { return (2 * (p >> 16 & 255) + 5 * (p >> 8 & 255) + (p & 255)) / 8; };
    int32_t edges = 0, darker = 0;
    for (int32_t y = 1; y < 189; ++y)
      for (int32_t x = 1; x < W - 1; ++x) {
        const uint32_t p = before[static_cast<size_t>(y) * W + x];
        if ((p >> 24) < 16 || (p >> 24) > 240) continue;
        uint32_t darkest = 256;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const uint32_t q = before[static_cast<size_t>(y + dy) * W + x + dx];
            if ((q >> 24) >= 250) darkest = std::min(darkest, luminance(q));
          }
        if (darkest == 256) continue;
        ++edges;
        // What the screen shows of the difference: weighed by the coverage
        // (a faint pixel's colour is only as exact as 8 bits weighed by its
        // alpha allow).
        const int32_t shortfall = (static_cast<int32_t>(darkest) - static_cast<int32_t>(luminance(p))) *
                                  static_cast<int32_t>(p >> 24) / 255;
        if (shortfall > 3 && ++darker <= 5)
          ADD_FAILURE() << "edge at " << demo::CHARA_X - 50 + x << ", " << demo::CHARA_Y - 190 + y << ": luminance "
                        << luminance(p) << " at alpha " << (p >> 24) << ", its parts' at least " << darkest;
      }
    EXPECT_GT(edges, 50);
    EXPECT_EQ(darker, 0);
  }
  run.RunFrames(30);
  const std::vector<uint32_t> after = figure();
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i] ? 1 : 0;
  EXPECT_GT(changed, 50u) << "the figure moves between frames";
  // Once the mouse moves, "look" follows its x, relative to the character's.
  WindowRecord* main = g_WindowRecords[0];
  ASSERT_NE(main, nullptr);
  main->mActive = 1;
  PlatformSetCursorOverride(true, 0, 0);
  int32_t originX = 0, originY = 0;
  ASSERT_TRUE(PlatformCursorClientPos(main->mWindow, &originX, &originY));
  auto lookAfterMovingTo = [&](int32_t x) {
    PlatformSetCursorOverride(true, x - originX, 200 - originY);
    g_MouseMovedByte = 0x80;
    PollWindowInput();
    run.RunFrames(20);
    return g_EmoteTable->get_variable(EmotePlayerOf(chara), "look");
  };
  EXPECT_NEAR(lookAfterMovingTo(demo::CHARA_X + 100), 100.0f, 0.01f);
  EXPECT_NEAR(lookAfterMovingTo(demo::CHARA_X - 90), -90.0f, 0.01f);
  PlatformSetCursorOverride(false, 0, 0);
  run.RunFrames(150 * demo::FRAME_RATE);
  EXPECT_TRUE(run.Ending());
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(FindNodeByPath(g_LayerTreeRoot, (std::string("W0/") + demo::CHARA_LAYER).c_str(), FIND_LEAF), nullptr);
  EXPECT_EQ(g_EmotePlayers[0], nullptr);
}

// The "Scene" menu of the bar jumps: scene 3 chosen in scene 1 brings its
// black layer at once; the tray icon shows while the demo runs.
TEST(DemoGame, TheSceneMenuJumpsToTheChosenScene) {
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  run.RunFrames(3);
  WindowRecord* main = g_WindowRecords[0];
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(PlatformMenuBarCaptions(main->mWindow), std::vector<std::string>{"Scene"});
  EXPECT_TRUE(PlatformGetTrayState().mShown);
  EXPECT_EQ(PlatformGetTrayState().mTip, "orvane demo");
  EXPECT_FALSE(LayerExists("W0/black"));
  std::vector<std::string> items;
  PlatformSetMenuResponder([&](const PlatformMenu& menu, int32_t, int32_t) -> uint32_t {
    for (const PlatformMenuItem& item : menu.mItems) items.push_back(item.mCaption);
    return 3;
  });
  PlatformClickMenuBar(main->mWindow, 5);
  EXPECT_EQ(items, (std::vector<std::string>{"Scene &1", "Scene &2", "Scene &3", "Scene &4"}));
  PlatformPumpEvents();
  run.RunFrames(3);
  EXPECT_EQ(run.Int(demo::SCENE_VAR), 3);
  EXPECT_TRUE(LayerExists("W0/black"));
  // Back to scene 1: what scene 3 brought goes away, and the demo still
  // ends by itself.
  PlatformSetMenuResponder([](const PlatformMenu&, int32_t, int32_t) -> uint32_t { return 1; });
  PlatformClickMenuBar(main->mWindow, 5);
  PlatformPumpEvents();
  run.RunFrames(3);
  EXPECT_EQ(run.Int(demo::SCENE_VAR), 1);
  EXPECT_FALSE(LayerExists("W0/black"));
  run.RunFrames(150 * demo::FRAME_RATE);
  EXPECT_TRUE(run.Ending());
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  PlatformSetMenuResponder(nullptr);
}

// What a viewer sees of a scene and what the scene has set: the composed
// screen, every shown layer of the main window, and the scene's counters.
struct SceneState {
  std::vector<uint32_t> mScreen;
  std::map<std::string, std::string> mLayers;
  std::map<std::string, int64_t> mCounters;
};

SceneState ReadSceneState(const GameRun& run) {
  using namespace demo;
  SceneState state;
  const LayerRecord* screen = ScreenLayer();
  if (screen != nullptr) {
    for (int32_t y = 0; y < screen->mHeight; ++y)
      for (int32_t x = 0; x < screen->mWidth; ++x) {
        const Rgb c = LayerPixel(screen, x, y);
        state.mScreen.push_back(static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b));
      }
  }
  const NamedNode* folder = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
  for (const NamedNode* node = folder ? folder->mFirstChild : nullptr; node; node = node->mNext) {
    const auto* layer = static_cast<const LayerRecord*>(node->mPayload);
    if (node->mIsFolder || layer == nullptr || layer->mVisible == 0) continue;
    state.mLayers[node->mName] = "at (" + std::to_string(layer->mX) + ", " + std::to_string(layer->mY) + "), " +
                                 std::to_string(layer->mWidth) + "x" + std::to_string(layer->mHeight) +
                                 ", opacity " + std::to_string(layer->mOpacity) + ", blend " +
                                 std::to_string(layer->mBlendMode) + ", order " + std::to_string(node->mOrderKey);
  }
  const std::pair<const char*, uint16_t> counters[] = {
      {"scene", SCENE_VAR},      {"wipe", WIPE_VAR},         {"angle", ANGLE_VAR},
      {"cell", CELL_VAR},        {"flame", FLAME_TICK_VAR},  {"whoosh pan", WHOOSH_PAN_VAR},
      {"title x", TITLE_X_VAR},  {"music ending", MUSIC_ENDING_VAR}};
  for (const auto& [name, variable] : counters) state.mCounters[name] = run.Int(variable);
  return state;
}

void ExpectSameScene(const SceneState& got, const SceneState& want) {
  EXPECT_EQ(got.mLayers, want.mLayers);
  EXPECT_EQ(got.mCounters, want.mCounters);
  ASSERT_EQ(got.mScreen.size(), want.mScreen.size());
  int differing = 0;
  for (size_t i = 0; i < got.mScreen.size(); ++i) {
    if (got.mScreen[i] == want.mScreen[i]) continue;
    if (++differing <= 5) {
      ADD_FAILURE() << "screen at " << i % demo::GAME_WIDTH << ", " << i / demo::GAME_WIDTH << ": "
                    << Show(Channels(got.mScreen[i])) << ", in order " << Show(Channels(want.mScreen[i]));
    }
  }
  EXPECT_EQ(differing, 0);
}

// Chooses scenes from the menu bar's "Scene" menu.
class SceneMenu {
 public:
  SceneMenu() {
    PlatformSetMenuResponder([this](const PlatformMenu&, int32_t, int32_t) -> uint32_t { return mChosen; });
  }
  ~SceneMenu() { PlatformSetMenuResponder(nullptr); }
  SceneMenu(const SceneMenu&) = delete;
  SceneMenu& operator=(const SceneMenu&) = delete;
  // Chooses the scene and runs frames until its set-up has run.
  bool Jump(GameRun& run, int scene) {
    mChosen = static_cast<uint32_t>(scene);
    const int64_t starts = run.Int(demo::SCENE_STARTS_VAR);
    PlatformClickMenuBar(g_WindowRecords[0]->mWindow, 5);
    PlatformPumpEvents();
    return RunUntil(run, [&] { return run.Int(demo::SCENE_STARTS_VAR) != starts; }, 10);
  }

 private:
  uint32_t mChosen = 1;
};

// Frames after a scene's set-up at which it is compared: the curtain that
// scenes 3 and 4 fade in from has fallen, the dawn of scene 2 is rising.
constexpr int FRAMES_INTO_SCENE = 40;
// How far each scene has gone when the player leaves it: scene 1's orb is
// mid-sky, scene 2's sweep is done and its message pauses, scene 3's black
// is falling, scene 4's mosaic dissolves while the music fades out.
constexpr int FRAMES_BEFORE_LEAVING[demo::DEMO_SCENES] = {300, 330, 450, 640};

// A test's name by the scene it chooses.
std::string SceneName(const ::testing::TestParamInfo<int>& info) { return "Scene" + std::to_string(info.param); }

class SceneFromTheMenu : public ::testing::TestWithParam<int> {};

// A scene chosen from the menu starts as it does when the scene before
// leads into it: for each scene the player may come from (the same one
// too), the picture, the shown layers and the counters, a fixed number of
// frames after the scene's start, are those of the run left alone.
TEST_P(SceneFromTheMenu, StartsAsWhenReachedInOrder) {
  const int to = GetParam();
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_TRUE(RunUntil(run, [&] { return run.Int(demo::SCENE_VAR) == to; }));
  ASSERT_EQ(run.RunFrames(FRAMES_INTO_SCENE), FRAMES_INTO_SCENE);
  const SceneState inOrder = ReadSceneState(run);
  ASSERT_EQ(inOrder.mCounters.at("scene"), to);

  SceneMenu menu;
  for (int from = 1; from <= demo::DEMO_SCENES; ++from) {
    SCOPED_TRACE("scene " + std::to_string(to) + " chosen in scene " + std::to_string(from));
    ASSERT_TRUE(menu.Jump(run, from));
    ASSERT_EQ(run.RunFrames(FRAMES_BEFORE_LEAVING[from - 1]), FRAMES_BEFORE_LEAVING[from - 1]);
    ASSERT_EQ(run.Int(demo::SCENE_VAR), from);
    ASSERT_TRUE(menu.Jump(run, to));
    ASSERT_EQ(run.RunFrames(FRAMES_INTO_SCENE), FRAMES_INTO_SCENE);
    ExpectSameScene(ReadSceneState(run), inOrder);
  }
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

INSTANTIATE_TEST_SUITE_P(DemoGame, SceneFromTheMenu, ::testing::Range(1, demo::DEMO_SCENES + 1), SceneName);

class SceneChosenFirst : public ::testing::TestWithParam<int> {};

// A player who opens a freshly written game and at once chooses a scene,
// before scene 1 has saved anything, sees it and every scene after it play
// to the demo's end without a box or a report; the last scene's screenshot
// is kept in the save folder all the same.
TEST_P(SceneChosenFirst, PlaysToTheEndWithoutABox) {
  const int scene = GetParam();
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  ASSERT_EQ(run.RunFrames(3), 3);
  ASSERT_FALSE(std::filesystem::exists(run.Folder() / "save" / "demo.sd"));
  SceneMenu menu;
  ASSERT_TRUE(menu.Jump(run, scene));
  ASSERT_EQ(run.Int(demo::SCENE_VAR), scene);
  run.RunFrames(150 * demo::FRAME_RATE);
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(test::MessageBoxTexts(), std::vector<std::string>{});
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_TRUE(std::filesystem::exists(run.Folder() / "save" / "final.png"));
}

INSTANTIATE_TEST_SUITE_P(DemoGame, SceneChosenFirst, ::testing::Range(1, demo::DEMO_SCENES + 1), SceneName);

// The whoosh of scene 2 crosses from fully left to fully right within the
// pan's range, a step every frame: neither side's level changes by more than
// 3 dB between two audio buffers (1024 frames at 44.1 kHz span less than two
// video frames) while it is louder than -40 dB.
TEST(DemoGame, TheWhooshPansFromLeftToRightWithinRange) {
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  SceneMenu menu;
  run.RunFrames(3);
  ASSERT_TRUE(menu.Jump(run, 2));
  std::vector<int64_t> pans = {run.Int(demo::WHOOSH_PAN_VAR)};
  for (int i = 0; i < demo::SCENE2_FRAMES + 4; ++i) {
    ASSERT_EQ(run.RunFrames(1), 1);
    pans.push_back(run.Int(demo::WHOOSH_PAN_VAR));
  }
  EXPECT_EQ(pans.front(), 0);
  EXPECT_EQ(pans.back(), 512);
  // The side a pan turns down, and by how much, heard down to -40 dB.
  auto levels = [](int64_t pan) {
    const int32_t att = SoundPanToHundredthsDb(static_cast<int32_t>(pan));
    return std::pair<int32_t, int32_t>{std::max(-4000, std::min(0, -att)), std::max(-4000, std::min(0, att))};
  };
  for (size_t i = 0; i < pans.size(); ++i) {
    ASSERT_GE(pans[i], 0) << "frame " << i;
    ASSERT_LE(pans[i], 512) << "frame " << i;
    if (i == 0) continue;
    EXPECT_GE(pans[i], pans[i - 1]) << "frame " << i;
    const size_t before = i >= 2 ? i - 2 : 0;
    const auto [left0, right0] = levels(pans[before]);
    const auto [left1, right1] = levels(pans[i]);
    EXPECT_LE(std::abs(left1 - left0), 300) << "left, frames " << before << " to " << i;
    EXPECT_LE(std::abs(right1 - right0), 300) << "right, frames " << before << " to " << i;
  }
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// Left alone, the demo keeps something moving (never more than 6 s of a
// still picture), its message panel shows text whenever it is shown, and
// what scene 2 fades out is gone when the sweep is done.
TEST(DemoGame, LeftAloneItKeepsMovingAndFinishesItsFades) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no Japanese font installed";
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  auto shown = [](const char* path) {
    const NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
    const auto* layer = node ? static_cast<const LayerRecord*>(node->mPayload) : nullptr;
    return layer != nullptr && layer->mVisible != 0 && layer->mOpacity > 0 ? layer : nullptr;
  };
  const LayerRecord* screen = ScreenLayer();
  ASSERT_NE(screen, nullptr);
  const size_t screenBytes = static_cast<size_t>(screen->mWidth) * screen->mHeight * 4;
  std::vector<uint8_t> last(screenBytes);
  int still = 0, longestStill = 0, frames = 0, panelFrames = 0;
  int64_t sceneTwoFrame = -1;
  while (!run.Ending() && frames < 150 * demo::FRAME_RATE && run.RunFrames(1) == 1) {
    ++frames;
    still = std::equal(last.begin(), last.end(), screen->mPixels) ? still + 1 : 0;
    longestStill = std::max(longestStill, still);
    std::copy(screen->mPixels, screen->mPixels + screenBytes, last.begin());
    if (shown("W0/panel") != nullptr) {
      ++panelFrames;
      const LayerRecord* text = shown("W0/text");
      int inked = 0;
      for (int32_t i = 0; text != nullptr && i < text->mWidth * text->mHeight; ++i) inked += text->mPixels[i * 4 + 3] > 128;
      EXPECT_GT(inked, 0) << "an empty panel after frame " << frames;
    }
    if (run.Int(demo::SCENE_VAR) == 2 && sceneTwoFrame < 0) sceneTwoFrame = frames;
    if (sceneTwoFrame >= 0 && frames == sceneTwoFrame + demo::SCENE2_FRAMES) {
      for (const char* faded : {"W0/orb", "W0/glow", "W0/title"})
        EXPECT_EQ(shown(faded), nullptr) << faded << " still shows after the sweep";
    }
  }
  EXPECT_TRUE(run.Ending());
  EXPECT_GT(panelFrames, 20 * demo::FRAME_RATE);
  EXPECT_LE(longestStill, 6 * demo::FRAME_RATE);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// A player may jump between scenes for as long as they like: every jump
// starts the scenes afresh (no loop level is left behind), and a message
// being typed when the jump comes leaves the page.
TEST(DemoGame, JumpsBetweenScenesForAsLongAsThePlayerLikes) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no Japanese font installed";
  PlatformUseFakeClock(true, 1'000'000);
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  using namespace demo;
  WindowRecord* main = g_WindowRecords[0];
  ASSERT_NE(main, nullptr);
  uint32_t chosen = 1;
  PlatformSetMenuResponder([&](const PlatformMenu&, int32_t, int32_t) -> uint32_t { return chosen; });
  auto jump = [&](uint32_t scene) {
    chosen = scene;
    PlatformClickMenuBar(main->mWindow, 5);
    PlatformPumpEvents();
  };
  auto scenesTask = [] {
    const NamedNode* node = FindNodeByPath(g_TaskTreeRoot, SCENES_TASK, FIND_LEAF);
    return node ? static_cast<const TaskContext*>(node->mPayload) : nullptr;
  };
  const LayerRecord* screen = ScreenLayer();
  ASSERT_NE(screen, nullptr);
  for (int i = 0; i < 100; ++i) {
    const uint32_t scene = 1 + static_cast<uint32_t>(i % DEMO_SCENES);
    jump(scene);
    ASSERT_EQ(run.RunFrames(3), 3) << "jump " << i;
    const TaskContext* task = scenesTask();
    ASSERT_NE(task, nullptr) << "jump " << i;
    EXPECT_LE(task->mLoopDepth, 1) << "jump " << i << " to scene " << scene;
    ASSERT_TRUE(run.ReportCodes().empty()) << "jump " << i << ": " << ::testing::PrintToString(run.ReportCodes());
  }
  // In scene 2 while its first page is typed, back to scene 1: the page is
  // cleared at once and stays clear.
  jump(2);
  run.RunFrames(40);
  ASSERT_GT(BrightPixels(screen, TEXT_X, TEXT_Y, TEXT_X + TEXT_WIDTH, TEXT_Y + 2 * MESSAGE_CELL), 50);
  jump(1);
  run.RunFrames(3);
  EXPECT_EQ(FindNodeByPath(g_TaskTreeRoot, "message", FIND_LEAF), nullptr);
  EXPECT_EQ(BrightPixels(screen, TEXT_X, TEXT_Y, TEXT_X + TEXT_WIDTH, TEXT_Y + 2 * MESSAGE_CELL), 0);
  run.RunFrames(60);
  EXPECT_EQ(BrightPixels(screen, TEXT_X, TEXT_Y, TEXT_X + TEXT_WIDTH, TEXT_Y + 2 * MESSAGE_CELL), 0);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  PlatformSetMenuResponder(nullptr);
}

// The player's hand: once the mouse moves, the highlight follows it; Enter
// ends the pause after the first page at once; the second page tells the
// time of day from the clock; Escape ends the demo.
TEST(DemoGame, ReactsToThePlayer) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no Japanese font installed";
  PlatformUseFakeClock(true, 1'000'000);
  PlatformSetFakeLocalTime({2026, 12, 13, 0, 21, 5, 9, 0});
  const fixture::GameBuilder game = demo::BuildDemoGame();
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  using namespace demo;
  WindowRecord* main = g_WindowRecords[0];
  ASSERT_NE(main, nullptr);
  main->mActive = 1;
  PlatformSetTestKeyboard(true);
  PlatformSetCursorOverride(true, 0, 0);
  auto pass = [&](int frames) {
    PollWindowInput();
    return run.RunFrames(frames);
  };

  pass(3);
  // Where the client area starts once the menu bar is on the window.
  int32_t originX = 0, originY = 0;
  ASSERT_TRUE(PlatformCursorClientPos(main->mWindow, &originX, &originY));
  const NamedNode* pointer = FindNodeByPath(g_LayerTreeRoot, "W0/pointer", FIND_LEAF);
  ASSERT_NE(pointer, nullptr);
  const auto* highlight = static_cast<const LayerRecord*>(pointer->mPayload);
  EXPECT_EQ(highlight->mVisible, 0);  // nobody has touched the mouse yet
  PlatformSetCursorOverride(true, 300 - originX, 200 - originY);
  g_MouseMovedByte = 0x80;
  pass(1);
  EXPECT_EQ(highlight->mVisible, 1);
  EXPECT_EQ(highlight->mX, 300 - POINTER_SIZE / 2);
  EXPECT_EQ(highlight->mY, 200 - POINTER_SIZE / 2);

  // In the pause after the first page, Enter starts the second at once.
  pass(SCENE1_FRAMES + 1 + FIRST_PAGE_PAUSED - 4);
  const LayerRecord* screen = ScreenLayer();
  const int32_t lineOne = TEXT_Y, lineTwo = TEXT_Y + MESSAGE_CELL;
  const int full = BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, lineTwo);
  pass(2);
  EXPECT_EQ(BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, lineTwo), full);  // still pausing
  PlatformSetTestKey(13, true);
  pass(1);
  PlatformSetTestKey(13, false);
  pass(3);
  EXPECT_LT(BrightPixels(screen, TEXT_X, lineOne, TEXT_X + TEXT_WIDTH, lineTwo), full / 3);
  // The second page, while it is shown.
  pass(20);
  char text[EXPR_TEXT_BUFFER];
  GetSystemString(112, 0, text);
  EXPECT_NE(std::string(text).find("It is 21:05."), std::string::npos) << text;

  PlatformSetTestKey(27, true);
  pass(2);
  EXPECT_TRUE(run.Ending());
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

}  // namespace
}  // namespace orv::e2e
