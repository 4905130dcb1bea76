// Commands 78, 79 and 80: sound objects in the sound tree, driven through
// the sound thread's request ring.
#include "sound/sound_commands.h"

#include <mutex>
#include <string>

#include "common/engine_state.h"
#include "common/frame_state.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "sound/sound_channel.h"
#include "sound/sound_thread.h"

namespace orv {

namespace {

const char* SoundCommandName(int cmd) {
  const char* name = g_CommandNames[cmd];
  return name ? name : "";
}

int32_t ArgInt32(int id) { return static_cast<int32_t>(static_cast<uint32_t>(ArgInt(id))); }

bool SoundThreadEnded() {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  return g_ThreadStates.mSound == THREAD_ENDED;
}

// Waits, outside the lock, until done() holds or the thread no longer runs,
// woken by the end of each sound thread pass. The sound thread works in real
// time, so the wait does too, also while tests drive the engine's clock by
// hand.
template <typename Done>
void WaitForSoundThread(Done done) {
  for (;;) {
    const uint64_t seen = SoundPassCount();
    if (done() || SoundThreadEnded()) return;
    WaitForSoundPassAfter(seen);
  }
}

// Until the request was carried out. A dropped request (-1) is not waited
// for.
void WaitForRequest(int32_t entry) {
  WaitForSoundThread([entry] { return IsSoundRequestDone(entry); });
}

// Until the channel is stopped and the request that stops it has been
// carried out (a channel stopped already would otherwise pass while its
// release still waits in the ring).
void WaitForStopped(NamedNode* node, int32_t entry) {
  if (entry < 0) return;
  WaitForSoundThread([node, entry] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    const SoundChannel* ch = ChannelOf(node);
    const uint8_t state = ch ? ch->mState : static_cast<uint8_t>(SOUND_STATE_STOPPED);
    return state == SOUND_STATE_STOPPED && IsSoundRequestDone(entry);
  });
}

// The sound path of arguments 0 and 1 into out (256 bytes): 1 folder,
// 0 leaf, -1 when it cannot be resolved.
int32_t ResolveSoundPath(char* out) {
  const char* text = ArgText(0);
  std::string name = text ? text : "";
  if (ArgPresent(1)) {
    name += '.';
    name += std::to_string(ArgInt32(1));
  }
  const int32_t result = ResolveNodePath(out, name.c_str(), g_SoundFolderPath, 0);
  if (result < 0) return -1;
  return ArgPresent(1) ? 0 : result;
}

// Only the thread that runs commands links and unlinks sound nodes, so it
// looks them up without the lock: a missing folder is reported (by the tree
// walk) without holding it.
NamedNode* FindSound(const char* path, int32_t folder) {
  return g_SoundTreeRoot ? FindNodeByPath(g_SoundTreeRoot, path, folder ? FIND_FOLDER : FIND_LEAF) : nullptr;
}

// Makes the node and its channel under the lock; the parent folder exists.
NamedNode* CreateSound(const char* path, int32_t folder) {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  NamedNode* node = CreateNamedNode(g_SoundTreeRoot, path, 1, folder);
  if (!node) return nullptr;
  if (!NewSoundChannel(node)) {
    UnlinkNode(node);
    FreeNamedNode(node);
    return nullptr;
  }
  return node;
}

int32_t Post(NamedNode* node, uint8_t code, int32_t param) { return PostSoundRequest(node, code, param); }

// Argument 3: stops what the channel plays, finds the file and loads it.
// 0 to go on, 1 to end the command quietly, -1 after a report.
int32_t LoadSoundArgument(NamedNode* node) {
  uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    state = ChannelOf(node)->mState;
  }
  if (state != SOUND_STATE_STOPPED) WaitForStopped(node, Post(node, SOUND_REQ_RELEASE, 0));
  char name[MAX_SEARCH_PATH + 1] = {};
  std::string request = ArgText(3);
  std::string work = request;
  FoundFile found{};
  const int32_t located = LocateMediaFile(found, name, work.data(), MEDIA_KIND_SOUND);
  const uint8_t media = found.mMediaType;
  FreeFoundFile(found);
  if (located < 0) return -1;
  if (located != 0) return 1;
  uint8_t codec = SOUND_CODEC_NONE;
  if (media == MEDIA_WAV) codec = SOUND_CODEC_WAVE;
  if (media == MEDIA_OGG) codec = SOUND_CODEC_OGG;
  if (codec == SOUND_CODEC_NONE) {
    ReportErrorAtLineF(100030, 1, SoundCommandName(CMD_SOUND_SET), request.c_str());
    return -1;
  }
  int32_t entry;
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    ChannelOf(node)->mCodec = codec;
    entry = PostSoundRequest(node, SOUND_REQ_LOAD, 0, name);
  }
  WaitForRequest(entry);
  return 0;
}

