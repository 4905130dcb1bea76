// An Ogg file of arbitrary bytes loaded into a channel: vorbisfile reads it
// through the engine's memory callbacks, which must never read or seek
// outside the file; the open, seeks and half refills refuse or play it.
#include "fuzz_sound_common.h"

using namespace orv;

// libvorbisfile keeps the serial-number list it collected when an open fails
// while reading the headers (a few bytes per refused file); the engine cannot
// free it for the library, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareSound();
  SoundChannel ch;
  fuzz::GiveFile(ch, SOUND_CODEC_OGG, data, size);
  if (OpenSoundSource(&ch) == 0) {
    ch.mDecoderLoops = 2;
    fuzz::RefillSome(ch, static_cast<int32_t>(ch.mLengthMs / 2));
  }
  ReleaseSoundChannel(&ch);
  return 0;
}
