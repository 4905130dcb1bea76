/* A stand-in plugin for the loader tests, built in several variants: a
 * good table, and tables of another version, of another size or with an
 * empty entry. A refused variant's entries abort the program: the loader
 * must call none of them. */
#include <stdlib.h>

#include "test_plugin_table.h"

#ifndef TABLE_SYMBOL
#define TABLE_SYMBOL orvane_test_table
#endif
#ifndef TABLE_VERSION
#define TABLE_VERSION TEST_PLUGIN_VERSION
#endif
#ifndef SHORT_TABLE
#define SHORT_TABLE 0
#endif
#ifndef EMPTY_ENTRY
#define EMPTY_ENTRY 0
#endif
#ifndef REFUSED
#define REFUSED 0
#endif

static const int32_t *s_host;

static void Attach(const int32_t *host) {
    if (REFUSED) abort();
    s_host = host;
}
static int32_t AddHost(int32_t value) {
    if (REFUSED) abort();
    return value + *s_host;
}
static void Nothing(void) {
    if (REFUSED) abort();
}

static const TestPluginTable s_table = {
    TABLE_VERSION,
    /* A short table claims one entry fewer, as an older build's would. */
    (uint32_t)(sizeof(TestPluginTable) - (SHORT_TABLE ? sizeof(void (*)(void)) : 0)),
    Attach,
    EMPTY_ENTRY ? 0 : AddHost,
    Nothing,
};

__attribute__((visibility("default"))) const TestPluginTable *TABLE_SYMBOL(void) { return &s_table; }
