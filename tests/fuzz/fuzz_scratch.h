#pragma once
// Shared by the fuzz targets that read files from a game folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orv::fuzz {

// A folder made once, never destroyed, removed when the fuzzer exits.
inline const std::string& ScratchFolder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    auto* path = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*folder, ec);
    });
    return path;
  }();
  return *folder;
}

}  // namespace orv::fuzz
