// The sound thread: carries out the requests of the ring in posting order,
// then steps fades, follows play positions and refills buffers, one pass at
// a time under g_GlobalLock.
#include "sound/sound_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "common/exit_safe_thread.h"
#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/window_records.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "sound/sound_channel.h"

namespace orv {

namespace {

struct SoundThreadState {
  SoundRequestRing* mSoundRequests = nullptr;  // owned; made at start-up
  uint8_t mSoundFocusPaused = 0;
  // The first error of a sound's data in this pass: the sound is stopped at
  // once so that nothing else reads it; its box is shown once the pass has
  // left the lock, and then the engine ends.
  int32_t mDataError = 0;
};
SoundThreadState s_state;

}  // namespace

SoundRequestRing*& g_SoundRequests = s_state.mSoundRequests;
constinit const std::array<SoundRequestHandler, SOUND_REQUEST_CODES> g_SoundRequestHandlers = [] {
  std::array<SoundRequestHandler, SOUND_REQUEST_CODES> h{};
  h[SOUND_REQ_LOAD] = &SoundRequestLoad;
  h[SOUND_REQ_PLAY] = &SoundRequestPlay;
  h[SOUND_REQ_PAUSE] = &SoundRequestPause;
  h[SOUND_REQ_FADE_OUT] = &SoundRequestFadeOut;
  h[SOUND_REQ_SET_VOLUME] = &SoundRequestSetVolume;
  h[SOUND_REQ_SET_FADE_TARGET] = &SoundRequestSetFadeTarget;
  h[SOUND_REQ_SET_LOOP_COUNT] = &SoundRequestSetLoopCount;
  h[SOUND_REQ_SET_END] = &SoundRequestSetEnd;
  h[SOUND_REQ_SET_START] = &SoundRequestSetStart;
  h[SOUND_REQ_SET_LOOP_START] = &SoundRequestSetLoopStart;
  h[SOUND_REQ_SET_PAN] = &SoundRequestSetPan;
  h[SOUND_REQ_SET_FREQUENCY] = &SoundRequestSetFrequency;
  h[SOUND_REQ_SYNC] = &SoundRequestSync;
  h[SOUND_REQ_RELEASE] = &SoundRequestRelease;
  return h;
}();
uint8_t& g_SoundFocusPaused = s_state.mSoundFocusPaused;

namespace {

ExitSafeThread s_thread;
std::atomic<bool> s_stopForTest{false};

// Wake-ups between the posters and the sound thread. The counters only grow,
// so a waiter that read one before it looked at the ring cannot miss what
// happened after. The mutex is always the last one taken.
struct SoundWake {
  std::mutex mMutex;
  std::condition_variable mPosted;    // the sound thread waits here between passes
  std::condition_variable mPassDone;  // waiting commands wait here
  // Written under the mutex; atomic so that a waiter can watch them for a
  // moment before it blocks.
  std::atomic<uint64_t> mPosts{0};
  std::atomic<uint64_t> mPasses{0};
};
SoundWake s_wake;

// A request and its pass often take a few microseconds, while waking a
// thread that blocked costs a sleeping core's wake-up on each side of the
// hand-over, on a quiet machine most of what a sound command costs. So a
// waiter first watches for this long; only a burst of commands pays it.
constexpr auto HANDOVER_WATCH = std::chrono::microseconds(200);

template <typename Ready>
bool WatchBriefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + HANDOVER_WATCH;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The pass after which the thread looks again on its own, for the refills,
// fades and positions of sounds that nobody asks about.
constexpr auto IDLE_PASS = std::chrono::milliseconds(20);
// How long a group of starts may wait for the frame that gathers it.
constexpr uint32_t START_GROUP_LIMIT_MS = 250;

void NotifyPosted() {
  {
    std::lock_guard<std::mutex> guard(s_wake.mMutex);
    ++s_wake.mPosts;
  }
  s_wake.mPosted.notify_one();
}

void NotifyPassDone() {
  {
    std::lock_guard<std::mutex> guard(s_wake.mMutex);
    ++s_wake.mPasses;
  }
  s_wake.mPassDone.notify_all();
}
int32_t& s_dataError = s_state.mDataError;

constexpr int32_t OV_EOF_CODE = -2;

SoundChannel* EntryChannel(int32_t entry) { return ChannelOf(g_SoundRequests->mNode[entry]); }
// The entry's channel while it holds a sound (not stopped), else null: the
// settings of a stopped channel are left alone.
SoundChannel* HeldEntryChannel(int32_t entry) {
  SoundChannel* ch = EntryChannel(entry);
  return ch && ch->mState != SOUND_STATE_STOPPED ? ch : nullptr;
}
NamedNode* EntryNode(int32_t entry) { return g_SoundRequests->mNode[entry]; }

// Errors that come from what a sound file holds (missing, truncated, in a
// format we cannot play) rather than from the device: they cost the sound,
// not the game.
bool IsSoundDataError(int32_t code) {
  if (code == -1020 || code == -1030 || code == -1040 || code == -1045 || code == -1050 || code == -1120) return true;
  if (code <= -2010 && code >= -3020) return code != -3030;
  if (code <= -10000 && code > -90000) return true;
  if (code == -90001 || code == -90002) return true;
  return code == OV_EOF_CODE || (code <= -128 && code >= -138);  // other decoder results
}

// Stops the sound whose data failed and keeps the code for the box.
int32_t ContainDataError(NamedNode* node, int32_t r) {
  if (r >= 0 || !IsSoundDataError(r)) return r;
  if (SoundChannel* ch = ChannelOf(node)) {
    SetChannelVolume(node, 0);
    ReleaseSoundChannel(ch);
    ch->mState = SOUND_STATE_STOPPED;
  }
  if (s_dataError == 0) s_dataError = r;
  return 0;
}

bool CountsAsPaused(const NamedNode* node, const SoundChannel* ch) {
  return g_SoundFocusPaused || ch->mPaused || IsSoundChainPaused(node) || ch->mPauseTime != 0;
}

bool IsPlayingState(uint8_t state) { return state >= SOUND_STATE_FADING_IN && state <= SOUND_STATE_FADING_OUT; }

// Volume change per 1024 ms for a fade by delta over ms.
int32_t FadeSlope(int32_t delta, int32_t ms) {
  const int64_t scaled = static_cast<int64_t>(delta) * 1024;
  return static_cast<int32_t>(ms == 0 ? scaled : scaled / ms);
}

void ResetPlayPosition(SoundChannel* ch) {
  ch->mLastPlayCursor = 0;
  ch->mCarryBytes = 0;
  ch->mSilenceBytes = 0;
  ch->mFadeStartTime = PlatformMillis();
  ch->mFadeEndTime = 0;
}

// Reads the cursor's advance since the last read (-1: no cursor).
bool AdvanceCursor(SoundChannel* ch, uint32_t* cursor, int64_t* delta) {
  if (!PlatformAudioGetPlayCursor(ch->mBuffer, cursor)) return false;
  int64_t d = static_cast<int64_t>(*cursor) - ch->mLastPlayCursor;
  if (*cursor < ch->mLastPlayCursor) d += ch->mBufferBytes;
  *delta = d;
  return true;
}

void FocusPause() {
  NamedNode* first = g_SoundTreeRoot ? g_SoundTreeRoot->mFirstChild : nullptr;
  if (g_RunWhenInactive) {
    if (g_InactivePaused == 1 && !g_SoundFocusPaused) {
      g_SoundFocusPaused = 1;
      PauseSoundList(first, 1);
    } else if (g_InactivePaused == 0 && g_SoundFocusPaused) {
      g_SoundFocusPaused = 0;
      PauseSoundList(first, 0);
    }
    return;
  }
  const bool active = g_MainWindowActive != 0;
  if (g_InactivePaused == 1 || (!active && !g_SoundFocusPaused)) {
    g_SoundFocusPaused = 1;
    PauseSoundList(first, 1);
  } else if (g_InactivePaused == 0 && active && g_SoundFocusPaused) {
    g_SoundFocusPaused = 0;
    PauseSoundList(first, 0);
  }
}

void ResetSoundThreadState() {
  StopSoundThreadForTest();
  delete g_SoundRequests;
  s_state = {};
}
EngineResetRegistrar s_reset(&ResetSoundThreadState);

}  // namespace

// ---- start-up ----

int32_t StartSoundSystem() {
  if (InitSoundRequests() != 0) return -1;
  StartSoundThread();
  if (g_SoundEnabled && StartSoundKeepAlive() != 0) return -1;
  return 0;
}

int32_t InitSoundRequests() {
  if (!g_SoundRequests) g_SoundRequests = new (std::nothrow) SoundRequestRing();
  if (!g_SoundRequests) return -1;
  return 0;
}

void StartSoundThread() {
  StopSoundThreadForTest();
  s_stopForTest = false;
  // The thread's priority and processor are left to the system: its passes
  // are short and it sleeps between them.
  s_thread = std::thread(&SoundThreadMain);
}

void JoinSoundThread() {
  if (s_thread.joinable()) s_thread.join();
}

void StopSoundThreadForTest() {
  if (!s_thread.joinable()) return;
  s_stopForTest = true;
  NotifyPosted();
  s_thread.join();
  s_stopForTest = false;
}

int32_t StartSoundKeepAlive() {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  NamedNode* node = g_SoundTreeRoot ? CreateNamedNode(g_SoundTreeRoot, "ROOT", SOUND_KEEPALIVE_KEY, 0) : nullptr;
  SoundChannel* ch = node ? NewSoundChannel(node) : nullptr;
  if (!ch) {
    if (!node) ReportError(100010, 1);
    return -1;
  }
  std::memcpy(ch->mFileName, " ", 2);
  ch->mCodec = SOUND_CODEC_WAVE;
  PostSoundRequest(node, SOUND_REQ_SET_VOLUME, 2);
  PostSoundRequest(node, SOUND_REQ_LOAD, 0, " ");
  PostSoundRequest(node, SOUND_REQ_PLAY, 0);
  return 0;
}

// ---- the ring ----

int32_t PostSoundRequest(NamedNode* node, uint8_t code, int32_t param, const char* name) {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  SoundRequestRing* ring = g_SoundRequests;
  if (!ring) return -1;
  const int32_t next = (ring->mWrite + 1) % SOUND_RING_SIZE;
  if (next == ring->mRead) {
    ReportError(110200, 0);
    return -1;
  }
  const int32_t entry = ring->mWrite;
  ring->mNode[entry] = node;
  ring->mCode[entry] = code;
  if (name) {
    std::strncpy(ring->mName[entry], name, SOUND_REQUEST_NAME_BYTES - 1);
    ring->mName[entry][SOUND_REQUEST_NAME_BYTES - 1] = 0;
  } else {
    ring->mParam[entry] = param;
  }
  ring->mDone[entry].store(0);
  ring->mWrite = next;
  NotifyPosted();
  return entry;
}

void ForgetSoundRequests(const NamedNode* node) {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  SoundRequestRing* ring = g_SoundRequests;
  if (!ring) return;
  for (int32_t e = ring->mRead; e != ring->mWrite; e = (e + 1) % SOUND_RING_SIZE) {
    if (ring->mNode[e] == node) ring->mNode[e] = nullptr;
  }
}

uint64_t SoundPassCount() {
  std::lock_guard<std::mutex> guard(s_wake.mMutex);
  return s_wake.mPasses;
}

void WaitForSoundPassAfter(uint64_t seen) {
  if (WatchBriefly([seen] { return s_wake.mPasses != seen; })) return;
  std::unique_lock<std::mutex> lock(s_wake.mMutex);
  // Bounded, so that a caller also sees a thread that never started end.
  s_wake.mPassDone.wait_for(lock, IDLE_PASS, [seen] { return s_wake.mPasses != seen; });
}

void BeginSoundStartGroup() { PlatformAudioHoldStarts(); }

void EndSoundStartGroup() {
  // A frame that started nothing does not wait for a pass under way.
  if (PlatformAudioHeldStartCount() == 0) {
    PlatformAudioReleaseStarts();
    return;
  }
  // After the pass under way: a play it carried out also has the volume its
  // fade step gives at once.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  PlatformAudioReleaseStarts();
}

bool IsSoundRequestDone(int32_t entry) {
  if (entry < 0 || entry >= SOUND_RING_SIZE || !g_SoundRequests) return true;
  return g_SoundRequests->mDone[entry].load() != 0;
}

int32_t DrainSoundRequests() {
  SoundRequestRing* ring = g_SoundRequests;
  if (!ring) return 0;
  while (ring->mRead != ring->mWrite) {
    const int32_t entry = ring->mRead;
    if (ring->mNode[entry] != nullptr) {
      const uint8_t code = ring->mCode[entry];
      const SoundRequestHandler handler = code < SOUND_REQUEST_CODES ? g_SoundRequestHandlers[code] : nullptr;
      int32_t r = handler ? handler(entry) : 1;
      // A sound whose data failed is stopped and its request counts as done.
      if (r < 0 && IsSoundDataError(r)) r = ContainDataError(ring->mNode[entry], r) == 0 ? 1 : r;
      if (r < 0) return r;
      if (r == 0) return 0;
    }
    ring->mDone[entry].store(1);
    ring->mRead = (entry + 1) % SOUND_RING_SIZE;
  }
  return 0;
}

// ---- the handlers ----

int32_t SoundRequestLoad(int32_t entry) {
  NamedNode* node = EntryNode(entry);
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return 1;
  if (ch->mState != SOUND_STATE_STOPPED) {
    SetChannelVolume(node, 0);
    ReleaseSoundChannel(ch);
    ch->mState = SOUND_STATE_STOPPED;
    return 0;
  }
  std::strncpy(ch->mFileName, g_SoundRequests->mName[entry], SOUND_FILE_NAME_BYTES - 1);
  ch->mFileName[SOUND_FILE_NAME_BYTES - 1] = 0;
  ch->mDecoderLoops = 0;
  ch->mLastHalf = 1;
  ch->mPan = 256;
  ch->mFrequency = 256;
  ch->mStartMs = 0;
  ch->mLoopStartMs = 0;
  ch->mEndMs = 0;
  ch->mPlayedBytes = 0;
  ch->mWrapLoopStartMs = 0;
  ch->mWrapEndMs = 0;
  if (const int32_t r = FetchSoundFile(ch, node->mOrderKey); r < 0) return r;
  ch->mState = SOUND_STATE_LOADED;
  return 1;
}

namespace {

// Seeks, fills the first half, mutes and starts the buffer looping.
int32_t StartChannel(NamedNode* node, SoundChannel* ch, int32_t startMs, int32_t playError) {
  if (const int32_t r = SeekSoundSource(ch, startMs); r < 0) return r;
  ch->mPlayedBytes = ch->mDecodedBytes;
  ch->mLastHalf = 1;
  ch->mWriteOffset = 0;
  if (const int32_t r = RefillChannelHalf(ch); r < 0) return r;
  SetChannelVolume(node, 0);
  ApplySoundPan(ch, ch->mPan);
  if (!ch->mBuffer) return -1;
  if (!PlatformAudioPlayInStartGroup(ch->mBuffer)) return playError;
  ch->mFadeFrom = 0;
  ch->mFadeSlope = FadeSlope(ch->mFadeTo, ch->mFadeTimeMs);
  ch->mState = SOUND_STATE_FADING_IN;
  return 1;
}

}  // namespace

int32_t SoundRequestPlay(int32_t entry) {
  NamedNode* node = EntryNode(entry);
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return 1;
  ch->mFadeTimeMs = g_SoundRequests->mParam[entry];
  switch (ch->mState) {
    case SOUND_STATE_STOPPED: {
      if (ch->mFileName[0] == 0) return 1;
      ch->mLastHalf = 1;
      ch->mStartMs = 0;
      ch->mPlayedBytes = 0;
      ResetPlayPosition(ch);
      if (const int32_t r = FetchSoundFile(ch, node->mOrderKey); r < 0) return r;
      return StartChannel(node, ch, 0, -110);
    }
    case SOUND_STATE_LOADED: {
      ResetPlayPosition(ch);
      const int32_t start = ch->mStartMs >= ch->mEndMs ? 0 : ch->mStartMs;
      return StartChannel(node, ch, start, -120);
    }
    case SOUND_STATE_FADING_IN:
    case SOUND_STATE_PLAYING:
      // A new fade always starts from the volume heard now, so that it can
      // reach its target whatever the last one was.
      ch->mFadeStartTime = PlatformMillis();
      ch->mFadeEndTime = 0;
      ch->mFadeFrom = ch->mVolume;
      ch->mFadeSlope = FadeSlope(ch->mFadeTo - ch->mVolume, ch->mFadeTimeMs);
      ch->mState = SOUND_STATE_FADING_IN;
      return 1;
    case SOUND_STATE_FADING_OUT:
      std::swap(ch->mFadeFrom, ch->mFadeTo);
      SetChannelVolume(node, 0);
      ReleaseSoundChannel(ch);
      ch->mState = SOUND_STATE_STOPPED;
      return 0;
    default: return 1;
  }
}

int32_t SoundRequestPause(int32_t entry) {
  NamedNode* node = EntryNode(entry);
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return 1;
  const int32_t p = g_SoundRequests->mParam[entry];
  ch->mPaused = static_cast<uint8_t>(p);
  if (const int32_t r = PauseOrResumeSoundSubtree(node, p); r < 0) return r;
  return 1;
}

int32_t SoundRequestFadeOut(int32_t entry) {
  SoundChannel* ch = EntryChannel(entry);
  if (!ch || !IsPlayingState(ch->mState)) return 1;
  const int32_t p = g_SoundRequests->mParam[entry];
  ch->mFadeTimeMs = p;
  ch->mFadeStartTime = PlatformMillis();
  ch->mFadeEndTime = 0;
  ch->mFadeFrom = ch->mVolume;
  ch->mFadeTo = 0;
  const int32_t from = ch->mState == SOUND_STATE_FADING_IN ? ch->mPrevFadeTo : ch->mVolume;
  ch->mFadeSlope = FadeSlope(-from, p);
  ch->mState = SOUND_STATE_FADING_OUT;
  return 1;
}

int32_t SoundRequestSetVolume(int32_t entry) {
  NamedNode* node = EntryNode(entry);
  SoundChannel* ch = ChannelOf(node);
  if (!ch) return 1;
  const int32_t p = g_SoundRequests->mParam[entry];
  ch->mVolume = p;
  ch->mFadeTo = p;
  ch->mPrevFadeTo = p;
  ApplySoundVolume(node, p);
  return 1;
}

int32_t SoundRequestSetFadeTarget(int32_t entry) {
  SoundChannel* ch = EntryChannel(entry);
  if (!ch) return 1;
  ch->mPrevFadeTo = ch->mFadeTo;
  ch->mFadeTo = g_SoundRequests->mParam[entry];
  return 1;
}

int32_t SoundRequestSetLoopCount(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) ch->mDecoderLoops = g_SoundRequests->mParam[entry];
  return 1;
}

