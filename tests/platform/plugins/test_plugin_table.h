/* The table of the stand-in plugins the loader tests build: the head every
 * plugin table starts with, then three entries. */
#ifndef ORVANE_TEST_PLUGIN_TABLE_H
#define ORVANE_TEST_PLUGIN_TABLE_H

#include <stdint.h>

#define TEST_PLUGIN_VERSION 7u
#define TEST_PLUGIN_SYMBOL "orvane_test_table"

typedef struct TestPluginTable {
    uint32_t version;
    uint32_t size;
    void (*attach)(const int32_t *host);
    int32_t (*add_host)(int32_t value);
    void (*nothing)(void);
} TestPluginTable;

#endif
