// One sound channel: its file in memory, its decoder position and its
// one-second streaming buffer refilled half by half.
#include "sound/sound_channel.h"

#include <vorbis/vorbisfile.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "platform/audio.h"
#include "platform/audio_convert.h"
#include "platform/clock.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/tree.h"
#include "sound/wave_file.h"

namespace orv {

uint8_t g_DirectSound = 0;
uint8_t g_SoundEnabled = 0;

namespace {

// ---- the Ogg memory callbacks: the channel's file is the data source ----

size_t OggMemoryRead(void* buffer, size_t size, size_t count, void* source) {
  auto* ch = static_cast<SoundChannel*>(source);
  if (ch->mReadOffset >= ch->mFileSize || size == 0) return 0;
  const uint64_t want = static_cast<uint64_t>(size) * count;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, ch->mFileSize - ch->mReadOffset));
  std::memcpy(buffer, ch->mFileData + ch->mReadOffset, n);
  ch->mReadOffset += n;
  return n;
}

// A position outside the data is refused: the reader must never be left
// pointing past the end of the file.
int OggMemorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* ch = static_cast<SoundChannel*>(source);
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = ch->mReadOffset; break;
    case SEEK_END: base = ch->mFileSize; break;
    default: return -1;
  }
  if (offset > INT64_MAX / 2 || offset < INT64_MIN / 2) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(ch->mFileSize)) return -1;
  ch->mReadOffset = static_cast<uint32_t>(target);
  return 0;
}

int OggMemoryClose(void*) { return 1; }

long OggMemoryTell(void* source) { return static_cast<long>(static_cast<SoundChannel*>(source)->mReadOffset); }

const ov_callbacks g_OggMemoryCallbacks = {&OggMemoryRead, &OggMemorySeek, &OggMemoryClose, &OggMemoryTell};

// The channel's open decoder, opened when it has none; null when the data
// cannot be opened.
OggVorbis_File* ChannelDecoder(SoundChannel* ch) {
  if (ch->mOggDecoder) return static_cast<OggVorbis_File*>(ch->mOggDecoder);
  auto* vf = new (std::nothrow) OggVorbis_File();
  if (!vf) return nullptr;
  ch->mReadOffset = 0;
  if (ov_open_callbacks(ch, vf, nullptr, 0, g_OggMemoryCallbacks) < 0) {
    delete vf;
    return nullptr;
  }
  ch->mOggDecoder = vf;
  return vf;
}

void CloseChannelDecoder(SoundChannel* ch) {
  if (!ch->mOggDecoder) return;
  auto* vf = static_cast<OggVorbis_File*>(ch->mOggDecoder);
  ov_clear(vf);
  delete vf;
  ch->mOggDecoder = nullptr;
}

uint16_t BlockAlignOf(const SoundChannel* ch) { return ch->mFormat.mBlockAlign ? ch->mFormat.mBlockAlign : 1; }

// The seek rules both codecs share; gives the position to seek the data to.
int32_t PrepareSeek(SoundChannel* ch, int32_t ms) {
  int64_t at = ms;
  if (at >= ch->mLengthMs) at = std::max<int64_t>(ch->mLengthMs - 10, 0);
  const int64_t bps = static_cast<int64_t>(ch->mBytesPerSecond);
  if (at < 0) {
    ch->mSilenceBytes += (-at) * bps / 1000;
    ch->mSilenceBytes -= ch->mSilenceBytes % BlockAlignOf(ch);
  }
  ch->mDecodedBytes = at * bps / 1000;
  return static_cast<int32_t>(std::max<int64_t>(at, 0));
}

int32_t SeekOggSource(SoundChannel* ch, int32_t ms, OggVorbis_File* vf) {
  const int32_t at = PrepareSeek(ch, ms);
  if (ov_time_seek(vf, at / 1000.0) != 0) return -2020;
  ch->mDecoderPos = ov_pcm_tell(vf);
  return 0;
}

void SeekWaveSource(SoundChannel* ch, int32_t ms) {
  const int32_t at = PrepareSeek(ch, ms);
  const uint16_t align = BlockAlignOf(ch);
  uint64_t offset = static_cast<uint64_t>(at) * ch->mBytesPerSecond / 1000;
  offset -= offset % align;
  if (offset < ch->mPcmSize) {
    ch->mDecoderPos = static_cast<int64_t>(offset);
  } else {
    // Data shorter than one block starts at 0, never before it.
    ch->mDecoderPos = ch->mPcmSize >= align ? ch->mPcmSize - align : 0;
  }
}

