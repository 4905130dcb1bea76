// The request ring and the sound thread's passes: ordering, fades, focus
// pause, folder chains, failures and the full ring.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/text.h"
#include "shell/frame.h"
#include "shell/window.h"
#include "sound/sound_test_support.h"

using namespace orv;
using namespace orv::test;
namespace fx = orv::fixture;

namespace {

class SoundThreadTest : public SoundTestBase {
 protected:
  void SetUp() override {
    SoundTestBase::SetUp();
    Put("tone.wav", fx::MakeWav16(fx::MakeTone(440, RATE, 2, 3000), 2, RATE));
  }
};

TEST_F(SoundThreadTest, ALoadIntoAPlayingChannelTakesTwoPassesAndLaterRequestsWait) {
  NamedNode* node = Make("S0/a");
  LoadAndPlay(node, "tone.wav");
  const int32_t load = Load(node, "tone.wav");
  const int32_t volume = Post(node, SOUND_REQ_SET_VOLUME, 100);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
  EXPECT_EQ(Ch(node)->mBuffer, nullptr);
  EXPECT_FALSE(IsSoundRequestDone(load));
  EXPECT_FALSE(IsSoundRequestDone(volume));
  EXPECT_NE(Ch(node)->mVolume, 100);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_LOADED);
  EXPECT_TRUE(IsSoundRequestDone(load));
  EXPECT_TRUE(IsSoundRequestDone(volume));
  EXPECT_EQ(Ch(node)->mVolume, 100);
}

TEST_F(SoundThreadTest, FadesInOutAndAPlayDuringAFadeOutRestarts) {
  NamedNode* node = Make("S0/a");
  Load(node, "tone.wav");
  Post(node, SOUND_REQ_SET_FADE_TARGET, 200);
  Post(node, SOUND_REQ_PLAY, 1000);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_FADING_IN);
  Play(500);
  EXPECT_NEAR(Ch(node)->mVolume, 100, 2);
  Play(520);
  EXPECT_EQ(Ch(node)->mVolume, 200);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_PLAYING);
  EXPECT_EQ(PlatformAudioGetVolume(Ch(node)->mBuffer), SoundVolumeToHundredthsDb(200));

  Post(node, SOUND_REQ_FADE_OUT, 1000);
  Play(300);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_FADING_OUT);
  EXPECT_NEAR(Ch(node)->mVolume, 145, 2);  // 280 ms after the pass that took the request
  const int32_t play = Post(node, SOUND_REQ_PLAY, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
  EXPECT_FALSE(IsSoundRequestDone(play));
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_TRUE(IsSoundRequestDone(play));
  EXPECT_EQ(Ch(node)->mFadeTo, 200);  // the volume the fade-out started from
  // Without a fade time the sound is at its volume in the pass that started
  // it: its first sample is heard.
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_PLAYING);
  EXPECT_EQ(Ch(node)->mVolume, 200);
  EXPECT_EQ(PlatformAudioGetVolume(Ch(node)->mBuffer), SoundVolumeToHundredthsDb(200));

  // A fade-out that reaches 0 stops and releases the sound.
  Post(node, SOUND_REQ_FADE_OUT, 100);
  Play(140);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
  EXPECT_EQ(Ch(node)->mBuffer, nullptr);
  EXPECT_EQ(Ch(node)->mFileData, nullptr);
}

TEST_F(SoundThreadTest, ARepeatedPlayDuringAFadeInStillEnds) {
  NamedNode* node = Make("S0/a");
  Load(node, "tone.wav");
  Post(node, SOUND_REQ_PLAY, 1000);
  ASSERT_EQ(RunSoundPass(), 0);
  Play(200);
  // The same play again: target and previous target are equal, so a slope
  // taken from them would be 0 and the fade would never end.
  Post(node, SOUND_REQ_PLAY, 1000);
  Play(1200);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_PLAYING);
  EXPECT_EQ(Ch(node)->mVolume, 256);
  // A fade too slow to move one step per 1024 ms finishes at once.
  Post(node, SOUND_REQ_SET_FADE_TARGET, 255);
  Post(node, SOUND_REQ_PLAY, 2000);
  Play(40);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_PLAYING);
  EXPECT_EQ(Ch(node)->mVolume, 255);
}

