#pragma once
// The E-mote bridge: the library loaded at start-up, the players that live in
// layers (loading, stepping, drawing, saving and restoring them around a
// device reset) and the two E-mote commands.
// The table is bound by start-up on the main thread before the first frame
// and forgotten at shut-down after the last. The rest (the driver and device
// record of the GPU device, the player slots, the colour strength) belongs
// to the frame thread, which loads, draws and releases players under
// g_FrameLock and advances them in the pacing step, where it has let the
// lock go. The one other writer is the main thread's window procedure, which
// puts the scene placement back after a resize while it holds the lock.
// All of it, with the availability flag, is one record in emote.cpp, whose
// member defaults are the start values and the reset's.
#include <cstdint>
#include <string>

#include "common/device_flags.h"
#include "orvane_emote.h"

namespace orv {

struct LayerRecord;
struct FoundFile;

// ---- the library ----

// The driver and the adapter: plugins, looked for where the others are
// (platform/library.h).
constexpr char EMOTE_DRIVER_LIBRARY[] = "emotedriver.so";
constexpr char EMOTE_ADAPTER_LIBRARY[] = "VORared.so";

// The bound table; null when the library is not loaded.
extern const OrvaneEmoteTable*& g_EmoteTable;
// The driver of the current GPU device; null when none.
extern OrvaneEmoteDriver*& g_EmoteDriver;
// The record the driver keeps for the life of the GPU device: the GL entry
// points and the world, view and projection of the E-mote scene.
extern OrvaneEmoteDevice& g_EmoteDevice;

// Start-up: tests the driver's presence, loads the adapter and binds its
// table; g_EmoteAvailable is set when all of that worked (otherwise stderr
// says why, once).
void LoadEmoteLibrary();
// Whether the driver is there to be loaded (a cheap look, for deciding early
// that the GPU will be wanted).
bool EmoteLibraryPresent();
// Binds a table (the loader's, or a test's): false, and nothing bound, for a
// null table, another version, another size or a missing entry.
bool InstallEmoteTable(const OrvaneEmoteTable* table);
// Releases the driver, if one exists.
void ReleaseEmoteDriver();
// Forgets the table and closes the adapter; g_EmoteAvailable becomes 0.
void FreeEmoteLibrary();

// ---- players ----

// Layers that own an E-mote player, in creation order into the first free
// slot; null slots are free.
constexpr int EMOTE_PLAYER_SLOTS = 128;
extern LayerRecord* (&g_EmotePlayers)[EMOTE_PLAYER_SLOTS];
// The colour strength FilterPsbTextureRow applies during one load.
extern int32_t& g_PsbColorStrength;

// Sizes of the per-layer E-mote texts.
constexpr size_t EMOTE_VARIABLE_TEXT_BYTES = 4096;
constexpr size_t EMOTE_NAME_BYTES = 512;

// Loads an E-mote file (".psb") found by the file search into a layer: 0
// done, 1 file not loaded, -1 failure. The layer is a 2 x 2 placeholder
// whose picture the player draws on the GPU; without the library it stays
// just that.
int32_t Load_PSB(FoundFile& found, LayerRecord* layer, const char* name);
// Makes the layer's player from PSB bytes and registers it: 0, or 1 after a
// box.
int32_t CreateEmotePlayer(LayerRecord* layer, const uint8_t* bytes, uint32_t size);
// Releases the layer's E-mote player (nothing when it has none).
void ReleaseEmotePlayer(LayerRecord* layer);
// The colour-strength filter over PSB texture pixels (4 bytes each).
void FilterPsbTextureRow(uint8_t* pixels, uint32_t byteCount);

// The GPU device start: makes the driver for the device whose GL entry points
// getProcAddress resolves, when there is none yet. 0, or 1 without a driver.
int32_t StartEmoteDriver(void* (*getProcAddress)(const char* name));
// The placement of the E-mote scene, written into g_EmoteDevice.
void SetEmoteTransforms(float offsetX, float offsetY, float angle, float width, float height);
void ResetEmoteTransforms();

// Advances a layer's player by ms milliseconds.
void StepEmotePlayer(LayerRecord* layer, float ms);
// Some player is animating or playing a timeline.
bool IsAnyEmoteAnimating();
// The places of the animating players are drawn again in the next frame.
void NoteAnimatingEmotes();

// Renders an E-mote layer's player into tileTexture (a GL texture of width x
// height, the render size, already made the render target and cleared by
// the caller): colour, offset, scale and rotation, the pending step, then
// the draw.
void DrawEmoteLayer(LayerRecord* layer, uint32_t tileTexture, int32_t width, int32_t height);

// Around a device reset: keeps each player's variables, motion and timeline;
// after the layers are loaded again, gives them back.
void SaveEmotePlayerStates();
void RestoreEmotePlayers();

// The player's variables as "name￡value×1000￡" entries into a buffer of
// EMOTE_VARIABLE_TEXT_BYTES (always ended by a zero byte).
void FormatEmoteVariables(LayerRecord* layer, char* buffer);
// Sets the variables such a text names.
void ApplyEmoteVariableList(LayerRecord* layer, const char* text);
bool IsEmoteTimelinePlaying(LayerRecord* layer, const char* name);
void PlayEmoteMotion(LayerRecord* layer, const char* name);
void StopEmoteMotion(LayerRecord* layer, const char* name);
void PlayEmoteTimeline(LayerRecord* layer, const char* name, float ms, float value);
void StopEmoteTimeline(LayerRecord* layer, const char* name, float ms);
void SetEmoteValue1(LayerRecord* layer, float value);
void SetEmoteValue2(LayerRecord* layer, float value);
void SetEmoteValue3(LayerRecord* layer, float value);
void SetAllEmoteValue1(float value);
void SetAllEmoteValue2(float value);
void SetAllEmoteValue3(float value);
void SetEmotePaused(LayerRecord* layer, uint8_t paused);
void ReapplyEmotePaused(LayerRecord* layer, uint8_t paused);
void TriggerEmote(LayerRecord* layer);
void SetEmoteParams(LayerRecord* layer, float a, float b, float c, float d, float e);
void ResetEmoteParams(LayerRecord* layer);
bool HasEmoteVariable(LayerRecord* layer, const char* name);
// The layer's player when the library is loaded to call it; else null.
OrvaneEmotePlayer* EmotePlayerOf(const LayerRecord* layer);
// The layer is registered in the player table.
bool IsEmotePlayerRegistered(const LayerRecord* layer);

// Code page 932 text as UTF-8, for names handed to the library.
std::string ConvertCp932ToUtf8(const char* text, size_t length);

// ---- commands ----

// Command 12: motions, timelines, pause, values, parameters and variables.
int32_t CmdEmoteControl();
// Command 13: a player's state into a variable.
int32_t CmdEmoteInfo();
// Binds commands 12 and 13.
void BindEmoteCommands();

}  // namespace orv
