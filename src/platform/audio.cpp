// The mixer behind the engine's sound buffers, on SDL's audio output or on a
// null device driven by tests. Rate changes interpolate linearly between
// neighbouring frames, read straight from each buffer's ring.
//
// Its state is one record. The device is opened and closed on the main
// thread, at start-up and at the end. The buffers' list and every buffer
// field the mixing step reads are guarded by s_mixLock: the sound thread
// creates, changes and releases buffers while SDL's audio thread (or the
// test driving the null device) mixes them. The ring's samples are written
// without the lock, into the half that is not being heard.
#include "platform/audio.h"

#include <SDL.h>
#include <dlfcn.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/engine_state.h"
#include "platform/clock.h"

namespace orv {

namespace {

// The largest piece mixed at once.
constexpr uint32_t MIX_CHUNK = 512;
constexpr uint64_t ONE_FRAME = 1ull << 32;  // positions are 32.32 fixed-point frames

}  // namespace

struct AudioBuffer {
  // The ring is allocated as 16-bit samples (8-bit data uses its bytes), so
  // the mixer reads 16-bit data as what it is.
  int16_t* mSamples = nullptr;
  uint8_t* mBytes = nullptr;
  uint32_t mSize = 0;
  uint32_t mFrames = 0;
  uint16_t mChannels = 0;
  uint16_t mBits = 0;
  uint16_t mBlockAlign = 0;
  uint32_t mRate = 0;
  // Set under the mixer mutex; read by the mixing step under it.
  bool mPlaying = false;
  bool mStartHeld = false;  // played while starts were held: silent until let go
  int32_t mVolume = 0;
  int32_t mPan = 0;
  uint32_t mFrequency = 0;
  float mGainLeft = 1.0f;
  float mGainRight = 1.0f;
  uint64_t mHeard = 0;  // position heard, 32.32 frames
};

namespace {

// What the engine's reset puts back; every member's default is also its
// state at start.
struct AudioState {
  std::vector<AudioBuffer*> mBuffers;  // under s_mixLock
  SDL_AudioDeviceID mDevice = 0;
  bool mReportedNoDevice = false;
  bool mAudioStarted = false;       // we started SDL's audio part (and end it again)
  std::vector<float> mNullScratch;  // the null device's mixing space
  // Starts held for the group being gathered (under s_mixLock).
  bool mHoldStarts = false;
  int32_t mHeldStarts = 0;
  uint32_t mFirstHeldAt = 0;  // PlatformMillis of the group's first held start
};

std::mutex s_mixLock;  // the buffers' list and every field the mixer reads
// Whether a device is open, read without the lock from other threads (a
// movie asks when it opens, to know whether to decode its sound).
std::atomic<bool> s_nullOpen{false};
std::atomic<bool> s_deviceOpen{false};
AudioState s_audio;

static_assert(std::endian::native == std::endian::little, "16-bit sound data is little-endian");

const int16_t* Samples16(const AudioBuffer* b) { return b->mSamples; }

float GainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= AUDIO_VOLUME_MIN) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

void UpdateGains(AudioBuffer* b) {
  const float volume = GainOf(b->mVolume);
  float left = volume;
  float right = volume;
  if (b->mPan < 0) right *= GainOf(b->mPan);
  if (b->mPan > 0) left *= GainOf(-b->mPan);
  b->mGainLeft = left;
  b->mGainRight = right;
}

inline float SampleAt(const AudioBuffer* b, uint32_t frame, int channel) {
  const uint8_t* p = b->mBytes + static_cast<size_t>(frame) * b->mBlockAlign;
  if (b->mBits == 8) return (static_cast<int>(p[channel]) - 128) * (1.0f / 128.0f);
  return Samples16(b)[static_cast<size_t>(frame) * b->mChannels + channel] * (1.0f / 32768.0f);
}

// Linear interpolation between the two frames around each output frame's
// position (32.32 fixed point), as software sound buffers have always
// changed their rate, with the gains applied on the way.
template <typename Sample>
void InterpolateInto(const AudioBuffer* b, float* __restrict out, uint32_t frames, uint64_t step, float gl, float gr,
                     Sample sample) {
  const uint64_t span = static_cast<uint64_t>(b->mFrames) * ONE_FRAME;
  const uint32_t last = b->mFrames - 1;
  const bool stereo = b->mChannels == 2;
  uint64_t pos = b->mHeard;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t frame = static_cast<uint32_t>(pos >> 32);
    const uint32_t next = frame == last ? 0 : frame + 1;
    const float t = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
    const float l0 = sample(frame, 0), l1 = sample(next, 0);
    const float l = l0 + t * (l1 - l0);
    float r = l;
    if (stereo) {
      const float r0 = sample(frame, 1), r1 = sample(next, 1);
      r = r0 + t * (r1 - r0);
    }
    out[2 * i] += gl * l;
    out[2 * i + 1] += gr * r;
    pos += step;
    if (pos >= span) pos -= span;
  }
}