TEST_F(SoundThreadTest, PausedFolderChainsAndDisabledChannels) {
  NamedNode* folder = Make("S0/bgm", 1);
  NamedNode* a = Make("S0/bgm/a");
  NamedNode* b = Make("S0/bgm/b");
  LoadAndPlay(a, "tone.wav");
  LoadAndPlay(b, "tone.wav");
  Post(folder, SOUND_REQ_PAUSE, 1);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(a)->mPaused, 0);
  EXPECT_EQ(Ch(a)->mBuffer, nullptr);
  EXPECT_NE(Ch(a)->mPauseTime, 0u);
  const int64_t played = Ch(a)->mPlayedBytes;
  Play(200);
  EXPECT_EQ(Ch(a)->mPlayedBytes, played);
  for (float s : mOut) ASSERT_EQ(s, 0.0f);
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    Ch(b)->mEnabled = 0;
  }
  Post(folder, SOUND_REQ_PAUSE, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_NE(Ch(a)->mBuffer, nullptr);
  EXPECT_EQ(Ch(a)->mPauseTime, 0u);
  EXPECT_EQ(Ch(b)->mBuffer, nullptr);  // its chain is disabled: it stays paused
  Play(100);
  EXPECT_GT(Ch(a)->mPlayedBytes, played);
  EXPECT_NE(Ch(b)->mPauseTime, 0u);
}

TEST_F(SoundThreadTest, FocusPauseFollowsTheWindowAndTheInactiveFlag) {
  WindowRecord main;
  SetWindowActive(&main, 1);
  g_WindowRecords[0] = &main;
  NamedNode* node = Make("S0/a");
  LoadAndPlay(node, "tone.wav");
  struct Row {
    uint8_t mRunWhenInactive;
    uint8_t mInactivePaused;
    uint8_t mActive;
    uint8_t mPaused;  // expected g_SoundFocusPaused after the pass
  };
  const Row rows[] = {
      {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0, 1, 0},
      {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 1, 1}, {0, 0, 1, 0},
  };
  for (const Row& r : rows) {
    g_RunWhenInactive = r.mRunWhenInactive;
    g_InactivePaused = r.mInactivePaused;
    SetWindowActive(&main, r.mActive);
    ASSERT_EQ(RunSoundPass(), 0);
    EXPECT_EQ(g_SoundFocusPaused, r.mPaused);
    EXPECT_EQ(Ch(node)->mBuffer == nullptr, r.mPaused == 1);
  }
  g_WindowRecords[0] = nullptr;
}

// Sounds started in one group are heard from the same output frame, even
// with a mixer buffer between their starts, and whatever their rates; a
// group whose gatherer never ends it goes after a quarter of a second.
TEST_F(SoundThreadTest, StartsInOneGroupAreHeardFromTheSameOutputFrame) {
  Put("quarter.wav", fx::MakeWav16(std::vector<int16_t>(RATE, 8192), 1, RATE));
  Put("half.wav", fx::MakeWav16(std::vector<int16_t>(RATE / 2, 16384), 1, RATE / 2));
  NamedNode* a = Make("S0/a");
  NamedNode* b = Make("S0/b");
  NamedNode* c = Make("S0/c");
  constexpr uint32_t BUFFER = 1024;
  BeginSoundStartGroup();
  Load(a, "quarter.wav");
  Post(a, SOUND_REQ_PLAY, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  PlatformAudioAdvance(BUFFER, &mOut);
  Load(b, "half.wav");
  Post(b, SOUND_REQ_PLAY, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(Ch(a)->mState, SOUND_STATE_PLAYING);
  EXPECT_TRUE(PlatformAudioIsPlaying(Ch(a)->mBuffer));
  PlatformAudioAdvance(BUFFER, &mOut);
  EndSoundStartGroup();
  PlatformAudioAdvance(BUFFER, &mOut);
  for (size_t f = 0; f < 3 * BUFFER; ++f) {
    ASSERT_EQ(Left(f), f < 2 * BUFFER ? 0.0f : 0.75f) << f;
    ASSERT_EQ(Right(f), Left(f)) << f;
  }

  mOut.clear();
  BeginSoundStartGroup();
  Load(c, "quarter.wav");
  Post(c, SOUND_REQ_PLAY, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  PlatformAdvanceFakeClock(249);
  ASSERT_EQ(RunSoundPass(), 0);
  PlatformAudioAdvance(BUFFER, &mOut);
  PlatformAdvanceFakeClock(1);
  ASSERT_EQ(RunSoundPass(), 0);
  PlatformAudioAdvance(BUFFER, &mOut);
  EndSoundStartGroup();
  EXPECT_EQ(Left(BUFFER - 1), 0.75f);
  EXPECT_EQ(Left(BUFFER), 1.0f);
}

TEST_F(SoundThreadTest, TheFullRingRefusesOneRequestAndNobodyWaitsForIt) {
  for (int i = 0; i < SOUND_RING_SIZE - 1; ++i) ASSERT_GE(Post(nullptr, SOUND_REQ_SYNC), 0);
  ClearErrorReportLog();
  const int32_t dropped = Post(nullptr, SOUND_REQ_SYNC);
  EXPECT_EQ(dropped, -1);
  EXPECT_TRUE(IsSoundRequestDone(dropped));
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 110200u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 0);
  EXPECT_EQ(g_Ending, 0);
  ASSERT_EQ(RunSoundPass(), 0);
  EXPECT_EQ(g_SoundRequests->mRead, g_SoundRequests->mWrite);
  EXPECT_GE(Post(nullptr, SOUND_REQ_SYNC), 0);
}

TEST_F(SoundThreadTest, KeepAliveAndTheThreadItself) {
  PlatformUseFakeClock(false);
  ASSERT_EQ(StartSoundSystem(), 0);
  NamedNode* root = FindNodeByPath(g_SoundTreeRoot, "ROOT", FIND_LEAF);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mOrderKey, SOUND_KEEPALIVE_KEY);
  WaitUntil([&] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return Ch(root)->mState == SOUND_STATE_PLAYING;
  });
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  EXPECT_EQ(g_ThreadStates.mSound, THREAD_RUNNING);
  EXPECT_EQ(Ch(root)->mState, SOUND_STATE_PLAYING);
  EXPECT_EQ(Ch(root)->mVolume, 2);
  EXPECT_EQ(Ch(root)->mFormat.mSamplesPerSec, 8000u);
}

