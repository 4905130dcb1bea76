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
#include <filesystem>
#include <utility>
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
#include "platform/window_system.h"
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
constexpr int64_t PICTURE_MS = 1000 / fixture::MovieDesc{}.mFps;  // one picture's time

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

// The movie of the tests and its pictures as the player converts them to
// the rectangle's size.
struct TestMovie {
  std::vector<uint8_t> mBytes;
  std::vector<std::vector<uint8_t>> mDecoded;
};

TestMovie MakeTestMovie(const std::filesystem::path& folder) {
  fixture::MovieDesc desc;
  desc.mWidth = 96;
  desc.mHeight = 72;
  desc.mFrames = 30;  // 1.2 s
  desc.mToneHz = TONE;
  TestMovie m;
  m.mBytes = fixture::MakeMovie(desc);
  const auto path = folder / "reference.mpg";
  fixture::WriteFileBytes(path, m.mBytes);
  PlatformMovieDecodeAll(path.string(), RW, RH, 1, [&](const PlatformMoviePicture& p) {
    m.mDecoded.emplace_back(p.mPixels, p.mPixels + static_cast<size_t>(RW) * RH * 4);
    return true;
  });
  return m;
}

// The decoded picture the window's rectangle shows, and how far it is off.
std::pair<int, double> ShownPicture(PlatformWindow* window, const TestMovie& movie) {
  std::vector<uint32_t> picture;
  int32_t w = 0;
  int32_t h = 0;
  if (!PlatformReadWindowPicture(window, &picture, &w, &h) || w < RX + RW || h < RY + RH) return {-1, 1e9};
  std::pair<int, double> best{-1, std::numeric_limits<double>::max()};
  for (size_t i = 0; i < movie.mDecoded.size(); ++i) {
    const double d = Difference(picture, w, movie.mDecoded[i]);
    if (d < best.second) best = {static_cast<int>(i), d};
  }
  return best;
}

struct Played {
  std::vector<int> mShown;  // decoded picture each sampled frame matched, repeats left out
  // The last picture due by the player's clock when the first was sampled: a
  // slow first frame may have let the earliest pictures pass unseen.
  int64_t mFirstDue = 0;
  double mWorst = 0;
  double mSeconds = 0;
  std::pair<int, double> mAfter;  // what the rectangle shows two frames after the end
  // The back end's state after the end.
  bool mGraphKept = false;
  bool mMciPlayerKept = false;
  int32_t mMciOpen = 0;
};

// Runs a game that plays the movie at the rectangle with a back end, frame
// by frame, until the end message has cleared the playing flag.
void PlayInGame(const TestMovie& movie, uint8_t backend, Played* out) {
  fixture::GameBuilder game;
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  game.Settings().mSoundOn = 1;
  game.SetFile("Movie\\Opening.MPG", movie.mBytes);
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_FRAME_RATE, {Num(0, 60)});
  s.Command(CMD_MOVIE_PLAY,
            {Text(0, "movie/opening.mpg"), Num(1, 1), Num(2, RX), Num(3, RY), Num(4, RW), Num(5, RH), Num(6, 256)});
  s.Command(CMD_WAIT, {Num(1, 4000)});
  s.Command(CMD_EXIT);
  GameRun run(game, Layout::DEVELOPMENT);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  g_MovieState.mBackend = backend;
  run.RunFrames(1);
  ASSERT_EQ(g_MovieState.mPlaying, 1) << ::testing::PrintToString(run.ReportCodes());
  PlatformMovie* player = backend == MOVIE_BACKEND_MCI ? g_MovieState.mMciPlayer : g_MovieState.mGraph;
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(PlatformMovieHasAudio(player));
  PlatformWindow* window = g_WindowRecords[0]->mWindow;
  const auto started = std::chrono::steady_clock::now();
  for (int frames = 0; g_MovieState.mPlaying == 1 && frames < 60 * 20; ++frames) {
    run.RunFrames(1);
    const std::pair<int, double> shown = ShownPicture(window, movie);
    if (out->mShown.empty()) out->mFirstDue = PlatformMovieClockMs(player) / PICTURE_MS;
    out->mWorst = std::max(out->mWorst, shown.second);
    if (out->mShown.empty() || out->mShown.back() != shown.first) out->mShown.push_back(shown.first);
    // The end message arrives through the window procedure.
    PlatformPumpEvents();
  }
  out->mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(g_MovieState.mPlaying, 0);
  out->mGraphKept = g_MovieState.mGraph != nullptr;
  out->mMciPlayerKept = g_MovieState.mMciPlayer != nullptr;
  out->mMciOpen = g_MovieState.mMciOpen;
  // A repaint draws the game's picture, and the movie's over it where one
  // is still there.
  WindowMessage paint;
  paint.mCode = WMSG_PAINT;
  PlatformSendMessage(window, paint);
  run.RunFrames(2);
  out->mAfter = ShownPicture(window, movie);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

