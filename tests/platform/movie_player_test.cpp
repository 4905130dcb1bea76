// The movie player: files of every container the builder writes decode to
// the pictures they were made from; playback follows the sound's play cursor
// (or the millisecond clock without sound); a broken stream ends where it
// broke; a file that is no movie is refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fixture/files.h"
#include "fixture/movies.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/movie.h"
#include "support/test_support.h"

using namespace orv;

namespace {

// Mean absolute difference per byte of the colour channels.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t pixels) {
  // Sums the absolute differences of the first three bytes of each 4-byte pixel, so the fourth
  // byte never counts, and averages over pixels × 3. For example, every channel off by 2 gives
  // 2.0, and zero pixels gives 0/0, which is NaN.
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[i * 4 + c]) - static_cast<int>(b[i * 4 + c]));
  return sum / static_cast<double>(pixels * 3);
}

// Each test gets its own temporary folder for the movie files it writes; TearDown then releases
// the audio device and the fake clock that some tests switch on.
class MoviePlayer : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a null audio device or fake clock left by one test
  // cannot carry into the next.
  void TearDown() override {
    PlatformAudioClose();
    PlatformUseFakeClock(false);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = mDir.Path() / name;
    fixture::WriteFileBytes(path, bytes);
    return path.string();
  }
  // Defaults to a 64×48 output size; the refusal test expects a null result for files that are no
  // movie.
  PlatformMovie* Open(const std::string& path, int32_t w = 64, int32_t h = 48) {
    PlatformMovieOpenArgs args;
    args.mHostPath = path;
    args.mOutWidth = w;
    args.mOutHeight = h;
    return PlatformMovieOpen(args);
  }
  test::TempDir mDir;
};

// Pairs a container kind with a file name whose extension matches it.
struct KindCase {
  fixture::MovieKind mKind;
  const char* mName;
};

TEST_F(MoviePlayer, EveryContainerDecodesToThePicturesItWasMadeFrom) {
  const KindCase kinds[] = {{fixture::MovieKind::MPEG1_SYSTEM, "a.mpg"},
                            {fixture::MovieKind::MPEG2_PROGRAM, "b.mpg"},
                            {fixture::MovieKind::MATROSKA_H264, "c.mkv"},
                            {fixture::MovieKind::MP4_H264, "d.mp4"},
                            {fixture::MovieKind::WEBM_VP9, "e.webm"}};
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.mName);
    // Kinds the fixture cannot build here are skipped rather than failed.
    if (!fixture::MovieKindAvailable(k.mKind)) continue;
    fixture::MovieDesc desc;
    desc.mKind = k.mKind;
    desc.mFrames = 10;
    desc.mToneHz = 440;
    const std::string path = Write(k.mName, fixture::MakeMovie(desc));
    int64_t next = 0;
    int64_t first = 0;
    double worst = 0;
    // The callback returns true to go on, and the call returns how many pictures it delivered.
    const int64_t count = PlatformMovieDecodeAll(path, 0, 0, 1, [&](const PlatformMoviePicture& p) {
      EXPECT_EQ(p.mNumber, next++);
      EXPECT_EQ(p.mWidth, 64);
      EXPECT_EQ(p.mHeight, 48);
      // Times are measured from the first picture, which must come within 60 ms. Each later one
      // must sit 40 ms per number after it, within 1 ms: picture 5 at first + 200.
      if (p.mNumber == 0) first = p.mTimeMs;
      EXPECT_LT(first, 60);
      EXPECT_NEAR(static_cast<double>(p.mTimeMs - first), p.mNumber * 40.0, 1.0);
      const std::vector<uint8_t> source = fixture::MakeMoviePicture(64, 48, static_cast<int32_t>(p.mNumber));
      // Each picture is compared with the source picture made again for its number; a mean under
      // 10 allows for lossy coding.
      worst = std::max(worst, MeanDifference(p.mPixels, source.data(), 64 * 48));
      return true;
    });
    EXPECT_EQ(count, 10);
    EXPECT_LT(worst, 10.0);
  }
}

