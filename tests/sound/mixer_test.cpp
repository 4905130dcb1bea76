// The mixer on the null device: formats, cursor pace, lock regions, gains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio.h"
#include "sound/sound_channel.h"

using namespace orv;

namespace {

// Every buffer made through Make is released in TearDown, which then expects none left. Buffers
// that PlatformAudioCreateBuffer refuses are null and are not tracked.
class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlatformAudioOpenNull()); }
  void TearDown() override {
    for (AudioBuffer* b : mBuffers) PlatformAudioReleaseBuffer(b);
    EXPECT_EQ(PlatformAudioBufferCount(), 0);
  }
  // The size is exactly one second: rate*channels*bits/8, for example 44100*2*16/8 = 176400 bytes.
  AudioBuffer* Make(uint16_t channels, uint32_t rate, uint16_t bits) {
    AudioBuffer* b = PlatformAudioCreateBuffer(channels, rate, bits, rate * channels * bits / 8);
    if (b) mBuffers.push_back(b);
    return b;
  }
  // Fills the whole buffer with one 16-bit value per sample.
  static void Fill16(AudioBuffer* b, uint32_t bytes, int16_t value) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    // The lock starts at 0 and passes null for the second region, so only the first region is
    // filled.
    ASSERT_TRUE(PlatformAudioLock(b, 0, bytes, &p, &n, nullptr, nullptr));
    // The check i+1<n skips a trailing odd byte.
    for (uint32_t i = 0; i + 1 < n; i += 2) std::memcpy(p + i, &value, 2);
    PlatformAudioUnlock(b);
  }
  // The play cursor is in bytes. A failed query fails the test and returns 0.
  static uint32_t Cursor(AudioBuffer* b) {
    uint32_t c = 0;
    EXPECT_TRUE(PlatformAudioGetPlayCursor(b, &c));
    return c;
  }
  std::vector<AudioBuffer*> mBuffers;
};

TEST_F(MixerTest, OnlyOneSecondOfEightOrSixteenBitMonoOrStereoIsTaken) {
  EXPECT_NE(Make(1, 8000, 8), nullptr);
  EXPECT_NE(Make(2, 44100, 16), nullptr);
  // Three channels, 24 bits, a size one byte over one second (8000*2*2 = 32000) and a 50 Hz rate
  // are each refused.
  EXPECT_EQ(PlatformAudioCreateBuffer(3, 8000, 16, 48000), nullptr);
  EXPECT_EQ(PlatformAudioCreateBuffer(2, 8000, 24, 48000), nullptr);
  EXPECT_EQ(PlatformAudioCreateBuffer(2, 8000, 16, 32001), nullptr);
  EXPECT_EQ(PlatformAudioCreateBuffer(1, 50, 8, 50), nullptr);
}

TEST_F(MixerTest, LockGivesTwoRegionsWhenTheRangeWraps) {
  AudioBuffer* b = Make(1, 1000, 16);  // 2000 bytes
  uint8_t* p1 = nullptr;
  uint8_t* p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // From 1500, the 1000 bytes run 500 to the end and wrap for 500 from the start. The second
  // region is therefore the buffer's start, and p1 lies 1500 past it.
  ASSERT_TRUE(PlatformAudioLock(b, 1500, 1000, &p1, &n1, &p2, &n2));
  EXPECT_EQ(n1, 500u);
  EXPECT_EQ(n2, 500u);
  EXPECT_EQ(p2 + 1500, p1);
  ASSERT_TRUE(PlatformAudioLock(b, 0, 1000, &p1, &n1, &p2, &n2));
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(n2, 0u);
  // A start equal to the size, or a length over the size, fails.
  EXPECT_FALSE(PlatformAudioLock(b, 2000, 2, &p1, &n1, &p2, &n2));
  EXPECT_FALSE(PlatformAudioLock(b, 0, 2002, &p1, &n1, &p2, &n2));
}