// Where one half's bytes go: the first half bytes to the half itself, any
// beyond it to the carry, which starts the next half.
struct HalfSink {
  uint8_t* mHalf;
  uint8_t* mCarry;
  int64_t mBytes;
  void Put(int64_t pos, const uint8_t* src, int64_t n) const {
    const int64_t head = std::clamp<int64_t>(mBytes - pos, 0, n);
    if (head > 0) std::memcpy(mHalf + pos, src, static_cast<size_t>(head));
    if (n > head) std::memcpy(mCarry + (pos + head - mBytes), src + head, static_cast<size_t>(n - head));
  }
};

// Fills one half at buf (plus what overshoots into the carry). vf is the
// open decoder for Ogg, null for WAV. Reads that end inside the half land in
// place; the one that may cross its end goes through a scratch space.
int32_t FillHalf(SoundChannel* ch, OggVorbis_File* vf, uint8_t* buf) {
  const uint32_t half = ch->mBufferBytes / 2;
  const HalfSink sink{buf, ch->mCarryBuffer, half};
  // The decode buffer's spare room past its half is free whether or not the
  // half itself is filled there.
  uint8_t* scratch = ch->mDecodeBuffer + half;
  const uint8_t silence = ch->mFormat.mBitsPerSample == 8 ? 0x80 : 0x00;
  const uint16_t align = BlockAlignOf(ch);
  // The carry may be longer than a small half: what does not fit moves to
  // its front and stays the carry.
  const int64_t carried = ch->mCarryBytes;
  const int64_t carriedIn = std::min<int64_t>(carried, half);
  std::memcpy(buf, ch->mCarryBuffer, static_cast<size_t>(carriedIn));
  if (carried > carriedIn) {
    std::memmove(ch->mCarryBuffer, ch->mCarryBuffer + carriedIn, static_cast<size_t>(carried - carriedIn));
  }
  int64_t pos = carried;
  int64_t count = 0;
  // A wrap that yields nothing before the next end (an end at or before the
  // loop start, an empty file) would loop for ever: the half is padded with
  // silence instead and the decoder plays no more.
  bool emptySinceWrap = false;
  while (pos < half) {
    if (ch->mSilenceBytes > 0) {
      const int64_t n = std::min<int64_t>(ch->mSilenceBytes, half - pos);
      std::memset(buf + pos, silence, static_cast<size_t>(n));
      ch->mSilenceBytes -= n;
      count += n;
      pos += n;
      continue;
    }
    const int64_t endBytes = static_cast<int64_t>(ch->mEndMs) * static_cast<int64_t>(ch->mBytesPerSecond) / 1000;
    const int64_t at = ch->mDecodedBytes + count;
    int64_t chunk = at + static_cast<int64_t>(SOUND_CARRY_BYTES) < endBytes ? SOUND_CARRY_BYTES : endBytes - at;
    if (chunk < static_cast<int64_t>(SOUND_CARRY_BYTES)) chunk -= chunk % align;
    int64_t got = 0;
    if (vf) {
      if (chunk >= 32) {
        const bool inPlace = pos + chunk <= half;
        const long r = ReadOggPcm16(vf, inPlace ? buf + pos : scratch, static_cast<int>(chunk));
        if (r < 0) {
          if (r == OV_HOLE) return -90001;
          if (r == OV_EBADLINK) return -90002;
          return static_cast<int32_t>(r);
        }
        got = r;
        if (!inPlace) sink.Put(pos, scratch, got);
      }
    } else if (chunk > 0 && ch->mDecoderPos >= 0 && ch->mDecoderPos < ch->mPcmSize) {
      got = std::min<int64_t>(chunk, ch->mPcmSize - ch->mDecoderPos);
      sink.Put(pos, ch->mPcmData + ch->mDecoderPos, got);
      ch->mDecoderPos += got;
    }
    if (got > 0) {
      emptySinceWrap = false;
      count += got;
      pos += got;
      continue;
    }
    if (ch->mDecoderLoops == 1 || emptySinceWrap) {
      ch->mDecoderLoops = 1;
      std::memset(buf + pos, silence, static_cast<size_t>(half - pos));
      pos = half;
      break;
    }
    ch->mDecoderLoops = std::max(ch->mDecoderLoops - 1, 0);
    // The tracker must restart its count where the decoder restarts, so the
    // loop start is brought back to 0 before it is handed over.
    if (ch->mLoopStartMs >= ch->mEndMs) ch->mLoopStartMs = 0;
    ch->mWrapEndMs = ch->mEndMs;
    ch->mWrapLoopStartMs = ch->mLoopStartMs;
    if (vf) {
      if (const int32_t r = SeekOggSource(ch, ch->mLoopStartMs, vf); r < 0) return r;
    } else {
      SeekWaveSource(ch, ch->mLoopStartMs);
    }
    count = 0;
    emptySinceWrap = true;
  }
  ch->mDecodedBytes += count;
  if (vf) ch->mDecoderPos = ov_pcm_tell(vf);
  ch->mCarryBytes = static_cast<int32_t>(std::max<int64_t>(pos - half, 0));
  return 0;
}