// InterpolateInto for 16-bit stereo, two output frames at a time with left
// and right side by side: each lane computes what the one-frame loop does,
// in the same order, so the sums are the same to the bit.
void InterpolateStereo16(const AudioBuffer* b, float* __restrict out, uint32_t frames, uint64_t step, float gl,
                         float gr) {
  const uint64_t span = static_cast<uint64_t>(b->mFrames) * ONE_FRAME;
  const uint32_t last = b->mFrames - 1;
  const int16_t* samples = Samples16(b);
  uint64_t pos = b->mHeard;
  uint32_t i = 0;
  auto frameBits = [samples](uint32_t frame) {
    int32_t both;
    std::memcpy(&both, samples + 2 * static_cast<size_t>(frame), sizeof(both));
    return both;
  };
#if defined(__SSE2__)
  const __m128 gains = _mm_setr_ps(gl, gr, gl, gr);
  for (; i + 2 <= frames; i += 2) {
    const uint32_t f0 = static_cast<uint32_t>(pos >> 32);
    const float t0 = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
    pos += step;
    if (pos >= span) pos -= span;
    const uint32_t f1 = static_cast<uint32_t>(pos >> 32);
    const float t1 = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
    pos += step;
    if (pos >= span) pos -= span;
    const uint32_t n0 = f0 == last ? 0 : f0 + 1;
    const uint32_t n1 = f1 == last ? 0 : f1 + 1;
    // Left and right of frame f0, f1, then of their next frames.
    const __m128i packed = _mm_setr_epi32(frameBits(f0), frameBits(f1), frameBits(n0), frameBits(n1));
    const __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
    const __m128 c = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16));
    const __m128 t = _mm_setr_ps(t0, t0, t1, t1);
    const __m128 v = _mm_add_ps(a, _mm_mul_ps(t, _mm_sub_ps(c, a)));
    _mm_storeu_ps(out + 2 * i, _mm_add_ps(_mm_loadu_ps(out + 2 * i), _mm_mul_ps(gains, v)));
  }
#endif
  for (; i < frames; ++i) {
    const uint32_t frame = static_cast<uint32_t>(pos >> 32);
    const uint32_t next = frame == last ? 0 : frame + 1;
    const float t = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
    const float l0 = samples[2 * static_cast<size_t>(frame)], l1 = samples[2 * static_cast<size_t>(next)];
    const float r0 = samples[2 * static_cast<size_t>(frame) + 1], r1 = samples[2 * static_cast<size_t>(next) + 1];
    out[2 * i] += gl * (l0 + t * (l1 - l0));
    out[2 * i + 1] += gr * (r0 + t * (r1 - r0));
    pos += step;
    if (pos >= span) pos -= span;
  }
}

