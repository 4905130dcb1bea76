// An Ogg file of arbitrary bytes loaded into a channel: vorbisfile reads it
// through the engine's memory callbacks, which must never read or seek
// outside the file; the open, seeks and half refills refuse or play it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "sound/sound_channel.h"

using namespace orv;

// libvorbisfile keeps the serial-number list it collected when an open fails
// while reading the headers (a few bytes per refused file); the engine cannot
// free it for the library, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    PlatformAudioOpenNull();
    g_DirectSound = 1;
    g_SoundEnabled = 1;
    return true;
  }();
  (void)ready;
  SoundChannel ch;
  ch.mCodec = SOUND_CODEC_OGG;
  ch.mFileData = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(ch.mFileData, data, size);
  ch.mFileSize = static_cast<uint32_t>(size);
  if (OpenSoundSource(&ch) == 0) {
    ch.mDecoderLoops = 2;
    if (SeekSoundSource(&ch, static_cast<int32_t>(ch.mLengthMs / 2)) == 0) {
      for (int i = 0; i < 4 && RefillChannelHalf(&ch) == 0; ++i) ch.mWriteOffset = (i & 1) ? 0 : ch.mBufferBytes / 2;
    }
  }
  ReleaseSoundChannel(&ch);
  return 0;
}
