/* A stand-in E-mote library for the loader tests: every entry does nothing.
 * Built twice, once with the interface's version and once with another. */
#include <stddef.h>

#include "orvane_emote.h"

#ifndef TABLE_VERSION_OFFSET
/* Unless the build defines an offset, the table reports exactly ORVANE_EMOTE_ABI_VERSION; a build
   that defines one reports a version that differs from it by that amount. */
#define TABLE_VERSION_OFFSET 0u
#endif

/* Only the address of this variable is used, as the driver handle that CreateDriver returns; no
   entry reads or writes its value. */
static int s_driver;

/* Returns the same non-null handle on every call, whatever the description holds. */
static OrvaneEmoteDriver *CreateDriver(const OrvaneEmoteDriverDesc *desc) {
    (void)desc;
    return (OrvaneEmoteDriver *)&s_driver;
}
static void FilterPsb(uint8_t *b, uint32_t n, OrvaneEmotePixelFilter f) { (void)b; (void)n; (void)f; }
static void ReleaseDriver(OrvaneEmoteDriver *d) { (void)d; }
/* Writes NULL to *out, so every player request yields no player; out must be a valid pointer. */
static void CreatePlayer(OrvaneEmoteDriver *d, const uint8_t *b, uint32_t n, OrvaneEmotePlayer **out) {
    (void)d; (void)b; (void)n;
    *out = NULL;
}
static void DriverTarget(OrvaneEmoteDriver *d, uint32_t t, int32_t w, int32_t h) { (void)d; (void)t; (void)w; (void)h; }
static void PlayerOnly(OrvaneEmotePlayer *p) { (void)p; }
static void PlayerByte(OrvaneEmotePlayer *p, uint8_t v) { (void)p; (void)v; }
static void PlayerFloat(OrvaneEmotePlayer *p, float v) { (void)p; (void)v; }
static void PlayerFloat4(OrvaneEmotePlayer *p, float a, float b, float c, float d) { (void)p; (void)a; (void)b; (void)c; (void)d; }
static void PlayerFloat3(OrvaneEmotePlayer *p, float a, float b, float c) { (void)p; (void)a; (void)b; (void)c; }
static void PlayerColor(OrvaneEmotePlayer *p, uint32_t c, float a, float b) { (void)p; (void)c; (void)a; (void)b; }
/* The query entries return zero, an empty string or 0.0f, so a caller sees a player with no
   variables and no answers. */
static uint32_t VariableCount(OrvaneEmotePlayer *p) { (void)p; return 0; }
static const char *VariableName(OrvaneEmotePlayer *p, uint32_t i) { (void)p; (void)i; return ""; }
static void SetVariable(OrvaneEmotePlayer *p, const char *n, float v, float t, float e) { (void)p; (void)n; (void)v; (void)t; (void)e; }
static float GetVariable(OrvaneEmotePlayer *p, const char *n) { (void)p; (void)n; return 0.0f; }
static void SetParams(OrvaneEmotePlayer *p, float a, float b, float c, float d, float e) { (void)p; (void)a; (void)b; (void)c; (void)d; (void)e; }
static uint8_t PlayerName(OrvaneEmotePlayer *p, const char *n) { (void)p; (void)n; return 0; }
static void Play(OrvaneEmotePlayer *p, const char *n, int32_t k) { (void)p; (void)n; (void)k; }
static void StopMotion(OrvaneEmotePlayer *p, const char *n) { (void)p; (void)n; }
static void PlayTimeline(OrvaneEmotePlayer *p, const char *n, float v, float t, float a, float b) { (void)p; (void)n; (void)v; (void)t; (void)a; (void)b; }
static void StopTimeline(OrvaneEmotePlayer *p, const char *n, float t, float r) { (void)p; (void)n; (void)t; (void)r; }
static uint8_t PlayerAnswer(OrvaneEmotePlayer *p) { (void)p; return 0; }

/* The initializer is positional, so its order must match the fields of OrvaneEmoteTable. The
   second field records this build's own struct size. Entries with the same signature (PlayerOnly,
   PlayerByte, PlayerFloat, PlayerFloat3, PlayerName, PlayerAnswer) fill several slots each. */
static const OrvaneEmoteTable s_table = {
    ORVANE_EMOTE_ABI_VERSION + TABLE_VERSION_OFFSET, sizeof(OrvaneEmoteTable),
    CreateDriver, FilterPsb, ReleaseDriver, CreatePlayer, DriverTarget, PlayerOnly, PlayerOnly,
    PlayerByte, PlayerByte, PlayerFloat, PlayerFloat, PlayerFloat, PlayerFloat4, PlayerFloat3, PlayerFloat3,
    PlayerColor, VariableCount, VariableName, SetVariable, GetVariable, SetParams, PlayerOnly, PlayerName,
    Play, PlayerName, StopMotion, PlayTimeline, StopTimeline, PlayerAnswer, PlayerOnly, PlayerFloat,
    PlayerAnswer, PlayerOnly,
};

/* Default visibility keeps this one symbol exported even when the library is built with hidden
   visibility, so it can be found by name; it returns the address of the static table, which lives
   as long as the library. */
__attribute__((visibility("default"))) const OrvaneEmoteTable *orvane_emote_table(void) { return &s_table; }