int32_t SoundRequestSetEnd(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) {
    const int32_t p = g_SoundRequests->mParam[entry];
    ch->mEndMs = p > ch->mLengthMs ? static_cast<int32_t>(ch->mLengthMs) : p;
  }
  return 1;
}

namespace {
// A start or loop start inside the sound, else 0.
int32_t PositionInside(const SoundChannel* ch, int32_t p) { return p < ch->mLengthMs ? p : 0; }
}  // namespace

int32_t SoundRequestSetStart(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) ch->mStartMs = PositionInside(ch, g_SoundRequests->mParam[entry]);
  return 1;
}

int32_t SoundRequestSetLoopStart(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) {
    ch->mLoopStartMs = PositionInside(ch, g_SoundRequests->mParam[entry]);
  }
  return 1;
}

int32_t SoundRequestSetPan(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) {
    ch->mPan = g_SoundRequests->mParam[entry];
    ApplySoundPan(ch, ch->mPan);
  }
  return 1;
}

int32_t SoundRequestSetFrequency(int32_t entry) {
  if (SoundChannel* ch = HeldEntryChannel(entry)) {
    ch->mFrequency = g_SoundRequests->mParam[entry];
    ApplySoundFrequency(ch, ch->mFrequency);
  }
  return 1;
}

int32_t SoundRequestSync(int32_t) { return 1; }

