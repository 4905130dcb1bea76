// Streaming one channel through its one-second buffer: byte continuity,
// loops, seeks, leading silence, rates, pause and resume, levels, and the
// refusal of bad files.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "platform/text.h"
#include "sound/sound_test_support.h"
#include "sound/wave_file.h"

using namespace orv;
using namespace orv::test;
namespace fx = orv::fixture;

namespace {

// The samples a WAV file's data holds, as the mixer's floats, per channel.
std::vector<float> Expected(const std::vector<uint8_t>& wav, uint16_t channels, uint16_t bits, uint16_t channel) {
  // FindWaveChunks locates the data chunk; a frame is channels * bits / 8 bytes, so stereo 16-bit
  // frames are 4 bytes and channel 1 starts 2 bytes in. A trailing partial frame fails the loop
  // test and is dropped.
  WaveChunks chunks;
  EXPECT_EQ(FindWaveChunks(wav.data(), static_cast<uint32_t>(wav.size()), &chunks), 0);
  std::vector<float> out;
  const uint32_t frame = channels * bits / 8u;
  for (uint32_t at = 0; at + frame <= chunks.mDataSize; at += frame) {
    const uint8_t* p = chunks.mData + at + channel * bits / 8u;
    // 8-bit data is unsigned around 128, so byte 0 gives -1.0 and 128 gives 0; 16-bit data is
    // signed, so -32768 gives -1.0.
    out.push_back(bits == 8 ? (p[0] - 128) / 128.0f : static_cast<int16_t>(LoadU16(p)) / 32768.0f);
  }
  return out;
}

class ChannelTest : public SoundTestBase {};

TEST_F(ChannelTest, EveryByteArrivesOnceAcrossHalvesWrapsAndLoops) {
  struct Case {
    uint16_t mChannels;
    uint16_t mBits;
  };
  // Each of the four cases crosses mono or stereo with 16 or 8 bits.
  for (const Case c : {Case{1, 16}, Case{2, 16}, Case{1, 8}, Case{2, 8}}) {
    SCOPED_TRACE(testing::Message() << c.mChannels << " ch " << c.mBits << " bit");
    const auto ramp = fx::MakeRamp(RATE * 3 / 2, c.mChannels);  // 1.5 s, loops endlessly
    const auto wav = c.mBits == 16 ? fx::MakeWav16(ramp, c.mChannels, RATE) : fx::MakeWav8(ramp, c.mChannels, RATE);
    Put("ramp.wav", wav);
    // Each case makes its own node, and mOut is cleared so indices count from this channel's first
    // frame.
    NamedNode* node = Make("S0/ramp");
    mOut.clear();
    LoadAndPlay(node, "ramp.wav");
    Play(4000);
    const std::vector<float> left = Expected(wav, c.mChannels, c.mBits, 0);
    // A mono source is compared against channel 0 on both sides, so its one channel must reach
    // left and right alike.
    const std::vector<float> right = Expected(wav, c.mChannels, c.mBits, c.mChannels == 2 ? 1 : 0);
    for (size_t k = 0; k < mOut.size() / 2; ++k) {
      // The index is taken modulo the source length, so a loop must return to the first frame with
      // no gap or repeat.
      ASSERT_EQ(Left(k), left[k % left.size()]) << k;
      ASSERT_EQ(Right(k), right[k % right.size()]) << k;
    }
    EXPECT_EQ(Ch(node)->mState, SOUND_STATE_PLAYING);
    // Four seconds of a 1.5 s sound have passed the end twice.
    EXPECT_EQ(Ch(node)->mLoopsDone, 2);
    // Releasing before the next case keeps the next case's output to its own channel alone.
    Post(node, SOUND_REQ_RELEASE);
    ASSERT_EQ(RunSoundPass(), 0);
  }
}

TEST_F(ChannelTest, OnePlayEndsInSilenceAndStops) {
  const auto ramp = fx::MakeRamp(RATE / 2, 1);
  Put("short.wav", fx::MakeWav16(ramp, 1, RATE));
  NamedNode* node = Make("S0/short");
  // The third argument is a loop target of one play.
  LoadAndPlay(node, "short.wav", 1);
  Play(1500);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
  EXPECT_EQ(Ch(node)->mBuffer, nullptr);
  // The last frame of the half-second ramp is still heard at its own index; the loop below then
  // requires silence for the rest of the second.
  EXPECT_EQ(Left(RATE / 2 - 1), ramp[RATE / 2 - 1] / 32768.0f);
  for (size_t k = RATE / 2; k < RATE; ++k) ASSERT_EQ(Left(k), 0.0f) << k;
}

TEST_F(ChannelTest, LoopTargetThreeStopsAfterThreePlaysAndZeroNeverStops) {
  // A 200 ms tone, so three plays end after 600 ms.
  Put("tick.wav", fx::MakeWav16(fx::MakeTone(440, RATE, 1, 200), 1, RATE));
  NamedNode* three = Make("S0/three");
  NamedNode* endless = Make("S0/endless");
  LoadAndPlay(three, "tick.wav", 3);
  LoadAndPlay(endless, "tick.wav", 0);
  // At 560 ms the third play is still running; 100 ms later, at 660 ms, it has ended.
  Play(560);
  EXPECT_EQ(Ch(three)->mState, SOUND_STATE_PLAYING);
  Play(100);
  EXPECT_EQ(Ch(three)->mState, SOUND_STATE_STOPPED);
  EXPECT_EQ(Ch(three)->mLoopTarget, 0);
  Play(2000);
  EXPECT_EQ(Ch(endless)->mState, SOUND_STATE_PLAYING);
  // 2560 ms in total over 200 ms plays gives 12.8, so at least twelve loop ends.
  EXPECT_GE(Ch(endless)->mLoopsDone, 12);
  // The tracker cleared the loop target, but the decoder's own counter
  // stays at its last play: played again, the sound plays once, then
  // silence, and nothing stops it.
  EXPECT_EQ(Ch(three)->mDecoderLoops, 1);
  Post(endless, SOUND_REQ_RELEASE);
  PlayLoaded(three);
  mOut.clear();
  Play(1000);
  EXPECT_EQ(Ch(three)->mState, SOUND_STATE_PLAYING);
  // Frame RATE/10 + 25 is just past 100 ms, inside the single 200 ms play, so it is not silent.
  EXPECT_NE(Left(RATE / 10 + 25), 0.0f);
  for (size_t k = RATE / 2; k < RATE * 9 / 10; ++k) ASSERT_EQ(Left(k), 0.0f) << k;
}

TEST_F(ChannelTest, LoopStartAtOrPastTheEndLoopsToTheBeginning) {
  const auto ramp = fx::MakeRamp(RATE * 3 / 2, 1);
  Put("ramp.wav", fx::MakeWav16(ramp, 1, RATE));
  NamedNode* node = Make("S0/ramp");
  Load(node, "ramp.wav");
  // The end is set to 500 ms and the loop start to 600 ms, past that end.
  Post(node, SOUND_REQ_SET_END, 500);
  Post(node, SOUND_REQ_SET_LOOP_START, 600);
  // One sound pass applies both posted requests before play starts.
  ASSERT_EQ(RunSoundPass(), 0);
  PlayLoaded(node);
  Play(1200);
  // The 500 ms end, in frames.
  const size_t end = RATE / 2;
  // Both passes start from frame 0, not from the 600 ms loop start.
  for (size_t k = 0; k < 2 * end; ++k) ASSERT_EQ(Left(k), ramp[k % end] / 32768.0f) << k;
  // A loop start at or past the end is reset to the beginning.
  EXPECT_EQ(Ch(node)->mLoopStartMs, 0);
  // Endless: each end heard counts once.
  EXPECT_EQ(Ch(node)->mLoopsDone, 2);

  // Two plays: both whole, then silence and the sound stops.
  NamedNode* twice = Make("S0/twice");
  Load(twice, "ramp.wav");
  Post(twice, SOUND_REQ_SET_END, 500);
  Post(twice, SOUND_REQ_SET_LOOP_START, 600);
  ASSERT_EQ(RunSoundPass(), 0);
  // The target of two is set both on the field and through the posted loop-count request.
  Ch(twice)->mLoopTarget = 2;
  Post(twice, SOUND_REQ_SET_LOOP_COUNT, 2);
  Post(node, SOUND_REQ_RELEASE);
  ASSERT_EQ(RunSoundPass(), 0);
  mOut.clear();
  PlayLoaded(twice);
  // Two plays of 500 ms end at 1000 ms: still playing at 960 ms, stopped by 1160 ms.
  Play(960);
  EXPECT_EQ(Ch(twice)->mState, SOUND_STATE_PLAYING);
  Play(200);
  EXPECT_EQ(Ch(twice)->mState, SOUND_STATE_STOPPED);
  for (size_t k = 0; k < 2 * end; ++k) ASSERT_EQ(Left(k), ramp[k % end] / 32768.0f) << k;
}

TEST_F(ChannelTest, ANegativeStartPlaysSilenceFirst) {
  const auto ramp = fx::MakeRamp(RATE, 1);
  Put("ramp.wav", fx::MakeWav16(ramp, 1, RATE));
  NamedNode* node = Make("S0/ramp");
  Load(node, "ramp.wav");
  // A start of -100 ms puts 100 ms of silence, RATE/10 frames, before the first sample.
  Post(node, SOUND_REQ_SET_START, -100);
  ASSERT_EQ(RunSoundPass(), 0);
  PlayLoaded(node);
  Play(400);
  const size_t lead = RATE / 10;
  for (size_t k = 0; k < lead; ++k) ASSERT_EQ(Left(k), 0.0f) << k;
  // After the lead, the ramp appears shifted by exactly the lead; 300 ms of it are checked.
  for (size_t k = lead; k < 4 * lead; ++k) ASSERT_EQ(Left(k), ramp[k - lead] / 32768.0f) << k;
}

TEST_F(ChannelTest, SeeksPastTheLengthStartTenMillisecondsBeforeTheEnd) {
  Put("ramp.wav", fx::MakeWav16(fx::MakeRamp(RATE, 2), 2, RATE));
  Put("tiny.wav", fx::MakeWav16(fx::MakeRamp(3, 1), 1, RATE));
  NamedNode* node = Make("S0/ramp");
  NamedNode* tiny = Make("S0/tiny");
  Load(node, "ramp.wav");
  Load(tiny, "tiny.wav");
  ASSERT_EQ(RunSoundPass(), 0);
  // SeekSoundSource is called directly here, outside a sound pass, so the global lock is held for
  // it.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  // A 5000 ms seek in a one-second file is clamped to 990 ms; with 4-byte stereo frames that is
  // 990 * 4 * RATE / 1000 bytes, and both the decoder position and the decoded count land there.
  ASSERT_EQ(SeekSoundSource(Ch(node), 5000), 0);
  EXPECT_EQ(Ch(node)->mDecoderPos, 990 * 4 * RATE / 1000);
  EXPECT_EQ(Ch(node)->mDecodedBytes, 990 * 4 * RATE / 1000);
  // Three frames last far less than 10 ms, so the seek goes to 0 and adds no leading silence.
  ASSERT_EQ(SeekSoundSource(Ch(tiny), 5000), 0);
  EXPECT_EQ(Ch(tiny)->mDecoderPos, 0);
  EXPECT_EQ(Ch(tiny)->mSilenceBytes, 0);
}

TEST_F(ChannelTest, FrequencyChangesThePaceOfWhatIsHeard) {
  Put("long.wav", fx::MakeWav16(fx::MakeTone(300, RATE, 2, 4000), 2, RATE));
  // Frequency values map as 0 to half speed, 256 to normal and 512 to one and a half.
  for (const auto& [value, factor] : {std::pair{0, 0.5}, std::pair{512, 1.5}, std::pair{256, 1.0}}) {
    NamedNode* node = Make("S0/f" + std::to_string(value));
    LoadAndPlay(node, "long.wav");
    Post(node, SOUND_REQ_SET_FREQUENCY, value);
    ASSERT_EQ(RunSoundPass(), 0);
    const int64_t before = Ch(node)->mPlayedBytes;
    Play(1000);
    // Bytes consumed in one second of output, over 4 bytes per stereo frame per second of RATE,
    // give seconds of source heard, e.g. 0.5 for the value 0.
    const double seconds = static_cast<double>(Ch(node)->mPlayedBytes - before) / (RATE * 4);
    EXPECT_NEAR(seconds, factor, 0.01) << value;
    // The buffer's own rate follows the same factor, e.g. RATE * 0.5 for the value 0.
    EXPECT_EQ(PlatformAudioGetFrequency(Ch(node)->mBuffer), static_cast<uint32_t>(RATE * factor));
    Post(node, SOUND_REQ_RELEASE);
    ASSERT_EQ(RunSoundPass(), 0);
  }
}

TEST_F(ChannelTest, VolumePanAndEnabledReachTheBuffer) {
  Put("tone.wav", fx::MakeWav16(fx::MakeTone(300, RATE, 1, 2000), 1, RATE));
  // The second argument of 1 makes this node the folder the two leaves below sit under.
  NamedNode* folder = Make("S0/bgm", 1);
  NamedNode* a = Make("S0/bgm/a");
  NamedNode* b = Make("S0/bgm/b");
  LoadAndPlay(a, "tone.wav");
  LoadAndPlay(b, "tone.wav");
  Post(a, SOUND_REQ_SET_VOLUME, 128);
  Post(a, SOUND_REQ_SET_PAN, 600);
  Post(b, SOUND_REQ_SET_PAN, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  // Volume 128 reaches the buffer as -1204 hundredths of a decibel.
  EXPECT_EQ(PlatformAudioGetVolume(Ch(a)->mBuffer), -1204);
  // Pan 600 gives the buffer pan 0, and pan 0 gives its lowest value, -10000.
  EXPECT_EQ(PlatformAudioGetPan(Ch(a)->mBuffer), 0);
  EXPECT_EQ(PlatformAudioGetPan(Ch(b)->mBuffer), -10000);
  // The folder's volume scales its children; a disabled leaf is silent and
  // its sibling is not.
  Post(folder, SOUND_REQ_SET_VOLUME, 128);
  ASSERT_EQ(RunSoundPass(), 0);
  // Folder 128 and leaf 128 combine as 128 * 128 / 256 = 64.
  EXPECT_EQ(PlatformAudioGetVolume(Ch(a)->mBuffer), SoundVolumeToHundredthsDb(64));
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    // The enabled flag is written under the global lock because the sound pass reads the same
    // channel.
    Ch(b)->mEnabled = 0;
  }
  Post(b, SOUND_REQ_SET_VOLUME, 256);
  ASSERT_EQ(RunSoundPass(), 0);
  // A disabled leaf gets the lowest volume even when asked for full volume 256, while its sibling
  // keeps the folder-scaled value.
  EXPECT_EQ(PlatformAudioGetVolume(Ch(b)->mBuffer), -10000);
  EXPECT_EQ(PlatformAudioGetVolume(Ch(a)->mBuffer), SoundVolumeToHundredthsDb(64));
}

TEST_F(ChannelTest, AdpcmPausedAndResumedContinuesWhereItStopped) {
  // The ADPCM file is converted to 16-bit PCM on load, so the converted samples act as the
  // reference for what is heard.
  Put("voice.wav", fx::MakeImaAdpcmWav(fx::MakeTone(700, RATE, 1, 2000, 0.6), RATE));
  NamedNode* node = Make("S0/voice");
  LoadAndPlay(node, "voice.wav");
  SoundChannel* ch = Ch(node);
  ASSERT_EQ(ch->mSourceFormat, SOUND_SOURCE_CONVERTED);
  ASSERT_EQ(ch->mFormat.mBitsPerSample, 16);
  // The converted PCM is copied out before play so the comparison below does not depend on the
  // channel's buffer staying put.
  std::vector<int16_t> pcm(ch->mPcmSize / 2);
  std::memcpy(pcm.data(), ch->mPcmData, pcm.size() * 2);
  Play(300);
  Post(node, SOUND_REQ_PAUSE, 1);
  ASSERT_EQ(RunSoundPass(), 0);
  // Pausing frees the platform buffer and records when the pause began.
  EXPECT_EQ(ch->mBuffer, nullptr);
  EXPECT_NE(ch->mPauseTime, 0u);
  const size_t heard = mOut.size();
  // Output keeps running for 200 ms with the channel paused, and all of it must be silence.
  PlatformAudioAdvance(PlatformAudioFramesForMs(200), &mOut);
  for (size_t i = heard; i < mOut.size(); ++i) ASSERT_EQ(mOut[i], 0.0f);
  // The paused stretch is dropped so the indices at the check below line up with the reference
  // PCM.
  mOut.resize(heard);
  // A frequency set while paused waits for the buffer.
  Post(node, SOUND_REQ_SET_FREQUENCY, 0);
  Post(node, SOUND_REQ_SET_FREQUENCY, 256);
  Post(node, SOUND_REQ_PAUSE, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  ASSERT_NE(ch->mBuffer, nullptr);
  EXPECT_EQ(PlatformAudioGetFrequency(ch->mBuffer), RATE);
  Play(500);
  // Frame k of the output, across the pause, equals frame k of the source, so resuming neither
  // skips nor repeats.
  for (size_t k = 0; k < mOut.size() / 2; ++k) ASSERT_EQ(Left(k), pcm[k] / 32768.0f) << k;
  EXPECT_EQ(ch->mState, SOUND_STATE_PLAYING);
}

TEST_F(ChannelTest, LevelsAtThePlayCursor) {
  // The first stereo frame is -32768 and 1000, and the second is -5 and 7; the rest is zero.
  std::vector<int16_t> s16 = {-32768, 1000, -5, 7};
  s16.resize(2 * 4410, 0);
  Put("s16.wav", fx::MakeWav16(s16, 2, RATE));
  std::vector<uint8_t> u8(2 * 4410, 128);
  u8[0] = 0;
  u8[1] = 200;
  // In 8-bit data 128 is silence; the first frame holds 0 and 200.
  Put("u8.wav", fx::MakeWavRaw(1, 2, RATE, 2, 8, {}, u8));
  std::vector<int16_t> mono = {-300, 5};
  mono.resize(4410, 0);
  Put("mono.wav", fx::MakeWav16(mono, 1, RATE));
  NamedNode* a = Make("S0/a");
  NamedNode* b = Make("S0/b");
  NamedNode* m = Make("S0/m");
  LoadAndPlay(a, "s16.wav");
  LoadAndPlay(b, "u8.wav");
  LoadAndPlay(m, "mono.wav");
  // Levels are read at the play cursor, which is on the first frame after play starts.
  EXPECT_EQ(GetSoundLevelLeft(Ch(a)), -32768);
  EXPECT_EQ(GetSoundLevelRight(Ch(a)), 1000);
  // 8-bit levels are distances from 128: 0 gives 128, and 200 gives 72.
  EXPECT_EQ(GetSoundLevelLeft(Ch(b)), 128);
  EXPECT_EQ(GetSoundLevelRight(Ch(b)), 72);
  // A mono level is the magnitude of its one sample, reported for both sides: -300 gives 300.
  EXPECT_EQ(GetSoundLevelLeft(Ch(m)), 300);
  EXPECT_EQ(GetSoundLevelRight(Ch(m)), 300);
  // One frame later, the second frame's -5 reads as 5.
  PlatformAudioAdvance(1);
  EXPECT_EQ(GetSoundLevelLeft(Ch(a)), 5);
  EXPECT_EQ(GetSoundLevelRight(Ch(a)), 7);
  Post(a, SOUND_REQ_RELEASE);
  ASSERT_EQ(RunSoundPass(), 0);
  // Once released, the channel reports a level of -1.
  EXPECT_EQ(GetSoundLevelLeft(Ch(a)), -1);
}

TEST_F(ChannelTest, OggStreamsLikeItsDecodedSamples) {
  const auto tone = fx::MakeTone(440, RATE, 2, 1500, 0.5, 0.25);
  Put("music.ogg", fx::MakeOgg(tone, 2, RATE));
  NamedNode* node = Make("S0/music");
  LoadAndPlay(node, "music.ogg");
  SoundChannel* ch = Ch(node);
  EXPECT_EQ(ch->mSourceFormat, SOUND_SOURCE_OGG);
  // The header's length is within 2 ms of the 1.5 s that was encoded.
  EXPECT_NEAR(static_cast<double>(ch->mLengthMs), 1500, 2);
  Play(1000);
  // Lossy, but the tone and its channel balance come through.
  double sumL = 0, sumR = 0;
  for (size_t k = 0; k < mOut.size() / 2; ++k) {
    sumL += Left(k) * Left(k);
    sumR += Right(k) * Right(k);
  }
  // For a sine of peak 0.5, the root mean square is 0.5 / sqrt(2), about 0.354.
  EXPECT_NEAR(std::sqrt(sumL / (mOut.size() / 2)), 0.5 / std::sqrt(2.0), 0.02);
  // The right channel's root mean square is a quarter of the left's.
  EXPECT_NEAR(std::sqrt(sumR / sumL), 0.25, 0.02);
}

// An Ogg file streamed half by half, its halves decoded straight into the
// ring or, with no ring, into the decode buffer: the same bytes both ways,
// the decoder's own up to its end and silence after it. A half of 11025
// bytes starts the ring's second half on an odd address.
TEST_F(ChannelTest, OggHalvesAreTheDecodersBytesInTheRingOrTheDecodeBuffer) {
  struct Case {
    uint16_t mChannels;
    uint32_t mRate;
  };
  for (const Case c : {Case{2, RATE}, Case{1, 11025}}) {
    SCOPED_TRACE(testing::Message() << c.mChannels << " ch at " << c.mRate);
    const auto ogg = fx::MakeOgg(fx::MakeTone(523, c.mRate, c.mChannels, 2300, 0.9, 0.4), c.mChannels, c.mRate);
    // A one-second ring of 16-bit samples holds rate * channels * 2 bytes, so a half is rate *
    // channels: 88200 for stereo at RATE, 11025 for mono at 11025.
    const uint32_t halfBytes = c.mRate * c.mChannels;
    auto stream = [&](bool ring) {
      // The global chooses between decoding into the platform ring and decoding into the channel's
      // decode buffer.
      g_DirectSound = ring ? 1 : 0;
      SoundChannel ch;
      ch.mCodec = SOUND_CODEC_OGG;
      ch.mFileData = static_cast<uint8_t*>(std::malloc(ogg.size()));
      std::memcpy(ch.mFileData, ogg.data(), ogg.size());
      ch.mFileSize = static_cast<uint32_t>(ogg.size());
      EXPECT_EQ(OpenSoundSource(&ch), 0);
      // One decoder loop means a single play, so halves past the end are filled with silence.
      ch.mDecoderLoops = 1;
      EXPECT_EQ(SeekSoundSource(&ch, 0), 0);
      std::vector<uint8_t> out;
      for (int h = 0; h < 6; ++h) {
        // The refill returns 0 with a ring and -3030 without one; the check asserts both codes.
        EXPECT_EQ(RefillChannelHalf(&ch), ring ? 0 : -3030);
        uint8_t* half = ch.mDecodeBuffer;
        if (ring) {
          uint32_t n = 0;
          // With a ring, the half just filled is read back by locking it at the write offset.
          EXPECT_TRUE(PlatformAudioLock(ch.mBuffer, ch.mWriteOffset, halfBytes, &half, &n, nullptr, nullptr));
        }
        out.insert(out.end(), half, half + halfBytes);
        // The write offset alternates between the two halves, as it does during play.
        ch.mWriteOffset = ch.mWriteOffset ? 0 : halfBytes;
      }
      ReleaseSoundChannel(&ch);
      // The global is reset to 1 so later code sees the ring setting again.
      g_DirectSound = 1;
      return out;
    };
    const std::vector<uint8_t> inRing = stream(true);
    EXPECT_EQ(stream(false), inRing);
    // The decoder's own bytes, read straight through.
    FILE* file = fmemopen(const_cast<uint8_t*>(ogg.data()), ogg.size(), "rb");
    OggVorbis_File vf;
    ASSERT_EQ(ov_open(file, &vf, nullptr, 0), 0);
    std::vector<uint8_t> straight(4096);
    size_t have = 0;
    // Reads of up to 4096 bytes are appended until the decoder returns zero or less.
    for (long r; (r = ReadOggPcm16(&vf, straight.data() + have, 4096)) > 0;) {
      have += static_cast<size_t>(r);
      straight.resize(have + 4096);
    }
    ov_clear(&vf);
    // Four halves of half a second are two seconds, all before the 2.3 s tone ends.
    const size_t heard = 2 * halfBytes * 2;  // two seconds, well before the end
    ASSERT_GT(have, heard);
    EXPECT_TRUE(std::equal(straight.begin(), straight.begin() + heard, inRing.begin()));
    // Six halves span three seconds; the last covers 2.5 to 3 s, past the 2.3 s tone, so it is all
    // zeros.
    EXPECT_TRUE(std::all_of(inRing.end() - halfBytes, inRing.end(), [](uint8_t b) { return b == 0; }));
  }
}

// A sound whose data is broken is stopped at once; its box is shown and the
// engine ends with a failure status.
TEST_F(ChannelTest, BrokenFilesAreRefusedWithTheirCodes) {
  const auto tone = fx::MakeTone(440, RATE, 1, 300);
  const auto good = fx::MakeWav16(tone, 1, RATE);
  auto truncatedHeader = good;
  // Thirty bytes is shorter than the header.
  truncatedHeader.resize(30);
  auto cutData = good;
  cutData.resize(1000);  // the data chunk claims more than the file holds
  struct Case {
    const char* mName;
    std::vector<uint8_t> mBytes;
    int32_t mCode;  // 0: plays
  };
  const std::vector<Case> cases = {
      {"cut.wav", cutData, 0},
      {"header.wav", truncatedHeader, -10080},
      {"notriff.wav", std::vector<uint8_t>(64, 'x'), -10040},
      {"float24.wav", fx::MakeWavRaw(1, 1, RATE, 3, 24, {}, std::vector<uint8_t>(300)), -1120},
      {"hugerate.wav", fx::MakeWavRaw(1, 2, 0x7fffffff, 4, 16, {}, std::vector<uint8_t>(400)), -1120},
      {"unknown.wav", fx::MakeWavRaw(0x1234, 1, 8000, 1, 8, {}, std::vector<uint8_t>(100)), -10200},
      {"chained.ogg", fx::MakeChainedOgg(tone, tone, 1, RATE), -1045},
      {"garbage.ogg", std::vector<uint8_t>(500, 7), -1030},
      // A header that claims 4.6e16 seconds of sound.
      {"endless.ogg", fx::MakeOggClaiming(fx::MakeTone(440, 8000, 1, 8000), 100, int64_t{1} << 62), -1050},
      {"fine.ogg", fx::MakeOggClaiming(fx::MakeTone(440, 8000, 1, 300), 8000, 2400), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // The responder is cleared before each case, and each shown box is checked through Boxes().
    PlatformSetMessageBoxResponder(nullptr);
    Put(c.mName, c.mBytes);
    NamedNode* node = Make(std::string("S0/") + c.mName);
    // The count of boxes before loading lets the check below require exactly one more box on
    // failure.
    const size_t boxes = Boxes().size();
    Load(node, c.mName);
    // A sound pass returns 1 when a load fails.
    ASSERT_EQ(RunSoundPass(), c.mCode == 0 ? 0 : 1);
    if (c.mCode == 0) {
      EXPECT_EQ(Ch(node)->mState, SOUND_STATE_LOADED);
      EXPECT_EQ(Boxes().size(), boxes);
    } else {
      EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
      ASSERT_EQ(Boxes().size(), boxes + 1);
      EXPECT_EQ(Boxes().back(), SoundErrorText(c.mCode));
    }
    EXPECT_EQ(g_Ending, c.mCode == 0 ? 0 : 1);
    EXPECT_EQ(g_EndRequestedByError, c.mCode == 0 ? 0 : 1);
    // Both end flags are reset so the next case starts from a running engine.
    g_Ending = 0;
    g_EndRequestedByError = 0;
  }
  // The chained-Ogg code has its own fixed Shift-JIS message, which says that chained multi-song
  // Ogg files are not supported.
  EXPECT_EQ(SoundErrorText(-1045), SjisText("複数曲連結OGGには対応していません。"));
  // The -10040 message begins with its error number written out as 10040.
  EXPECT_EQ(SoundErrorText(-10040).rfind(SjisText("エラー番号：10040"), 0), 0u);
}

TEST_F(ChannelTest, AnEndAtZeroWithEndlessLoopsPadsWithSilenceInsteadOfSpinning) {
  Put("tone.wav", fx::MakeWav16(fx::MakeTone(440, RATE, 1, 500), 1, RATE));
  // A valid header with no data at all.
  Put("empty.wav", fx::MakeWavRaw(1, 1, RATE, 2, 16, {}, {}));
  NamedNode* node = Make("S0/tone");
  NamedNode* empty = Make("S0/empty");
  LoadAndPlay(node, "tone.wav", 0);
  LoadAndPlay(empty, "empty.wav", 0);
  // An end at 0 with endless loops leaves nothing to loop over.
  Post(node, SOUND_REQ_SET_END, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  mOut.clear();
  Play(2000);
  // Neither sound makes the engine end.
  EXPECT_EQ(g_Ending, 0);
  // After what was already buffered, nothing but silence.
  for (size_t k = RATE; k < mOut.size() / 2; ++k) ASSERT_EQ(Left(k), 0.0f) << k;
}

TEST_F(ChannelTest, FloatDataIsConvertedOnceAndNaNIsSilence) {
  std::vector<uint8_t> data;
  // The test values are 0.5, -0.25, NaN and 1.5, which is out of range.
  for (const float v : {0.5f, -0.25f, std::nanf(""), 1.5f}) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    data.insert(data.end(), b, b + 4);
  }
  // 4410 frames of 4 bytes, 100 ms at RATE.
  data.resize(4 * 4410, 0);
  Put("float.wav", fx::MakeWavRaw(3, 1, RATE, 4, 32, {}, data));
  NamedNode* node = Make("S0/float");
  Load(node, "float.wav");
  ASSERT_EQ(RunSoundPass(), 0);
  SoundChannel* ch = Ch(node);
  ASSERT_EQ(ch->mState, SOUND_STATE_LOADED);
  EXPECT_EQ(ch->mSourceFormat, SOUND_SOURCE_CONVERTED);
  EXPECT_EQ(ch->mFormat.mBitsPerSample, 16);
  ASSERT_GE(ch->mPcmSize, 8u);
  // 0.5 * 32768 = 16384 and -0.25 * 32768 = -8192; NaN becomes 0; 1.5 is clamped to 32767.
  const int16_t expected[4] = {16384, -8192, 0, 32767};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int16_t>(LoadU16(ch->mPcmData + 2 * i)), expected[i]) << i;
}

// Extensible headers (what most tools write today) name their format in the
// sub-format and convert like the plain tags.
TEST_F(ChannelTest, ExtensibleWavesConvertByTheirSubFormat) {
  // The extra bytes are the valid bits, a four-byte field, then a sixteen-byte sub-format whose
  // first two bytes are the tag and whose other fourteen are fixed.
  auto extra = [](uint16_t validBits, uint16_t subTag) {
    std::vector<uint8_t> e = {static_cast<uint8_t>(validBits), static_cast<uint8_t>(validBits >> 8), 4, 0, 0, 0,
                              static_cast<uint8_t>(subTag), static_cast<uint8_t>(subTag >> 8)};
    for (const uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
      e.push_back(b);
    return e;
  };
  // 0.5 and -0.25 in each format, then silence.
  std::vector<uint8_t> f32, s24, s16;
  for (const float v : {0.5f, -0.25f}) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    f32.insert(f32.end(), b, b + 4);
  }
  // Little-endian 24-bit: 0x400000 is half of 2^23, so 0.5, and -0x200000 is -0.25.
  for (const int32_t v : {0x400000, -0x200000})
    for (int k = 0; k < 3; ++k) s24.push_back(static_cast<uint8_t>(v >> (8 * k)));
  for (const int16_t v : {16384, -8192}) s16.insert(s16.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  f32.resize(4 * 4410, 0);
  s24.resize(3 * 4410, 0);
  s16.resize(2 * 4410, 0);
  struct Case {
    const char* mName;
    uint16_t mAlign, mBits, mSubTag;
    const std::vector<uint8_t>* mData;
    int32_t mCode;
  };
  // Data for the refused case, which never reaches conversion.
  const std::vector<uint8_t> none(2 * 4410, 0);
  for (const Case& c : {Case{"float.wav", 4, 32, 3, &f32, 0}, Case{"pcm24.wav", 3, 24, 1, &s24, 0},
                        Case{"pcm16.wav", 2, 16, 1, &s16, 0}, Case{"odd.wav", 2, 16, 0x1234, &none, -10200}}) {
    SCOPED_TRACE(c.mName);
    // Each case is written with the extensible tag, so the sub-format tag alone decides the
    // conversion.
    Put(c.mName, fx::MakeWavRaw(0xFFFE, 1, RATE, c.mAlign, c.mBits, extra(c.mBits, c.mSubTag), *c.mData));
    NamedNode* node = Make(std::string("S0/") + c.mName);
    Load(node, c.mName);
    ASSERT_EQ(RunSoundPass(), c.mCode == 0 ? 0 : 1);
    if (c.mCode != 0) {
      EXPECT_EQ(Boxes().back(), SoundErrorText(c.mCode));
      g_Ending = 0;
      g_EndRequestedByError = 0;
      continue;
    }
    SoundChannel* ch = Ch(node);
    ASSERT_EQ(ch->mState, SOUND_STATE_LOADED);
    EXPECT_EQ(ch->mSourceFormat, SOUND_SOURCE_CONVERTED);
    EXPECT_EQ(ch->mFormat.mBitsPerSample, 16);
    EXPECT_EQ(ch->mFormat.mChannels, 1);
    // 4410 mono frames at RATE last 100 ms.
    EXPECT_EQ(ch->mLengthMs, 100);
    EXPECT_EQ(static_cast<int16_t>(LoadU16(ch->mPcmData)), 16384);
    EXPECT_EQ(static_cast<int16_t>(LoadU16(ch->mPcmData + 2)), -8192);
  }
}

TEST(WaveChunks, SizesAreCutToTheFile) {
  auto wav = fx::MakeWav16(fx::MakeRamp(100, 1), 1, RATE);
  // Both the RIFF size and the data size claim far more than the file holds.
  StoreU32(wav.data() + 4, 0xfffffff0u);       // RIFF size
  StoreU32(wav.data() + 40, 0x7ffffff0u);      // data size
  WaveChunks chunks;
  ASSERT_EQ(FindWaveChunks(wav.data(), static_cast<uint32_t>(wav.size()), &chunks), 0);
  // The data size is cut to what follows the 44-byte header.
  EXPECT_EQ(chunks.mDataSize, wav.size() - 44);
  auto shortFmt = fx::MakeWavRaw(1, 1, RATE, 2, 16, {}, {1, 2});
  // A format chunk that claims only 12 bytes is refused.
  StoreU32(shortFmt.data() + 16, 12);
  EXPECT_LT(FindWaveChunks(shortFmt.data(), static_cast<uint32_t>(shortFmt.size()), &chunks), 0);
  // No data gives -10030.
  EXPECT_EQ(FindWaveChunks(nullptr, 0, &chunks), -10030);
  // A RIFF header whose form type is not WAVE gives -10050.
  const uint8_t wrongForm[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
  EXPECT_EQ(FindWaveChunks(wrongForm, 12, &chunks), -10050);
}

TEST(SilentWave, TheBuiltKeepAliveFile) {
  std::vector<uint8_t> wav(SILENT_WAVE_BYTES);
  BuildSilentWave(wav.data());
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size of 4036 is the 36 header bytes after the size field plus 4000 bytes of data.
  EXPECT_EQ(LoadU32(wav.data() + 4), 4036u);
  EXPECT_EQ(LoadU32(wav.data() + 24), 8000u);
  EXPECT_EQ(LoadU32(wav.data() + 40), 4000u);
  // 0x80 is silence in 8-bit data; the first and last data bytes both hold it.
  EXPECT_EQ(wav[44], 0x80);
  EXPECT_EQ(wav.back(), 0x80);
}

}  // namespace

// The channel's 16-bit Ogg reads give the decoder's own 16-bit bytes, read
// in whole packets and in pieces that cut packets and frames short.
TEST(OggPcm16, SameBytesAsTheDecodersOwn16BitRead) {
  for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    // Full scale, so that decoding overshoots and the samples saturate.
    const auto ogg = fx::MakeOgg(fx::MakeTone(997, RATE, channels, 700, 1.0, 0.9), channels, RATE);
    // Pieces of 1000 and 38 bytes end partway through packets, and 38 is not a whole number of
    // 4-byte stereo frames.
    for (const int piece : {4096, 1000, 38}) {
      SCOPED_TRACE(testing::Message() << channels << " ch, pieces of " << piece);
      auto decode = [&](bool own) {
        FILE* file = fmemopen(const_cast<uint8_t*>(ogg.data()), ogg.size(), "rb");
        OggVorbis_File vf;
        EXPECT_EQ(ov_open(file, &vf, nullptr, 0), 0);
        std::vector<uint8_t> out;
        // One spare byte leaves room for the odd start offset.
        std::vector<uint8_t> buf(static_cast<size_t>(piece) + 1);
        for (;;) {
          int stream = 0;
          // An odd address as well: the channel's decode buffer gives no
          // promise of alignment at every position.
          uint8_t* at = buf.data() + (out.size() / 4 % 2);
          const long r = own ? ReadOggPcm16(&vf, at, piece)
                             : ov_read(&vf, reinterpret_cast<char*>(at), piece, 0, 2, 1, &stream);
          EXPECT_GE(r, 0);
          if (r <= 0) break;
          out.insert(out.end(), at, at + r);
        }
        ov_clear(&vf);
        return out;
      };
      const std::vector<uint8_t> theirs = decode(false);
      // More than rate * channels bytes, half a second, shows the file was decoded and not just
      // opened.
      EXPECT_GT(theirs.size(), RATE * channels);
      EXPECT_EQ(decode(true), theirs);
    }
  }
}

TEST(OggPcm16, RoundsToNearestEvenAndSaturates) {
  struct Case {
    float mIn;
    int16_t mOut;
  };
  // Halves round to the nearest even value: 0.5 and -0.5 go to 0, 1.5 to 2, -2.5 to -2; 0.25
  // scales to 8192; 1.0 and above saturate at 32767.
  const Case cases[] = {
      {0.5f / 32768, 0}, {1.5f / 32768, 2}, {-0.5f / 32768, 0}, {-2.5f / 32768, -2}, {0.4f / 32768, 0},
      {0.25f, 8192},     {1.0f, 32767},     {-1.0f, -32768},    {1.7f, 32767},       {-1.7f, -32768},
      // Beyond the 32-bit range, and no number: the lowest, as the decoder's
      // own conversion gives.
      {1e9f, -32768},    {NAN, -32768},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(c.mIn);
    // Lengths that take both the packed path and the one-sample tail.
    for (const int channels : {1, 2}) {
      // Nine frames per channel give 9 outputs for mono and 18 for stereo; both channels read the
      // same samples.
      const std::vector<float> samples(9, c.mIn);
      const float* pcm[2] = {samples.data(), samples.data()};
      // The output is prefilled with 123, so any slot left unwritten fails the check.
      std::vector<int16_t> out(18, 123);
      DecodedFloatsToPcm16(pcm, channels, 9, out.data());
      for (int k = 0; k < 9 * channels; ++k) ASSERT_EQ(out[k], c.mOut) << channels << " ch, sample " << k;
    }
  }
}