// Fills the half at the write offset: straight into the ring when the half
// lies in one piece there, else through the decode buffer and then copied.
// A ring that cannot be locked still has its half decoded, so the stream's
// position moves on as it would have.
int32_t FillAndWriteHalf(SoundChannel* ch, OggVorbis_File* vf) {
  const uint32_t half = ch->mBufferBytes / 2;
  uint8_t* first = nullptr;
  uint32_t firstBytes = 0;
  // A buffer the mixer does not read (a load, a stop) is filled in place.
  if (!PlatformAudioIsPlaying(ch->mBuffer) &&
      PlatformAudioLock(ch->mBuffer, ch->mWriteOffset, half, &first, &firstBytes, nullptr, nullptr) &&
      firstBytes == half) {
    const int32_t r = FillHalf(ch, vf, first);
    PlatformAudioUnlock(ch->mBuffer);
    return r;
  }
  // One that plays is decoded aside and copied in at once: decoding in place
  // would write the half's first frame while the mixer, at the end of the
  // other half, may read it as the next frame of its interpolation.
  if (const int32_t r = FillHalf(ch, vf, ch->mDecodeBuffer); r < 0) return r;
  return PlatformAudioWrite(ch->mBuffer, ch->mWriteOffset, ch->mDecodeBuffer, half) ? 0 : -3030;
}

int32_t ParentVolume(const NamedNode* node) {
  const NamedNode* parent = node->mParent;
  if (!parent || parent == g_SoundTreeRoot) return 256;
  return GetEffectiveSoundVolume(parent);
}

int32_t Attenuation(double ratio) {
  if (ratio <= 0.0) return AUDIO_VOLUME_MIN;
  const double db = std::log10(ratio) * 40.0 * 100.0;
  return std::clamp(static_cast<int32_t>(std::max(db, -1e9)), AUDIO_VOLUME_MIN, 0);
}

// Tree seams: the root's zero payload, "S0"'s channel, teardown.
void* NewZeroSoundChannel() { return new (std::nothrow) SoundChannel(); }
void* NewDefaultSoundChannel() {
  auto* ch = new (std::nothrow) SoundChannel();
  if (ch) {
    ch->mVolume = 256;
    ch->mFadeTo = 256;
    ch->mPrevFadeTo = 256;
    ch->mPan = 256;
    ch->mEnabled = 1;
  }
  return ch;
}
void FreeSoundPayload(void* payload) { FreeSoundChannel(static_cast<SoundChannel*>(payload)); }

struct InstallTreeSeams {
  InstallTreeSeams() {
    g_ObjectTreeSeams.mNewZeroSoundChannel = &NewZeroSoundChannel;
    g_ObjectTreeSeams.mNewSoundChannel = &NewDefaultSoundChannel;
    g_ObjectTreeSeams.mFreeSoundPayload = &FreeSoundPayload;
  }
} s_treeSeams;

void ResetSoundChannels() {
  g_DirectSound = 0;
  g_SoundEnabled = 0;
}
EngineResetRegistrar s_reset(&ResetSoundChannels);

}  // namespace

void SilenceSoundForEnding(NamedNode* node) {
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return;
  SetChannelVolume(node, 2 * ParentVolume(node) / 256);
  ch->mState = SOUND_STATE_STOPPED;
}