// The pictures were the movie's, in order from the first one the clock had
// reached, changing from frame to frame up to its end (how many a frame step
// sees depends on the machine's pace); it ends after its 1.2 s of sound have
// been heard, not before.
void ExpectPlayedThrough(const Played& played) {
  EXPECT_LT(played.mWorst, 1.0);
  EXPECT_TRUE(std::is_sorted(played.mShown.begin(), played.mShown.end())) << ::testing::PrintToString(played.mShown);
  EXPECT_GE(played.mShown.size(), 5u) << ::testing::PrintToString(played.mShown);
  EXPECT_LE(played.mShown.front(), played.mFirstDue) << ::testing::PrintToString(played.mShown);
  EXPECT_GE(played.mShown.back(), 25);
  EXPECT_GT(played.mSeconds, 1.1);
  EXPECT_LT(played.mSeconds, 20.0);
}

TEST(MovieOnScreen, PicturesAtTheRectangleSoundOnDiskAndTheEndClearsPlaying) {
  test::TempDir out;
  const std::string soundFile = (out.Path() / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
  const TestMovie movie = MakeTestMovie(out.Path());
  ASSERT_EQ(movie.mDecoded.size(), 30u);
  Played played;
  PlayInGame(movie, MOVIE_BACKEND_DIRECTSHOW, &played);
  // The end released the graph; the game's own picture stands where the
  // movie was.
  EXPECT_FALSE(played.mGraphKept);
  EXPECT_GT(played.mAfter.second, 20.0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ExpectPlayedThrough(played);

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

TEST(MovieOnScreen, AnMciMovieEndsOnItsLastPictureAndStaysOpen) {
  test::TempDir out;
  const TestMovie movie = MakeTestMovie(out.Path());
  ASSERT_EQ(movie.mDecoded.size(), 30u);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (out.Path() / "out.raw").c_str(), 1);
  Played played;
  PlayInGame(movie, MOVIE_BACKEND_MCI, &played);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ExpectPlayedThrough(played);
  // Only the flag was cleared: the device and its last picture stay, over a
  // repaint too, and the frame step still draws nothing over them.
  EXPECT_TRUE(played.mMciPlayerKept);
  EXPECT_EQ(played.mMciOpen, 1);
  EXPECT_EQ(played.mAfter.first, 29);
  EXPECT_LT(played.mAfter.second, 1.0);
}

TEST(MovieOnScreen, TheDemoOpeningCoversTheGameAreaUntilAClick) {
  fixture::GameBuilder game = demo::BuildDemoGame(false, true);
  game.SetFile(demo::OPENING_MOVIE, demo::OpeningMovie());
  GameRun run(game, Layout::DEVELOPMENT);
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

// Escape ends the demo during its opening movie as everywhere else.
TEST(MovieOnScreen, EscapeDuringTheDemoOpeningEndsTheDemo) {
  fixture::GameBuilder game = demo::BuildDemoGame(false, true);
  game.SetFile(demo::OPENING_MOVIE, demo::OpeningMovie());
  GameRun run(game, Layout::DEVELOPMENT);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  WindowRecord* main = g_WindowRecords[0];
  main->mActive = 1;
  PlatformSetTestKeyboard(true);
  auto pass = [&](int frames) {
    PollWindowInput();
    return run.RunFrames(frames);
  };
  pass(10);
  ASSERT_EQ(g_MovieState.mPlaying, 1);
  PlatformSetTestKey(27, true);
  pass(2);
  PlatformSetTestKey(27, false);
  EXPECT_TRUE(run.Ending());
  EXPECT_EQ(g_MovieState.mPlaying, 0);
  EXPECT_EQ(FindNodeByPath(g_LayerTreeRoot, "W0/dusk", FIND_LEAF), nullptr);
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

}  // namespace
}  // namespace orv::e2e
