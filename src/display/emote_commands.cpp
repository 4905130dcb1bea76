// Commands 12 and 13: scripts drive and read the E-mote player of a layer.
#include <algorithm>
#include <iterator>
#include <string>

#include "common/engine_state.h"
#include "display/emote.h"
#include "layers/layer_record.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// Variables set from two arrays by one command: at most this many entries,
// and one more that stays empty after the last.
constexpr int EMOTE_VARIABLE_ENTRIES = 256;
constexpr int64_t EMOTE_VARIABLE_MAX = EMOTE_VARIABLE_ENTRIES - 1;
struct EmoteVariableEntry {
  const char* mName = nullptr;
  float mValue = 0.0f;
};
EmoteVariableEntry g_EmoteVariableTable[EMOTE_VARIABLE_ENTRIES];
// The names point into script variables: none may outlive a reset.
void ClearEmoteVariableTable() {
  std::fill(std::begin(g_EmoteVariableTable), std::end(g_EmoteVariableTable), EmoteVariableEntry{});
}
EngineResetRegistrar s_reset(&ClearEmoteVariableTable);

constexpr float FRAMES_PER_MS = 0.06f;

// The layer named by ids 0 and 1 ("name" or "name.index"). *named is false
// when neither is given. -1 when the name cannot be resolved; otherwise 0
// with *layer null when a named layer does not exist or has no record.
int32_t FindNamedLayer(bool* named, LayerRecord** layer) {
  *layer = nullptr;
  *named = ArgPresent(0) || ArgPresent(1);
  if (!*named) return 0;
  std::string name = ArgString(0);
  if (ArgPresent(1)) name += "." + std::to_string(ArgInt(1));
  char path[NODE_PATH_BUFFER] = {};
  if (ResolveNodePath(path, name.c_str(), g_LayerFolderPath, 0) < 0) return -1;
  *layer = RecordOf(FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF));
  return 0;
}

// Ids 20 to 22: a string array of names, a real array of values and a
// count. Nothing is sent unless both arrays have those types.
void SetVariablesFromArrays(LayerRecord* layer, float ms) {
  if (!ArgPresent(20) || !ArgPresent(21)) return;
  const VariableRecord* names = FindVariable(g_ArgVarIndex[g_ArgSlotById[20]]);
  const VariableRecord* values = FindVariable(g_ArgVarIndex[g_ArgSlotById[21]]);
  if (names == nullptr || values == nullptr || names->mType != VAR_TYPE_STRING || values->mType != VAR_TYPE_REAL)
    return;
  const int64_t nameCount = std::min(names->mElementCount, names->mTextCount);
  const int64_t valueCount = std::min(values->mElementCount, values->mRealCount);
  int64_t count = std::min({ArgInt(22), nameCount, valueCount, EMOTE_VARIABLE_MAX});
  if (count < 0) count = 0;
  for (int64_t i = 0; i < count; ++i) {
    const char* name = names->mTexts[i];
    g_EmoteVariableTable[i] = {name != nullptr ? name : "", static_cast<float>(values->mReals[i])};
  }
  g_EmoteVariableTable[count] = {};
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  for (int64_t i = 0; i < count; ++i)
    g_EmoteTable->set_variable(player, g_EmoteVariableTable[i].mName, g_EmoteVariableTable[i].mValue,
                               ms * FRAMES_PER_MS, 0.0f);
}

// Evaluates the command's arguments and finds its layer: -1 ends the
// task's turn, 0 ends the command without effect (a named layer that does
// not exist), 1 goes on.
int32_t StartEmoteCommand(int cmd, bool* named, LayerRecord** layer) {
  if (EvalCommandArgs(cmd) != 0) return -1;
  if (FindNamedLayer(named, layer) != 0) return -1;
  return (*named && *layer == nullptr) ? 0 : 1;
}

float ValueOf256(int id) { return static_cast<float>(static_cast<double>(ArgInt(id)) / 256.0); }

}  // namespace

