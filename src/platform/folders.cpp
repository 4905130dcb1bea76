#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/text.h"

namespace orv {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return {};
}

// An XDG variable counts only when it holds an absolute path.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return value;
  return {};
}

// XDG_DOCUMENTS_DIR from the user-dirs file, the way xdg-user-dir reads it:
// a shell assignment whose value is "$HOME/..." or an absolute path.
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    std::string_view v(line);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (!v.starts_with(key)) continue;
    v.remove_prefix(key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string value;
    if (v.starts_with("$HOME")) {
      if (home.empty()) continue;
      value = home + std::string(v.substr(5));
    } else if (!v.empty() && v.front() == '/') {
      value = std::string(v);
    } else {
      continue;
    }
    found = value;  // the last assignment wins, as when the file is sourced
  }
  return found;
}

std::string ToEngineForm(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::string out = Utf8ToCp932(host);
  // '/' is never a trail byte of a two-byte CP932 character.
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

std::string PlatformSpecialFolder(int csidl) {
  std::string home = HomeFolder();
  std::string host;
  if (csidl == CSIDL_APPDATA) {
    host = AbsoluteEnv("XDG_DATA_HOME");
    if (host.empty() && !home.empty()) host = home + "/.local/share";
  } else if (csidl == CSIDL_PERSONAL) {
    host = DocumentsFromUserDirs(home);
    if (host.empty() && !home.empty()) host = home + "/Documents";
  }
  if (host.empty()) return {};
  return ToEngineForm(host);
}

}  // namespace orv