int32_t SoundRequestRelease(int32_t entry) {
  NamedNode* node = EntryNode(entry);
  SoundChannel* ch = ChannelOf(node);
  if (!ch || ch->mState == SOUND_STATE_STOPPED) return 1;
  ch->mFileName[0] = 0;
  SetChannelVolume(node, 0);
  ReleaseSoundChannel(ch);
  ch->mState = SOUND_STATE_STOPPED;
  return 1;
}

// ---- the walks ----

int32_t StepSoundFades(NamedNode* first) {
  const uint32_t now = PlatformMillis();
  for (NamedNode* node = first; node; node = node->mNext) {
    SoundChannel* ch = ChannelOf(node);
    if (ch && (ch->mState == SOUND_STATE_FADING_IN || ch->mState == SOUND_STATE_FADING_OUT)) {
      if (CountsAsPaused(node, ch)) {
        // The fade is held by moving its start along with the clock. A
        // channel that counts as paused but still plays (started inside a
        // paused folder) is paused properly first, so that a later resume
        // finds its buffer released.
        if (ch->mPauseTime == 0) {
          PauseSoundChannel(node);
        } else {
          ch->mFadeStartTime += now - ch->mPauseTime;
          ch->mPauseTime = now == 0 ? 1 : now;
        }
      } else {
        const int64_t elapsed = static_cast<uint32_t>(now - ch->mFadeStartTime);
        int64_t volume = ch->mFadeFrom + elapsed * ch->mFadeSlope / 1024;
        // A fade without slope or time cannot move: it is at its target at
        // once, in the pass that started it.
        if (ch->mFadeSlope == 0 || ch->mFadeTimeMs == 0 || (ch->mFadeSlope > 0 && volume >= ch->mFadeTo) ||
            (ch->mFadeSlope < 0 && volume <= ch->mFadeTo)) {
          volume = ch->mFadeTo;
          ch->mFadeEndTime = now == 0 ? 1 : now;
        }
        ApplySoundVolume(node, static_cast<int32_t>(volume));
        ch->mVolume = static_cast<int32_t>(volume);
      }
      if (ch->mFadeEndTime) {
        ch->mFadeEndTime = 0;
        if (ch->mState == SOUND_STATE_FADING_IN) {
          ch->mState = SOUND_STATE_PLAYING;
        } else {
          ch->mVolume = 256;
          ch->mFadeFrom = 0;
          ch->mFadeTo = 256;
          ch->mPrevFadeTo = 256;
          ch->mState = SOUND_STATE_STOPPED;
          ReleaseSoundChannel(ch);
        }
      }
    }
    if (node->mIsFolder) StepSoundFades(node->mFirstChild);
  }
  return 0;
}