// ---- device ----

int32_t CreateDirectSound() {
  if (!PlatformAudioOpenDevice()) return 0;
  g_DirectSound = 1;
  return 1;
}

void ReleaseDirectSound() {
  if (!g_SoundEnabled) return;
  PlatformAudioClose();
  g_DirectSound = 0;
}

// ---- records ----

SoundChannel* ChannelOf(const NamedNode* node) {
  return node ? static_cast<SoundChannel*>(node->mPayload) : nullptr;
}

SoundChannel* NewSoundChannel(NamedNode* node) {
  if (!node) return nullptr;
  auto* ch = static_cast<SoundChannel*>(NewDefaultSoundChannel());
  if (!ch) {
    ReportError(100010, 1);
    return nullptr;
  }
  node->mPayload = ch;
  return ch;
}

void FreeSoundChannel(SoundChannel* ch) {
  if (!ch) return;
  ReleaseSoundChannel(ch);
  delete ch;
}

void BuildSilentWave(uint8_t* out) {
  std::memcpy(out, "RIFF", 4);
  StoreU32(out + 4, SILENT_WAVE_BYTES - 8);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  StoreU32(out + 16, 16);
  StoreU16(out + 20, 1);
  StoreU16(out + 22, 1);
  StoreU32(out + 24, 8000);
  StoreU32(out + 28, 8000);
  StoreU16(out + 32, 1);
  StoreU16(out + 34, 8);
  std::memcpy(out + 36, "data", 4);
  StoreU32(out + 40, SILENT_WAVE_BYTES - 44);
  std::memset(out + 44, 0x80, SILENT_WAVE_BYTES - 44);
}

// ---- fetch and open ----

int32_t FetchSoundFile(SoundChannel* ch, int64_t key) {
  if (ch->mFileData) return -1010;
  if (key != SOUND_KEEPALIVE_KEY) {
    FoundFile found{};
    if (LocateFile(found, ch->mFileName, 0) <= 0) return -1020;
    if (LoadFoundFile(found, ch->mFileName) != 0 || !found.mData) {
      FreeFoundFile(found);
      return -1020;
    }
    ch->mFileData = found.mData;
    ch->mFileSize = found.mSize;
  } else {
    auto* data = static_cast<uint8_t*>(std::malloc(SILENT_WAVE_BYTES));
    if (!data) return -1020;
    BuildSilentWave(data);
    ch->mFileData = data;
    ch->mFileSize = SILENT_WAVE_BYTES;
  }
  return OpenSoundSource(ch);
}

int32_t OpenSoundSource(SoundChannel* ch) {
  if (!g_SoundEnabled) return 0;
  if (ch->mCodec == SOUND_CODEC_OGG) return OpenOggSource(ch);
  if (ch->mCodec == SOUND_CODEC_WAVE) return OpenWaveSource(ch);
  return 0;
}

int32_t OpenOggSource(SoundChannel* ch) {
  // The decoder opened here stays with the channel for its seeks and
  // refills; it is closed again when the file is refused.
  CloseChannelDecoder(ch);
  OggVorbis_File* vf = ChannelDecoder(ch);
  if (!vf) return -1030;
  int32_t refused = 0;
  if (!ov_seekable(vf)) {
    refused = -1040;
  } else if (ov_streams(vf) != 1) {
    refused = -1045;
  } else if (!ov_info(vf, -1)) {
    refused = -1050;
  }
  if (refused < 0) {
    CloseChannelDecoder(ch);
    return refused;
  }
  const vorbis_info* info = ov_info(vf, -1);
  // Positions are whole milliseconds in 32 bits: a header that claims more
  // (a final sample position far beyond the data) cannot be played and is
  // refused before anything is computed from it.
  const double totalMs = ov_time_total(vf, -1) * 1000.0;
  if (!(totalMs < 2147483648.0)) {
    CloseChannelDecoder(ch);
    return -1050;
  }
  ch->mLengthMs = totalMs > 0 ? static_cast<int64_t>(totalMs) : 0;
  ch->mEndMs = static_cast<int32_t>(static_cast<uint32_t>(ch->mLengthMs));
  ch->mSourceFormat = SOUND_SOURCE_OGG;
  const int channels = info->channels;
  const long rate = info->rate;
  if (channels < 1 || channels > 2 || rate < 1 || rate > static_cast<long>(AUDIO_FREQUENCY_MAX)) return -1120;
  const auto c = static_cast<uint16_t>(channels);
  const auto r = static_cast<uint32_t>(rate);
  return CreateChannelBuffer(ch, c, r, c * r * 2, static_cast<uint16_t>(c * 2), 16);
}

