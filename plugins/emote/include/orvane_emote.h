/* The interface between the engine and an E-mote library.
 *
 * The library is a shared object the engine opens at start-up. It exports one
 * C function, ORVANE_EMOTE_TABLE_SYMBOL, which gives the table of entry points
 * below. The engine refuses a table whose version or size differs from its
 * own, or that has an empty entry, so a library built against another
 * revision of this header is never called.
 *
 * Conventions:
 * - Times and frames are floats counted in frames of 1/60 s (ms x 0.06).
 * - Booleans are bytes, 1 = yes.
 * - Names are UTF-8, except the variable names given to set_variable, which
 *   the engine passes as the script wrote them (code page 932 bytes).
 * - Strings the library returns stay valid until the next call on the same
 *   player.
 * - Every call happens on the thread that draws frames, with the engine's GL
 *   context current. Drawing calls leave the GL state as they found it.
 */
#ifndef ORVANE_EMOTE_H
#define ORVANE_EMOTE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_EMOTE_ABI_VERSION 1u
#define ORVANE_EMOTE_TABLE_SYMBOL "orvane_emote_table"

typedef struct OrvaneEmoteDriver OrvaneEmoteDriver;
typedef struct OrvaneEmotePlayer OrvaneEmotePlayer;

/* Owned by the engine for the life of its GPU device; the driver keeps the
 * pointer. The engine rewrites the matrices whenever its placement of the
 * E-mote scene changes; the library reads them at each draw. */
typedef struct OrvaneEmoteDevice {
    /* Resolves GL entry points of the engine's context (core profile 3.3). */
    void *(*get_proc_address)(const char *name);
    /* Row-vector matrices (a point is v * world * view * projection), 16
     * floats each, row by row. Clip depth runs 0..1; clip y = +1 is the top
     * row of the picture. */
    float world[16];
    float view[16];
    float projection[16];
} OrvaneEmoteDevice;

/* The record given to create_driver: {device, 0, 0}. */
typedef struct OrvaneEmoteDriverDesc {
    OrvaneEmoteDevice *device;
    uintptr_t reserved1;
    uintptr_t reserved2;
} OrvaneEmoteDriverDesc;

/* Called by filter_psb over the texture pixels inside a PSB file, in place:
 * 4 bytes per pixel, byte_count a multiple of 4. */
typedef void (*OrvaneEmotePixelFilter)(uint8_t *pixels, uint32_t byte_count);

typedef struct OrvaneEmoteTable {
    uint32_t version; /* ORVANE_EMOTE_ABI_VERSION */
    uint32_t size;    /* sizeof(OrvaneEmoteTable) */

    /* 2: null on failure */
    OrvaneEmoteDriver *(*create_driver)(const OrvaneEmoteDriverDesc *desc);
    /* 3: runs the filter over every texture of the file before a player is
     * made from it; a malformed file is left alone */
    void (*filter_psb)(uint8_t *bytes, uint32_t size, OrvaneEmotePixelFilter filter);
    /* 102 */
    void (*release_driver)(OrvaneEmoteDriver *driver);
    /* 119: *out_player is null on failure (a malformed file included); the
     * player keeps no pointer into bytes */
    void (*create_player)(OrvaneEmoteDriver *driver, const uint8_t *bytes, uint32_t size,
                          OrvaneEmotePlayer **out_player);
    /* 121: the GL texture (2D, RGBA) the next draw renders into, with its
     * size in pixels; the engine has cleared it */
    void (*driver_target)(OrvaneEmoteDriver *driver, uint32_t texture, int32_t width,
                          int32_t height);
    /* 202 */
    void (*release_player)(OrvaneEmotePlayer *player);
    /* 205 */
    void (*after_load)(OrvaneEmotePlayer *player);
    /* 208 */
    void (*set_paused)(OrvaneEmotePlayer *player, uint8_t paused);
    /* 212 */
    void (*set_option)(OrvaneEmotePlayer *player, uint8_t on);
    /* 214, 218, 216: 0..1 */
    void (*set_value_1)(OrvaneEmotePlayer *player, float value);
    void (*set_value_2)(OrvaneEmotePlayer *player, float value);
    void (*set_value_3)(OrvaneEmotePlayer *player, float value);
    /* 220: pixels */
    void (*set_offset)(OrvaneEmotePlayer *player, float x, float y, float time, float easing);
    /* 222 */
    void (*set_scale)(OrvaneEmotePlayer *player, float scale, float time, float easing);
    /* 224: radians */
    void (*set_rotation)(OrvaneEmotePlayer *player, float radians, float time, float easing);
    /* 226: 0xRRGGBBAA */
    void (*set_color)(OrvaneEmotePlayer *player, uint32_t rgba, float time, float easing);
    /* 228 */
    uint32_t (*variable_count)(OrvaneEmotePlayer *player);
    /* 229: "" past the end */
    const char *(*variable_name)(OrvaneEmotePlayer *player, uint32_t index);
    /* 233 */
    void (*set_variable)(OrvaneEmotePlayer *player, const char *name, float value, float time,
                         float easing);
    /* 234: 0 for an unknown name */
    float (*get_variable)(OrvaneEmotePlayer *player, const char *name);
    /* 235 */
    void (*set_params)(OrvaneEmotePlayer *player, float a, float b, float c, float d, float e);
    /* 236 */
    void (*reset_params)(OrvaneEmotePlayer *player);
    /* 244 */
    uint8_t (*has_variable)(OrvaneEmotePlayer *player, const char *name);
    /* 245: kind 1 motion, 3 timeline */
    void (*play)(OrvaneEmotePlayer *player, const char *name, int32_t kind);
    /* 246: "" asks about any timeline */
    uint8_t (*is_timeline_playing)(OrvaneEmotePlayer *player, const char *name);
    /* 247 */
    void (*stop_motion)(OrvaneEmotePlayer *player, const char *name);
    /* 248 */
    void (*play_timeline)(OrvaneEmotePlayer *player, const char *name, float value, float time,
                          float reserved1, float reserved2);
    /* 251 */
    void (*stop_timeline)(OrvaneEmotePlayer *player, const char *name, float time,
                          float reserved);
    /* 252 */
    uint8_t (*query_flag)(OrvaneEmotePlayer *player);
    /* 253 */
    void (*trigger)(OrvaneEmotePlayer *player);
    /* 254 */
    void (*progress)(OrvaneEmotePlayer *player, float frames);
    /* 255 */
    uint8_t (*is_animating)(OrvaneEmotePlayer *player);
    /* 256: renders into the driver's target: a pixel the figure covers
     * receives the figure's colour with straight (not premultiplied) alpha,
     * the way the engine draws its tiles; a pixel beside the figure receives
     * its colour with alpha 0; the others keep what they held */
    void (*draw)(OrvaneEmotePlayer *player);
} OrvaneEmoteTable;

typedef const OrvaneEmoteTable *(*OrvaneEmoteTableFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_EMOTE_H */