namespace {

// Walks a list and the folders in it, calling step on every channel that
// plays and does not count as paused; while the engine ends, every channel
// that holds a sound is turned down and stopped instead. The first negative
// result ends the walk and is returned.
template <typename Step>
int32_t WalkHeardChannels(NamedNode* first, Step step) {
  for (NamedNode* node = first; node; node = node->mNext) {
    SoundChannel* ch = ChannelOf(node);
    if (ch && ch->mState != SOUND_STATE_STOPPED) {
      if (g_Ending) {
        SilenceSoundForEnding(node);
      } else if (IsPlayingState(ch->mState) && !CountsAsPaused(node, ch)) {
        if (const int32_t r = step(node, ch); r < 0) return r;
      }
    }
    if (node->mIsFolder) {
      if (const int32_t r = WalkHeardChannels(node->mFirstChild, step); r < 0) return r;
    }
  }
  return 0;
}

// Follows what was heard since the last pass and counts the plays that ended.
int32_t TrackChannel(NamedNode*, SoundChannel* ch) {
  if (!ch->mBuffer) return -310;
  uint32_t cursor = 0;
  int64_t delta = 0;
  if (!AdvanceCursor(ch, &cursor, &delta)) return -320;
  ch->mLastPlayCursor = cursor;
  const int64_t played = ch->mPlayedBytes + delta;
  const bool wrapped = ch->mWrapEndMs != 0;
  const int64_t end = wrapped ? ch->mWrapEndMs : ch->mEndMs;
  const int64_t loopStart = wrapped ? ch->mWrapLoopStartMs : ch->mLoopStartMs;
  const int64_t bps = static_cast<int64_t>(ch->mBytesPerSecond);
  if (bps == 0 || 1000 * played / bps < end) {
    ch->mPlayedBytes = played;
    return 0;
  }
  ch->mWrapEndMs = 0;
  ch->mWrapLoopStartMs = 0;
  const int32_t count = ch->mLoopsDone + 1;
  if (count == ch->mLoopTarget) {
    ch->mLoopTarget = 0;
    ch->mLoopsDone = 0;
    ch->mPlayedBytes = 0;
    ReleaseSoundChannel(ch);
    ch->mState = SOUND_STATE_STOPPED;
  } else {
    ch->mLoopsDone = count;
    ch->mPlayedBytes = loopStart * bps / 1000;
  }
  return 0;
}

// Fills the half the cursor has just left.
int32_t RefillChannel(NamedNode* node, SoundChannel* ch) {
  if (!ch->mBuffer) return -330;
  uint32_t cursor = 0;
  if (!PlatformAudioGetPlayCursor(ch->mBuffer, &cursor)) return -340;
  const uint32_t half = ch->mBufferBytes / 2;
  if (ch->mLastHalf == 1 && cursor < half) {
    ch->mLastHalf = 2;
    ch->mWriteOffset = half;
  } else if (ch->mLastHalf == 2 && cursor > half) {
    ch->mLastHalf = 1;
    ch->mWriteOffset = 0;
  } else {
    return 0;
  }
  return ContainDataError(node, RefillChannelHalf(ch));
}

}  // namespace