void MixResampled(AudioBuffer* b, float* out, uint32_t frames, uint64_t step) {
  const uint64_t span = static_cast<uint64_t>(b->mFrames) * ONE_FRAME;
  const uint64_t heard = (b->mHeard + step * frames) % span;
  if (b->mGainLeft != 0.0f || b->mGainRight != 0.0f) {
    if (b->mBits == 16 && b->mChannels == 2) {
      InterpolateStereo16(b, out, frames, step, b->mGainLeft * (1.0f / 32768.0f), b->mGainRight * (1.0f / 32768.0f));
    } else if (b->mBits == 16) {
      // The 16-bit scale goes into the gains: the samples are read as they are.
      const int16_t* __restrict samples = Samples16(b);
      const uint32_t channels = b->mChannels;
      InterpolateInto(b, out, frames, step, b->mGainLeft * (1.0f / 32768.0f), b->mGainRight * (1.0f / 32768.0f),
                      [samples, channels](uint32_t frame, int channel) {
                        return static_cast<float>(samples[static_cast<size_t>(frame) * channels + channel]);
                      });
    } else {
      InterpolateInto(b, out, frames, step, b->mGainLeft, b->mGainRight,
                      [b](uint32_t frame, int channel) { return SampleAt(b, frame, channel); });
    }
  }
  b->mHeard = heard;
}

// One run of frames at the output's rate; the samples are 16-bit, stereo or
// mono as Stereo says.
template <bool Stereo>
void AddRun16(const int16_t* __restrict in, float* __restrict out, uint32_t run, float l, float r) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (Stereo) {
    // Four frames at a time: eight samples widened to 32 bits by their sign.
    const __m128 gains = _mm_setr_ps(l, r, l, r);
    for (; i + 4 <= run; i += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
      const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16));
      const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16));
      _mm_storeu_ps(out + 2 * i, _mm_add_ps(_mm_loadu_ps(out + 2 * i), _mm_mul_ps(gains, lo)));
      _mm_storeu_ps(out + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(out + 2 * i + 4), _mm_mul_ps(gains, hi)));
    }
  }
#endif
  for (; i < run; ++i) {
    const float sl = in[Stereo ? 2 * i : i];
    const float sr = in[Stereo ? 2 * i + 1 : i];
    out[2 * i] += l * sl;
    out[2 * i + 1] += r * sr;
  }
}

// How far one output frame moves through the buffer, in 32.32 frames.
uint64_t StepOf(const AudioBuffer* b) { return (static_cast<uint64_t>(b->mFrequency) << 32) / AUDIO_OUTPUT_RATE; }

// Adds frames frames of one playing buffer to out (interleaved stereo).
void MixBuffer(AudioBuffer* b, float* out, uint32_t frames) {
  const float gl = b->mGainLeft;
  const float gr = b->mGainRight;
  const uint64_t step = StepOf(b);
  if (b->mFrequency == AUDIO_OUTPUT_RATE) {
    // Same rate as the output: the frames are taken as they are.
    uint32_t frame = static_cast<uint32_t>(b->mHeard >> 32);
    uint32_t done = 0;
    while (done < frames) {
      const uint32_t run = std::min(frames - done, b->mFrames - frame);
      float* o = out + 2 * done;
      if (gl != 0.0f || gr != 0.0f) {
        if (b->mBits == 16) {
          const float l = gl * (1.0f / 32768.0f);
          const float r = gr * (1.0f / 32768.0f);
          const int16_t* in = Samples16(b) + static_cast<size_t>(frame) * b->mChannels;
          if (b->mChannels == 2) {
            AddRun16<true>(in, o, run, l, r);
          } else {
            AddRun16<false>(in, o, run, l, r);
          }
        } else {
          for (uint32_t i = 0; i < run; ++i) {
            const float sl = SampleAt(b, frame + i, 0);
            const float sr = b->mChannels == 2 ? SampleAt(b, frame + i, 1) : sl;
            o[2 * i] += gl * sl;
            o[2 * i + 1] += gr * sr;
          }
        }
      }
      done += run;
      frame += run;
      if (frame >= b->mFrames) frame = 0;
    }
    b->mHeard = static_cast<uint64_t>(frame) << 32;
    return;
  }
  MixResampled(b, out, frames, step);
}