TEST_F(MixerTest, NewBuffersPlayAtFullVolumeAndAMuteBeforePlayIsNeverHeard) {
  AudioBuffer* loud = Make(1, AUDIO_OUTPUT_RATE, 16);
  // 16384 of a 32768 full scale is 0.5. The mono sample appears on both sides of the interleaved
  // stereo output.
  Fill16(loud, AUDIO_OUTPUT_RATE * 2, 16384);
  ASSERT_TRUE(PlatformAudioPlay(loud));
  std::vector<float> out;
  PlatformAudioAdvance(4, &out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  PlatformAudioStop(loud);

  AudioBuffer* muted = Make(1, AUDIO_OUTPUT_RATE, 16);
  Fill16(muted, AUDIO_OUTPUT_RATE * 2, 16384);
  // The mute is set before play, so every one of the 64 frames is silent from the first.
  ASSERT_TRUE(PlatformAudioSetVolume(muted, -10000));
  ASSERT_TRUE(PlatformAudioPlay(muted));
  out.clear();
  PlatformAudioAdvance(64, &out);
  for (float s : out) ASSERT_EQ(s, 0.0f);
}

TEST_F(MixerTest, VolumeAndPanGains) {
  AudioBuffer* b = Make(1, AUDIO_OUTPUT_RATE, 16);
  Fill16(b, AUDIO_OUTPUT_RATE * 2, 16384);
  PlatformAudioPlay(b);
  // -600 hundredths of a dB is a gain of 10^(-600/2000) = 10^-0.3, about 0.501.
  PlatformAudioSetVolume(b, -600);  // 6 dB down: half amplitude
  std::vector<float> out;
  PlatformAudioAdvance(1, &out);
  EXPECT_NEAR(out[0], 0.5f * std::pow(10.0f, -0.3f), 1e-6);
  PlatformAudioSetVolume(b, 0);
  PlatformAudioSetPan(b, -10000);  // fully left
  out.clear();
  PlatformAudioAdvance(1, &out);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.0f);
  PlatformAudioSetPan(b, 10000);
  out.clear();
  PlatformAudioAdvance(1, &out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  // A pan above 10000 and a volume above 0 are refused.
  EXPECT_FALSE(PlatformAudioSetPan(b, 10001));
  EXPECT_FALSE(PlatformAudioSetVolume(b, 1));
}

TEST_F(MixerTest, TheCursorAdvancesAtTheBuffersFrequency) {
  struct Case {
    uint32_t mHz;
    uint32_t mFramesAfterOneSecond;  // within the one-second ring
  };
  // Two-channel 16-bit frames are 4 bytes, hence the cursor divided by 4. After one second of
  // output, a buffer at hz has moved hz frames, wrapped in its 44100-frame ring: 44100 gives 0,
  // 66150 gives 22050, and 22050 and 11025 are unchanged.
  for (const Case c : {Case{44100, 0}, Case{22050, 22050}, Case{66150, 22050}, Case{11025, 11025}}) {
    AudioBuffer* b = Make(2, 44100, 16);
    ASSERT_TRUE(PlatformAudioSetFrequency(b, c.mHz));
    PlatformAudioPlay(b);
    // 10 ms of output moves the cursor by hz/100 frames, for example 220.5 at 22050, within one
    // frame.
    PlatformAudioAdvance(441);  // 10 ms
    EXPECT_NEAR(static_cast<double>(Cursor(b)) / 4, c.mHz / 100.0, 1.0) << c.mHz;
    PlatformAudioAdvance(44100 - 441);
    EXPECT_NEAR(static_cast<double>(Cursor(b)) / 4, c.mFramesAfterOneSecond, 1.0) << c.mHz;
    PlatformAudioStop(b);
    // A stopped buffer's cursor stays put while the output advances.
    const uint32_t stopped = Cursor(b);
    PlatformAudioAdvance(1000);
    EXPECT_EQ(Cursor(b), stopped);
  }
  EXPECT_FALSE(PlatformAudioSetFrequency(mBuffers[0], 99));
}

TEST_F(MixerTest, ResampledToneKeepsItsPitch) {
  // A 1 kHz tone stored at 22.05 kHz plays as 1 kHz at 44.1 kHz output; at
  // twice the buffer's rate it plays as 2 kHz.
  for (const uint32_t hz : {22050u, 44100u}) {
    // One second at 22050 mono is 44100 bytes, which 22050 samples of a 1 kHz sine fill.
    AudioBuffer* b = Make(1, 22050, 16);
    uint8_t* p = nullptr;
    uint32_t n = 0;
    PlatformAudioLock(b, 0, 44100, &p, &n, nullptr, nullptr);
    for (uint32_t i = 0; i < 22050; ++i) {
      const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * i / 22050)));
      std::memcpy(p + 2 * i, &v, 2);
    }
    PlatformAudioSetFrequency(b, hz);
    PlatformAudioPlay(b);
    std::vector<float> out;
    PlatformAudioAdvance(8820, &out);  // 200 ms
    int crossings = 0;
    // After skipping the first 441 output frames (10 ms), sign changes are counted on the left
    // channel, every second float. Each cycle has two.
    for (size_t i = 2 * 441; i + 2 < out.size(); i += 2) {
      if ((out[i] < 0) != (out[i + 2] < 0)) ++crossings;
    }
    // The frequency is crossings/2 divided by the counted span in seconds. The expected result is
    // 1000 at 22050 Hz and 2000 at 44100 Hz, within 25 Hz.
    const double measured = crossings / 2.0 / ((out.size() / 2 - 441) / 44100.0);
    EXPECT_NEAR(measured, 1000.0 * hz / 22050, 25.0) << hz;
    PlatformAudioStop(b);
  }
}

