#pragma once
// Shared by the sound fuzz targets: sound on, over the null audio device, and
// a channel that holds a copy of the input as its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "sound/sound_channel.h"

namespace orv::fuzz {

inline void PrepareSound() {
  static const bool ready = [] {
    PlatformAudioOpenNull();
    g_DirectSound = 1;
    g_SoundEnabled = 1;
    return true;
  }();
  (void)ready;
}

// The channel's file is a heap copy of the input, as a fetched file is.
inline void GiveFile(SoundChannel& ch, uint8_t codec, const uint8_t* data, size_t size) {
  ch.mCodec = codec;
  ch.mFileData = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(ch.mFileData, data, size);
  ch.mFileSize = static_cast<uint32_t>(size);
}

// A few half refills after a seek, with the writing half alternating.
inline void RefillSome(SoundChannel& ch, int32_t seekMs) {
  if (SeekSoundSource(&ch, seekMs) != 0) return;
  for (int i = 0; i < 4 && RefillChannelHalf(&ch) == 0; ++i) ch.mWriteOffset = (i & 1) ? 0 : ch.mBufferBytes / 2;
}

}  // namespace orv::fuzz
