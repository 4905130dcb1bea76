// A WAV file of arbitrary bytes loaded into a channel: the chunk walk, the
// format checks, the one-time conversion and a few half refills must refuse
// or play it without reading outside the file or taking huge memory.
#include "fuzz_sound_common.h"
#include "sound/wave_file.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareSound();
  WaveChunks chunks;
  FindWaveChunks(data, static_cast<uint32_t>(size), &chunks);
  SoundChannel ch;
  fuzz::GiveFile(ch, SOUND_CODEC_WAVE, data, size);
  if (OpenSoundSource(&ch) == 0) {
    ch.mDecoderLoops = 0;
    ch.mLoopStartMs = 1;
    fuzz::RefillSome(ch, -3);
    GetSoundLevelLeft(&ch);
    GetSoundLevelRight(&ch);
  }
  ReleaseSoundChannel(&ch);
  return 0;
}
