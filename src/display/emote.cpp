// The E-mote bridge: loading the library, the player table, loading PSB
// files into layers, stepping and drawing players, and keeping their state
// across a GPU device reset.
#include "display/emote.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/sjis.h"
#include "display/gpu_draw.h"
#include "layers/layer_record.h"
#include "platform/library.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_search.h"

namespace orv {

static_assert(EMOTE_STEP_SLOTS == EMOTE_PLAYER_SLOTS);

namespace {

// The strength that leaves a player's colours as they are.
constexpr int32_t NEUTRAL_COLOR_STRENGTH = 128;

struct EmoteState {
  uint8_t mEmoteAvailable = 0;
  const OrvaneEmoteTable* mEmoteTable = nullptr;
  OrvaneEmoteDriver* mEmoteDriver = nullptr;
  OrvaneEmoteDevice mEmoteDevice = {};
  LayerRecord* mEmotePlayers[EMOTE_PLAYER_SLOTS] = {};
  int32_t mPsbColorStrength = NEUTRAL_COLOR_STRENGTH;
  PlatformLibrary* mAdapter = nullptr;
};
EmoteState s_emote;

}  // namespace

uint8_t& g_EmoteAvailable = s_emote.mEmoteAvailable;
const OrvaneEmoteTable*& g_EmoteTable = s_emote.mEmoteTable;
OrvaneEmoteDriver*& g_EmoteDriver = s_emote.mEmoteDriver;
OrvaneEmoteDevice& g_EmoteDevice = s_emote.mEmoteDevice;
LayerRecord* (&g_EmotePlayers)[EMOTE_PLAYER_SLOTS] = s_emote.mEmotePlayers;
int32_t& g_PsbColorStrength = s_emote.mPsbColorStrength;

namespace {

// Library times and frames are frames of 1/60 s.
constexpr float FRAMES_PER_MS = 0.06f;
// The separator of the variable text: "￡" in code page 932.
constexpr char VARIABLE_SEPARATOR[] = "\x81\x92";
constexpr uint32_t NEUTRAL_TINT = 0x808080;

void ResetEmoteState() {
  PlatformCloseLibrary(s_emote.mAdapter);
  s_emote = {};
}
EngineResetRegistrar s_reset(&ResetEmoteState);

int SlotOf(const LayerRecord* layer) {
  for (int i = 0; i < EMOTE_PLAYER_SLOTS; ++i)
    if (g_EmotePlayers[i] == layer) return i;
  return -1;
}

std::string Utf8Name(const char* name) { return ConvertCp932ToUtf8(name, name ? std::strlen(name) : 0); }

// A name buffer of EMOTE_NAME_BYTES, made when missing; false without memory.
bool EnsureNameBuffer(char*& buffer) {
  if (buffer == nullptr) buffer = static_cast<char*>(std::calloc(EMOTE_NAME_BYTES, 1));
  return buffer != nullptr;
}
void StoreName(char* buffer, const char* name) { SjisCopyFit(buffer, 0, name ? name : "", EMOTE_NAME_BYTES - 1); }

// The driver is only opened to see that it is there; the adapter gives the
// table.
constexpr const char* EMOTE_WITHOUT = "E-mote characters stay empty";
constexpr PluginDesc EMOTE_DRIVER = {EMOTE_DRIVER_LIBRARY, "", 0, EMOTE_WITHOUT};
constexpr PluginDesc EMOTE_ADAPTER = {EMOTE_ADAPTER_LIBRARY, ORVANE_EMOTE_TABLE_SYMBOL, ORVANE_EMOTE_ABI_VERSION,
                                      EMOTE_WITHOUT};

}  // namespace

bool EmoteLibraryPresent() { return !PlatformPluginPath(EMOTE_DRIVER).empty(); }

namespace {

void SetIdentity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

// ---- the library ----

bool InstallEmoteTable(const OrvaneEmoteTable* table) {
  g_EmoteTable = nullptr;
  g_EmoteAvailable = 0;
  if (!PlatformPluginTableFits(EMOTE_ADAPTER, table, sizeof(OrvaneEmoteTable))) return false;
  g_EmoteTable = table;
  g_EmoteAvailable = 1;
  return true;
}

void LoadEmoteLibrary() {
  PlatformLibrary* driver = PlatformOpenPlugin(EMOTE_DRIVER);
  if (driver == nullptr) return;
  PlatformCloseLibrary(driver);
  PlatformLibrary* adapter = nullptr;
  if (!InstallEmoteTable(PlatformOpenPluginTable<OrvaneEmoteTable>(EMOTE_ADAPTER, &adapter))) return;
  s_emote.mAdapter = adapter;
}

void ReleaseEmoteDriver() {
  if (g_EmoteDriver != nullptr && g_EmoteTable != nullptr) g_EmoteTable->release_driver(g_EmoteDriver);
  g_EmoteDriver = nullptr;
}

void FreeEmoteLibrary() {
  g_EmoteTable = nullptr;
  g_EmoteAvailable = 0;
  PlatformCloseLibrary(s_emote.mAdapter);
  s_emote.mAdapter = nullptr;
}

std::string ConvertCp932ToUtf8(const char* text, size_t length) {
  if (text == nullptr || length == 0) return {};
  return Cp932ToUtf8(std::string_view(text, length));
}

// ---- loading ----

void FilterPsbTextureRow(uint8_t* pixels, uint32_t byteCount) {
  int32_t s = g_PsbColorStrength;
  if (s < 0) s = 0;
  if (s > 256) s = 256;
  if (s == 128) return;
  for (uint32_t at = 0; at + 4 <= byteCount; at += 4) {
    uint8_t* p = pixels + at;
    int32_t c[3] = {p[0], p[1], p[2]};
    const int32_t m = (c[0] + c[1] + c[2]) / 3;
    if (s < 128) {
      for (int32_t& v : c) v += ((m - v) * (128 - s)) >> 7;
    } else {
      // Away from grey by (s - 128) / 128, less where a channel would leave
      // 0..255: then every channel moves by the same smaller factor.
      int32_t f = s - 128;
      for (const int32_t v : c) {
        const int32_t d = v - m;
        const int32_t t = v + ((d * f) >> 7);
        if (t > 255) f = std::min(f, ((255 - v) * 128) / d);
        else if (t < 0) f = std::min(f, (-v * 128) / d);
      }
      for (int32_t& v : c) v += ((v - m) * f) >> 7;
    }
    p[0] = static_cast<uint8_t>(c[0]);
    p[1] = static_cast<uint8_t>(c[1]);
    p[2] = static_cast<uint8_t>(c[2]);
  }
}

int32_t CreateEmotePlayer(LayerRecord* layer, const uint8_t* bytes, uint32_t size) {
  if (layer->mEmotePlayer != nullptr) {
    ShowMessageBox("", SjisText("EmotePlayerがすでに読み込まれています."));
    return 1;
  }
  OrvaneEmotePlayer* player = nullptr;
  g_EmoteTable->create_player(g_EmoteDriver, bytes, size, &player);
  if (player == nullptr) {
    ShowMessageBox("", SjisText("EmotePlayer読み込みに失敗しました."));
    return 1;
  }
  const int slot = SlotOf(nullptr);
  if (slot < 0) {
    // A player outside the table would never be stepped, saved or released
    // before its driver goes: it is not kept.
    ShowMessageBox("", SjisText("EmotePlayer最大読込数をオーバーしました."));
    g_EmoteTable->release_player(player);
    return 1;
  }
  layer->mEmotePlayer = player;
  g_EmotePlayers[slot] = layer;
  // The time left in the slot was the previous player's.
  g_EmoteStepTimes[slot] = 0.0f;
  return 0;
}

int32_t Load_PSB(FoundFile& found, LayerRecord* layer, const char* name) {
  layer->mWidth = 2;
  layer->mHeight = 2;
  if (!ReplaceLayerPixels(layer, 2, 2, name)) return -1;
  layer->mHasAlpha = 1;
  if (!g_EmoteAvailable || g_EmoteTable == nullptr) return 0;
  // The player is made on the device's driver.
  EnsureGpuDevice();
  ReleaseEmotePlayer(layer);
  if (LoadFoundFile(found, name) != 0) {
    ShowFileMessageBox(name ? name : "", "", "[Load_PSB] Load Error.");
    return 1;
  }
  layer->mGpuKind = GPU_KIND_EMOTE;
  if (layer->mSourceName != nullptr) SjisCopyFit(layer->mSourceName, 0, name ? name : "", LAYER_TEXT_BYTES - 1);
  g_PsbColorStrength = layer->mColorStrength;
  g_EmoteTable->filter_psb(found.mData, found.mSize, &FilterPsbTextureRow);
  if (CreateEmotePlayer(layer, found.mData, found.mSize) != 0) {
    ShowMessageBox("", SjisText("E-mote 読込に失敗しました. = %s"), name ? name : "");
    FreeFoundFile(found);
    return -1;
  }
  FreeFoundFile(found);
  g_EmoteTable->after_load(static_cast<OrvaneEmotePlayer*>(layer->mEmotePlayer));
  return 0;
}

void ReleaseEmotePlayer(LayerRecord* layer) {
  if (layer == nullptr || layer->mEmotePlayer == nullptr) return;
  for (LayerRecord*& slot : g_EmotePlayers)
    if (slot == layer) slot = nullptr;
  if (g_EmoteTable != nullptr) g_EmoteTable->release_player(static_cast<OrvaneEmotePlayer*>(layer->mEmotePlayer));
  layer->mEmotePlayer = nullptr;
  layer->mGpuKind = GPU_KIND_TILES;
}

OrvaneEmotePlayer* EmotePlayerOf(const LayerRecord* layer) {
  if (!g_EmoteAvailable || g_EmoteTable == nullptr || layer == nullptr) return nullptr;
  return static_cast<OrvaneEmotePlayer*>(layer->mEmotePlayer);
}

bool IsEmotePlayerRegistered(const LayerRecord* layer) { return layer != nullptr && SlotOf(layer) >= 0; }

// ---- the device ----

int32_t StartEmoteDriver(void* (*getProcAddress)(const char* name)) {
  if (g_EmoteTable == nullptr) return 1;
  if (g_EmoteDriver == nullptr) {
    g_EmoteDevice.get_proc_address = getProcAddress;
    const OrvaneEmoteDriverDesc desc = {&g_EmoteDevice, 0, 0};
    g_EmoteDriver = g_EmoteTable->create_driver(&desc);
  }
  return g_EmoteDriver != nullptr ? 0 : 1;
}

void SetEmoteTransforms(float a, float b, float c, float w, float h) {
  if (h == 0.0f) {
    w = 1.0f;
    h = 1.0f;
  }
  // World: turned about the picture's normal.
  const double angle = -2.0 * std::numbers::pi * c / 360.0;
  float* world = g_EmoteDevice.world;
  SetIdentity(world);
  world[0] = static_cast<float>(std::cos(angle));
  world[1] = static_cast<float>(std::sin(angle));
  world[4] = -world[1];
  world[5] = world[0];
  // View: a left-handed look from (-a, -b, h / 2) toward -z with y pointing
  // down the picture, x then mirrored. The eye sits on whole coordinates:
  // GL puts pixel edges there (its centres are at halves), so a figure's
  // pixel edges fall on the target's and its origin lands exactly on the
  // layer's position. A half-pixel shift of the eye would move the figure
  // half a pixel right and up, and rasterising edges that run through pixel
  // centres put it one row too high.
  const float ex = -a;
  const float ey = -b;
  const float ez = h / 2.0f;
  float* view = g_EmoteDevice.view;
  SetIdentity(view);
  view[0] = -1.0f;   // x axis (1, 0, 0), mirrored
  view[5] = -1.0f;   // y axis (0, -1, 0)
  view[10] = -1.0f;  // z axis (0, 0, -1)
  view[12] = -ex;    // -(x axis . eye), before the mirroring
  view[13] = ey;     // -(y axis . eye)
  view[14] = ez;     // -(z axis . eye)
  // Projection: depth h / 2 maps one unit to one pixel.
  float* projection = g_EmoteDevice.projection;
  SetIdentity(projection);
  projection[0] = (w / h == 0.0f) ? 1.0f : h / w;
  projection[11] = 1.0f;
  projection[15] = 0.0f;
}

void ResetEmoteTransforms() {
  if (g_EmoteAvailable) SetEmoteTransforms(0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
}

// ---- each frame ----

void StepEmotePlayer(LayerRecord* layer, float ms) {
  if (OrvaneEmotePlayer* player = EmotePlayerOf(layer)) g_EmoteTable->progress(player, ms * FRAMES_PER_MS);
}

namespace {

bool IsPlayerAnimating(LayerRecord* layer) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return false;
  return g_EmoteTable->is_animating(player) == 1 || g_EmoteTable->is_timeline_playing(player, "") == 1;
}

}  // namespace

bool IsAnyEmoteAnimating() {
  if (!g_EmoteAvailable || g_EmoteTable == nullptr) return false;
  return std::any_of(std::begin(g_EmotePlayers), std::end(g_EmotePlayers), &IsPlayerAnimating);
}

void NoteAnimatingEmotes() {
  if (!g_EmoteAvailable || g_EmoteTable == nullptr) return;
  for (LayerRecord* layer : g_EmotePlayers) {
    if (IsPlayerAnimating(layer)) NoteGpuLayerChange(layer);
  }
}

void DrawEmoteLayer(LayerRecord* layer, uint32_t tileTexture, int32_t width, int32_t height) {
  if (!g_EmoteAvailable || g_EmoteTable == nullptr || layer == nullptr) return;
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player != nullptr) {
    // Every draw hands the tint over, the neutral one included, so that a
    // tint set back to neutral reaches the player.
    const uint32_t tint = static_cast<uint32_t>(layer->mTint) & 0xFFFFFFu;
    g_EmoteTable->set_color(player, (tint << 8) | 0xFFu, 0.0f, 0.0f);
    const double offsetX = static_cast<double>(layer->mDrawValues[2]) / 200.0;
    const double offsetY = static_cast<double>(layer->mDrawValues[3]) / 200.0;
    g_EmoteTable->set_offset(player, static_cast<float>(-offsetX), static_cast<float>(offsetY), 0.0f, 0.0f);
    g_EmoteTable->set_scale(player, static_cast<float>(static_cast<double>(layer->mScaleX) / 10000.0), 0.0f, 0.0f);
    g_EmoteTable->set_rotation(player, static_cast<float>(-layer->mRotation[2] * std::numbers::pi / 180.0 / 100.0),
                               0.0f, 0.0f);
    SetEmoteTransforms(static_cast<float>(static_cast<double>(layer->mX100) / 100.0 - offsetX - width / 2.0),
                       static_cast<float>(static_cast<double>(layer->mY100) / 100.0 - offsetY - height / 2.0), 0.0f,
                       static_cast<float>(width), static_cast<float>(height));
    // The time that frame pacing left for this player is given here, once:
    // the pacing step then finds it spent.
    const int slot = SlotOf(layer);
    if (slot >= 0 && g_EmoteStepTimes[slot] != 0.0f) {
      StepEmotePlayer(layer, g_EmoteStepTimes[slot]);
      g_EmoteStepTimes[slot] = 0.0f;
    }
  }
  if (g_EmoteDriver != nullptr) g_EmoteTable->driver_target(g_EmoteDriver, tileTexture, width, height);
  if (player != nullptr) g_EmoteTable->draw(player);
}

// ---- variables, motions and timelines ----

void FormatEmoteVariables(LayerRecord* layer, char* buffer) {
  buffer[0] = 0;
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  size_t used = 0;
  const uint32_t count = g_EmoteTable->variable_count(player);
  for (uint32_t i = 0; i < count; ++i) {
    const char* libraryName = g_EmoteTable->variable_name(player, i);
    // The next call on the player may end the name's life.
    const std::string name = libraryName != nullptr ? libraryName : "";
    const double scaled = static_cast<double>(g_EmoteTable->get_variable(player, name.c_str())) * 1000.0;
    // Clamped before the conversion: a huge or undefined value would not
    // convert at all.
    int32_t value = 0;
    if (scaled >= 2147483647.0) value = INT32_MAX;
    else if (scaled <= -2147483648.0) value = INT32_MIN;
    else if (scaled == scaled) value = static_cast<int32_t>(scaled);
    char number[16];
    const int digits = std::snprintf(number, sizeof number, "%d", value);
    const size_t entry = name.size() + 2 + static_cast<size_t>(digits) + 2;
    // Whole entries only: one that does not fit ends the text.
    if (used + entry > EMOTE_VARIABLE_TEXT_BYTES - 1) break;
    std::memcpy(buffer + used, name.data(), name.size());
    used += name.size();
    std::memcpy(buffer + used, VARIABLE_SEPARATOR, 2);
    used += 2;
    std::memcpy(buffer + used, number, static_cast<size_t>(digits));
    used += static_cast<size_t>(digits);
    std::memcpy(buffer + used, VARIABLE_SEPARATOR, 2);
    used += 2;
    buffer[used] = 0;
  }
}

void ApplyEmoteVariableList(LayerRecord* layer, const char* text) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr || text == nullptr) return;
  std::string name;
  bool haveName = false;
  const char* start = text;
  for (const char* p = text; *p != 0;) {
    const size_t n = SjisCharLengthZ(p);
    if (n == 2 && p[0] == VARIABLE_SEPARATOR[0] && p[1] == VARIABLE_SEPARATOR[1]) {
      const size_t length = static_cast<size_t>(p - start);
      if (!haveName) {
        name.assign(start, length);
        haveName = true;
      } else {
        const int64_t value = ParseDecimalInt(start, length);
        g_EmoteTable->set_variable(player, name.c_str(), static_cast<float>(static_cast<double>(value) / 1000.0),
                                   0.0f, 0.0f);
        haveName = false;
      }
      start = p + 2;
    }
    p += n;
  }
}