int32_t OpenWaveSource(SoundChannel* ch) {
  WaveChunks chunks;
  if (const int32_t r = FindWaveChunks(ch->mFileData, ch->mFileSize, &chunks); r < 0) return r;
  PlatformWaveFormat format;
  ReadWaveFormat(chunks, &format);
  uint16_t channels = format.mChannels;
  uint32_t rate = format.mSamplesPerSec;
  uint16_t blockAlign = format.mBlockAlign;
  uint16_t bits = format.mBitsPerSample;
  uint32_t bytesPerSecond = format.mAvgBytesPerSec;
  if (format.mFormatTag == 1) {
    ch->mSourceFormat = SOUND_SOURCE_PCM;
    ch->mPcmData = chunks.mData;
    ch->mPcmSize = chunks.mDataSize;
  } else {
    std::vector<uint8_t> pcm;
    if (const int32_t r = PlatformConvertWaveToPcm16(format, chunks.mData, chunks.mDataSize, pcm, &channels, &rate);
        r < 0) {
      return r;
    }
    auto* data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(pcm.size(), 1)));
    if (!data) return -10220;
    if (!pcm.empty()) std::memcpy(data, pcm.data(), pcm.size());
    std::free(ch->mFileData);
    ch->mFileData = data;
    ch->mFileSize = static_cast<uint32_t>(pcm.size());
    ch->mPcmData = data;
    ch->mPcmSize = static_cast<uint32_t>(pcm.size());
    ch->mSourceFormat = SOUND_SOURCE_CONVERTED;
    bits = 16;
    blockAlign = static_cast<uint16_t>(channels * 2);
    bytesPerSecond = rate * blockAlign;
  }
  const double frameRate = static_cast<double>(blockAlign) * rate;
  ch->mLengthMs = frameRate == 0 ? 0 : static_cast<int64_t>(ch->mPcmSize / frameRate * 1000.0);
  ch->mEndMs = static_cast<int32_t>(static_cast<uint32_t>(ch->mLengthMs));
  return CreateChannelBuffer(ch, channels, rate, bytesPerSecond, blockAlign, bits);
}

int32_t CreateChannelBuffer(SoundChannel* ch, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond,
                            uint16_t blockAlign, uint16_t bits) {
  // The format is checked before anything is sized by it: a header's rate
  // and block size must not decide how much memory is taken.
  if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || blockAlign != channels * bits / 8 ||
      rate < AUDIO_FREQUENCY_MIN || rate > AUDIO_FREQUENCY_MAX) {
    return -1120;
  }
  const uint32_t bytes = rate * blockAlign;
  ch->mFormat = SoundFormat{1, channels, rate, bytesPerSecond, blockAlign, bits, {}};
  ch->mBufferBytes = bytes;
  ch->mBytesPerSecond = bytes;
  if (ch->mCarryBuffer) return -1060;
  ch->mCarryBuffer = static_cast<uint8_t*>(std::calloc(SOUND_CARRY_BYTES, 1));
  if (!ch->mCarryBuffer) return -1070;
  if (ch->mDecodeBuffer) return -1080;
  ch->mDecodeBuffer = static_cast<uint8_t*>(std::calloc(bytes / 2 + SOUND_CARRY_BYTES, 1));
  if (!ch->mDecodeBuffer) return -1090;
  if (g_DirectSound) {
    ch->mBuffer = PlatformAudioCreateBuffer(channels, rate, bits, bytes);
    if (!ch->mBuffer) return -1120;
  }
  return 0;
}

// ---- streaming ----