TEST_F(MoviePlayer, PicturesFollowTheSoundThatReachesTheMixer) {
  // With the null device, the mixer moves only when PlatformAudioAdvance is called, so the test
  // sets the pace of the play cursor.
  ASSERT_TRUE(PlatformAudioOpenNull());
  fixture::MovieDesc desc;
  desc.mFrames = 25;  // one second
  desc.mToneHz = 1000;
  const std::string path = Write("m.mpg", fixture::MakeMovie(desc));
  PlatformMovie* movie = Open(path);
  ASSERT_NE(movie, nullptr);
  EXPECT_TRUE(PlatformMovieHasAudio(movie));
  EXPECT_TRUE(PlatformMovieHasVideo(movie));
  // The volume must read back unchanged, then goes back to 0 so the tone below is measured at full
  // level.
  PlatformMovieSetVolume(movie, -602);
  EXPECT_EQ(PlatformMovieVolume(movie), -602);
  PlatformMovieSetVolume(movie, 0);

  PlatformMoviePicture p;
  ASSERT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p); }));
  EXPECT_EQ(p.mNumber, 0);
  std::vector<float> heard;
  int64_t lastNumber = 0;
  int changes = 0;
  // 20 ms of output per step; 80 steps cover 1.6 s, more than the one-second movie.
  const uint32_t step = PlatformAudioFramesForMs(20);
  for (int i = 0; i < 80 && !PlatformMovieEnded(movie); ++i) {
    PlatformAudioAdvance(step, &heard);
    // Give the player a moment to write the next sound and decode.
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    ASSERT_TRUE(PlatformMovieTakePicture(movie, &p));
    const int64_t clock = PlatformMovieClockMs(movie);
    // The first picture stands from the start, even when its time is a
    // little later.
    if (p.mNumber > 0) {
      // No picture after the first may be shown ahead of the movie's clock.
      EXPECT_LE(p.mTimeMs, clock);
    }
    if (p.mNumber != lastNumber) ++changes;
    lastNumber = p.mNumber;
  }
  EXPECT_TRUE(test::WaitUntil([&] {
    PlatformAudioAdvance(step, &heard);
    return PlatformMovieEnded(movie);
  }));
  // 25 pictures end on number 24, and at least 20 changes show the picture moved on nearly every
  // step instead of jumping.
  EXPECT_EQ(lastNumber, 24);
  EXPECT_GE(changes, 20);
  EXPECT_GE(PlatformMovieClockMs(movie), 1000);

  // The tone, at full volume, from the start: its frequency by zero crossings
  // and its level.
  ASSERT_GT(heard.size() / 2, AUDIO_OUTPUT_RATE * 9 / 10);
  const size_t onset = test::ToneOnset(heard, 0.05f);
  EXPECT_LT(onset, AUDIO_OUTPUT_RATE / 10);
  // Measured from 50 ms after the onset, over half a second.
  const test::ToneMeasure tone = test::MeasureTone(heard, onset + AUDIO_OUTPUT_RATE / 20, AUDIO_OUTPUT_RATE / 2,
                                                   AUDIO_OUTPUT_RATE);
  EXPECT_NEAR(tone.mHz, 1000.0, 20.0);
  // A sine of peak 0.5 has an RMS of 0.5 / √2 ≈ 0.354.
  EXPECT_NEAR(tone.mRms, 0.5 / std::sqrt(2.0), 0.05);
  PlatformMovieClose(movie);
  // Closing the movie must leave no audio buffer behind.
  EXPECT_EQ(PlatformAudioBufferCount(), 0);
}

// A mono track is heard on both sides at the level the file holds.
TEST_F(MoviePlayer, MonoSoundPlaysOnBothSidesAtItsOwnLevel) {
  ASSERT_TRUE(PlatformAudioOpenNull());
  fixture::MovieDesc desc;
  desc.mFrames = 25;
  desc.mToneHz = 1000;
  desc.mChannels = 1;
  PlatformMovie* movie = Open(Write("mono.mpg", fixture::MakeMovie(desc)));
  ASSERT_NE(movie, nullptr);
  ASSERT_TRUE(PlatformMovieHasAudio(movie));
  PlatformMoviePicture p;
  ASSERT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p); }));
  std::vector<float> heard;
  const uint32_t step = PlatformAudioFramesForMs(20);
  EXPECT_TRUE(test::WaitUntil([&] {
    PlatformAudioAdvance(step, &heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    return PlatformMovieEnded(movie);
  }));
  ASSERT_GT(heard.size() / 2, AUDIO_OUTPUT_RATE * 9 / 10);
  const size_t from = test::ToneOnset(heard, 0.05f) + AUDIO_OUTPUT_RATE / 20;
  double left = 0, right = 0;
  const size_t frames = AUDIO_OUTPUT_RATE / 2;
  // Left and right samples alternate, so each side's RMS is taken from its own slot over the same
  // half second.
  for (size_t f = from; f < from + frames; ++f) {
    left += heard[2 * f] * heard[2 * f];
    right += heard[2 * f + 1] * heard[2 * f + 1];
  }
  EXPECT_NEAR(std::sqrt(left / frames), 0.5 / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(std::sqrt(right / frames), 0.5 / std::sqrt(2.0), 0.03);
  PlatformMovieClose(movie);
}

TEST_F(MoviePlayer, WithoutSoundThePicturesFollowTheClockAndAStopHoldsThem) {
  // With the fake clock starting at 5000 ms, picture times follow the advances made after opening:
  // 200 ms at 40 ms per picture reaches number 5.
  PlatformUseFakeClock(true, 5000);
  fixture::MovieDesc desc;
  desc.mFrames = 25;
  desc.mToneHz = 1000;  // no audio device: the sound is left out
  const std::string path = Write("m.mpg", fixture::MakeMovie(desc));
  PlatformMovie* movie = Open(path, 32, 24);
  ASSERT_NE(movie, nullptr);
  EXPECT_FALSE(PlatformMovieHasAudio(movie));
  PlatformMoviePicture p;
  ASSERT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p); }));
  EXPECT_EQ(p.mNumber, 0);
  EXPECT_EQ(p.mWidth, 32);
  // mFresh is true only the first time a picture is taken; taking it again reports it as already
  // seen.
  EXPECT_TRUE(p.mFresh);
  ASSERT_TRUE(PlatformMovieTakePicture(movie, &p));
  EXPECT_FALSE(p.mFresh);

  PlatformAdvanceFakeClock(200);
  EXPECT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p) && p.mNumber == 5; }));
  // A new size applies to the pictures converted from then on.
  PlatformMovieSetOutputSize(movie, 16, 12);
  PlatformAdvanceFakeClock(200);
  EXPECT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p) && p.mNumber == 10 && p.mWidth == 16; }));

  // After a stop, even 5000 ms more of clock leaves picture 10 on screen, and the movie does not
  // count as ended.
  PlatformMovieStop(movie);
  PlatformAdvanceFakeClock(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(PlatformMovieTakePicture(movie, &p));
  EXPECT_EQ(p.mNumber, 10);
  EXPECT_FALSE(PlatformMovieEnded(movie));
  PlatformMovieClose(movie);
}

