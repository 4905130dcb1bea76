// Commands 62 to 64 from compiled scripts: the kept rectangle and its
// defaults, both back ends' volumes, starts, failures and ends, the stop
// command and the MPEG probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fixture/files.h"
#include "fixture/movies.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/movie.h"
#include "runtime/command_test.h"
#include "runtime/errors.h"
#include "shell/display_mode.h"
#include "shell/startup.h"
#include "sound/movie.h"

namespace orv::test {
namespace {

using fixture::ArgDesc;
using fixture::ExprArg;
using fixture::IntExpr;

// Operator code passed to ExprArg to add the value into the kept one.
constexpr uint8_t OP_ADD = 1;

// Builds the argument with integer v combined by OP_ADD. For example, Add(2, 5) on a kept X of 10
// gives 15.
ArgDesc Add(uint8_t id, int64_t v) { return ExprArg(id, IntExpr(v), 1, OP_ADD); }

class MovieCommandTest : public CommandTest {
 protected:
  // The 320x240 game fills a 640x480 window and buffer, so the scale is 2 with no offset. The
  // files have mixed-case names while tests use lower case, and the listings are forgotten so the
  // new files are found. noise.mpg is not a movie.
  void SetUp() override {
    SetUpCommands({104060, 101510, 101520});
    BindMovieCommands();
    ScreenGeometry& g = g_ScreenGeometry;
    g.mGameWidth = 320;
    g.mGameHeight = 240;
    g.mWindowWidth = g.mBufferWidth = 640;
    g.mWindowHeight = g.mBufferHeight = 480;
    fixture::MovieDesc desc;
    desc.mFrames = 10;
    fixture::WriteFileBytes(mGame.Path() / "Movie" / "Op.MPG", fixture::MakeMovie(desc));
    desc.mKind = fixture::MovieKind::MPEG2_PROGRAM;
    fixture::WriteFileBytes(mGame.Path() / "two.mpg", fixture::MakeMovie(desc));
    fixture::WriteFileBytes(mGame.Path() / "noise.mpg", std::vector<uint8_t>(5000, 0x55));
    PlatformForgetFolderListings();
    ClearErrorReportLog();
  }
  // Any DirectShow graph or MCI movie left by a test is closed before the shared teardown.
  void TearDown() override {
    ReleaseDirectShowMovie();
    CloseMciMovie();
    CommandTest::TearDown();
  }
  int32_t Play(std::vector<ArgDesc> args) { return Run(CMD_MOVIE_PLAY, std::move(args)); }
  // Target id 7 is appended after the given query arguments.
  int64_t Info(std::vector<ArgDesc> args) {
    args.push_back(Into(7, fixture::SIGIL_INT, NUM));
    EXPECT_EQ(Run(CMD_MOVIE_INFO, std::move(args)), 0);
    return GetIntElement(NUM, 0);
  }
  static std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const ErrorReportRecord& r : GetErrorReportLog()) codes.push_back(r.mCode);
    return codes;
  }
  // Plays until the player says it has ended (the fake clock moves it).
  static bool PlayToTheEnd(PlatformMovie* player) {
    for (int i = 0; i < 5000 && !PlatformMovieEnded(player); ++i) {
      PlatformAdvanceFakeClock(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return PlatformMovieEnded(player);
  }
};

TEST_F(MovieCommandTest, APathSetsTheRectangleDefaultsAndOperatorsChangeTheKeptOne) {
  // A path alone is stored lower-cased with backslashes and sets the rectangle to 0, 0 and the
  // game size.
  ASSERT_EQ(Play({Text(0, "movie/op.mpg")}), 0);
  const MovieState& s = g_MovieState;
  EXPECT_EQ(s.mPath, "movie\\op.mpg");
  EXPECT_EQ((std::vector<int32_t>{s.mX, s.mY, s.mW, s.mH}), (std::vector<int32_t>{0, 0, 320, 240}));
  // Without a path nothing falls back to the defaults.
  ASSERT_EQ(Play({Num(2, 10), Num(5, 100)}), 0);
  // X becomes 10+5=15 and Y becomes 0-4=-4, while W and H keep 320 and 100.
  ASSERT_EQ(Play({Add(2, 5), Add(3, -4)}), 0);
  EXPECT_EQ((std::vector<int32_t>{s.mX, s.mY, s.mW, s.mH}), (std::vector<int32_t>{15, -4, 320, 100}));
  // Id 1 reads X and id 4 reads H.
  EXPECT_EQ(Info({Num(1, 1)}), 15);
  EXPECT_EQ(Info({Num(4, 1)}), 100);
  // A path with some of the rectangle: the rest are defaults again; the
  // operators apply before them.
  ASSERT_EQ(Play({Text(0, "MOVIE\\OP.MPG"), Add(2, 5), Num(4, 64)}), 0);
  EXPECT_EQ((std::vector<int32_t>{s.mX, s.mY, s.mW, s.mH}), (std::vector<int32_t>{20, 0, 64, 240}));
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(s.mPlaying, 0);
}

TEST_F(MovieCommandTest, AMissingFileEndsTheEngineWith104060) {
  EXPECT_EQ(Play({Text(0, "movie/none.mpg"), Num(1, 1)}), -1);
  ASSERT_EQ(Codes(), std::vector<uint32_t>{104060});
  // The report ends the engine (mEnd 1), and its text names the path in stored form.
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
  EXPECT_NE(GetErrorReportLog()[0].mText.find("movie\\none.mpg"), std::string::npos);
  EXPECT_TRUE(g_MovieState.mPath.empty());
}

TEST_F(MovieCommandTest, VolumesMapLinearlyForMciAndInHundredthsOfADecibelForDirectShow) {
  // MCI maps 0 to 256 linearly onto 0 to 1000, so 128 gives 500. DirectShow uses hundredths of a
  // dB: 256 is 0, 128 is -1204, 1 is -9632 and 0 is the -10000 floor.
  EXPECT_EQ(MciVolumeOf(128), 500);
  EXPECT_EQ(MciVolumeOf(256), 1000);
  EXPECT_EQ(MciVolumeOf(0), 0);
  EXPECT_EQ(DirectShowAttenuationOf(128), -1204);
  EXPECT_EQ(DirectShowAttenuationOf(256), 0);
  EXPECT_EQ(DirectShowAttenuationOf(0), -10000);
  EXPECT_EQ(DirectShowAttenuationOf(1), -9632);

  // With MCI the applied value is 500, while id 5 reads back the 128 as given.
  g_MovieState.mBackend = MOVIE_BACKEND_MCI;
  ASSERT_EQ(Play({Num(6, 128)}), 0);
  EXPECT_EQ(g_MovieState.mAppliedVolume, 500);
  EXPECT_EQ(Info({Num(5, 1)}), 128);
  g_MovieState.mBackend = MOVIE_BACKEND_DIRECTSHOW;
  ASSERT_EQ(Play({Num(6, 128)}), 0);
  EXPECT_EQ(g_MovieState.mAppliedVolume, -1204);
  // The playing graph gets it too.
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1), Num(6, 128)}), 0);
  ASSERT_NE(g_MovieState.mGraph, nullptr);
  EXPECT_EQ(PlatformMovieVolume(g_MovieState.mGraph), -1204);
}

