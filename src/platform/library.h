#pragma once
// Shared libraries the engine opens at run time, and its plugins: the
// libraries it opens by file name from its plugin folders and talks to
// through one table each.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

struct PlatformLibrary;

// The library at hostPath, or null when it is missing or cannot be loaded
// (no search of the system's library folders).
PlatformLibrary* PlatformOpenLibrary(const std::string& hostPath);
// The address of an exported symbol, or null.
void* PlatformLibrarySymbol(PlatformLibrary* library, const char* name);
// Closes a library from PlatformOpenLibrary; null is left alone.
void PlatformCloseLibrary(PlatformLibrary* library);

// ---- plugins ----
//
// Every plugin exports one C function, taking nothing, that gives its table.
// A table starts with two 32-bit fields, the interface's version and the
// table's size in bytes, followed by entries (function pointers) only. The
// engine takes a table only when both fields are its own and no entry is
// null, and calls nothing of it before; a plugin of another build is so
// refused. A plugin that is missing, cannot be loaded or is refused is named
// on stderr once per run, with why and what goes without it. Any thread may
// open a plugin: a lock in library.cpp guards the record of those named.

struct PluginDesc {
  const char* mFile;     // "orvane_media.so"
  const char* mSymbol;   // the function that gives the table
  uint32_t mVersion;     // the interface version the engine was built for
  const char* mWithout;  // what goes without it, for the stderr line
  // Test programs, which lie elsewhere, find it in the build folder too;
  // left out where tests choose whether it is there.
  bool mTestFolder = false;
};

// The folders plugins are looked for in, in order: the executable's own,
// the one an install puts them in (relative to the executable's), and in a
// test run the one ORVANE_TEST_PLUGIN_DIR names (with mTestFolder). The
// first that holds the file is the one used; "" when none does.
std::string PlatformPluginPath(const PluginDesc& plugin);
// The plugin opened from PlatformPluginPath, or null after its stderr line.
// A file whose program headers or segments do not lie within it (cut short)
// is refused before the loader maps it.
PlatformLibrary* PlatformOpenPlugin(const PluginDesc& plugin);
// Whether table (of size bytes in the engine's build) is one the engine
// takes; after the stderr line when not.
bool PlatformPluginTableFits(const PluginDesc& plugin, const void* table, size_t size);
// The stderr line of a plugin the engine goes without (once per file and run).
void PlatformReportPlugin(const PluginDesc& plugin, const std::string& why);

// The checked table of a plugin, or null (the library is then closed again;
// otherwise it stays open, and opened, when given, receives it).
template <typename Table>
const Table* PlatformOpenPluginTable(const PluginDesc& plugin, PlatformLibrary** opened = nullptr) {
  static_assert(sizeof(Table) > 2 * sizeof(uint32_t) &&
                    (sizeof(Table) - 2 * sizeof(uint32_t)) % sizeof(void (*)()) == 0,
                "a plugin table is its version, its size and entries only");
  PlatformLibrary* library = PlatformOpenPlugin(plugin);
  if (library == nullptr) return nullptr;
  using Entry = const Table* (*)();
  auto get = reinterpret_cast<Entry>(PlatformLibrarySymbol(library, plugin.mSymbol));
  const Table* table = nullptr;
  if (get == nullptr) {
    PlatformReportPlugin(plugin, std::string("refused: it does not export ") + plugin.mSymbol);
  } else {
    table = get();
    if (!PlatformPluginTableFits(plugin, table, sizeof(Table))) table = nullptr;
  }
  if (table == nullptr) PlatformCloseLibrary(library);
  if (opened != nullptr) *opened = table != nullptr ? library : nullptr;
  return table;
}

// The folder of the running executable as a host path without a trailing
// '/' ("" when the system does not say).
std::string PlatformExecutableFolder();

}  // namespace orv