// Late pictures are skipped, but the stream's last one is what stays on
// screen after the end, however late it came.
TEST_F(MoviePlayer, APlayerFarBehindItsClockStillEndsOnTheLastPicture) {
  PlatformUseFakeClock(true, 0);
  fixture::MovieDesc desc;
  desc.mFrames = 12;
  PlatformMovie* movie = Open(Write("late.mpg", fixture::MakeMovie(desc)), 16, 12);
  ASSERT_NE(movie, nullptr);
  PlatformMoviePicture p;
  ASSERT_TRUE(test::WaitUntil([&] { return PlatformMovieTakePicture(movie, &p); }));
  // 60 s is far past the 12 pictures' 480 ms, so every picture but the last is late.
  PlatformAdvanceFakeClock(60000);
  ASSERT_TRUE(test::WaitUntil([&] { return PlatformMovieEnded(movie); }));
  ASSERT_TRUE(PlatformMovieTakePicture(movie, &p));
  EXPECT_EQ(p.mNumber, 11);
  PlatformMovieClose(movie);
}

TEST_F(MoviePlayer, ABrokenStreamPlaysToWhereItBrokeAndEnds) {
  PlatformUseFakeClock(true, 0);
  fixture::MovieDesc desc;
  desc.mFrames = 50;
  std::vector<uint8_t> bytes = fixture::MakeMovie(desc);
  // Cutting the file in half must still yield more than 5 pictures and fewer than all 50.
  bytes.resize(bytes.size() / 2);
  const std::string path = Write("cut.mpg", bytes);
  const int64_t whole = PlatformMovieDecodeAll(path, 0, 0, 1, [](const PlatformMoviePicture&) { return true; });
  EXPECT_GT(whole, 5);
  EXPECT_LT(whole, 50);

  PlatformMovie* movie = Open(path);
  ASSERT_NE(movie, nullptr);
  PlatformMoviePicture p;
  int64_t last = -1;
  ASSERT_TRUE(test::WaitUntil([&] {
    // Each poll moves the clock one picture time (40 ms) ahead.
    PlatformAdvanceFakeClock(40);
    if (PlatformMovieTakePicture(movie, &p)) last = p.mNumber;
    return PlatformMovieEnded(movie);
  }));
  EXPECT_LT(last, 50);
  EXPECT_GT(last, 4);
  // The clock stops where the stream broke, short of the 2000 ms that 50 whole pictures would
  // take.
  EXPECT_LT(PlatformMovieClockMs(movie), 50 * 40);
  PlatformMovieClose(movie);
}

TEST_F(MoviePlayer, FilesThatAreNoMovieAreRefusedAtOnce) {
  std::vector<uint8_t> noise(100000);
  // A fixed seed makes the noise the same in each run; each byte is the top byte of the
  // generator's state.
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 24);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(Write("noise.mpg", noise)), nullptr);
  EXPECT_EQ(Open(Write("empty.mpg", {})), nullptr);
  EXPECT_EQ(Open(Write("probe.mpg", fixture::MakeMpegProbeFile(0x21, 4096))), nullptr);
  EXPECT_EQ(Open((mDir.Path() / "missing.mpg").string()), nullptr);
  // All four refusals together must take under 3 seconds, so none of them probes for long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Decoding a file that is no movie returns -1, not a count of pictures.
  EXPECT_EQ(PlatformMovieDecodeAll((mDir.Path() / "noise.mpg").string(), 0, 0, 1,
                                   [](const PlatformMoviePicture&) { return true; }),
            -1);
}

}  // namespace