int32_t RefillChannelHalf(SoundChannel* ch) {
  if (!ch->mDecodeBuffer || !ch->mCarryBuffer) return -3030;
  if (ch->mCodec == SOUND_CODEC_OGG) {
    OggVorbis_File* vf = ChannelDecoder(ch);
    if (!vf) return -3010;
    if (ov_pcm_tell(vf) != ch->mDecoderPos && ov_pcm_seek(vf, ch->mDecoderPos) != 0) {
      CloseChannelDecoder(ch);
      return -3020;
    }
    const int32_t r = FillAndWriteHalf(ch, vf);
    // A decode error closes the decoder; a ring that cannot be written
    // leaves it open, as the half was still decoded.
    if (r < 0 && r != -3030) CloseChannelDecoder(ch);
    return r;
  }
  return FillAndWriteHalf(ch, nullptr);
}

int32_t SeekSoundSource(SoundChannel* ch, int32_t ms) {
  if (ch->mCodec == SOUND_CODEC_OGG) {
    OggVorbis_File* vf = ChannelDecoder(ch);
    if (!vf) return -2010;
    const int32_t r = SeekOggSource(ch, ms, vf);
    if (r < 0) CloseChannelDecoder(ch);
    return r;
  }
  SeekWaveSource(ch, ms);
  return 0;
}

// ---- pause and resume ----

int32_t PauseSoundChannel(NamedNode* node) {
  SoundChannel* ch = ChannelOf(node);
  if (!ch || ch->mState < SOUND_STATE_FADING_IN || ch->mPauseTime != 0) return 0;
  if (g_Ending) {
    SilenceSoundForEnding(node);
    return 0;
  }
  if (!ch->mBuffer) return -410;
  uint32_t cursor = 0;
  if (!PlatformAudioGetPlayCursor(ch->mBuffer, &cursor)) return -420;
  int64_t delta = static_cast<int64_t>(cursor) - ch->mLastPlayCursor;
  if (cursor < ch->mLastPlayCursor) delta += ch->mBufferBytes;
  ch->mPlayedBytes += delta;
  ch->mLastPlayCursor = cursor;
  ReleaseSoundBuffer(ch);
  ch->mPauseTime = PlatformMillis();
  // 0 is "not paused": a pause at clock 0 is kept as 1.
  if (ch->mPauseTime == 0) ch->mPauseTime = 1;
  return 0;
}

int32_t ResumeSoundChannel(NamedNode* node) {
  SoundChannel* ch = ChannelOf(node);
  if (!ch || ch->mState < SOUND_STATE_FADING_IN || ch->mPauseTime == 0) return 0;
  ch->mLastHalf = 1;
  ch->mStartMs = ch->mBytesPerSecond ? static_cast<int32_t>(1000 * ch->mPlayedBytes /
                                                            static_cast<int64_t>(ch->mBytesPerSecond))
                                     : 0;
  ch->mPlayedBytes = 0;
  ch->mLastPlayCursor = 0;
  ch->mCarryBytes = 0;
  ch->mSilenceBytes = 0;
  const int32_t endMs = ch->mEndMs;
  int32_t r;
  if (ch->mSourceFormat == SOUND_SOURCE_CONVERTED) {
    const SoundFormat f = ch->mFormat;
    r = CreateChannelBuffer(ch, f.mChannels, f.mSamplesPerSec, f.mAvgBytesPerSec, f.mBlockAlign, f.mBitsPerSample);
  } else {
    r = OpenSoundSource(ch);
  }
  if (r < 0) return r;
  ch->mEndMs = endMs;
  const int32_t start = ch->mStartMs >= ch->mEndMs ? 0 : ch->mStartMs;
  if ((r = SeekSoundSource(ch, start)) < 0) return r;
  ch->mPlayedBytes = ch->mDecodedBytes;
  ch->mLastHalf = 1;
  ch->mWriteOffset = 0;
  if ((r = RefillChannelHalf(ch)) < 0) return r;
  ApplySoundVolume(node, ch->mFadeTo);
  ApplySoundPan(ch, ch->mPan);
  ApplySoundFrequency(ch, ch->mFrequency);
  if (!ch->mBuffer) return -430;
  if (!PlatformAudioPlayInStartGroup(ch->mBuffer)) return -440;
  ch->mPauseTime = 0;
  return 0;
}

// ---- release ----

void StopChannelBuffer(SoundChannel* ch) {
  if (ch->mBuffer) PlatformAudioStop(ch->mBuffer);
}