bool IsEmoteTimelinePlaying(LayerRecord* layer, const char* name) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return false;
  const std::string utf8 = Utf8Name(name);
  return g_EmoteTable->is_timeline_playing(player, utf8.c_str()) == 1;
}

void StopEmoteMotion(LayerRecord* layer, const char* name) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  const std::string utf8 = Utf8Name(name);
  g_EmoteTable->stop_motion(player, utf8.c_str());
  if (layer->mEmoteMotion != nullptr) layer->mEmoteMotion[0] = 0;
}

void PlayEmoteMotion(LayerRecord* layer, const char* name) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  const std::string wanted = name ? name : "";
  if (layer->mEmoteMotion != nullptr && layer->mEmoteMotion[0] != 0) {
    const std::string current = layer->mEmoteMotion;
    StopEmoteMotion(layer, current.c_str());
  }
  if (EnsureNameBuffer(layer->mEmoteMotion)) StoreName(layer->mEmoteMotion, wanted.c_str());
  const std::string utf8 = Utf8Name(wanted.c_str());
  g_EmoteTable->play(player, utf8.c_str(), 1);
}

void StopEmoteTimeline(LayerRecord* layer, const char* name, float ms) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  const std::string utf8 = Utf8Name(name);
  g_EmoteTable->stop_timeline(player, utf8.c_str(), ms * FRAMES_PER_MS, 0.0f);
  if (layer->mEmoteTimeline != nullptr) layer->mEmoteTimeline[0] = 0;
}