int32_t CmdEmoteControl() {
  bool named = false;
  LayerRecord* layer = nullptr;
  const int32_t start = StartEmoteCommand(CMD_EMOTE_CONTROL, &named, &layer);
  if (start <= 0) return start;

  const char* name = ArgText(15);
  const float ms = static_cast<float>(ArgInt(18, 0));
  const float timelineValue = static_cast<float>(static_cast<double>(ArgInt(19, 100)) / 100.0);
  if (name != nullptr && ArgPresent(16)) {
    const int64_t how = ArgInt(16);
    if (how == 1) PlayEmoteMotion(layer, name);
    else if (how == 2) PlayEmoteTimeline(layer, name, ms, timelineValue);
  }
  if (name != nullptr && ArgPresent(17)) {
    const int64_t how = ArgInt(17);
    if (how == 1) StopEmoteMotion(layer, name);
    else if (how == 2) StopEmoteTimeline(layer, name, ms);
  }
  if (ArgPresent(14) && ArgInt(14) == 1) TriggerEmote(layer);
  if (ArgPresent(2)) {
    const uint8_t paused = ArgInt(2) != 0 ? 1 : 0;
    if (named) {
      ReapplyEmotePaused(layer, paused);
    } else {
      for (LayerRecord* registered : g_EmotePlayers)
        if (registered != nullptr) SetEmotePaused(registered, paused);
    }
  }
  if (ArgPresent(4)) {
    if (OrvaneEmotePlayer* player = EmotePlayerOf(layer)) g_EmoteTable->set_option(player, ArgInt(4) != 0 ? 1 : 0);
  }
  void (*const setOne[3])(LayerRecord*, float) = {&SetEmoteValue1, &SetEmoteValue2, &SetEmoteValue3};
  void (*const setAll[3])(float) = {&SetAllEmoteValue1, &SetAllEmoteValue2, &SetAllEmoteValue3};
  for (int k = 0; k < 3; ++k) {
    if (!ArgPresent(5 + k)) continue;
    if (named) setOne[k](layer, ValueOf256(5 + k));
    else setAll[k](ValueOf256(5 + k));
  }
  if (ArgPresent(8)) {
    if (ArgInt(8) == 0) {
      ResetEmoteParams(layer);
    } else {
      SetEmoteParams(layer, static_cast<float>(ArgInt(9, 0)), static_cast<float>(ArgInt(10, 1)),
                     static_cast<float>(ArgInt(11, 1)), static_cast<float>(ArgInt(12, 1)),
                     static_cast<float>(ArgInt(13, 1)));
    }
  }
  SetVariablesFromArrays(layer, ms);
  if (ArgPresent(23)) ApplyEmoteVariableList(layer, ArgString(23));
  return 0;
}

int32_t CmdEmoteInfo() {
  bool named = false;
  LayerRecord* layer = nullptr;
  const int32_t start = StartEmoteCommand(CMD_EMOTE_INFO, &named, &layer);
  if (start <= 0) return start;
  int32_t var = 0;
  int32_t element = 0;
  if (!ArgTarget(3, &var, &element)) return 0;
  // Without a player (or without the library) every answer is 0 or "".
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (ArgPresent(4)) {
    SetIntElement(var, element, player != nullptr && g_EmoteTable->query_flag(player) == 1 ? 1 : 0);
  } else if (ArgPresent(5)) {
    bool answer = false;
    if (player != nullptr)
      answer = ArgPresent(2) ? IsEmoteTimelinePlaying(layer, ArgString(2))
                             : g_EmoteTable->is_timeline_playing(player, "") == 1;
    SetIntElement(var, element, answer ? 1 : 0);
  } else if (ArgPresent(6)) {
    SetIntElement(var, element, ArgPresent(2) && HasEmoteVariable(layer, ArgString(2)) ? 1 : 0);
  } else if (ArgPresent(7)) {
    char text[EMOTE_VARIABLE_TEXT_BYTES];
    FormatEmoteVariables(layer, text);
    SetStringElement(var, element, text);
  }
  return 0;
}

void BindEmoteCommands() {
  BindCommandHandler(CMD_EMOTE_CONTROL, &CmdEmoteControl);
  BindCommandHandler(CMD_EMOTE_INFO, &CmdEmoteInfo);
}

}  // namespace orv
