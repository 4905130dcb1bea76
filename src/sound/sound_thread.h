#pragma once
// The request ring is shared by the thread that runs frames (which posts) and
// the sound thread (which serves) under g_GlobalLock; the handler table is
// constant; the focus pause belongs to the sound thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace orv {

struct NamedNode;

constexpr int32_t SOUND_RING_SIZE = 1024;
// Every name the file search can find fits (as in the channel record).
constexpr int SOUND_REQUEST_NAME_BYTES = 261;

enum SoundRequestCode : uint8_t {
  SOUND_REQ_LOAD = 1,
  SOUND_REQ_PLAY = 2,
  SOUND_REQ_PAUSE = 3,
  SOUND_REQ_FADE_OUT = 4,
  SOUND_REQ_SET_VOLUME = 5,
  SOUND_REQ_SET_FADE_TARGET = 6,
  SOUND_REQ_SET_LOOP_COUNT = 7,
  SOUND_REQ_SET_END = 8,
  SOUND_REQ_SET_START = 9,
  SOUND_REQ_SET_LOOP_START = 10,
  SOUND_REQ_SET_PAN = 11,
  SOUND_REQ_SET_FREQUENCY = 12,
  SOUND_REQ_SYNC = 13,
  SOUND_REQ_RELEASE = 14,
};
constexpr int SOUND_REQUEST_CODES = 15;  // slot 0 empty

// The request ring, guarded by g_GlobalLock. Done flags are also polled
// outside the lock by waiting commands, hence atomic.
struct SoundRequestRing {
  int32_t mRead = 0;
  int32_t mWrite = 0;
  NamedNode* mNode[SOUND_RING_SIZE] = {};
  uint8_t mCode[SOUND_RING_SIZE] = {};
  char mName[SOUND_RING_SIZE][SOUND_REQUEST_NAME_BYTES] = {};
  int32_t mParam[SOUND_RING_SIZE] = {};
  std::atomic<int32_t> mDone[SOUND_RING_SIZE] = {};
};
// The ring pointer and the focus pause below are fields of one record in
// sound_thread.cpp, whose member defaults are the start values and the
// reset's.
extern SoundRequestRing*& g_SoundRequests;

using SoundRequestHandler = int32_t (*)(int32_t entry);
extern const std::array<SoundRequestHandler, SOUND_REQUEST_CODES> g_SoundRequestHandlers;

// All sounds are paused because the engine is inactive (sound thread only).
extern uint8_t& g_SoundFocusPaused;

// Start-up: the ring, the thread and, with sound on, the keep-alive.
// -1 when the ring or the keep-alive cannot be made.
int32_t StartSoundSystem();
int32_t InitSoundRequests();
void StartSoundThread();
int32_t StartSoundKeepAlive();

// Posts one request; the entry index, or -1 when the ring is full (110200
// reported, the request dropped) or missing. name is used by
// SOUND_REQ_LOAD only.
int32_t PostSoundRequest(NamedNode* node, uint8_t code, int32_t param, const char* name = nullptr);
// Requests still pending for node forget it (they are then carried out as
// done without effect); for a node freed while its requests wait.
void ForgetSoundRequests(const NamedNode* node);
// The entry's done flag (1 for -1: a dropped request is never waited for).
bool IsSoundRequestDone(int32_t entry);
// Passes of the sound thread so far (the thread's end counts as one).
uint64_t SoundPassCount();
// Waits until a pass after the one counted as seen has ended, or for at
// most one idle pass's time: a waiter reads the count, looks at what it
// waits for, then waits here.
void WaitForSoundPassAfter(uint64_t seen);
// Sounds started between the two, on the thread that runs frames, are
// heard from the same output frame, once the group ends (or has waited a
// quarter of a second).
void BeginSoundStartGroup();
void EndSoundStartGroup();

// One pass of the sound thread (lock, focus pause, requests, fades,
// positions, refills). 0 to go on, 1 when the engine is ending (a broken
// sound's box has then been shown), or the negative sound error that ends
// the thread. Tests call it directly.
int32_t RunSoundPass();
void RunSoundLoop();
void SoundThreadMain();
// Shows the error box of a sound error (outside g_GlobalLock).
void ShowSoundError(int32_t code);
// The box, then the end of the engine as after any error that asks for it
// (failure status).
void EndForSoundError(int32_t code);
// The box's text for a sound error (CP932).
std::string SoundErrorText(int32_t code);

int32_t DrainSoundRequests();
int32_t StepSoundFades(NamedNode* first);
int32_t TrackSoundPositions(NamedNode* first);
int32_t RefillSoundBuffers(NamedNode* first);
int32_t PauseSoundList(NamedNode* first, int32_t pause);
int32_t PauseOrResumeSoundSubtree(NamedNode* node, int32_t pause);
int32_t PauseOrResumeSoundNode(NamedNode* node, int32_t pause);
void ReleaseSoundList(NamedNode* first);
void ReleaseAllSounds();

int32_t SoundRequestLoad(int32_t entry);
int32_t SoundRequestPlay(int32_t entry);
int32_t SoundRequestPause(int32_t entry);
int32_t SoundRequestFadeOut(int32_t entry);
int32_t SoundRequestSetVolume(int32_t entry);
int32_t SoundRequestSetFadeTarget(int32_t entry);
int32_t SoundRequestSetLoopCount(int32_t entry);
int32_t SoundRequestSetEnd(int32_t entry);
int32_t SoundRequestSetStart(int32_t entry);
int32_t SoundRequestSetLoopStart(int32_t entry);
int32_t SoundRequestSetPan(int32_t entry);
int32_t SoundRequestSetFrequency(int32_t entry);
int32_t SoundRequestSync(int32_t entry);
int32_t SoundRequestRelease(int32_t entry);

// Waits for the thread object once its state byte says it has ended
// (shutdown), or when none was started.
void JoinSoundThread();
// Stops a running sound thread and waits for it (tests and the engine
// reset).
void StopSoundThreadForTest();

}  // namespace orv