namespace {
// Starts a timeline as the library wants it: played, then given value 0 and
// then its value.
void StartTimeline(OrvaneEmotePlayer* player, const char* name, float frames, float value) {
  const std::string utf8 = Utf8Name(name);
  g_EmoteTable->play(player, utf8.c_str(), 3);
  g_EmoteTable->play_timeline(player, utf8.c_str(), 0.0f, frames, 0.0f, 0.0f);
  g_EmoteTable->play_timeline(player, utf8.c_str(), value, frames, 0.0f, 0.0f);
}
}  // namespace

void PlayEmoteTimeline(LayerRecord* layer, const char* name, float ms, float value) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  const std::string wanted = name ? name : "";
  if (layer->mEmoteTimeline != nullptr && layer->mEmoteTimeline[0] != 0) {
    const std::string current = layer->mEmoteTimeline;
    StopEmoteTimeline(layer, current.c_str(), 0.0f);
  }
  if (EnsureNameBuffer(layer->mEmoteTimeline)) {
    StoreName(layer->mEmoteTimeline, wanted.c_str());
    layer->mEmoteTimelineValue = value;
  }
  StartTimeline(player, wanted.c_str(), ms * FRAMES_PER_MS, value);
}

bool HasEmoteVariable(LayerRecord* layer, const char* name) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return false;
  const std::string utf8 = Utf8Name(name);
  return g_EmoteTable->has_variable(player, utf8.c_str()) == 1;
}

