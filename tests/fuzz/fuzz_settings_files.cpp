// The two settings files beside the executable, as start-up reads them: the
// first byte says which exist and the second how long "ovcfg.dat" is; its
// bytes follow, and the rest is "ovsfs.dat". Whatever the files hold, every
// setting stays one of its own values and the save folder is one of the four.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "fixture/files.h"
#include "fuzz_scratch.h"
#include "platform/fs.h"
#include "shell/display_mode.h"
#include "shell/settings.h"
#include "shell/startup.h"

using namespace orv;

namespace {

void PlaceFile(const char* name, bool present, const uint8_t* begin, const uint8_t* end) {
  const std::filesystem::path path = std::filesystem::path(fuzz::ScratchFolder()) / name;
  std::error_code ec;
  if (present) {
    fixture::WriteFileBytes(path, std::vector<uint8_t>(begin, end));
  } else {
    std::filesystem::remove(path, ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* launcherEnd = data + 2 + std::min<size_t>(data[1], size - 2);
  PlaceFile(LAUNCHER_CONFIG_FILE, data[0] & 1, data + 2, launcherEnd);
  PlaceFile(SAVE_FOLDER_CONFIG_FILE, data[0] & 2, launcherEnd, data + size);

  ResetEngineForTest();
  PlatformSetGameFolder(fuzz::ScratchFolder());
  PlatformForgetFolderListings();
  InitPaths();
  const uint8_t workerCap = g_SystemInfo.mWorkerCap;
  if (LoadLauncherConfig() != 0 || LoadSaveFolderConfig() != 0) std::abort();

  if (g_SystemInfo.mWorkerCap != workerCap && g_SystemInfo.mWorkerCap != 1) std::abort();
  if (g_DisplayMode.mScaleMode > 3 || g_PresentFilter > 3 || g_SaveFolderMode < 0 || g_SaveFolderMode > 3) std::abort();
  const std::string tail = "\\TOLVENA_SaveData\\wintrail\\save\\";
  const std::string& folder = g_Paths.mSaveFolder;
  if (folder != "save\\" && folder != g_Paths.mAppDataFolder + tail && folder != g_Paths.mDocumentsFolder + tail &&
      folder != g_Paths.mDocumentsFolder + "\\My Games" + tail)
    std::abort();
  return 0;
}
