// An Ogg file of arbitrary bytes loaded into a channel: vorbisfile reads it
// through the engine's memory callbacks, which must never read or seek
// outside the file; the open, seeks and half refills refuse or play it.
// Most inputs have their page checksums made right first, so that mutations
// reach the stream headers and the packets instead of stopping at the
// library's checksum test; inputs whose size is a multiple of four are read
// as they are, so that the resync over damaged pages stays covered.
#include <ogg/ogg.h>

#include <vector>

#include "fuzz_sound_common.h"

using namespace orv;

// libvorbisfile keeps the serial-number list it collected when an open fails
// while reading the headers (a few bytes per refused file); the engine cannot
// free it for the library, so the leak checker is told to pass over it. On
// some damaged headers it also drops the stream's half-read setup, allocated
// by libvorbis on its behalf; where the unwinder stops inside libvorbis the
// stack never shows libvorbisfile, so that library is named too (a decoder the
// engine failed to close would still show as the engine's own leak).
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:libvorbis.so\n"; }

namespace {

constexpr size_t PAGE_HEADER_BYTES = 27;  // up to and with the segment count

// Sets the checksum of every whole page that starts with the capture pattern.
void FixPageChecksums(std::vector<uint8_t>& file) {
  size_t pos = 0;
  while (pos + PAGE_HEADER_BYTES <= file.size()) {
    uint8_t* page = file.data() + pos;
    if (page[0] != 'O' || page[1] != 'g' || page[2] != 'g' || page[3] != 'S') {
      ++pos;
      continue;
    }
    const size_t segments = page[26];
    size_t headerBytes = PAGE_HEADER_BYTES + segments;
    if (headerBytes > file.size() - pos) return;
    size_t bodyBytes = 0;
    for (size_t i = 0; i < segments; ++i) bodyBytes += page[PAGE_HEADER_BYTES + i];
    if (bodyBytes > file.size() - pos - headerBytes) {
      ++pos;
      continue;
    }
    ogg_page og;
    og.header = page;
    og.header_len = static_cast<long>(headerBytes);
    og.body = page + headerBytes;
    og.body_len = static_cast<long>(bodyBytes);
    ogg_page_checksum_set(&og);
    pos += headerBytes + bodyBytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareSound();
  SoundChannel ch;
  if (size % 4 != 0) {
    std::vector<uint8_t> file(data, data + size);
    FixPageChecksums(file);
    fuzz::GiveFile(ch, SOUND_CODEC_OGG, file.data(), file.size());
  } else {
    fuzz::GiveFile(ch, SOUND_CODEC_OGG, data, size);
  }
  if (OpenSoundSource(&ch) == 0) {
    ch.mDecoderLoops = 2;
    fuzz::RefillSome(ch, static_cast<int32_t>(ch.mLengthMs / 2));
  }
  ReleaseSoundChannel(&ch);
  return 0;
}
