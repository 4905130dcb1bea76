// A game that plays two sounds, one panned and faded out, through SDL's disk
// audio driver; the samples written to the file are what a player would hear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/engine_state.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/sounds.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "runtime/command_table.h"
#include "runtime/tree.h"
#include "sound/sound_channel.h"

namespace orv::e2e {
namespace {


constexpr int RATE = 44100;  // the device's rate: SDL writes float stereo frames

using fixture::Num;
using fixture::Str;

struct Window {
  double mLeft = 0;  // RMS
  double mRight = 0;
};

class DiskAudio {
 public:
  explicit DiskAudio(std::vector<uint8_t> bytes) {
    mSamples.resize(bytes.size() / sizeof(float));
    std::memcpy(mSamples.data(), bytes.data(), mSamples.size() * sizeof(float));
  }
  size_t Frames() const { return mSamples.size() / 2; }
  float L(size_t f) const { return mSamples[2 * f]; }
  float R(size_t f) const { return mSamples[2 * f + 1]; }
  Window Rms(size_t from, size_t frames) const {
    Window w;
    for (size_t f = from; f < from + frames && f < Frames(); ++f) {
      w.mLeft += L(f) * L(f);
      w.mRight += R(f) * R(f);
    }
    w.mLeft = std::sqrt(w.mLeft / frames);
    w.mRight = std::sqrt(w.mRight / frames);
    return w;
  }
  // First frame from `from` on where the left or right channel is louder
  // than level.
  size_t Onset(size_t from, float level) const {
    for (size_t f = from; f < Frames(); ++f) {
      if (std::fabs(L(f)) > level || std::fabs(R(f)) > level) return f;
    }
    return Frames();
  }
  // Frequency of the left channel by its zero crossings.
  double Frequency(size_t from, size_t frames, bool right = false) const {
    int crossings = 0;
    for (size_t f = from + 1; f < from + frames; ++f) {
      const float a = right ? R(f - 1) : L(f - 1);
      const float b = right ? R(f) : L(f);
      if ((a < 0) != (b < 0)) ++crossings;
    }
    return crossings / 2.0 / (static_cast<double>(frames) / RATE);
  }