TEST_F(MovieCommandTest, MciInScaleModeTwoCentresTheMovieInAWideWindow) {
  g_MovieState.mBackend = MOVIE_BACKEND_MCI;
  // Scale mode 2 with an 800-wide window: the 320x240 game doubles to 640x480 and is centred at
  // (800-640)/2 = 80.
  g_DisplayMode.mScaleMode = 2;
  g_ScreenGeometry.mWindowWidth = 800;
  g_ScreenGeometry.mWindowHeight = 480;
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1)}), 0);
  const MovieState& s = g_MovieState;
  EXPECT_EQ(s.mMciOpen, 1);
  EXPECT_EQ(s.mPlaying, 1);
  EXPECT_EQ((std::vector<int32_t>{s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH}),
            (std::vector<int32_t>{80, 0, 640, 480}));
  // DirectShow ignores the scale mode: the picture offset and buffer scale.
  ASSERT_EQ(Run(CMD_MOVIE_STOP, {}), 0);
  g_MovieState.mBackend = MOVIE_BACKEND_DIRECTSHOW;
  // With picture offset 0 and scale 2, X 32 becomes 64, W 160 becomes 320, and the default H of
  // 240 becomes 480.
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1), Num(2, 32), Num(4, 160)}), 0);
  EXPECT_EQ((std::vector<int32_t>{s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH}),
            (std::vector<int32_t>{64, 0, 320, 480}));
}