// The rings were written by the sound thread long before they are heard, so
// their next frames are usually out of the cache. The span the next buffer
// will read is asked for while this one mixes: its loads overlap with the
// work instead of stalling it, and only what will be read comes in (asking
// for every ring at once, up front, evicted the first rings' frames before
// they were read). The part past the ring's end is not asked for.
void PrefetchSpan(const AudioBuffer* b, uint32_t frames) {
  const uint64_t step = StepOf(b);
  const size_t from = static_cast<size_t>(b->mHeard >> 32) * b->mBlockAlign;
  const size_t to = std::min<size_t>(b->mSize, from + (((step * frames) >> 32) + 2) * b->mBlockAlign);
  for (size_t at = from & ~size_t{63}; at < to; at += 64) {
    __builtin_prefetch(b->mBytes + at);
    // A loop whose only work is prefetching counts as having no effect, and
    // the optimiser, free to assume such a loop ends, drops it whole: this
    // empty volatile statement keeps it.
    asm volatile("");
  }
}

// Mixes frames frames into out, in pieces of at most MIX_CHUNK, with
// s_mixLock held by the caller for the whole of out: a start let go between
// two device buffers is heard from the first frame of the next one, never
// from inside it.
void MixLocked(float* out, uint32_t frames) {
  const std::vector<AudioBuffer*>& buffers = s_audio.mBuffers;
  while (frames > 0) {
    const uint32_t n = std::min(frames, MIX_CHUNK);
    std::fill(out, out + 2 * static_cast<size_t>(n), 0.0f);
    for (size_t i = 0; i < buffers.size(); ++i) {
      if (i + 1 < buffers.size() && buffers[i + 1]->mPlaying) PrefetchSpan(buffers[i + 1], n);
      if (buffers[i]->mPlaying) MixBuffer(buffers[i], out, n);
    }
    for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    out += 2 * static_cast<size_t>(n);
    frames -= n;
  }
}

// Lets every held start go: they are picked up together by the next mixing.
void ReleaseHeldLocked() {
  if (s_audio.mHeldStarts == 0) return;
  for (AudioBuffer* b : s_audio.mBuffers) {
    if (b->mStartHeld) {
      b->mStartHeld = false;
      b->mPlaying = true;
    }
  }
  s_audio.mHeldStarts = 0;
}

void SDLCALL DeviceCallback(void*, Uint8* stream, int len) {
  PlatformAudioMix(reinterpret_cast<float*>(stream), static_cast<uint32_t>(len) / (2 * sizeof(float)));
}

void ResetAudio() {
  PlatformAudioClose();
  std::lock_guard<std::mutex> guard(s_mixLock);
  s_audio = {};
}

// ALSA writes its own lines to stderr when it finds no card ("ALSA lib
// confmisc.c:855:(parse_card) cannot find card '0'" and seven more), which
// bury the one line the engine says about it. Once SDL has loaded the
// library, its error output goes nowhere; the engine's own line still says
// what failed.
extern "C" void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaIfLoaded() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&QuietAlsaError);
  dlclose(alsa);
}
EngineResetRegistrar s_reset(&ResetAudio);

}  // namespace

bool PlatformAudioOpenDevice() {
  PlatformAudioClose();
  // SDL reads its driver choice when its audio part starts: started here,
  // and ended again on close, the choice of the moment holds.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (!s_audio.mReportedNoDevice) std::fprintf(stderr, "orvane: no sound device (%s); the game runs silently\n", SDL_GetError());
      s_audio.mReportedNoDevice = true;
      return false;
    }
    s_audio.mAudioStarted = true;
  }
  QuietAlsaIfLoaded();
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(AUDIO_OUTPUT_RATE);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &DeviceCallback;
  SDL_AudioSpec have{};
  s_audio.mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (s_audio.mDevice == 0) {
    if (!s_audio.mReportedNoDevice) std::fprintf(stderr, "orvane: no sound device (%s); the game runs silently\n", SDL_GetError());
    s_audio.mReportedNoDevice = true;
    PlatformAudioClose();
    return false;
  }
  s_deviceOpen = true;
  SDL_PauseAudioDevice(s_audio.mDevice, 0);
  return true;
}