 private:
  std::vector<float> mSamples;
};

// What the engine had done with one sound when the test looked between two
// frames: the device's speed is not the clock's (SDL's disk output falls
// behind it under load), so the samples are matched with the positions the
// engine itself reached, never with the time that passed.
struct Look {
  uint8_t mState = SOUND_STATE_STOPPED;
  int32_t mVolume = 0;
  size_t mHeard = 0;  // output frames of the sound mixed so far
  uint32_t mFadeStart = 0;
  uint32_t mNow = 0;  // the engine's clock, read under the same lock
};

Look LookAt(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  Look look;
  look.mNow = PlatformMillis();
  const SoundChannel* ch = g_SoundTreeRoot ? ChannelOf(FindNodeByPath(g_SoundTreeRoot, path, FIND_LEAF)) : nullptr;
  if (!ch || ch->mBytesPerSecond == 0) return look;
  look.mState = ch->mState;
  look.mVolume = ch->mVolume;
  look.mHeard = static_cast<size_t>(ch->mPlayedBytes * AUDIO_OUTPUT_RATE / static_cast<int64_t>(ch->mBytesPerSecond));
  look.mFadeStart = ch->mFadeStartTime;
  return look;
}

// A volume v (0..256) is heard as its square.
double Heard(int32_t volume) { return (volume / 256.0) * (volume / 256.0); }

TEST(SoundOnDisk, SilenceToneFadeAndPanAsWritten) {
  test::TempDir out;
  const std::string file = (out.Path() / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  Look full;                 // a's last look at full volume before its fade
  std::vector<Look> fading;  // every look at a during its fade
  Look faded;                // the first look after the fade
  Look bHeard;               // b's last look while it played
  // a's tone follows a quarter of a second of silence: a sound played without
  // a fade is heard from the pass after the one that starts it, and the
  // tone's first frame, heard, shows where the sound's own first frame went.
  constexpr size_t LEAD = RATE / 4;
  std::vector<int16_t> tone(2 * LEAD, 0);
  for (const int16_t v : fixture::MakeTone(880, RATE, 2, 3000, 0.5)) tone.push_back(v);
  {
    fixture::GameBuilder game;
    game.Settings().mSoundOn = 1;
    game.SetFile("a.wav", fixture::MakeWav16(tone, 2, RATE));
    game.SetFile("b.ogg", fixture::MakeOgg(fixture::MakeTone(440, 22050, 1, 3000, 0.5), 1, 22050));
    fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Command(CMD_FRAME_RATE, {Num(0, 60)});
    s.Command(CMD_WAIT, {Num(1, 600)});
    // a: left of centre (pan 128: the right side 12 dB down), at full volume.
    s.Command(CMD_SOUND_SET, {Str(0, "a"), Str(3, "a"), Num(12, 128), Num(4, 1)});
    s.Command(CMD_WAIT, {Num(1, 1000)});
    s.Command(CMD_SOUND_SET, {Str(0, "a"), Num(4, 0), Num(6, 1000)});
    s.Command(CMD_WAIT, {Num(1, 1600)});
    // b: a lower tone from an Ogg file at half the device's rate, centred.
    s.Command(CMD_SOUND_SET, {Str(0, "b"), Str(3, "b"), Num(4, 1)});
    s.Command(CMD_WAIT, {Num(1, 1200)});
    s.Command(CMD_EXIT);
    GameRun run(game, Layout::PACKED);
    ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    for (int frame = 0; frame < 100000 && !run.Ending(); ++frame) {
      run.RunFrames(1);
      if (run.Ending()) break;
      const Look a = LookAt("S0/a");
      if (a.mState == SOUND_STATE_PLAYING && fading.empty()) full = a;
      if (a.mState == SOUND_STATE_FADING_OUT) fading.push_back(a);
      if (a.mState == SOUND_STATE_STOPPED && !fading.empty() && faded.mNow == 0) faded = a;
      const Look b = LookAt("S0/b");
      if (b.mState == SOUND_STATE_PLAYING) bHeard = b;
    }
    EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const DiskAudio audio(fixture::ReadFileBytes(file));
  ASSERT_FALSE(fading.empty());
  ASSERT_NE(faded.mNow, 0u);

  // Nothing plays before a.
  const size_t onset = audio.Onset(0, 0.01f);
  ASSERT_GT(onset, LEAD + 1);
  EXPECT_EQ(audio.Rms(0, onset - RATE / 50).mLeft, 0.0);
  // The first loud frame is the tone's second one (its first is 0).
  ASSERT_NEAR(audio.L(onset), 0.5 * std::sin(2 * M_PI * 880 / RATE), 0.002) << "a's tone was cut into";
  const size_t a = onset - 1 - LEAD;  // where a's own first frame went

  // a's tone, with the right side a quarter of the left (-12 dB), over what
  // was mixed before the fade began.
  const size_t steady = onset + RATE / 10;
  ASSERT_GT(a + full.mHeard, steady + RATE / 5);
  const size_t steadyFrames = std::min<size_t>(RATE / 2, a + full.mHeard - steady);
  EXPECT_NEAR(audio.Frequency(steady, steadyFrames), 880.0, 6.0);
  const Window level = audio.Rms(steady, steadyFrames);
  EXPECT_NEAR(level.mLeft, 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(level.mRight / level.mLeft, 0.25, 0.02);

  // The fade: volume falls linearly over a second of the engine's clock. A
  // volume set by a pass is heard from the position that pass read on, so
  // whatever was mixed between two looks was heard at a volume between the
  // two the looks saw.
  const uint32_t start = fading.front().mFadeStart;
  const auto line = [start](uint32_t now) { return 256.0 * (1.0 - static_cast<int32_t>(now - start) / 1000.0); };
  const Look* before = &full;
  for (const Look& look : fading) {
    // The pass that set this volume ran before the look, and after the one
    // before it when the volume has changed since.
    EXPECT_GE(look.mVolume, line(look.mNow) - 2) << look.mNow - start << " ms into the fade";
    if (look.mVolume != before->mVolume) {
      EXPECT_LE(look.mVolume, line(before->mNow) + 2) << look.mNow - start << " ms into the fade";
    }
    before = &look;
  }
  EXPECT_GE(static_cast<int32_t>(faded.mNow - start), 1000 - 2);
  std::vector<const Look*> marks{&full};
  for (const Look& look : fading) marks.push_back(&look);
  int measured = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    // Looks too close together for the tone's level are measured together.
    size_t j = i + 1;
    while (j < marks.size() && marks[j]->mHeard < marks[i]->mHeard + RATE / 100) ++j;
    if (j == marks.size()) break;
    const size_t from = a + marks[i]->mHeard;
    const double heard = audio.Rms(from, marks[j]->mHeard - marks[i]->mHeard).mLeft / level.mLeft;
    EXPECT_GE(heard, Heard(marks[j]->mVolume) - 0.03) << "volume " << marks[j]->mVolume;
    EXPECT_LE(heard, Heard(marks[i]->mVolume) + 0.03) << "volume " << marks[i]->mVolume;
    ++measured;
  }
  // Looks at every part of the fade were matched with what was heard.
  EXPECT_GE(measured, 10);
  EXPECT_LT(fading.back().mVolume, 64);

  // Once the fade has ended the sound is released: true silence up to b.
  size_t fadeEnd = a + fading.back().mHeard;
  while (fadeEnd < audio.Frames() && audio.Rms(fadeEnd, RATE / 100).mLeft > 1e-4) fadeEnd += RATE / 200;
  const size_t b = audio.Onset(fadeEnd, 0.01f);
  ASSERT_LT(fadeEnd + RATE / 5, b);
  EXPECT_EQ(audio.Rms(fadeEnd + RATE / 10, b - RATE / 100 - (fadeEnd + RATE / 10)).mLeft, 0.0);

  // b: the Ogg tone at its own pitch, centred, over what was mixed of it
  // before the last look (a tenth of a second less, for its own first pass).
  const size_t bSteady = b + RATE / 10;
  ASSERT_GT(b + bHeard.mHeard, bSteady + RATE / 10 + RATE / 5);
  const size_t bFrames = std::min<size_t>(RATE / 3, b + bHeard.mHeard - RATE / 10 - bSteady);
  EXPECT_NEAR(audio.Frequency(bSteady, bFrames), 440.0, 6.0);
  const Window centred = audio.Rms(bSteady, bFrames);
  EXPECT_NEAR(centred.mLeft / centred.mRight, 1.0, 0.02);
  EXPECT_NEAR(centred.mLeft, 0.5 / std::sqrt(2.0), 0.03);
}

// A steady level as a one-second mono WAV: a sound whose first frame is as
// loud as the rest, so that its onset is the frame its start was heard.
std::vector<uint8_t> LevelWav(int16_t level, uint32_t rate) {
  return fixture::MakeWav16(std::vector<int16_t>(rate, level), 1, rate);
}

struct StartedSound {
  std::string mName;
  std::vector<uint8_t> mFile;
  std::vector<fixture::ArgDesc> mSettings;  // beside name, file and play
};

constexpr uint16_t POSITION_VAR = 1000;

// Runs a game that starts the sounds one command after the other in its
// first frame, then waits, frame by frame, until the first one has been
// heard for 200 ms (its position, which follows the mixer's cursor); what
// SDL's disk driver wrote.
DiskAudio PlayTogether(const std::vector<StartedSound>& sounds) {
  test::TempDir out;
  const std::string file = (out.Path() / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  {
    fixture::GameBuilder game;
    game.Settings().mSoundOn = 1;
    game.Declare(fixture::IntDecl(POSITION_VAR, 0));
    fixture::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    for (const StartedSound& sound : sounds) {
      game.SetFile(sound.mName + ".wav", sound.mFile);
      std::vector<fixture::ArgDesc> args = {Str(0, sound.mName), Str(3, sound.mName), Num(4, 1)};
      args.insert(args.end(), sound.mSettings.begin(), sound.mSettings.end());
      s.Command(CMD_SOUND_SET, args);
    }
    s.Label("heard");
    s.Command(CMD_WAIT, {Num(0, 1)});
    s.Command(CMD_SOUND_INFO, {Str(0, sounds.front().mName),
                               fixture::ExprArg(24, fixture::Expr().Ref(fixture::SIGIL_INT, POSITION_VAR)), Num(16, 0)});
    const int open = s.Command(CMD_IF, {fixture::ExprArg(0, fixture::Expr().IntVar(POSITION_VAR).Int(200).Lt().Data()),
                                        fixture::TargetArg(1, 0), fixture::TargetArg(2, 0)});
    s.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr("heard"), 3)});
    const int end = s.Command(CMD_END_IF);
    s.SetTarget(open, 2, static_cast<uint32_t>(end));
    s.Command(CMD_EXIT);
    GameRun run(game, Layout::PACKED);
    EXPECT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
    run.RunFrames(1000000);
    EXPECT_GE(run.Int(POSITION_VAR), 200);
    EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return DiskAudio(fixture::ReadFileBytes(file));
}

// The first frame of one side that is not silent.
size_t FirstHeard(const DiskAudio& audio, bool right) {
  for (size_t f = 0; f < audio.Frames(); ++f) {
    if ((right ? audio.R(f) : audio.L(f)) != 0.0f) return f;
  }
  return audio.Frames();
}

TEST(SoundOnDisk, TwoSoundsStartedInOneFrameBeginOnTheSameSample) {
  // Fully left and fully right: each side is one sound.
  const DiskAudio audio = PlayTogether({{"left", LevelWav(8192, RATE), {Num(12, 0)}},
                                        {"right", LevelWav(16384, RATE), {Num(12, 512)}}});
  const size_t left = FirstHeard(audio, false);
  ASSERT_LT(left, audio.Frames());
  EXPECT_EQ(FirstHeard(audio, true), left);
  // Each at its full level from its first frame.
  EXPECT_EQ(audio.L(left), 0.25f);
  EXPECT_EQ(audio.R(left), 0.5f);
}

TEST(SoundOnDisk, EightSoundsStartedInOneFrameBeginOnTheSameSampleWhateverTheirRate) {
  // Each sound's level is its own bit of the sum, so every frame tells which
  // sounds it holds. One file has half the output's rate and one sound plays
  // at one and a half times its file's rate.
  std::vector<StartedSound> sounds;
  int32_t all = 0;
  for (int i = 0; i < 8; ++i) {
    const int16_t level = static_cast<int16_t>(64 << i);
    all += level;
    StartedSound sound{"s" + std::to_string(i), LevelWav(level, i == 5 ? RATE / 2 : RATE), {}};
    if (i == 6) sound.mSettings.push_back(Num(13, 384));
    sounds.push_back(sound);
  }
  const DiskAudio audio = PlayTogether(sounds);
  const size_t first = FirstHeard(audio, false);
  ASSERT_LT(first + 100, audio.Frames());
  for (size_t f = first; f < first + 100; ++f) {
    ASSERT_EQ(audio.L(f) * 32768.0f, static_cast<float>(all)) << "frame " << f - first << " after the first";
    ASSERT_EQ(audio.R(f), audio.L(f));
  }
}

// One game per process: the windows of a game's start live until the process
// ends.
void CheckSoundByte(uint32_t on) {
  fixture::GameBuilder game;
  game.Settings().mSoundOn = on;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_WAIT, {Num(0, 1000)});
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0);
  EXPECT_EQ(g_SoundEnabled, on);
  // With sound on, the keep-alive sound exists from the start.
  EXPECT_EQ(FindNodeByPath(g_SoundTreeRoot, "ROOT", FIND_LEAF) != nullptr, on == 1);
}

TEST(SoundOnDisk, TheSettingsSoundByteOffLeavesSoundOff) { CheckSoundByte(0); }
TEST(SoundOnDisk, TheSettingsSoundByteOnStartsSound) { CheckSoundByte(1); }

}  // namespace
}  // namespace orv::e2e