TEST_F(MixerTest, RateChangesInterpolateBetweenNeighbouringFramesAcrossTheRingsEnd) {
  // Frames alternate 0 and 1000 at 22.05 kHz: at the output's 44.1 kHz every
  // other output frame lies halfway between two, the last frame's half
  // towards the ring's first.
  AudioBuffer* b = Make(2, 22050, 16);
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(PlatformAudioLock(b, 0, 22050 * 4, &p, &n, nullptr, nullptr));
  for (uint32_t i = 0; i < 22050; ++i) {
    const int16_t left = i % 2 ? 1000 : 0;
    const int16_t right = static_cast<int16_t>(-left);
    std::memcpy(p + 4 * i, &left, 2);
    std::memcpy(p + 4 * i + 2, &right, 2);
  }
  PlatformAudioUnlock(b);
  PlatformAudioPlay(b);
  std::vector<float> out;
  // Output frames 0 to 3 sit at buffer positions 0, 0.5, 1 and 1.5 (step 22050/44100 = 0.5),
  // giving 0, 500, 1000 and 500.
  PlatformAudioAdvance(4, &out);
  // 44094 frames are dropped, so the next four are output frames 44098 to 44101. They sit at
  // positions 22049, 22049.5, 0 and 0.5, giving 1000, 500 halfway to frame 0, then 0 and 500.
  PlatformAudioAdvance(44100 - 6);
  PlatformAudioAdvance(4, &out);
  const float expected[8] = {0, 500, 1000, 500, 1000, 500, 0, 500};
  for (int i = 0; i < 8; ++i) {
    // The left side carries the value and the right side its negation, each divided by 32768.
    EXPECT_FLOAT_EQ(out[2 * i], expected[i] / 32768.0f) << i;
    EXPECT_FLOAT_EQ(out[2 * i + 1], -expected[i] / 32768.0f) << i;
  }
}

