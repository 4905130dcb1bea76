// A game that plays a generated movie through the real start-up and frame
// loop, headless, with SDL's disk audio driver: what the window shows at the
// movie rectangle is the movie's own decoded pictures, one after another; its
// tone is in the written sound; its end clears the playing flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "demo/demo_game.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/movies.h"
#include "platform/audio.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/movie.h"
#include "platform/window_sdl.h"
#include "runtime/command_table.h"
#include "runtime/command_test.h"
#include "runtime/tree.h"
#include "shell/input.h"
#include "shell/window.h"
#include "sound/movie.h"

namespace orv::e2e {
namespace {

using test::Num;
using test::Text;

constexpr int32_t RX = 40, RY = 30, RW = 160, RH = 120;  // the movie rectangle
constexpr double TONE = 1000;

// Mean absolute difference of the window picture's rectangle from one
// decoded picture (B, G, R bytes).
double Difference(const std::vector<uint32_t>& window, int32_t windowWidth, const std::vector<uint8_t>& picture) {
  double sum = 0;
  for (int32_t y = 0; y < RH; ++y) {
    for (int32_t x = 0; x < RW; ++x) {
      const uint32_t w = window[static_cast<size_t>(y + RY) * windowWidth + x + RX];
      const uint8_t* p = &picture[(static_cast<size_t>(y) * RW + x) * 4];
      for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>((w >> (8 * c)) & 0xFF) - p[c]);
    }
  }
  return sum / (RW * RH * 3.0);
}

TEST(MovieOnScreen, PicturesAtTheRectangleSoundOnDiskAndTheEndClearsPlaying) {
  test::TempDir out;
  const std::string soundFile = (out.Path() / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);

  fixture::MovieSpec spec;
  spec.mWidth = 96;
  spec.mHeight = 72;
  spec.mFrames = 30;  // 1.2 s
  spec.mToneHz = TONE;
  const std::vector<uint8_t> movie = fixture::MakeMovie(spec);
  ASSERT_FALSE(movie.empty());
  const auto moviePath = out.Path() / "reference.mpg";
  fixture::WriteFileBytes(moviePath, movie);
  // The pictures as the player converts them to the rectangle's size.
  std::vector<std::vector<uint8_t>> decoded;
  PlatformMovieDecodeAll(moviePath.string(), RW, RH, 1, [&](const PlatformMoviePicture& p) {
    decoded.emplace_back(p.mPixels, p.mPixels + static_cast<size_t>(RW) * RH * 4);
    return true;
  });
  ASSERT_EQ(decoded.size(), 30u);

  std::vector<int> shown;     // decoded picture each sampled frame matched
  double worst = 0;
  int framesWhilePlaying = 0;
  double playedSeconds = 0;
  {
    fixture::GameBuilder game;
    game.Settings().mWidth = 320;
    game.Settings().mHeight = 240;
    game.Settings().mSoundOn = 1;
    game.SetFile("Movie\\Opening.MPG", movie);
    fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_FRAME_RATE, {Num(0, 60)});
    s.Command(CMD_MOVIE_PLAY,
              {Text(0, "movie/opening.mpg"), Num(1, 1), Num(2, RX), Num(3, RY), Num(4, RW), Num(5, RH), Num(6, 256)});
    s.Command(CMD_WAIT, {Num(1, 4000)});
    s.Command(CMD_EXIT);
    GameRun run(game, Layout::LOOSE);
    ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    run.RunFrames(1);
    ASSERT_EQ(g_MovieState.mPlaying, 1) << ::testing::PrintToString(run.ReportCodes());
    ASSERT_NE(g_MovieState.mGraph, nullptr);
    ASSERT_TRUE(PlatformMovieHasAudio(g_MovieState.mGraph));
    PlatformWindow* window = g_WindowRecords[0]->mWindow;
    const auto started = std::chrono::steady_clock::now();
    while (g_MovieState.mPlaying == 1 && framesWhilePlaying < 60 * 20) {
      run.RunFrames(1);
      ++framesWhilePlaying;
      std::vector<uint32_t> picture;
      int32_t w = 0;
      int32_t h = 0;
      ASSERT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
      ASSERT_GE(w, RX + RW);
      ASSERT_GE(h, RY + RH);
      int best = -1;
      double bestDifference = std::numeric_limits<double>::max();
      for (size_t i = 0; i < decoded.size(); ++i) {
        const double d = Difference(picture, w, decoded[i]);
        if (d < bestDifference) {
          bestDifference = d;
          best = static_cast<int>(i);
        }
      }
      worst = std::max(worst, bestDifference);
      if (shown.empty() || shown.back() != best) shown.push_back(best);
      // The end message arrives through the window procedure.
      PlatformPumpEvents();
    }
    playedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The end released the graph and cleared the flag; the game's own
    // picture stands where the movie was.
    EXPECT_EQ(g_MovieState.mPlaying, 0);
    EXPECT_EQ(g_MovieState.mGraph, nullptr);
    run.RunFrames(2);
    std::vector<uint32_t> after;
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_TRUE(PlatformReadWindowPicture(window, &after, &w, &h));
    EXPECT_GT(Difference(after, w, decoded.back()), 20.0);
    EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  // The pictures were the movie's, in order, changing from frame to frame
  // up to its end (how many a frame step sees depends on the machine's pace).
  EXPECT_LT(worst, 1.0);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
  EXPECT_GE(shown.size(), 5u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_GE(shown.back(), 25);
  // It ends after its 1.2 s of sound have been heard, not before.
  EXPECT_GT(playedSeconds, 1.1);
  EXPECT_LT(playedSeconds, 20.0);

  // The tone reached the disk driver (float stereo at the output rate).
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(soundFile);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const size_t onset = test::ToneOnset(samples, 0.05f);
  ASSERT_LT(onset + AUDIO_OUTPUT_RATE / 2, samples.size() / 2);
  const test::ToneMeasure tone =
      test::MeasureTone(samples, onset + AUDIO_OUTPUT_RATE / 10, AUDIO_OUTPUT_RATE / 2, AUDIO_OUTPUT_RATE);
  EXPECT_NEAR(tone.mHz, TONE, 20.0);
  EXPECT_NEAR(tone.mRms, 0.5 / std::sqrt(2.0), 0.05);
}

TEST(MovieOnScreen, TheDemoOpeningCoversTheGameAreaUntilAClick) {
  fixture::GameBuilder game = demo::BuildDemoGame(false, true);
  game.SetFile(demo::OPENING_MOVIE, demo::OpeningMovie());
  GameRun run(game, Layout::LOOSE);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  WindowRecord* main = g_WindowRecords[0];
  main->mActive = 1;
  PlatformSetTestKeyboard(true);
  // The cursor over the picture, where a click counts.
  PlatformSetCursorOverride(true, 0, 0);
  int32_t originX = 0, originY = 0;
  ASSERT_TRUE(PlatformCursorClientPos(main->mWindow, &originX, &originY));
  PlatformSetCursorOverride(true, 300 - originX, 200 - originY);
  auto pass = [&](int frames) {
    PollWindowInput();
    return run.RunFrames(frames);
  };
  pass(10);
  const MovieState& s = g_MovieState;
  ASSERT_EQ(s.mPlaying, 1);
  EXPECT_EQ((std::vector<int32_t>{s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH}),
            (std::vector<int32_t>{0, 0, demo::GAME_WIDTH, demo::GAME_HEIGHT}));
  // Scene 1 waits behind the movie.
  EXPECT_EQ(FindNodeByPath(g_LayerTreeRoot, "W0/dusk", FIND_LEAF), nullptr);
  PlatformSetTestKey(1, true);
  pass(1);
  PlatformSetTestKey(1, false);
  pass(3);
  EXPECT_EQ(s.mPlaying, 0);
  EXPECT_EQ(s.mGraph, nullptr);
  EXPECT_TRUE(s.mPath.empty());
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

}  // namespace
}  // namespace orv::e2e