void DeleteSoundNode(NamedNode* node) {
  const int32_t entry = Post(node, SOUND_REQ_RELEASE, 0);
  // Without its release the node stays in the tree, where the sound thread
  // still reaches it; unlinked, a playing buffer would loop unheeded.
  if (entry < 0) return;
  WaitForStopped(node, entry);
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  UnlinkNode(node);
  // Nothing refers to the node once its release was carried out. When the
  // thread ended first, the requests that still name it are forgotten: the
  // thread released every channel as it ended.
  if (!IsSoundRequestDone(entry)) ForgetSoundRequests(node);
  FreeSoundChannel(ChannelOf(node));
  node->mPayload = nullptr;
  FreeNamedNode(node);
}

void DeleteSoundChildren(NamedNode* folder) {
  NamedNode* child = folder->mFirstChild;
  while (child) {
    NamedNode* next = child->mNext;
    if (child->mIsFolder) DeleteSoundChildren(child);
    DeleteSoundNode(child);
    child = next;
  }
}

constexpr int INFO_TARGET = 24;
constexpr int INFO_POSITION = 16;

}  // namespace

int32_t CmdSoundSet() {
  if (EvalCommandArgs(CMD_SOUND_SET) != 0) return -1;
  if (!g_SoundEnabled) return 0;
  char path[NODE_PATH_BUFFER];
  const int32_t folder = ResolveSoundPath(path);
  if (folder < 0) return -1;
  const bool hasFile = ArgPresent(3);
  if (folder == 1 && hasFile) {
    ReportErrorAtLineF(101292, 1, SoundCommandName(CMD_SOUND_SET));
    return -1;
  }
  // The folders on the way are looked for first, so that a missing one is
  // reported once.
  if (!g_SoundTreeRoot || !FindParentFolder(path, g_SoundTreeRoot)) return -1;
  NamedNode* node = FindSound(path, folder);
  if (!node) {
    if (folder == 0 && !hasFile) return 0;
    node = CreateSound(path, folder);
    if (!node) return -1;
  }
  if (hasFile) {
    const int32_t r = LoadSoundArgument(node);
    if (r != 0) return r < 0 ? -1 : 0;
  }
  if (ArgPresent(2)) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    SoundChannel* ch = ChannelOf(node);
    ch->mEnabled = static_cast<uint8_t>(ArgInt(2));
    Post(node, SOUND_REQ_SET_VOLUME, ch->mVolume);
  }
  if (ArgPresent(7)) Post(node, SOUND_REQ_SET_START, ArgInt32(7));
  if (ArgPresent(8)) Post(node, SOUND_REQ_SET_LOOP_START, ArgInt32(8));
  if (ArgPresent(9)) Post(node, SOUND_REQ_SET_END, ArgInt32(9));
  if (ArgPresent(10)) {
    {
      // The sound thread's loop tracking reads and clears it during its pass.
      std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
      ChannelOf(node)->mLoopTarget = ArgInt32(10);
    }
    Post(node, SOUND_REQ_SET_LOOP_COUNT, ArgInt32(10));
  }
  if (ArgPresent(12)) Post(node, SOUND_REQ_SET_PAN, ArgInt32(12));
  if (ArgPresent(13)) Post(node, SOUND_REQ_SET_FREQUENCY, ArgInt32(13));
  if (ArgPresent(14)) Post(node, SOUND_REQ_SYNC, ArgInt32(14));
  if (ArgPresent(11)) Post(node, ArgPresent(4) ? SOUND_REQ_SET_FADE_TARGET : SOUND_REQ_SET_VOLUME, ArgInt32(11));
  if (ArgPresent(4)) {
    const int32_t fade = ArgPresent(6) ? ArgInt32(6) : 0;
    if (ArgInt32(4) == 1) {
      WaitForRequest(Post(node, SOUND_REQ_PLAY, fade));
    } else {
      Post(node, SOUND_REQ_FADE_OUT, fade);
    }
  }
  if (ArgPresent(5)) WaitForRequest(Post(node, SOUND_REQ_PAUSE, ArgInt32(5) == 1 ? 1 : 0));
  return 0;
}

