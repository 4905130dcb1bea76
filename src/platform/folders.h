#pragma once
#include <string>

namespace orv {

// Special folders the engine asks the system for, by the original's folder
// ids. Only the two below are known.
constexpr int CSIDL_PERSONAL = 5;  // the user's documents folder
constexpr int CSIDL_APPDATA = 26;  // per-user application data

// The folder in the engine's path form (CP932 with '\' separators, no
// trailing '\'); empty when the system names no such folder. The folder is
// neither created nor checked.
//   application data: $XDG_DATA_HOME, else ~/.local/share
//   documents: XDG_DOCUMENTS_DIR of the user-dirs file, else ~/Documents
std::string PlatformSpecialFolder(int csidl);

}  // namespace orv