int32_t TrackSoundPositions(NamedNode* first) { return WalkHeardChannels(first, &TrackChannel); }

int32_t RefillSoundBuffers(NamedNode* first) { return WalkHeardChannels(first, &RefillChannel); }

int32_t PauseOrResumeSoundNode(NamedNode* node, int32_t pause) {
  if (pause == 1) return PauseSoundChannel(node);
  if (IsSoundChainEnabled(node) == 1 && IsSoundChainPaused(node) == 0) {
    return ContainDataError(node, ResumeSoundChannel(node));
  }
  return 0;
}

int32_t PauseOrResumeSoundSubtree(NamedNode* node, int32_t pause) {
  if (const int32_t r = PauseOrResumeSoundNode(node, pause); r < 0) return r;
  if (node->mIsFolder) return PauseSoundList(node->mFirstChild, pause);
  return 0;
}

int32_t PauseSoundList(NamedNode* first, int32_t pause) {
  for (NamedNode* node = first; node; node = node->mNext) {
    if (const int32_t r = PauseOrResumeSoundNode(node, pause); r < 0) return r;
    if (node->mIsFolder) {
      if (const int32_t r = PauseSoundList(node->mFirstChild, pause); r < 0) return r;
    }
  }
  return 0;
}

void ReleaseSoundList(NamedNode* first) {
  for (NamedNode* node = first; node; node = node->mNext) {
    if (SoundChannel* ch = ChannelOf(node)) ReleaseSoundChannel(ch);
    if (node->mIsFolder) ReleaseSoundList(node->mFirstChild);
  }
}

