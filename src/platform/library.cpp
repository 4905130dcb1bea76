#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "common/engine_state.h"
#include "platform/elf.h"
#include "platform/fs.h"

// Where an install puts the plugins, relative to the executable's folder.
#ifndef ORVANE_PLUGIN_INSTALL_FOLDER
#define ORVANE_PLUGIN_INSTALL_FOLDER "../lib/orvane"
#endif

namespace orv {

namespace {

std::mutex s_lock;  // guards the record below; any thread may open a plugin
struct PluginReports {
  std::set<std::string> mNamed;  // files already named on stderr this run
};
PluginReports s_reports;

void ResetPluginReports() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_reports = {};
}
EngineResetRegistrar s_reset(&ResetPluginReports);

std::vector<std::string> PluginFolders(const PluginDesc& plugin) {
  std::vector<std::string> folders;
  const std::string exe = PlatformExecutableFolder();
  if (!exe.empty()) {
    folders.push_back(exe);
    folders.push_back(std::filesystem::path(exe + "/" + ORVANE_PLUGIN_INSTALL_FOLDER).lexically_normal().string());
  }
  // The build folder, where tests and benchmarks find the plugins they
  // built; never in a player's run.
  const char* test = std::getenv("ORVANE_TEST_PLUGIN_DIR");
  if (plugin.mTestFolder && IsTestRun() && test != nullptr && *test == '/') folders.push_back(test);
  for (std::string& f : folders)
    while (f.size() > 1 && f.back() == '/') f.pop_back();
  return folders;
}

// Whether the loader may map the file without reading past its end: an ELF
// shared object of this build's class and byte order whose program headers,
// and every part of the file they describe, lie within it. A file cut short
// has segments that do not, and the loader would map them and die of SIGBUS
// on their first touch. Files of another class or byte order, or no ELF
// file at all, pass here: the loader refuses those from their first bytes
// alone, with a message that says more.
bool LoaderReadsOnlyWithin(const std::string& path) {
  const PlatformFile file = PlatformOpenReadHost(path);
  uint8_t ident[6] = {};
  if (!PlatformReadAt(file, 0, ident, sizeof ident)) return true;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELF_BUILD_CLASS || ident[EI_DATA] != ELF_BUILD_DATA)
    return true;
  ElfHeaders elf;
  if (!ReadElfHeaders(file, elf)) return false;
  if (elf.mType != ET_DYN || !elf.mHasProgramTable || elf.mProgramEntrySize != ELF_BUILD_PROGRAM_HEADER_SIZE)
    return false;
  bool loads = false;
  for (const ElfRange& segment : elf.mSegments) {
    if (!ElfWithin(segment, elf.mLength)) return false;
    loads = loads || segment.mType == PT_LOAD;
  }
  return loads;
}

// What a path that the loader would wait on or fail to map is, when it is
// no regular file (followed through links); empty for a regular file or
// one that cannot be asked, which the loader then names itself. Opening a
// FIFO blocks until something writes into it, for ever.
const char* NotARegularFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "another kind of file";
}

std::string JoinPath(const std::string& folder, const char* file) {
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

}  // namespace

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

std::string PlatformPluginPath(const PluginDesc& plugin) {
  for (const std::string& folder : PluginFolders(plugin)) {
    const std::string path = JoinPath(folder, plugin.mFile);
    // Present but unreadable still counts: it is the one the player put
    // there, and it is named rather than passed over.
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return "";
}

void PlatformReportPlugin(const PluginDesc& plugin, const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_reports.mNamed.insert(plugin.mFile).second) return;
  }
  std::string line = std::string("orvane: ") + plugin.mFile + ": " + why;
  if (plugin.mWithout != nullptr && *plugin.mWithout != '\0') line += std::string("; ") + plugin.mWithout;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

PlatformLibrary* PlatformOpenPlugin(const PluginDesc& plugin) {
  const std::string path = PlatformPluginPath(plugin);
  if (path.empty()) {
    std::string looked;
    for (const std::string& folder : PluginFolders(plugin)) looked += (looked.empty() ? "" : ", ") + folder;
    PlatformReportPlugin(plugin, "not found (looked in " + (looked.empty() ? std::string("no folder") : looked) + ")");
    return nullptr;
  }
  if (const char* kind = NotARegularFile(path); *kind != '\0') {
    PlatformReportPlugin(plugin, std::string("refused: it is not a regular file but ") + kind);
    return nullptr;
  }
  if (!LoaderReadsOnlyWithin(path)) {
    PlatformReportPlugin(plugin, "refused: it is not a whole shared library (cut short?)");
    return nullptr;
  }
  dlerror();
  PlatformLibrary* library = PlatformOpenLibrary(path);
  if (library == nullptr) {
    const char* error = dlerror();
    PlatformReportPlugin(plugin, "cannot be loaded: " + (error != nullptr ? std::string(error) : path));
  }
  return library;
}

bool PlatformPluginTableFits(const PluginDesc& plugin, const void* table, size_t size) {
  if (table == nullptr) {
    PlatformReportPlugin(plugin, "refused: it gives no table");
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(table);
  uint32_t head[2];
  std::memcpy(head, bytes, sizeof head);
  char why[160];
  if (head[0] != plugin.mVersion) {
    std::snprintf(why, sizeof why, "refused: its interface version is %#x, this engine's %#x (a plugin of another build)",
                  head[0], plugin.mVersion);
    PlatformReportPlugin(plugin, why);
    return false;
  }
  // Only then is the size read as this version's: a longer or shorter
  // table is never read past the engine's own idea of its end.
  if (head[1] != size) {
    std::snprintf(why, sizeof why, "refused: its table has %u bytes, this engine's %zu (a plugin of another build)",
                  head[1], size);
    PlatformReportPlugin(plugin, why);
    return false;
  }
  size_t index = 0;
  for (size_t at = sizeof head; at + sizeof(void (*)()) <= size; at += sizeof(void (*)()), ++index) {
    void (*entry)() = nullptr;
    std::memcpy(&entry, bytes + at, sizeof entry);
    if (entry == nullptr) {
      std::snprintf(why, sizeof why, "refused: entry %zu of its table is empty", index + 1);
      PlatformReportPlugin(plugin, why);
      return false;
    }
  }
  return true;
}

std::string PlatformExecutableFolder() {
  const std::string exe = PlatformExecutablePath();
  const size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace orv
