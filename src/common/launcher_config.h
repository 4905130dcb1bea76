#pragma once
// The command line and the launcher settings as the engine keeps them: filled
// once by start-up in shell before any other thread runs, read-only
// afterwards. The three are fields of one record in shell/settings.cpp,
// whose member defaults are the start values and the reset's.
#include <cstdint>
#include <string>

namespace orv {

// The command line as scripts see it: argument 0 is the program path, then
// up to eight arguments; missing ones are empty texts. Texts are CP932.
constexpr int COMMAND_LINE_SLOTS = 9;
struct CommandLineCopy {
  std::string mArgs[COMMAND_LINE_SLOTS];
  int32_t mCount = 0;  // arguments after the program path, at most 8
};
extern CommandLineCopy& g_CommandLine;

// Both settings files hold 32 little-endian signed 32-bit slots, written
// beside the executable by the separate settings tool.
constexpr int SETTINGS_SLOT_COUNT = 32;
constexpr const char* LAUNCHER_CONFIG_FILE = "ovcfg.dat";
constexpr const char* SAVE_FOLDER_CONFIG_FILE = "ovsfs.dat";

// Launcher settings that belong to no other module. The file also sets the
// movie back end, the worker cap, the display mode's same-aspect search,
// scale mode and GDI scaling filter, and the GPU drawing choices, in their
// owners' records.
struct LauncherConfig {
  uint8_t mSlot1Byte = 1;            // read, no effect
  uint8_t mSseAllowed = 1;           // SSE kernels and the other SIMD paths
  uint8_t mSse2Allowed = 1;          // SSE2 kernels
  uint8_t mSlot5Byte = 0;            // read, no effect
  uint8_t mCaptionDoubleClick = 0;   // report caption double-clicks to scripts
  uint8_t mScriptFlag = 0;           // readable by scripts, no other effect
  uint8_t mSlot15Byte = 0;           // read, no effect
  uint8_t mDisableComposition = 0;   // turn desktop composition off at start
};
extern LauncherConfig& g_LauncherConfig;

// Save-folder mode of "ovsfs.dat" (0 to 3); scripts can read it.
extern int32_t& g_SaveFolderMode;

}  // namespace orv