void ReleaseAllSounds() {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  PlatformSleep(20);
  if (g_SoundTreeRoot) ReleaseSoundList(g_SoundTreeRoot->mFirstChild);
}

// ---- the thread ----

int32_t RunSoundPass() {
  int32_t result = 0;
  int32_t dataError = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    s_dataError = 0;
    NamedNode* first = g_SoundTreeRoot ? g_SoundTreeRoot->mFirstChild : nullptr;
    FocusPause();
    result = DrainSoundRequests();
    if (result >= 0) {
      first = g_SoundTreeRoot ? g_SoundTreeRoot->mFirstChild : nullptr;
      StepSoundFades(first);
      result = TrackSoundPositions(first);
    }
    if (result >= 0) result = RefillSoundBuffers(first);
    if (result >= 0) result = g_Ending ? 1 : 0;
    dataError = s_dataError;
    s_dataError = 0;
    PlatformAudioReleaseStartsHeldFor(START_GROUP_LIMIT_MS);
  }
  NotifyPassDone();
  // Boxes are shown with the lock left, so that nothing waits on it. The
  // pass that met a broken sound is the thread's last: a play that follows
  // its load must not read the file again and show a second box.
  if (dataError < 0) {
    EndForSoundError(dataError);
    return 1;
  }
  return result;
}

