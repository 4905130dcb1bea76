#pragma once
// The engine's folders and what start-up learns about the machine: filled
// once by start-up in shell on the main thread before any other thread runs,
// read-only afterwards. Both are fields of one record in shell/startup.cpp,
// whose member defaults are the start values and the reset's.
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
extern EnginePaths& g_Paths;

// The local time at start-up, as scripts read it.
struct StartupTime {
  uint16_t mYear = 0;
  uint16_t mMonth = 0;
  uint16_t mDayOfWeek = 0;
  uint16_t mDay = 0;
  uint16_t mHour = 0;
  uint16_t mMinute = 0;
  uint16_t mSecond = 0;
  uint16_t mMilliseconds = 0;
};

// What start-up learns about the machine; scripts read it as system values.
struct SystemInfo {
  uint8_t mWindowsVersion = 0;
  int32_t mDirectXMajor = 0;
  int8_t mProcessorCount = 1;
  uint8_t mWorkerCap = 4;    // lowered to 1 by the launcher settings
  uint8_t mWorkerFloor = 1;
  uint8_t mGameFolderReadOnly = 0;
  StartupTime mStartTime;
};
extern SystemInfo& g_SystemInfo;

}  // namespace orv
