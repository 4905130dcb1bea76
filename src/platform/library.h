#pragma once
#include <string>

namespace orv {

// Shared libraries the engine opens at run time by host path (no search of
// the system's library folders).
struct PlatformLibrary;

// The library at hostPath, or null when it is missing or cannot be loaded.
PlatformLibrary* PlatformOpenLibrary(const std::string& hostPath);
// The address of an exported symbol, or null.
void* PlatformLibrarySymbol(PlatformLibrary* library, const char* name);
// Closes a library from PlatformOpenLibrary; null is left alone.
void PlatformCloseLibrary(PlatformLibrary* library);

// Whether a file is there to be opened (no loading).
bool PlatformLibraryExists(const std::string& hostPath);

// One of the engine's own plugins by file name: beside the executable, else
// in the build folder (where tests and benchmarks find it). Null when absent.
PlatformLibrary* PlatformOpenPlugin(const char* name);
// The table a plugin's entry function (symbol) hands back for host, or null
// when the plugin, its entry or its table is missing (the library is then
// closed again; otherwise it stays open for the rest of the run).
template <typename Table, typename Host>
const Table* PlatformOpenPluginTable(const char* name, const char* symbol, const Host* host) {
  using Entry = const Table* (*)(const Host*);
  PlatformLibrary* library = PlatformOpenPlugin(name);
  auto get = reinterpret_cast<Entry>(PlatformLibrarySymbol(library, symbol));
  const Table* table = get != nullptr ? get(host) : nullptr;
  if (table == nullptr) PlatformCloseLibrary(library);
  return table;
}

// The folder of the running executable and the current folder, as host
// paths without a trailing '/' ("" when the system does not say).
std::string PlatformExecutableFolder();
std::string PlatformCurrentFolder();

}  // namespace orv
