#pragma once
#include <string>
#include <string_view>

namespace orv {

// Registry values, kept in a text file of ours: "orvane/registry.txt" in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config). UTF-8, one
// value per line: the full key path, '\', the value name, '=', the text:
//   HKEY_CURRENT_USER\Software\Maker\Game\InstallPath=/home/me/games/game
// (a value without a name, the key's default, is "...\Game\=text"). Key
// paths and value names match without regard to ASCII case; blank lines and
// lines starting with '#' or ';' are ignored; the first matching line wins.
// The file is read at every request.

// The text (CP932) of a value under root (e.g. "HKEY_CURRENT_USER") and
// subKey ('\' separators); false when the file, the key or the value is
// missing.
bool PlatformReadRegistryValue(std::string_view root, std::string_view subKey, std::string_view valueName,
                               std::string& out);
// The file's host path.
std::string PlatformRegistryFile();

}  // namespace orv