TEST_F(MixerTest, StereoIsTheLinearFormulaToTheBitAtAnyRateAcrossTheRingsEnd) {
  // Every output frame against the formula itself (at the output's own rate
  // the fraction stays 0): the frame under the
  // 32.32 position, the next one (the first after the last), the fraction
  // as a float, the 16-bit scale, then the gain. Odd lengths leave single
  // frames at the ends of the mixed pieces.
  struct Case {
    uint32_t mHz;
    int32_t mPan;
  };
  for (const Case c : {Case{39690, 0}, Case{48510, AUDIO_PAN_LEFT}, Case{22050, AUDIO_PAN_RIGHT}, Case{66150, 0},
                       Case{44101, AUDIO_PAN_LEFT}, Case{44100, AUDIO_PAN_LEFT}, Case{44100, AUDIO_PAN_RIGHT}}) {
    SCOPED_TRACE(testing::Message() << c.mHz << " Hz, pan " << c.mPan);
    AudioBuffer* b = Make(2, 44100, 16);
    uint8_t* p = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(PlatformAudioLock(b, 0, 44100 * 4, &p, &n, nullptr, nullptr));
    std::vector<int16_t> samples(44100 * 2);
    // A linear congruential generator seeded with the rate fills every sample, so each case gets
    // its own data.
    uint32_t seed = c.mHz;
    for (int16_t& v : samples) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<int16_t>(seed >> 16);
    }
    std::memcpy(p, samples.data(), n);
    PlatformAudioUnlock(b);
    ASSERT_TRUE(PlatformAudioSetFrequency(b, c.mHz));
    ASSERT_TRUE(PlatformAudioSetPan(b, c.mPan));
    PlatformAudioPlay(b);
    std::vector<float> out;
    // 66157 frames make one and a half rings plus an odd remainder. The first 333 are mixed
    // separately so a piece boundary falls mid-ring.
    const uint32_t frames = 44100 * 3 / 2 + 7;
    PlatformAudioAdvance(333, &out);
    PlatformAudioAdvance(frames - 333, &out);
    // This is the step per output frame in 32.32 fixed point. For example, 22050 gives 2^31, half
    // a frame, and 44100 gives exactly 2^32, so the fraction stays 0.
    const uint64_t step = (static_cast<uint64_t>(c.mHz) << 32) / 44100;
    const uint64_t span = 44100ull << 32;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t f = static_cast<uint32_t>(pos >> 32);
      // Frame 44099's neighbour is frame 0, which is the wrap across the ring's end.
      const uint32_t next = f == 44099 ? 0 : f + 1;
      const float t = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
      for (int side = 0; side < 2; ++side) {
        const float s0 = samples[2 * f + side], s1 = samples[2 * next + side];
        const bool silent = (side == 0 && c.mPan == AUDIO_PAN_RIGHT) || (side == 1 && c.mPan == AUDIO_PAN_LEFT);
        const float expected = silent ? 0.0f : (1.0f / 32768.0f) * (s0 + t * (s1 - s0));
        // Exact equality rather than a tolerance, so the mixer's arithmetic must match this
        // formula to the bit.
        ASSERT_EQ(out[2 * i + side], expected) << "frame " << i << " side " << side;
      }
      pos += step;
      // Wraps at the ring's 44100 frames in the same fixed point.
      if (pos >= span) pos -= span;
    }
    PlatformAudioStop(b);
  }
}

TEST(SoundValues, VolumePanAndFrequencyConversions) {
  // Volume 256 is 0 dB, values above 256 count as 256, and 0 gives the -10000 floor.
  EXPECT_EQ(SoundVolumeToHundredthsDb(256), 0);
  EXPECT_EQ(SoundVolumeToHundredthsDb(128), -1204);
  EXPECT_EQ(SoundVolumeToHundredthsDb(0), -10000);
  EXPECT_EQ(SoundVolumeToHundredthsDb(1000), 0);
  // Pan 256 is centre, and 0 and 512 are the ends at -10000 and 10000. 128 and 384 mirror each
  // other at -1204 and 1204, and 600 falls back to centre.
  EXPECT_EQ(SoundPanToHundredthsDb(0), -10000);
  EXPECT_EQ(SoundPanToHundredthsDb(256), 0);
  EXPECT_EQ(SoundPanToHundredthsDb(512), 10000);
  EXPECT_EQ(SoundPanToHundredthsDb(600), 0);
  EXPECT_EQ(SoundPanToHundredthsDb(128), -1204);
  EXPECT_EQ(SoundPanToHundredthsDb(384), 1204);
  // 256 keeps the base rate, 0 halves it and 512 raises it to one and a half times. A negative
  // value leaves it at the base.
  EXPECT_EQ(SoundFrequencyToHz(44100, 0), 22050u);
  EXPECT_EQ(SoundFrequencyToHz(44100, 512), 66150u);
  EXPECT_EQ(SoundFrequencyToHz(44100, 256), 44100u);
  EXPECT_EQ(SoundFrequencyToHz(44100, -5), 44100u);
}

}  // namespace