bool PlatformAudioOpenNull() {
  PlatformAudioClose();
  s_nullOpen = true;
  return true;
}

bool PlatformAudioIsOpen() { return s_deviceOpen || s_nullOpen; }

void PlatformAudioClose() {
  if (s_audio.mDevice != 0) {
    SDL_CloseAudioDevice(s_audio.mDevice);
    s_audio.mDevice = 0;
  }
  if (s_audio.mAudioStarted) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_audio.mAudioStarted = false;
  }
  s_deviceOpen = false;
  s_nullOpen = false;
}

AudioBuffer* PlatformAudioCreateBuffer(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytes) {
  if (channels < 1 || channels > 2 || (bits != 8 && bits != 16)) return nullptr;
  if (rate < AUDIO_FREQUENCY_MIN || rate > AUDIO_FREQUENCY_MAX) return nullptr;
  const uint16_t blockAlign = static_cast<uint16_t>(channels * bits / 8);
  if (static_cast<uint64_t>(rate) * blockAlign != bytes) return nullptr;
  auto* b = new (std::nothrow) AudioBuffer();
  if (!b) return nullptr;
  b->mSamples = new (std::nothrow) int16_t[(bytes + 1) / 2];
  b->mBytes = reinterpret_cast<uint8_t*>(b->mSamples);
  if (!b->mSamples) {
    delete b;
    return nullptr;
  }
  std::memset(b->mBytes, bits == 8 ? 0x80 : 0, bytes);
  b->mSize = bytes;
  b->mFrames = rate;
  b->mChannels = channels;
  b->mBits = bits;
  b->mBlockAlign = blockAlign;
  b->mRate = rate;
  b->mFrequency = rate;
  UpdateGains(b);
  std::lock_guard<std::mutex> guard(s_mixLock);
  s_audio.mBuffers.push_back(b);
  return b;
}

void PlatformAudioReleaseBuffer(AudioBuffer* buffer) {
  if (!buffer) return;
  {
    std::lock_guard<std::mutex> guard(s_mixLock);
    if (buffer->mStartHeld) --s_audio.mHeldStarts;
    s_audio.mBuffers.erase(std::remove(s_audio.mBuffers.begin(), s_audio.mBuffers.end(), buffer), s_audio.mBuffers.end());
  }
  delete[] buffer->mSamples;
  delete buffer;
}

bool PlatformAudioPlay(AudioBuffer* buffer) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  buffer->mPlaying = true;
  return true;
}

bool PlatformAudioPlayInStartGroup(AudioBuffer* buffer) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  if (!s_audio.mHoldStarts || buffer->mPlaying) {
    buffer->mPlaying = true;
    return true;
  }
  if (!buffer->mStartHeld) {
    if (s_audio.mHeldStarts++ == 0) s_audio.mFirstHeldAt = PlatformMillis();
    buffer->mStartHeld = true;
  }
  return true;
}

void PlatformAudioHoldStarts() {
  std::lock_guard<std::mutex> guard(s_mixLock);
  s_audio.mHoldStarts = true;
}

void PlatformAudioReleaseStarts() {
  std::lock_guard<std::mutex> guard(s_mixLock);
  s_audio.mHoldStarts = false;
  ReleaseHeldLocked();
}

int32_t PlatformAudioHeldStartCount() {
  std::lock_guard<std::mutex> guard(s_mixLock);
  return s_audio.mHeldStarts;
}

void PlatformAudioReleaseStartsHeldFor(uint32_t ms) {
  std::lock_guard<std::mutex> guard(s_mixLock);
  if (s_audio.mHeldStarts > 0 && PlatformMillis() - s_audio.mFirstHeldAt >= ms) ReleaseHeldLocked();
}

bool PlatformAudioStop(AudioBuffer* buffer) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  buffer->mPlaying = false;
  if (buffer->mStartHeld) {
    buffer->mStartHeld = false;
    --s_audio.mHeldStarts;
  }
  return true;
}

