#pragma once
// Start-up fills the command line, the launcher settings and the save-folder
// mode on the main thread before the frame, sound and worker threads start;
// afterwards they are only read, so no lock guards them.
#include <cstdint>
#include <string>

#include "common/launcher_config.h"

namespace orv {

// The maker word and title key in the save-folder tail.
constexpr const char* SAVE_FOLDER_MAKER = "TOLVENA";
constexpr const char* SAVE_FOLDER_TITLE = "wintrail";

// Copies argc/argv (UTF-8 from the host, kept as CP932).
void CopyCommandLine(int argc, const char* const* argv);

// Reads a settings file of the executable folder into a zeroed slot table:
// slots beyond the end of a short file read as 0. False when the file
// cannot be opened.
bool ReadSettingsSlots(const char* fileName, int32_t (&slots)[SETTINGS_SLOT_COUNT]);

// Applies "ovcfg.dat"; returns 0, also when the file is missing.
int32_t LoadLauncherConfig();
// Reads "ovsfs.dat" and sets the save folder of g_Paths; returns 0.
int32_t LoadSaveFolderConfig();

}  // namespace orv
