// The entry points of the table: checked handles and arguments, then the
// player and the driver do the work.
#include "table.h"

#include <cmath>

#include "player.h"
#include "psb.h"
#include "render.h"

namespace orvemote {

namespace {

// A handle is the library's own object cast back; nothing beyond null is checked.
Driver* AsDriver(OrvaneEmoteDriver* driver) { return reinterpret_cast<Driver*>(driver); }
Player* AsPlayer(OrvaneEmotePlayer* player) { return reinterpret_cast<Player*>(player); }

OrvaneEmoteDriver* EmCreateDriver(const OrvaneEmoteDriverDesc* desc) {
  if (desc == nullptr) return nullptr;
  // CreateDriver gives null for a device without get_proc_address, and that null becomes the
  // handle.
  return reinterpret_cast<OrvaneEmoteDriver*>(CreateDriver(desc->device));
}

void EmFilterPsb(uint8_t* bytes, uint32_t size, OrvaneEmotePixelFilter filter) {
  // The result is dropped: a malformed file is left unchanged, and the caller is not told.
  FilterPsbTextures(bytes, size, filter);
}

void EmReleaseDriver(OrvaneEmoteDriver* driver) {
  if (driver != nullptr) ReleaseDriver(AsDriver(driver));
}

void EmCreatePlayer(OrvaneEmoteDriver* driver, const uint8_t* bytes, uint32_t size, OrvaneEmotePlayer** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (driver == nullptr) return;
  Player* player = CreatePlayer(bytes, size);
  // A file CreatePlayer rejects attaches nothing to the driver.
  if (player == nullptr) return;
  AttachPlayer(AsDriver(driver), player);
  *out = reinterpret_cast<OrvaneEmotePlayer*>(player);
}

void EmDriverTarget(OrvaneEmoteDriver* handle, uint32_t texture, int32_t width, int32_t height) {
  Driver* driver = AsDriver(handle);
  if (driver == nullptr) return;
  // The values are stored unchecked. DrawPlayer skips drawing while the texture is 0 or a side is
  // 0 or less, and a new size reallocates the picture at the next draw.
  driver->mTarget = texture;
  driver->mTargetWidth = width;
  driver->mTargetHeight = height;
}

void EmReleasePlayer(OrvaneEmotePlayer* handle) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return;
  // Detached before deletion, so the driver's list never holds a freed player.
  DetachPlayer(player);
  delete player;
}

void EmAfterLoad(OrvaneEmotePlayer* player) {
  if (player != nullptr) StartAutoAnimations(AsPlayer(player));
}

void EmSetPaused(OrvaneEmotePlayer* player, uint8_t paused) {
  if (player != nullptr) AsPlayer(player)->mPaused = paused != 0;
}

void EmSetOption(OrvaneEmotePlayer* player, uint8_t on) {
  if (player != nullptr) AsPlayer(player)->mSmooth = on != 0;
}

void EmSetValue1(OrvaneEmotePlayer* player, float value) {
  if (player != nullptr) SetPlayerValue(AsPlayer(player), 1, value);
}
void EmSetValue2(OrvaneEmotePlayer* player, float value) {
  if (player != nullptr) SetPlayerValue(AsPlayer(player), 2, value);
}
void EmSetValue3(OrvaneEmotePlayer* player, float value) {
  if (player != nullptr) SetPlayerValue(AsPlayer(player), 3, value);
}

void EmSetOffset(OrvaneEmotePlayer* handle, float x, float y, float time, float easing) {
  Player* player = AsPlayer(handle);
  if (player == nullptr || !std::isfinite(x) || !std::isfinite(y)) return;
  player->mOffsetX.Set(x, time, easing);
  player->mOffsetY.Set(y, time, easing);
}

void EmSetScale(OrvaneEmotePlayer* player, float scale, float time, float easing) {
  if (player != nullptr) AsPlayer(player)->mScale.Set(scale, time, easing);
}

void EmSetRotation(OrvaneEmotePlayer* player, float radians, float time, float easing) {
  if (player != nullptr) AsPlayer(player)->mRotation.Set(radians, time, easing);
}

void EmSetColor(OrvaneEmotePlayer* handle, uint32_t rgba, float time, float easing) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return;
  // i = 0 takes the top byte as red. For example, 0x80FF0040 gives r 128, g 255, b 0, a 64, each
  // channel eased separately with the same time and easing.
  for (int i = 0; i < 4; ++i) player->mColor[i].Set(static_cast<float>((rgba >> (24 - 8 * i)) & 0xFF), time, easing);
}

uint32_t EmVariableCount(OrvaneEmotePlayer* player) {
  return player == nullptr ? 0 : static_cast<uint32_t>(AsPlayer(player)->mModel.mVariables.size());
}