TEST_F(MovieCommandTest, DirectShowReleasesItsGraphAtTheEndAndMciOnlyClearsTheFlag) {
  // The fake clock starts at 0, so PlayToTheEnd alone moves the movie's time.
  PlatformUseFakeClock(true, 0);
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1)}), 0);
  MovieState& s = g_MovieState;
  ASSERT_EQ(s.mPlaying, 1);
  PlatformMovie* graph = s.mGraph;
  ASSERT_NE(graph, nullptr);
  HandleMovieEvent();  // an event before the end changes nothing
  EXPECT_EQ(s.mPlaying, 1);
  ASSERT_TRUE(PlayToTheEnd(graph));
  // After the end, the event releases the graph and clears the playing flag, but keeps the path
  // for a later play.
  HandleMovieEvent();
  EXPECT_EQ(s.mPlaying, 0);
  EXPECT_EQ(s.mGraph, nullptr);
  EXPECT_EQ(s.mPath, "movie\\op.mpg");

  s.mBackend = MOVIE_BACKEND_MCI;
  // With no path given, the kept one is opened on MCI.
  ASSERT_EQ(Play({Num(1, 1)}), 0);
  ASSERT_EQ(s.mPlaying, 1);
  PlatformMovie* device = s.mMciPlayer;
  ASSERT_TRUE(PlayToTheEnd(device));
  // The end of a device closed since is no end of this one.
  HandleMovieNotify(MCI_NOTIFY_SUCCESSFUL, s.mSerial - 1);
  EXPECT_EQ(s.mPlaying, 1);
  // The matching serial clears the playing flag, but the device stays open with the same player.
  HandleMovieNotify(MCI_NOTIFY_SUCCESSFUL, s.mSerial);
  EXPECT_EQ(s.mPlaying, 0);
  EXPECT_EQ(s.mMciOpen, 1);
  EXPECT_EQ(s.mMciPlayer, device);
  // Its last picture stays until the stop command.
  PlatformMoviePicture p;
  ASSERT_TRUE(PlatformMovieTakePicture(device, &p));
  // Frames are numbered from 0, so the last of 10 is 9.
  EXPECT_EQ(p.mNumber, 9);

  // After volume 100 is set, stop closes the device, resets the volume to 256 and clears the path.
  ASSERT_EQ(Play({Num(6, 100)}), 0);
  ASSERT_EQ(Run(CMD_MOVIE_STOP, {}), 0);
  EXPECT_EQ(s.mMciPlayer, nullptr);
  EXPECT_EQ(s.mMciOpen, 0);
  EXPECT_EQ(s.mVolume, 256);
  EXPECT_TRUE(s.mPath.empty());
}

TEST_F(MovieCommandTest, StartFailuresFollowTheBackEnd) {
  // DirectShow: no path at all, then a file that is no movie.
  EXPECT_EQ(Play({Num(1, 1)}), -1);
  EXPECT_EQ(Play({Text(0, "noise.mpg"), Num(1, 1)}), -1);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{101510, 101520}));
  for (const ErrorReportRecord& r : GetErrorReportLog()) EXPECT_EQ(r.mEnd, 0);
  EXPECT_EQ(g_MovieState.mPlaying, 0);
  // MCI: quietly not playing.
  ClearErrorReportLog();
  g_MovieState.mBackend = MOVIE_BACKEND_MCI;
  // MCI returns 0 with no report and opens nothing.
  EXPECT_EQ(Play({Text(0, "noise.mpg"), Num(1, 1)}), 0);
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(g_MovieState.mMciOpen, 0);
  EXPECT_EQ(g_MovieState.mPlaying, 0);
}