bool PlatformAudioIsPlaying(const AudioBuffer* buffer) {
  if (!buffer) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  return buffer->mPlaying || buffer->mStartHeld;
}

bool PlatformAudioGetPlayCursor(AudioBuffer* buffer, uint32_t* cursor) {
  if (!buffer || !cursor) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  *cursor = static_cast<uint32_t>(buffer->mHeard >> 32) * buffer->mBlockAlign;
  return true;
}

bool PlatformAudioLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                       uint8_t** second, uint32_t* secondBytes) {
  if (!buffer || offset >= buffer->mSize || bytes > buffer->mSize) return false;
  const uint32_t head = std::min(bytes, buffer->mSize - offset);
  *first = buffer->mBytes + offset;
  *firstBytes = head;
  if (second) *second = head < bytes ? buffer->mBytes : nullptr;
  if (secondBytes) *secondBytes = bytes - head;
  return true;
}

bool PlatformAudioUnlock(AudioBuffer* buffer) { return buffer != nullptr; }

bool PlatformAudioWrite(AudioBuffer* buffer, uint32_t offset, const uint8_t* bytes, uint32_t count) {
  if (!buffer || offset >= buffer->mSize || count > buffer->mSize) return false;
  const uint32_t head = std::min(count, buffer->mSize - offset);
  std::lock_guard<std::mutex> guard(s_mixLock);
  std::memcpy(buffer->mBytes + offset, bytes, head);
  if (count > head) std::memcpy(buffer->mBytes, bytes + head, count - head);
  return true;
}

bool PlatformAudioSetVolume(AudioBuffer* buffer, int32_t hundredthsDb) {
  if (!buffer || hundredthsDb < AUDIO_VOLUME_MIN || hundredthsDb > 0) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  buffer->mVolume = hundredthsDb;
  UpdateGains(buffer);
  return true;
}

bool PlatformAudioSetPan(AudioBuffer* buffer, int32_t pan) {
  if (!buffer || pan < AUDIO_PAN_LEFT || pan > AUDIO_PAN_RIGHT) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  buffer->mPan = pan;
  UpdateGains(buffer);
  return true;
}

bool PlatformAudioSetFrequency(AudioBuffer* buffer, uint32_t hz) {
  if (!buffer || hz < AUDIO_FREQUENCY_MIN || hz > AUDIO_FREQUENCY_MAX) return false;
  std::lock_guard<std::mutex> guard(s_mixLock);
  buffer->mFrequency = hz;
  return true;
}

int32_t PlatformAudioGetVolume(const AudioBuffer* buffer) {
  std::lock_guard<std::mutex> guard(s_mixLock);
  return buffer ? buffer->mVolume : 0;
}

int32_t PlatformAudioGetPan(const AudioBuffer* buffer) {
  std::lock_guard<std::mutex> guard(s_mixLock);
  return buffer ? buffer->mPan : 0;
}

uint32_t PlatformAudioGetFrequency(const AudioBuffer* buffer) {
  std::lock_guard<std::mutex> guard(s_mixLock);
  return buffer ? buffer->mFrequency : 0;
}

void PlatformAudioAdvance(uint32_t frames, std::vector<float>* out) {
  if (!s_nullOpen) return;
  // One advance is one device buffer.
  std::lock_guard<std::mutex> guard(s_mixLock);
  s_audio.mNullScratch.resize(2 * static_cast<size_t>(frames));
  MixLocked(s_audio.mNullScratch.data(), frames);
  if (out) out->insert(out->end(), s_audio.mNullScratch.begin(), s_audio.mNullScratch.end());
}

uint32_t PlatformAudioFramesForMs(uint32_t ms) {
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * AUDIO_OUTPUT_RATE / 1000);
}

void PlatformAudioMix(float* out, uint32_t frames) {
  std::lock_guard<std::mutex> guard(s_mixLock);
  MixLocked(out, frames);
}

int32_t PlatformAudioBufferCount() {
  std::lock_guard<std::mutex> guard(s_mixLock);
  return static_cast<int32_t>(s_audio.mBuffers.size());
}

}  // namespace orv
