#pragma once
#include <cstdint>

namespace orv {

struct LayerRecord;
struct FoundFile;

// Layers that own an E-mote player, in creation order into the first free
// slot; null slots are free.
constexpr int EMOTE_PLAYER_SLOTS = 128;
extern LayerRecord* g_EmotePlayers[EMOTE_PLAYER_SLOTS];
// The E-mote library is loaded.
extern uint8_t g_EmoteAvailable;

// Advances a layer's player by ms milliseconds.
void StepEmotePlayer(LayerRecord* layer, float ms);
// Some player is animating or playing a timeline.
bool IsAnyEmoteAnimating();

// Releases the layer's E-mote player (nothing when it has none).
void ReleaseEmotePlayer(LayerRecord* layer);
// Loads an E-mote file (".psb") found by the file search into a layer: 0
// done, 1 file not loaded, -1 failure. Without the library the layer becomes
// a 2 x 2 placeholder.
int32_t Load_PSB(FoundFile& found, LayerRecord* layer, const char* name);

}  // namespace orv
