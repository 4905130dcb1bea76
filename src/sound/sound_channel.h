#pragma once
// Sound channels, the payloads of the sound tree's nodes. The sound thread
// does their work (loads, fades, play positions, refills) one pass at a time
// under g_GlobalLock; the sound commands on the frame thread read and set
// them under the same lock and hand the rest over through the request ring.
// The audio device's mixer never reads a channel, only the platform's
// buffers under that layer's own lock. g_DirectSound is set by start-up
// before the sound thread starts and cleared at shut-down after it has been
// joined.
#include <cstdint>

#include "common/device_flags.h"
#include "platform/audio_convert.h"

namespace orv {

struct NamedNode;
struct AudioBuffer;
}  // namespace orv
struct OggVorbis_File;
namespace orv {

enum SoundCodec : uint8_t { SOUND_CODEC_NONE = 0, SOUND_CODEC_OGG = 1, SOUND_CODEC_WAVE = 2 };
enum SoundSourceFormat : uint8_t { SOUND_SOURCE_PCM = 0, SOUND_SOURCE_OGG = 1, SOUND_SOURCE_CONVERTED = 2 };
enum SoundState : uint8_t {
  SOUND_STATE_STOPPED = 0,
  SOUND_STATE_LOADED = 1,
  SOUND_STATE_FADING_IN = 2,
  SOUND_STATE_PLAYING = 3,
  SOUND_STATE_FADING_OUT = 4,
};

// The order key of the keep-alive sound "ROOT": loading a node with this key
// builds a silent WAV instead of reading a file.
constexpr int64_t SOUND_KEEPALIVE_KEY = 999999999;
constexpr uint32_t SOUND_CARRY_BYTES = 4096;
constexpr int SOUND_FILE_NAME_BYTES = 261;
// Size of the built keep-alive WAV: a 44-byte header and half a second of
// 8 kHz 8-bit silence.
constexpr uint32_t SILENT_WAVE_BYTES = 4044;

// The PCM format of a channel's buffer (format tag 1, no extra bytes).
using SoundFormat = PlatformWaveFormat;

// The payload of every sound-tree node, folders included. Sound values:
// volume 0..256 (256 full), pan 0..512 (256 centre), frequency 0..512 (256
// the file's own rate). Changed only under g_GlobalLock.
struct SoundChannel {
  char mFileName[SOUND_FILE_NAME_BYTES] = {};
  uint8_t mCodec = SOUND_CODEC_NONE;
  uint8_t mEnabled = 0;
  uint8_t mSourceFormat = SOUND_SOURCE_PCM;
  uint8_t mState = SOUND_STATE_STOPPED;
  uint8_t mPaused = 0;
  int32_t mLoopTarget = 0;      // plays after which the tracker stops the sound; 0 endless
  int32_t mLoopsDone = 0;
  int32_t mDecoderLoops = 0;    // 1 last play, 0 endless, n plays left
  int64_t mPlayedBytes = 0;     // heard since the start or the last loop start
  int64_t mLengthMs = 0;
  int32_t mStartMs = 0;
  int32_t mLoopStartMs = 0;
  uint32_t mPauseTime = 0;      // clock when a pause released the buffer; 0 not paused
  int32_t mEndMs = 0;
  int32_t mWrapLoopStartMs = 0;
  int32_t mWrapEndMs = 0;       // 0: no wrap pending
  int32_t mPan = 0;
  int32_t mFrequency = 0;
  int32_t mVolume = 0;
  int32_t mFadeFrom = 0;
  int32_t mFadeTo = 0;
  int32_t mPrevFadeTo = 0;
  int32_t mFadeTimeMs = 0;
  int32_t mFadeSlope = 0;       // volume change per 1024 ms
  uint32_t mFadeStartTime = 0;
  uint32_t mFadeEndTime = 0;
  uint8_t* mFileData = nullptr;     // std::malloc'ed
  uint8_t* mDecodeBuffer = nullptr; // half a buffer + SOUND_CARRY_BYTES
  uint8_t* mCarryBuffer = nullptr;  // SOUND_CARRY_BYTES
  uint32_t mWriteOffset = 0;
  uint32_t mLastPlayCursor = 0;
  int64_t mDecodedBytes = 0;    // negative while leading silence is pending
  uint8_t mLastHalf = 0;
  int64_t mDecoderPos = 0;      // Ogg: next PCM sample; WAV: byte offset into the PCM data
  int32_t mCarryBytes = 0;
  int64_t mSilenceBytes = 0;
  uint64_t mBytesPerSecond = 0;
  AudioBuffer* mBuffer = nullptr;
  uint32_t mReadOffset = 0;     // the Ogg memory callbacks' position
  // The Ogg decoder of a channel with a buffer, kept open from refill to
  // refill (opening one reads the codebooks again); closed with the buffer.
  void* mOggDecoder = nullptr;
  uint32_t mFileSize = 0;
  const uint8_t* mPcmData = nullptr;
  uint32_t mPcmSize = 0;
  uint32_t mBufferBytes = 0;
  SoundFormat mFormat;
};

// The sound device is open (what the sound buffers are made on).
extern uint8_t g_DirectSound;

// Opens the audio output: 1 made, 0 none (sound then stays off).
int32_t CreateDirectSound();
void ReleaseDirectSound();

// The channel of a node; null for a null node or payload.
SoundChannel* ChannelOf(const NamedNode* node);
// A channel with the defaults, made the node's payload; null (after 100010
// with an end request) when it cannot be allocated.
SoundChannel* NewSoundChannel(NamedNode* node);
// Frees a channel record with everything it holds.
void FreeSoundChannel(SoundChannel* ch);

int32_t FetchSoundFile(SoundChannel* ch, int64_t key);
int32_t OpenSoundSource(SoundChannel* ch);
int32_t OpenOggSource(SoundChannel* ch);
int32_t OpenWaveSource(SoundChannel* ch);
int32_t CreateChannelBuffer(SoundChannel* ch, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond,
                            uint16_t blockAlign, uint16_t bits);
int32_t RefillChannelHalf(SoundChannel* ch);
int32_t SeekSoundSource(SoundChannel* ch, int32_t ms);
int32_t PauseSoundChannel(NamedNode* node);
int32_t ResumeSoundChannel(NamedNode* node);
void StopChannelBuffer(SoundChannel* ch);
void ReleaseSoundBuffer(SoundChannel* ch);
void ReleaseSoundChannel(SoundChannel* ch);

int32_t GetEffectiveSoundVolume(const NamedNode* node);
uint8_t IsSoundChainEnabled(const NamedNode* node);
uint8_t IsSoundChainPaused(const NamedNode* node);
void ApplySoundVolume(NamedNode* node, int32_t v);
void ApplySoundListVolume(NamedNode* first);
void SetChannelVolume(NamedNode* node, int32_t v);
void ApplySoundPan(SoundChannel* ch, int32_t v);
void ApplySoundFrequency(SoundChannel* ch, int32_t v);
// The buffer values the three settings give.
int32_t SoundVolumeToHundredthsDb(int32_t v);
int32_t SoundPanToHundredthsDb(int32_t v);
uint32_t SoundFrequencyToHz(uint32_t rate, int32_t v);

int32_t GetSoundLevelLeft(SoundChannel* ch);
int32_t GetSoundLevelRight(SoundChannel* ch);

// The engine ends while the channel plays: turned down to a whisper and
// marked stopped (its buffer goes when the sound thread ends).
void SilenceSoundForEnding(NamedNode* node);

// The keep-alive WAV's bytes (SILENT_WAVE_BYTES) into out.
void BuildSilentWave(uint8_t* out);

// Decoded samples (one array of frames floats per channel) as interleaved
// 16-bit little-endian signed PCM, each sample scaled by 32768, rounded to
// the nearest (ties to even) and saturated, exactly as the decoder's own
// 16-bit output rounds them.
void DecodedFloatsToPcm16(const float* const* pcm, int channels, long frames, int16_t* out);
// Up to bytes bytes of 16-bit PCM from an open Ogg decoder, the same bytes
// and results as its own 16-bit read (little-endian, signed): the count
// read, 0 at the end, or the decoder's negative error.
long ReadOggPcm16(OggVorbis_File* vf, uint8_t* out, int bytes);

}  // namespace orv
