#pragma once
#include <cstdint>
#include <vector>

namespace orv {

// The engine's sound output: a mixer of looping streaming buffers. Each
// buffer holds PCM (1 or 2 channels, 8-bit unsigned or 16-bit signed) and is
// exactly one second long; the engine refills it half by half while it
// plays, reading the play cursor to know which half is free.
//
// Units follow what the sound code computes: volume in 1/100 dB
// (-10000 silent .. 0 full), pan in 1/100 dB of attenuation of the other side
// (-10000 fully left .. 10000 fully right), frequency in Hz of the source.
//
// The device is either SDL's audio output or a null device whose clock only
// moves when a test advances it. The mixing callback neither allocates nor
// takes any engine lock; it shares a private mutex with the calls below,
// which hold it only for a few field updates.

struct AudioBuffer;

constexpr uint32_t AUDIO_OUTPUT_RATE = 44100;
constexpr int32_t AUDIO_VOLUME_MIN = -10000;
constexpr int32_t AUDIO_PAN_LEFT = -10000;
constexpr int32_t AUDIO_PAN_RIGHT = 10000;
constexpr uint32_t AUDIO_FREQUENCY_MIN = 100;
constexpr uint32_t AUDIO_FREQUENCY_MAX = 200000;

// Opens SDL's default audio output (the SDL_AUDIODRIVER choice). False when
// no device can be opened; the reason is written to stderr once per run.
bool PlatformAudioOpenDevice();
// Opens the null device: nothing is heard, and time passes only through
// PlatformAudioAdvance.
bool PlatformAudioOpenNull();
bool PlatformAudioIsOpen();
// Closes the device; buffers still alive stay valid but silent.
void PlatformAudioClose();

// A new, silent, stopped buffer at full volume, centre pan and its own rate.
// Null for a format other than the ones above or a size other than one
// second (rate x block align).
AudioBuffer* PlatformAudioCreateBuffer(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytes);
// Stops and frees; the mixer never touches it again once this returns.
void PlatformAudioReleaseBuffer(AudioBuffer* buffer);
// Plays from the current cursor, wrapping at the end for ever.
bool PlatformAudioPlay(AudioBuffer* buffer);
// As PlatformAudioPlay, but while starts are held the buffer waits, silent
// and with its cursor still, until they are let go: every start let go at
// once is heard from the same output frame, the first of the next device
// buffer, whatever each buffer's rate.
bool PlatformAudioPlayInStartGroup(AudioBuffer* buffer);
// Starts gathering a group of held starts.
void PlatformAudioHoldStarts();
// Ends the gathering and lets the group go.
void PlatformAudioReleaseStarts();
// Starts waiting in the group.
int32_t PlatformAudioHeldStartCount();
// Lets the group go (gathering goes on) once its first start has waited ms
// milliseconds: a group is never held up for long by whatever keeps its
// gatherer from ending it.
void PlatformAudioReleaseStartsHeldFor(uint32_t ms);
// Stops; the cursor stays where it was.
bool PlatformAudioStop(AudioBuffer* buffer);
bool PlatformAudioIsPlaying(const AudioBuffer* buffer);
// The byte offset of the frame being heard.
bool PlatformAudioGetPlayCursor(AudioBuffer* buffer, uint32_t* cursor);
// Gives the bytes [offset, offset + bytes) as one region, or two when the
// range wraps past the end. False for an offset or a size beyond the buffer.
bool PlatformAudioLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                       uint8_t** second, uint32_t* secondBytes);
bool PlatformAudioUnlock(AudioBuffer* buffer);
// Copies bytes into [offset, offset + bytes), wrapping past the end, while
// the mixer is held off: the mixer's interpolation reads one frame past the
// part it plays, so a refill of the half next to the cursor is written in one
// step it cannot see half done. False for an offset or a size beyond the
// buffer.
bool PlatformAudioWrite(AudioBuffer* buffer, uint32_t offset, const uint8_t* bytes, uint32_t count);
bool PlatformAudioSetVolume(AudioBuffer* buffer, int32_t hundredthsDb);
bool PlatformAudioSetPan(AudioBuffer* buffer, int32_t pan);
// Playback rate in Hz; false outside AUDIO_FREQUENCY_MIN..MAX.
bool PlatformAudioSetFrequency(AudioBuffer* buffer, uint32_t hz);
int32_t PlatformAudioGetVolume(const AudioBuffer* buffer);
int32_t PlatformAudioGetPan(const AudioBuffer* buffer);
uint32_t PlatformAudioGetFrequency(const AudioBuffer* buffer);

// Null device: mixes frames output frames (stereo, AUDIO_OUTPUT_RATE) as one
// device buffer and moves every playing cursor accordingly. The mixed samples (interleaved
// left, right) are appended to out when it is given.
void PlatformAudioAdvance(uint32_t frames, std::vector<float>* out = nullptr);
// Output frames of the null device that last as long as ms milliseconds.
uint32_t PlatformAudioFramesForMs(uint32_t ms);

// The mixing step itself (what the device callback runs): frames stereo
// frames into out, as one device buffer. For the benchmark; the devices call it themselves.
void PlatformAudioMix(float* out, uint32_t frames);
// Buffers alive (for leak checks in tests).
int32_t PlatformAudioBufferCount();

}  // namespace orv