void ReleaseSoundBuffer(SoundChannel* ch) {
  StopChannelBuffer(ch);
  CloseChannelDecoder(ch);
  PlatformAudioReleaseBuffer(ch->mBuffer);
  ch->mBuffer = nullptr;
  std::free(ch->mDecodeBuffer);
  ch->mDecodeBuffer = nullptr;
  std::free(ch->mCarryBuffer);
  ch->mCarryBuffer = nullptr;
}

void ReleaseSoundChannel(SoundChannel* ch) {
  ReleaseSoundBuffer(ch);
  std::free(ch->mFileData);
  ch->mFileData = nullptr;
  ch->mPcmData = nullptr;
  ch->mPcmSize = 0;
  ch->mFileSize = 0;
  ch->mStartMs = 0;
  ch->mLoopStartMs = 0;
}

// ---- volume, pan, frequency ----

int32_t GetEffectiveSoundVolume(const NamedNode* node) {
  const SoundChannel* ch = ChannelOf(node);
  if (!ch) return 0;
  const int32_t own = ch->mEnabled == 1 ? ch->mVolume : 0;
  if (!node->mParent || node->mParent == g_SoundTreeRoot) return own;
  return (own * GetEffectiveSoundVolume(node->mParent)) >> 8;
}

uint8_t IsSoundChainEnabled(const NamedNode* node) {
  uint8_t enabled = 1;
  for (const NamedNode* n = node; n && n != g_SoundTreeRoot; n = n->mParent) {
    if (const SoundChannel* ch = ChannelOf(n)) enabled &= ch->mEnabled;
  }
  return enabled;
}

uint8_t IsSoundChainPaused(const NamedNode* node) {
  uint8_t paused = 0;
  for (const NamedNode* n = node; n && n != g_SoundTreeRoot; n = n->mParent) {
    if (const SoundChannel* ch = ChannelOf(n)) paused |= ch->mPaused;
  }
  return paused;
}

int32_t SoundVolumeToHundredthsDb(int32_t v) { return v <= 0 ? AUDIO_VOLUME_MIN : Attenuation(v / 256.0); }

int32_t SoundPanToHundredthsDb(int32_t v) {
  if (v < 0 || v > 512) v = 256;
  const int32_t c = v <= 256 ? v : 512 - v;
  const int32_t att = c == 0 ? AUDIO_VOLUME_MIN : Attenuation(c / 256.0);
  return v <= 256 ? att : -att;
}

uint32_t SoundFrequencyToHz(uint32_t rate, int32_t v) {
  if (v < 0 || v > 512) v = 256;
  return static_cast<uint32_t>(static_cast<int64_t>(rate) + (v - 256) * static_cast<int64_t>(rate / 2) / 256);
}

void SetChannelVolume(NamedNode* node, int32_t v) {
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return;
  if (ch->mBuffer) PlatformAudioSetVolume(ch->mBuffer, SoundVolumeToHundredthsDb(v));
}

void ApplySoundListVolume(NamedNode* first) {
  for (NamedNode* n = first; n; n = n->mNext) {
    if (n->mIsFolder) {
      ApplySoundListVolume(n->mFirstChild);
    } else {
      SetChannelVolume(n, GetEffectiveSoundVolume(n));
    }
  }
}

void ApplySoundVolume(NamedNode* node, int32_t v) {
  if (!g_DirectSound || !node) return;
  if (node->mIsFolder) {
    ApplySoundListVolume(node->mFirstChild);
    return;
  }
  const SoundChannel* ch = ChannelOf(node);
  if (!ch) return;
  const int32_t own = ch->mEnabled == 1 ? v : 0;
  const bool underRoot = !node->mParent || node->mParent == g_SoundTreeRoot;
  SetChannelVolume(node, underRoot ? own : own * GetEffectiveSoundVolume(node->mParent) / 256);
}

void ApplySoundPan(SoundChannel* ch, int32_t v) {
  if (!g_DirectSound || !ch) return;
  if (ch->mBuffer) PlatformAudioSetPan(ch->mBuffer, SoundPanToHundredthsDb(v));
}

void ApplySoundFrequency(SoundChannel* ch, int32_t v) {
  if (!ch || !ch->mBuffer) return;
  PlatformAudioSetFrequency(ch->mBuffer, SoundFrequencyToHz(ch->mFormat.mSamplesPerSec, v));
}

// ---- levels ----