TEST_F(MovieCommandTest, PlayZeroStopsAndKeepsThePlayer) {
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1)}), 0);
  EXPECT_EQ(Info({Num(0, 1)}), 1);
  // Play set to 0 stops playback but keeps the graph.
  ASSERT_EQ(Play({Num(1, 0)}), 0);
  EXPECT_EQ(Info({Num(0, 1)}), 0);
  EXPECT_NE(g_MovieState.mGraph, nullptr);
}

TEST_F(MovieCommandTest, TheMovieFollowsAResizeAndALargeRectangleIsConvertedNoLargerThanTheWindow) {
  // At scale 2, the rectangle (16, 8, 64, 48) becomes (32, 16, 128, 96).
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1), Num(2, 16), Num(3, 8), Num(4, 64), Num(5, 48)}), 0);
  const MovieState& s = g_MovieState;
  EXPECT_EQ((std::vector<int32_t>{s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH}),
            (std::vector<int32_t>{32, 16, 128, 96}));
  // The window grows to 960 x 720 with the picture centred in 1000 x 720.
  ScreenGeometry& g = g_ScreenGeometry;
  g.mWindowWidth = 1000;
  g.mWindowHeight = 720;
  g.mBufferWidth = 960;
  g.mBufferHeight = 720;
  g.mPictureOffsetX = 20;
  // Scale 960/320 = 3 with offset 20 gives 20+16*3=68, 8*3=24, 64*3=192 and 48*3=144.
  FollowMainWindowResize();
  EXPECT_EQ((std::vector<int32_t>{s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH}),
            (std::vector<int32_t>{20 + 48, 24, 192, 144}));

  // 100000*3 = 300000 is kept as the screen width, while the pictures delivered are the 1000x720
  // window size.
  ASSERT_EQ(Play({Text(0, "movie/op.mpg"), Num(1, 1), Num(4, 100000), Num(5, 100000)}), 0);
  EXPECT_EQ(s.mScreenW, 300000);
  PlatformMoviePicture p;
  test::WaitUntil([&] { return PlatformMovieTakePicture(s.mGraph, &p) && p.mWidth == 1000; });
  EXPECT_EQ(p.mWidth, 1000);
  EXPECT_EQ(p.mHeight, 720);
}

TEST_F(MovieCommandTest, TheProbeTellsMpegOneFromMpegTwo) {
  // Three probe files are built from different fixture bytes, along with a four-byte file.
  fixture::WriteFileBytes(mGame.Path() / "p1.dat", fixture::MakeMpegProbeFile(0x21));
  fixture::WriteFileBytes(mGame.Path() / "p2.dat", fixture::MakeMpegProbeFile(0x44));
  fixture::WriteFileBytes(mGame.Path() / "p3.dat", fixture::MakeMpegProbeFile(0x80));
  fixture::WriteFileBytes(mGame.Path() / "short.dat", {0x00, 0x00, 0x01, 0xBA});
  PlatformForgetFolderListings();
  std::string folder = mGame.Str() + "/";
  std::replace(folder.begin(), folder.end(), '/', '\\');
  // The game folder is set in backslash form with a trailing separator.
  g_Paths.mGameFolder = folder;
  // Expected probe answers: 1 or 2 for the two movie kinds, 255 for files it cannot place
  // (including noise and the short file), and 0 for a missing name or a folder.
  const std::pair<const char*, int64_t> cases[] = {
      {"Movie/Op.mpg", 1}, {"two.mpg", 2}, {"p1.dat", 1},    {"p2.dat", 2},     {"p3.dat", 255},
      {"noise.mpg", 255},  {"short.dat", 255}, {"none.mpg", 0}, {"movie", 0}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(Info({Text(6, name)}), expected) << name;
  // The first present query wins.
  EXPECT_EQ(Info({Num(3, 1), Text(6, "p2.dat")}), g_MovieState.mW);
}

}  // namespace
}  // namespace orv::test