void RunSoundLoop() {
  uint64_t seen = 0;
  bool posted = false;  // the last pass was started by a post
  for (;;) {
    bool pending = false;
    {
      std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
      pending = g_SoundRequests && g_SoundRequests->mRead != g_SoundRequests->mWrite;
    }
    // A command is often followed by another: an idle thread never watches.
    if (!pending && posted) WatchBriefly([seen] { return s_wake.mPosts != seen || s_stopForTest; });
    {
      // A post wakes the thread at once; a request left for the next pass
      // (a load that first had to stop its channel) is taken up at once.
      std::unique_lock<std::mutex> lock(s_wake.mMutex);
      if (!pending) {
        s_wake.mPosted.wait_for(lock, IDLE_PASS, [&] { return s_wake.mPosts != seen || s_stopForTest; });
      }
      posted = s_wake.mPosts != seen;
      seen = s_wake.mPosts;
    }
    if (s_stopForTest) return;
    const int32_t r = RunSoundPass();
    if (r == 1) return;
    if (r < 0) {
      EndForSoundError(r);
      return;
    }
  }
}

void SoundThreadMain() {
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    g_ThreadStates.mSound = THREAD_RUNNING;
  }
  RunSoundLoop();
  ReleaseAllSounds();
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    g_ThreadStates.mSound = THREAD_ENDED;
  }
  NotifyPassDone();
}

