/* The interface between the engine and its tray library.
 *
 * The tray library puts the engine's notification-area icon and its menu on
 * the desktop's session bus. The engine opens it on the first show of a tray
 * icon, so that a game without one never maps the bus libraries. It exports
 * one C function, ORVANE_TRAY_TABLE_SYMBOL, which gives the table below; the
 * engine refuses a table whose version or size differs from its own, or that
 * has an empty entry, and then calls none of it.
 *
 * Every call, and every callback, happens on the engine's main thread: the
 * library does its bus work in the process's default GLib main context,
 * which the engine's event pump drives through pump() (and the desktop
 * toolkit's own loops drive while a dialog or popup is open). Nothing waits
 * for the bus.
 */
#ifndef ORVANE_TRAY_H
#define ORVANE_TRAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_TRAY_ABI_VERSION 1u
#define ORVANE_TRAY_TABLE_SYMBOL "orvane_tray_table"

/* What a tray host asks of the engine. */
typedef struct OrvaneTrayCallbacks {
    /* The host's primary action (a left click). */
    void (*activate)(void);
    /* The host wants the menu and shows none of its own: the engine opens
     * its popup at the cursor. */
    void (*context_menu)(void);
    /* An item of the exported menu was chosen: its id. */
    void (*choose)(uint32_t id);
    /* A tray host took the icon (1), or the one that had it went (0). */
    void (*on_host)(int32_t taken);
} OrvaneTrayCallbacks;

/* One item of the exported menu. Items come in the order they show, every
 * sub-menu's items right after their parent item. */
typedef struct OrvaneTrayMenuItem {
    const char *label;  /* UTF-8, '_' before the access key, "__" for '_' */
    uint32_t id;        /* given back by choose() */
    int32_t parent;     /* index of the item whose sub-menu holds it; -1 the top */
    uint8_t separator;
    uint8_t disabled;
    uint8_t checked;
    uint8_t reserved;
} OrvaneTrayMenuItem;

typedef struct OrvaneTrayTable {
    uint32_t version; /* ORVANE_TRAY_ABI_VERSION */
    uint32_t size;    /* sizeof(OrvaneTrayTable) */

    /* Starts putting the icon on the bus (asynchronously) under a name made
     * from pid; the callbacks stay in use until stop(). 0 when the session
     * bus cannot even be asked for. */
    int32_t (*start)(const OrvaneTrayCallbacks *callbacks, int32_t pid);
    /* The icon's title (UTF-8) and picture: 0xAARRGGBB pixels, rows top
     * down. Both are copied. */
    void (*set_icon)(const char *title, const uint32_t *pixels, int32_t width, int32_t height);
    /* The menu's items (copied); none makes an empty menu. */
    void (*set_menu)(const OrvaneTrayMenuItem *items, uint32_t count);
    /* Dispatches what the bus brought. Never waits. */
    void (*pump)(void);
    /* Takes the icon and its menu off the bus; start() may follow. */
    void (*stop)(void);
} OrvaneTrayTable;

typedef const OrvaneTrayTable *(*OrvaneTrayTableFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
