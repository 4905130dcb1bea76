// Seeds of the sound targets: WAV and Ogg files made from generated tones.
#include "fixture/sounds.h"
#include "seeds.h"

namespace orv::seeds {

void SeedsSoundWave(const std::filesystem::path& outDir) {
  // The mono and stereo tones are reused for both the 16-bit and 8-bit files, with channel counts
  // 1 and 2 passed to match.
  const auto mono = fixture::MakeTone(440, 8000, 1, 120);
  const auto stereo = fixture::MakeTone(440, 8000, 2, 120, 0.5, 0.3);
  WriteSeed(outDir, "pcm16_mono", fixture::MakeWav16(mono, 1, 8000));
  WriteSeed(outDir, "pcm16_stereo", fixture::MakeWav16(stereo, 2, 8000));
  WriteSeed(outDir, "pcm8_mono", fixture::MakeWav8(mono, 1, 8000));
  WriteSeed(outDir, "pcm8_stereo", fixture::MakeWav8(stereo, 2, 8000));
  // The ADPCM file gets a longer tone of its own rather than the mono one above.
  WriteSeed(outDir, "ima_adpcm", fixture::MakeImaAdpcmWav(fixture::MakeTone(440, 8000, 1, 300), 8000));
  // Format tag 6, the WAV A-law tag, with 400 data bytes all 0xd5.
  WriteSeed(outDir, "alaw", fixture::MakeWavRaw(6, 1, 8000, 1, 8, {}, std::vector<uint8_t>(400, 0xd5)));
  auto truncated = fixture::MakeWav16(mono, 1, 8000);
  // Keeps the first third of the 16-bit mono file, so it ends partway through.
  truncated.resize(truncated.size() / 3);
  WriteSeed(outDir, "truncated", truncated);
}

void SeedsSoundOgg(const std::filesystem::path& outDir) {
  const auto tone = fixture::MakeTone(440, 8000, 1, 200);
  WriteSeed(outDir, "mono", fixture::MakeOgg(tone, 1, 8000));
  WriteSeed(outDir, "stereo", fixture::MakeOgg(fixture::MakeTone(300, 11025, 2, 200), 2, 11025));
  // Several pages, so that the seek to the middle lands inside the stream.
  WriteSeed(outDir, "long", fixture::MakeOgg(fixture::MakeTone(500, 22050, 1, 2500), 1, 22050, 7, 1.0f));
  // Two copies of the same tone written as chained streams.
  WriteSeed(outDir, "chained", fixture::MakeChainedOgg(tone, tone, 1, 8000));
  auto truncated = fixture::MakeOgg(tone, 1, 8000);
  // Keeps two thirds of the mono Ogg file, so it ends partway through.
  truncated.resize(truncated.size() * 2 / 3);
  WriteSeed(outDir, "truncated", truncated);
}

}  // namespace orv::seeds