TEST_F(SoundThreadTest, WithSoundOffTheThreadWalksAnEmptyTree) {
  g_SoundEnabled = 0;
  PlatformUseFakeClock(false);
  ASSERT_EQ(StartSoundSystem(), 0);
  EXPECT_EQ(FindNodeByPath(g_SoundTreeRoot, "ROOT", FIND_LEAF), nullptr);
  EXPECT_EQ(g_SoundRequests->mWrite, 0);
}

TEST_F(SoundThreadTest, AFailureShowsOneBoxEndsTheEngineAndLeavesTheLockFree) {
  NamedNode* node = Make("S0/a");
  LoadAndPlay(node, "tone.wav");
  std::atomic<int> boxes{0};
  PlatformSetMessageBoxResponder([&](const MessageBoxRequest& r) {
    // The lock is free while the box is up: another thread can take it.
    std::thread other([] { std::lock_guard<std::recursive_mutex> guard(g_GlobalLock); });
    other.join();
    EXPECT_EQ(r.mCaption, "DEBUG Message");
    ++boxes;
    return ID_OK;
  });
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    // The device lost the buffer under a playing sound.
    PlatformAudioReleaseBuffer(Ch(node)->mBuffer);
    Ch(node)->mBuffer = nullptr;
  }
  PlatformUseFakeClock(false);
  StartSoundThread();
  WaitUntil([] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return g_ThreadStates.mSound == THREAD_ENDED;
  });
  JoinSoundThread();
  EXPECT_EQ(boxes.load(), 1);
  EXPECT_EQ(g_Ending, 1);
  EXPECT_EQ(g_EndRequestedByError, 1);
  EXPECT_EQ(g_ThreadStates.mSound, THREAD_ENDED);
  EXPECT_EQ(PlatformRecordedMessageBoxes().back().mText, SoundErrorText(-310));
  EXPECT_EQ(Ch(node)->mFileData, nullptr);  // everything released at the end
}

// A broken file loaded and played in one go: the play must not read it again
// and show a second box; the engine ends with a failure status.
TEST_F(SoundThreadTest, ABrokenFileLoadedAndPlayedShowsOneBoxAndEnds) {
  Put("broken.wav", std::vector<uint8_t>(64, 'x'));
  NamedNode* node = Make("S0/b");
  Load(node, "broken.wav");
  Post(node, SOUND_REQ_PLAY, 0);
  PlatformUseFakeClock(false);
  StartSoundThread();
  WaitUntil([] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return g_ThreadStates.mSound == THREAD_ENDED;
  });
  JoinSoundThread();
  EXPECT_EQ(Boxes(), std::vector<std::string>{SoundErrorText(-10040)});
  EXPECT_EQ(g_Ending, 1);
  EXPECT_EQ(g_EndRequestedByError, 1);
  EXPECT_EQ(Ch(node)->mState, SOUND_STATE_STOPPED);
}

}  // namespace
