#pragma once
// A sound tree on the null audio device with the clock under the test's
// control; sound files are written into a temporary game folder.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fixture/sounds.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/tree.h"
#include "sound/sound_channel.h"
#include "sound/sound_thread.h"
#include "support/test_support.h"

namespace orv::test {

constexpr uint32_t RATE = AUDIO_OUTPUT_RATE;  // sounds at the output rate are mixed sample for sample

class SoundTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformSetGameFolder(mGame.Str());
    FillPathSpecialChars();
    const uint8_t order[2] = {1, 2};
    std::memcpy(g_SoundExtOrder, order, 2);
    ASSERT_TRUE(PlatformAudioOpenNull());
    g_DirectSound = 1;
    g_SoundEnabled = 1;
    PlatformUseFakeClock(true, 1000);
    CreateObjectTrees();
    ASSERT_EQ(InitSoundRequests(), 0);
  }
  void TearDown() override {
    StopSoundThreadForTest();
    DestroyObjectTrees();
    EXPECT_EQ(PlatformAudioBufferCount(), 0);
  }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    fixture::WriteFileBytes(mGame.Path() / name, bytes);
    PlatformForgetFolderListings();
  }
  NamedNode* Make(const std::string& path, int folder = 0) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    NamedNode* node = CreateNamedNode(g_SoundTreeRoot, path.c_str(), 1, folder);
    if (node) NewSoundChannel(node);
    return node;
  }
  static SoundChannel* Ch(NamedNode* node) { return ChannelOf(node); }
  int32_t Post(NamedNode* node, uint8_t code, int32_t param = 0) { return PostSoundRequest(node, code, param); }
  int32_t Load(NamedNode* node, const std::string& file) {
    Ch(node)->mCodec = file.ends_with(".ogg") ? SOUND_CODEC_OGG : SOUND_CODEC_WAVE;
    return PostSoundRequest(node, SOUND_REQ_LOAD, 0, file.c_str());
  }
  // Plays a loaded sound with no fade and lets it reach full volume.
  void PlayLoaded(NamedNode* node) {
    Post(node, SOUND_REQ_PLAY, 0);
    ASSERT_EQ(RunSoundPass(), 0);
    PlatformAdvanceFakeClock(1);
    ASSERT_EQ(RunSoundPass(), 0);
  }
  // Load, then play as PlayLoaded.
  void LoadAndPlay(NamedNode* node, const std::string& file, int32_t loops = -1) {
    Load(node, file);
    ASSERT_EQ(RunSoundPass(), 0);
    ASSERT_EQ(Ch(node)->mState, SOUND_STATE_LOADED);
    if (loops >= 0) {
      Ch(node)->mLoopTarget = loops;
      Post(node, SOUND_REQ_SET_LOOP_COUNT, loops);
    }
    PlayLoaded(node);
  }
  // Plays ms of output in steps of 20 ms with a pass after each, like the
  // thread; the mixed samples are appended to mOut.
  void Play(uint32_t ms, uint32_t step = 20) {
    while (ms > 0) {
      const uint32_t n = std::min(ms, step);
      PlatformAudioAdvance(PlatformAudioFramesForMs(n), &mOut);
      PlatformAdvanceFakeClock(n);
      ASSERT_EQ(RunSoundPass(), 0);
      ms -= n;
    }
  }
  float Left(size_t frame) const { return mOut[2 * frame]; }
  float Right(size_t frame) const { return mOut[2 * frame + 1]; }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const MessageBoxRequest& r : PlatformRecordedMessageBoxes()) texts.push_back(r.mText);
    return texts;
  }

  TempDir mGame;
  std::vector<float> mOut;
};

}  // namespace orv::test
