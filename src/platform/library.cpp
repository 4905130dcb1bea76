#include "platform/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/fs.h"

namespace orv {

PlatformLibrary* PlatformOpenLibrary(const std::string& hostPath) {
  // A name without a '/' would send dlopen through the system's search.
  if (hostPath.find('/') == std::string::npos) return nullptr;
  return static_cast<PlatformLibrary*>(dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* PlatformLibrarySymbol(PlatformLibrary* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void PlatformCloseLibrary(PlatformLibrary* library) {
  if (library != nullptr) dlclose(library);
}

bool PlatformLibraryExists(const std::string& hostPath) { return access(hostPath.c_str(), R_OK) == 0; }

PlatformLibrary* PlatformOpenPlugin(const char* name) {
  for (const std::string& folder : {PlatformExecutableFolder(), std::string(ORVANE_PLUGIN_BUILD_FOLDER)}) {
    if (folder.empty()) continue;
    if (PlatformLibrary* library = PlatformOpenLibrary(folder + "/" + name)) return library;
  }
  return nullptr;
}

std::string PlatformExecutableFolder() {
  const std::string exe = PlatformExecutablePath();
  const size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string PlatformCurrentFolder() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return "";
  return cwd;
}

}  // namespace orv