// ---- values and switches ----

namespace {
float ClampUnit(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}
void SetEmoteValue(LayerRecord* layer, int which, float value) {
  value = ClampUnit(value);
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr || !IsEmotePlayerRegistered(layer)) return;
  layer->mEmoteValues[which] = value;
  if (which == 0) g_EmoteTable->set_value_1(player, value);
  else if (which == 1) g_EmoteTable->set_value_2(player, value);
  else g_EmoteTable->set_value_3(player, value);
}
void SetAllEmoteValue(int which, float value) {
  for (LayerRecord* layer : g_EmotePlayers)
    if (layer != nullptr) SetEmoteValue(layer, which, value);
}
}  // namespace

void SetEmoteValue1(LayerRecord* layer, float value) { SetEmoteValue(layer, 0, value); }
void SetEmoteValue2(LayerRecord* layer, float value) { SetEmoteValue(layer, 1, value); }
void SetEmoteValue3(LayerRecord* layer, float value) { SetEmoteValue(layer, 2, value); }
void SetAllEmoteValue1(float value) { SetAllEmoteValue(0, value); }
void SetAllEmoteValue2(float value) { SetAllEmoteValue(1, value); }
void SetAllEmoteValue3(float value) { SetAllEmoteValue(2, value); }

void SetEmotePaused(LayerRecord* layer, uint8_t paused) {
  OrvaneEmotePlayer* player = EmotePlayerOf(layer);
  if (player == nullptr) return;
  layer->mEmotePaused = paused;
  g_EmoteTable->set_paused(player, paused);
}

