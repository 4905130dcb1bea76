// A WAV file of arbitrary bytes loaded into a channel: the chunk walk, the
// format checks, the one-time conversion and a few half refills must refuse
// or play it without reading outside the file or taking huge memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "sound/sound_channel.h"
#include "sound/wave_file.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    PlatformAudioOpenNull();
    g_DirectSound = 1;
    g_SoundEnabled = 1;
    return true;
  }();
  (void)ready;
  WaveChunks chunks;
  FindWaveChunks(data, static_cast<uint32_t>(size), &chunks);

  SoundChannel ch;
  ch.mCodec = SOUND_CODEC_WAVE;
  ch.mFileData = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(ch.mFileData, data, size);
  ch.mFileSize = static_cast<uint32_t>(size);
  if (OpenSoundSource(&ch) == 0) {
    ch.mDecoderLoops = 0;
    ch.mLoopStartMs = 1;
    if (SeekSoundSource(&ch, -3) == 0) {
      for (int i = 0; i < 4 && RefillChannelHalf(&ch) == 0; ++i) ch.mWriteOffset = (i & 1) ? 0 : ch.mBufferBytes / 2;
    }
    GetSoundLevelLeft(&ch);
    GetSoundLevelRight(&ch);
  }
  ReleaseSoundChannel(&ch);
  return 0;
}