const char* EmVariableName(OrvaneEmotePlayer* handle, uint32_t index) {
  Player* player = AsPlayer(handle);
  // An index out of range gives an empty string. Otherwise the pointer refers to the stored name.
  if (player == nullptr || index >= player->mModel.mVariables.size()) return "";
  return player->mModel.mVariables[index].mName.c_str();
}

void EmSetVariable(OrvaneEmotePlayer* handle, const char* name, float value, float time, float easing) {
  Player* player = AsPlayer(handle);
  if (player != nullptr) SetVariable(player, FindVariable(*player, name), value, time, easing);
}

float EmGetVariable(OrvaneEmotePlayer* handle, const char* name) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return 0;
  const int index = FindVariable(*player, name);
  // An unknown name reads 0, the same as a variable at 0. EmHasVariable tells the two apart.
  return index < 0 ? 0 : player->mVariables[index].mValue;
}

void EmSetParams(OrvaneEmotePlayer* handle, float a, float b, float c, float d, float e) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return;
  const float params[5] = {a, b, c, d, e};
  // All five values are checked before any is stored, so one non-finite value leaves every
  // parameter unchanged.
  for (float p : params)
    if (!std::isfinite(p)) return;
  for (int i = 0; i < 5; ++i) player->mParams[i] = params[i];
}

void EmResetParams(OrvaneEmotePlayer* handle) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return;
  // mParams[3] = 1 gives full alpha in BuildVertices.
  const float defaults[5] = {0, 1, 1, 1, 1};
  for (int i = 0; i < 5; ++i) player->mParams[i] = defaults[i];
}

uint8_t EmHasVariable(OrvaneEmotePlayer* handle, const char* name) {
  Player* player = AsPlayer(handle);
  return player != nullptr && FindVariable(*player, name) >= 0 ? 1 : 0;
}

void EmPlay(OrvaneEmotePlayer* handle, const char* name, int32_t kind) {
  Player* player = AsPlayer(handle);
  if (player == nullptr) return;
  // Kind 1 plays a motion and kind 3 a timeline; any other kind is ignored.
  if (kind == 1) PlayMotion(player, name);
  if (kind == 3) PlayTimeline(player, name);
}

uint8_t EmIsTimelinePlaying(OrvaneEmotePlayer* handle, const char* name) {
  Player* player = AsPlayer(handle);
  return player != nullptr && IsTimelinePlaying(*player, name) ? 1 : 0;
}

void EmStopMotion(OrvaneEmotePlayer* handle, const char* name) {
  if (handle != nullptr) StopMotion(AsPlayer(handle), name);
}

// The last two arguments are ignored.
void EmPlayTimeline(OrvaneEmotePlayer* handle, const char* name, float value, float time, float, float) {
  if (handle != nullptr) FadeTimeline(AsPlayer(handle), name, value, time);
}

// The last argument is ignored.
void EmStopTimeline(OrvaneEmotePlayer* handle, const char* name, float time, float) {
  if (handle != nullptr) StopTimeline(AsPlayer(handle), name, time);
}

uint8_t EmQueryFlag(OrvaneEmotePlayer* handle) { return handle != nullptr && QueryFlag(*AsPlayer(handle)) ? 1 : 0; }

void EmTrigger(OrvaneEmotePlayer* handle) {
  if (handle != nullptr) Trigger(AsPlayer(handle));
}

void EmProgress(OrvaneEmotePlayer* handle, float frames) {
  if (handle != nullptr) Progress(AsPlayer(handle), frames);
}

uint8_t EmIsAnimating(OrvaneEmotePlayer* handle) {
  return handle != nullptr && IsAnimating(*AsPlayer(handle)) ? 1 : 0;
}

void EmDraw(OrvaneEmotePlayer* handle) {
  if (handle != nullptr) DrawPlayer(AsPlayer(handle));
}

// Aggregate initialisation is positional, so this order must match the fields of OrvaneEmoteTable.
// The ABI version and size come first so the caller can check them.
const OrvaneEmoteTable TABLE = {
    ORVANE_EMOTE_ABI_VERSION, sizeof(OrvaneEmoteTable),
    EmCreateDriver, EmFilterPsb, EmReleaseDriver, EmCreatePlayer, EmDriverTarget, EmReleasePlayer, EmAfterLoad,
    EmSetPaused, EmSetOption, EmSetValue1, EmSetValue2, EmSetValue3, EmSetOffset, EmSetScale, EmSetRotation,
    EmSetColor, EmVariableCount, EmVariableName, EmSetVariable, EmGetVariable, EmSetParams, EmResetParams,
    EmHasVariable, EmPlay, EmIsTimelinePlaying, EmStopMotion, EmPlayTimeline, EmStopTimeline, EmQueryFlag,
    EmTrigger, EmProgress, EmIsAnimating, EmDraw,
};

}  // namespace

// The table is static, so the pointer stays valid for the life of the program.
const OrvaneEmoteTable* GetTable() { return &TABLE; }

}  // namespace orvemote