void ReapplyEmotePaused(LayerRecord* layer, uint8_t paused) {
  if (IsEmotePlayerRegistered(layer)) SetEmotePaused(layer, paused);
}

void TriggerEmote(LayerRecord* layer) {
  if (OrvaneEmotePlayer* player = EmotePlayerOf(layer)) g_EmoteTable->trigger(player);
}

void SetEmoteParams(LayerRecord* layer, float a, float b, float c, float d, float e) {
  if (OrvaneEmotePlayer* player = EmotePlayerOf(layer)) g_EmoteTable->set_params(player, a, b, c, d, e);
}

void ResetEmoteParams(LayerRecord* layer) {
  if (OrvaneEmotePlayer* player = EmotePlayerOf(layer)) g_EmoteTable->reset_params(player);
}

// ---- device reset ----

void SaveEmotePlayerStates() {
  for (LayerRecord* layer : g_EmotePlayers) {
    if (EmotePlayerOf(layer) == nullptr) continue;
    std::free(layer->mEmoteVariables);
    layer->mEmoteVariables = static_cast<char*>(std::malloc(EMOTE_VARIABLE_TEXT_BYTES));
    if (layer->mEmoteVariables != nullptr) FormatEmoteVariables(layer, layer->mEmoteVariables);
    // A motion or timeline that has ended is not started again.
    if (layer->mEmoteMotion != nullptr && !IsEmoteTimelinePlaying(layer, layer->mEmoteMotion))
      layer->mEmoteMotion[0] = 0;
    if (layer->mEmoteTimeline != nullptr && !IsEmoteTimelinePlaying(layer, layer->mEmoteTimeline))
      layer->mEmoteTimeline[0] = 0;
  }
}

void RestoreEmotePlayers() {
  for (LayerRecord* layer : g_EmotePlayers) {
    OrvaneEmotePlayer* player = EmotePlayerOf(layer);
    if (player == nullptr || layer->mEmoteVariables == nullptr) continue;
    ApplyEmoteVariableList(layer, layer->mEmoteVariables);
    std::free(layer->mEmoteVariables);
    layer->mEmoteVariables = nullptr;
    if (layer->mEmoteMotion != nullptr) {
      const std::string motion = layer->mEmoteMotion;
      PlayEmoteMotion(layer, motion.c_str());
    }
    if (layer->mEmoteTimeline != nullptr) {
      const std::string timeline = layer->mEmoteTimeline;
      const float value = layer->mEmoteTimelineValue;
      if (!timeline.empty()) StopEmoteTimeline(layer, timeline.c_str(), 0.0f);
      StoreName(layer->mEmoteTimeline, timeline.c_str());
      layer->mEmoteTimelineValue = value;
      StartTimeline(player, timeline.c_str(), 0.0f, value);
    }
  }
}

}  // namespace orv
