#pragma once
#include <cstdint>
#include <string>

namespace orv {

// Folders and names the engine works with, in its path form (CP932, '\'
// separators). Folders end with '\' unless noted.
struct EnginePaths {
  std::string mExePath;         // lower-cased
  std::string mInstanceKey;     // executable path with '\' turned into ':'
  std::string mExeFolder;       // lower-cased, ends with '\'
  std::string mGameFolder;
  std::string mAppDataFolder;   // no trailing '\'
  std::string mDocumentsFolder; // no trailing '\'
  std::string mSaveFolder;      // set by LoadSaveFolderConfig
  std::string mWindowTitle;
};
extern EnginePaths g_Paths;

// What start-up learns about the machine; scripts read it as system values.
struct SystemInfo {
  uint8_t mWindowsVersion = 0;
  int32_t mDirectXMajor = 0;
  int8_t mProcessorCount = 1;
  uint8_t mWorkerCap = 4;    // lowered to 1 by the launcher settings
  uint8_t mWorkerFloor = 1;
  uint8_t mGameFolderReadOnly = 0;
};
extern SystemInfo g_SystemInfo;

}  // namespace orv