namespace {

int32_t ReadLevel(SoundChannel* ch, int which) {
  if (!ch || !ch->mBuffer) return -1;
  const uint16_t channels = ch->mFormat.mChannels;
  const uint16_t bits = ch->mFormat.mBitsPerSample;
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return -1;
  uint32_t cursor = 0;
  if (!PlatformAudioGetPlayCursor(ch->mBuffer, &cursor)) return -1;
  const uint32_t frame = bits / 8u * channels;
  uint8_t* first = nullptr;
  uint32_t firstBytes = 0;
  if (!PlatformAudioLock(ch->mBuffer, cursor, frame, &first, &firstBytes, nullptr, nullptr)) return -1;
  if (firstBytes < frame) {
    PlatformAudioUnlock(ch->mBuffer);
    return -1;
  }
  const int index = (which == 1 && channels == 2) ? 1 : 0;
  int32_t v = bits == 16 ? static_cast<int16_t>(LoadU16(first + 2 * index)) : first[index] - 128;
  PlatformAudioUnlock(ch->mBuffer);
  return static_cast<int16_t>(v < 0 ? -v : v);
}

}  // namespace

int32_t GetSoundLevelLeft(SoundChannel* ch) { return ReadLevel(ch, 0); }
int32_t GetSoundLevelRight(SoundChannel* ch) { return ReadLevel(ch, 1); }

// ---- 16-bit output of the Ogg decoder ----

static_assert(std::endian::native == std::endian::little, "the 16-bit PCM written here is little-endian");

namespace {

// One sample the way the decoder's own 16-bit output makes it: the product
// rounded to nearest by the processor's conversion (a value beyond the
// 32-bit range converts to the lowest one) and then saturated.
inline int16_t DecodedSampleToPcm16(float sample) {
  const float v = sample * 32768.0f;
  int32_t i = INT32_MIN;
#if defined(__SSE2__)
  i = _mm_cvtss_si32(_mm_set_ss(v));
#else
  if (v >= -2147483648.0f && v < 2147483648.0f) i = static_cast<int32_t>(std::nearbyint(v));
#endif
  return static_cast<int16_t>(std::clamp<int32_t>(i, -32768, 32767));
}

}  // namespace

void DecodedFloatsToPcm16(const float* const* pcm, int channels, long frames, int16_t* out) {
  long j = 0;
#if defined(__SSE2__)
  // The packed conversion rounds and saturates as the one-sample path does.
  const __m128 scale = _mm_set1_ps(32768.0f);
  if (channels == 2) {
    for (; j + 4 <= frames; j += 4) {
      const __m128i l = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[0] + j), scale));
      const __m128i r = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[1] + j), scale));
      const __m128i both = _mm_unpacklo_epi16(_mm_packs_epi32(l, l), _mm_packs_epi32(r, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), both);
    }
  } else if (channels == 1) {
    for (; j + 8 <= frames; j += 8) {
      const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[0] + j), scale));
      const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[0] + j + 4), scale));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(a, b));
    }
  }
#endif
  for (; j < frames; ++j) {
    for (int c = 0; c < channels; ++c) out[j * channels + c] = DecodedSampleToPcm16(pcm[c][j]);
  }
}

long ReadOggPcm16(OggVorbis_File* vf, uint8_t* out, int bytes) {
  const vorbis_info* info = ov_info(vf, -1);
  if (!info || info->channels <= 0) return OV_EINVAL;
  const int frameBytes = 2 * info->channels;
  if (bytes < frameBytes) return OV_EINVAL;
  float** pcm = nullptr;
  int stream = 0;
  const long frames = ov_read_float(vf, &pcm, bytes / frameBytes, &stream);
  if (frames <= 0) return frames;
  // The samples are stored through a 16-bit view of the caller's bytes;
  // one that is not 2-byte aligned goes through a small staging copy.
  if (reinterpret_cast<uintptr_t>(out) % alignof(int16_t) == 0) {
    DecodedFloatsToPcm16(pcm, info->channels, frames, reinterpret_cast<int16_t*>(out));
  } else {
    std::vector<int16_t> staged(static_cast<size_t>(frames) * info->channels);
    DecodedFloatsToPcm16(pcm, info->channels, frames, staged.data());
    std::memcpy(out, staged.data(), staged.size() * sizeof(int16_t));
  }
  return frames * frameBytes;
}

}  // namespace orv
