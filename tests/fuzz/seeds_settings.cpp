// Seeds of the settings-file and registry-text targets.
#include "fixture/registry.h"
#include "fixture/settings_files.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
// The settings target's input: which files exist, the launcher file's
// length, its bytes, then the save-folder file.
std::vector<uint8_t> SettingsInput(uint8_t present, const std::vector<uint8_t>& launcher,
                                   const std::vector<uint8_t>& saveFolder) {
  // The launcher length is stored in one byte, so only its low 8 bits are kept; the save-folder
  // file is everything after the launcher, with no length of its own.
  std::vector<uint8_t> out{present, static_cast<uint8_t>(launcher.size())};
  out.insert(out.end(), launcher.begin(), launcher.end());
  out.insert(out.end(), saveFolder.begin(), saveFolder.end());
  return out;
}
}  // namespace

void SeedsSettingsFiles(const std::filesystem::path& outDir) {
  using fixture::BuildSettingsSlots;
  // One launcher file of eight pairs, reused for the first seed with a one-pair save-folder file.
  const auto launcher = BuildSettingsSlots({{0, 0}, {4, 0}, {6, 1}, {7, 3}, {8, 2}, {13, 1}, {15, 2}, {22, 1}});
  WriteSeed(outDir, "both", SettingsInput(3, launcher, BuildSettingsSlots({{21, 3}})));
  WriteSeed(outDir, "outside", SettingsInput(3, BuildSettingsSlots({{7, 4}, {8, 9}, {4, 7}}),
                                             BuildSettingsSlots({{21, -1}})));
  // Files of only 4 and 2 bytes, written directly rather than through BuildSettingsSlots.
  WriteSeed(outDir, "short", SettingsInput(3, {1, 0, 0, 0}, {2, 0}));
  // Present value 2 is given with no launcher bytes, and 0 with neither file, so only the two
  // header bytes remain.
  WriteSeed(outDir, "save_only", SettingsInput(2, {}, BuildSettingsSlots({{21, 1}})));
  WriteSeed(outDir, "none", SettingsInput(0, {}, {}));
}

void SeedsRegistryText(const std::filesystem::path& outDir) {
  // Keys in upper and lower case, one ending in a backslash, one with non-ASCII names and value,
  // and one with a 1500-byte value.
  WriteSeed(outDir, "values",
            fixture::BuildRegistryText({{"HKEY_CURRENT_USER\\Software\\Maker\\Game\\InstallPath", "/games/x"},
                                        {"hkey_local_machine\\software\\maker\\game\\", "default"},
                                        {"HKEY_CURRENT_USER\\Software\\文字\\名前", "日本語のテキスト"},
                                        {"HKEY_CURRENT_USER\\Long", std::string(1500, 'x')}}));
  // Hand-written CRLF text with comment lines starting # and ;, a blank line, a line without an
  // equals sign, and a key ending in a backslash with an empty value.
  std::string text = "# comment\r\n; other\r\n\r\nHKEY_CURRENT_USER\\A\\B=c\r\nno equals sign\r\nHKEY_USERS\\=\r\n";
  WriteSeed(outDir, "crlf", {text.begin(), text.end()});
}

}  // namespace orv::seeds