std::string SoundErrorText(int32_t code) {
  const char* text;
  switch (code) {
    case -1: case -310: case -330: case -410: case -430: case -1010: text = "サウンドバッファがありませんでした。"; break;
    case -110: case -120: case -440: text = "サウンド再生エラーです。"; break;
    case -320: case -340: case -420: text = "サウンド再生位置取得エラーです。"; break;
    case -1020: text = "ファイルが開けませんでした。"; break;
    case -1030: text = "oggファイルとして正しく認識できませんでした。"; break;
    case -1040: text = "シークできないoggファイルでした。"; break;
    case -1045: return SjisText("複数曲連結OGGには対応していません。");
    case -1050: text = "oggファイルの詳細を取得できませんでした。"; break;
    case -1060: case -1080: text = "DirectSoundバッファエラーです。"; break;
    case -1070: case -1090: text = "DirectSoundバッファが確保できませんでした。"; break;
    case -1120: text = "DirectSoundバッファ作成エラーです。"; break;
    case -2010: case -3010: text = "oggファイルを正しく開けませんでした。"; break;
    case -2020: case -3020: text = "oggファイルをシークできませんでした。"; break;
    case -3030: text = "サウンドバッファに書き込みできませんでした。"; break;
    case -3040: text = "サウンドバッファをロックできませんでした。"; break;
    case -3050: text = "サウンドバッファをアンロックできませんでした。"; break;
    case -90001: case -90002: text = "oggデコードエラーです。"; break;
    default:
      text = "サウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
             "このエラーが発生した場合、宜しければエラー番号と一緒に\n"
             "システム制作者までご報告いただけますと非常に助かります。";
  }
  char head[64];
  std::snprintf(head, sizeof head, "%lld\n\n", -static_cast<long long>(code));
  std::string out = SjisText("エラー番号：");
  out += head;
  out += SjisText(text);
  if (out.size() > 1023) out.resize(1023);
  return out;
}

void EndForSoundError(int32_t code) {
  ShowSoundError(code);
  g_EndRequestedByError = 1;
  g_Ending = 1;
}

void ShowSoundError(int32_t code) {
  MessageBoxRequest request;
  request.mCaption = "DEBUG Message";
  request.mText = SoundErrorText(code);
  request.mButtons.push_back(MessageBoxButton{ID_OK, "OK", true, true});
  PlatformShowMessageBox(request);
}

}  // namespace orv