int32_t CmdSoundDelete() {
  if (EvalCommandArgs(CMD_SOUND_DELETE) != 0) return -1;
  char path[NODE_PATH_BUFFER];
  const int32_t folder = ResolveSoundPath(path);
  if (folder < 0) return -1;
  NamedNode* node = FindSound(path, folder);
  if (!node) return 0;
  if (node->mIsFolder) DeleteSoundChildren(node);
  DeleteSoundNode(node);
  return 0;
}

int32_t CmdSoundInfo() {
  if (EvalCommandArgs(CMD_SOUND_INFO) != 0) return -1;
  char path[NODE_PATH_BUFFER];
  const int32_t folder = ResolveSoundPath(path);
  if (folder < 0) return -1;
  if (!ArgPresent(INFO_TARGET)) return 0;
  const uint8_t slot = g_ArgSlotById[INFO_TARGET];
  const int32_t var = g_ArgVarIndex[slot];
  const int32_t element = g_ArgElementIndex[slot];
  // Values are read under the lock and stored after it: a store may report
  // (wrong variable type), and no box is shown while the sound thread waits.
  struct Value {
    int id;
    int64_t number;
    std::string text;
  };
  Value values[16];
  int count = 0;
  bool found = false;
  {
    NamedNode* node = FindSound(path, folder);
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    SoundChannel* ch = ChannelOf(node);
    found = ch != nullptr;
    if (ch) {
      // The first group: the first present id alone.
      const int64_t first[][2] = {{2, ch->mCodec != SOUND_CODEC_NONE},
                                  {3, ch->mEnabled},
                                  {4, ch->mState >= SOUND_STATE_FADING_IN && ch->mState <= SOUND_STATE_FADING_OUT},
                                  {5, ch->mPaused},
                                  {6, ch->mVolume},
                                  {7, ch->mPan},
                                  {8, ch->mFrequency}};
      for (const auto& row : first) {
        if (ArgPresent(static_cast<int>(row[0]))) {
          values[count++] = Value{static_cast<int>(row[0]), row[1], {}};
          break;
        }
      }
      // The second group: every present id in turn, so the last one remains.
      const SoundFormat& f = ch->mFormat;
      for (int id : {10, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}) {
        if (count > 0 && values[0].id < 9) break;
        if (!ArgPresent(id)) continue;
        Value v{id, 0, {}};
        switch (id) {
          case 9: v.text = ch->mFileName; break;
          case 10: v.number = ch->mCodec; break;
          case 11: v.number = ch->mStartMs; break;
          case 12: v.number = ch->mLoopStartMs; break;
          case 13: v.number = ch->mEndMs; break;
          case 14: v.number = ch->mLoopTarget; break;
          case 15: v.number = ch->mLoopsDone; break;
          case INFO_POSITION:
            // No format known: marked by id -1 and stored below.
            if (ch->mBytesPerSecond == 0) {
              v.id = -1;
            } else {
              v.number = 1000 * ch->mPlayedBytes / static_cast<int64_t>(ch->mBytesPerSecond);
            }
            break;
          case 17: v.number = ch->mLengthMs; break;
          case 18: v.number = f.mChannels; break;
          case 19: v.number = f.mBitsPerSample; break;
          case 20: v.number = f.mSamplesPerSec; break;
          case 21: v.number = GetSoundLevelLeft(ch); break;
          case 22: v.number = GetSoundLevelRight(ch); break;
          case 23: v.number = ch->mSourceFormat; break;
          default: break;
        }
        values[count++] = std::move(v);
      }
    }
  }
  if (!found) {
    SetElementEmpty(var, element);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const Value& v = values[i];
    if (v.id == 9) {
      SetStringElement(var, element, v.text.c_str());
    } else if (v.id == -1) {
      const VariableRecord* record = FindVariable(var);
      if (record && record->mType == VAR_TYPE_REAL) {
        SetRealElement(var, element, 0.0);
      } else if (record && record->mType == VAR_TYPE_INT) {
        SetIntElement(var, element, 0);
      } else {
        ReportErrorAtLine(101140, 1);
      }
    } else {
      SetIntElement(var, element, v.number);
    }
  }
  return 0;
}

void BindSoundCommands() {
  BindCommandHandler(CMD_SOUND_SET, &CmdSoundSet);
  BindCommandHandler(CMD_SOUND_DELETE, &CmdSoundDelete);
  BindCommandHandler(CMD_SOUND_INFO, &CmdSoundInfo);
}

}  // namespace orv
