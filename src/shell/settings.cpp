// Command-line copy, the launcher settings file and the save-folder choice.
#include "shell/settings.h"

#include <cstring>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "shell/display_mode.h"
#include "shell/startup.h"
#include "sound/movie.h"

namespace orv {

namespace {

// One record holds the three settings; the globals below are references into its fields, so a
// single assignment to it resets all of them.
struct SettingsState {
  CommandLineCopy mCommandLine;
  LauncherConfig mLauncherConfig;
  int32_t mSaveFolderMode = 0;
};
SettingsState s_settings;

}  // namespace

CommandLineCopy& g_CommandLine = s_settings.mCommandLine;
LauncherConfig& g_LauncherConfig = s_settings.mLauncherConfig;
int32_t& g_SaveFolderMode = s_settings.mSaveFolderMode;

namespace {

// Assigning a value-initialised record puts every field back to its member default, and the
// references stay bound because only the contents change.
void ResetSettings() { s_settings = {}; }
EngineResetRegistrar s_reset(&ResetSettings);

// A slot value that is 0 or 1 becomes the byte; anything else keeps it.
void TakeFlag(int32_t value, uint8_t& setting) {
  if (value == 0 || value == 1) setting = static_cast<uint8_t>(value);
}

// Modes 0 and 1 present on the GPU with filter 3 or 2. Modes 2 and 3 draw on the CPU and switch
// GPU layer drawing off. Any other value leaves every setting as it was.
void ApplyDrawingMode(int32_t mode) {
  switch (mode) {
    case 0:
      g_PresentFilter = 3;
      g_DisplayMode.mGdiScalingFilter = 1;
      g_GpuPresent = 1;
      break;
    case 1:
      g_PresentFilter = 2;
      g_DisplayMode.mGdiScalingFilter = 1;
      g_GpuPresent = 1;
      break;
    case 2:
      g_PresentFilter = 1;
      g_DisplayMode.mGdiScalingFilter = 1;
      g_GpuPresent = 0;
      g_GpuLayerDrawing = 0;
      break;
    case 3:
      g_PresentFilter = 0;
      g_DisplayMode.mGdiScalingFilter = 0;
      g_GpuPresent = 0;
      g_GpuLayerDrawing = 0;
      break;
    default:
      break;
  }
}

}  // namespace

void CopyCommandLine(int argc, const char* const* argv) {
  g_CommandLine = CommandLineCopy{};
  // A process may be started with no arguments at all, not even its path.
  int count = argc - 1;
  if (count < 0) count = 0;
  // Capping at COMMAND_LINE_SLOTS - 1 keeps mArgs[count] inside the table. With argc 0, count is 0
  // and the loop copies nothing, because i < argc fails.
  if (count > COMMAND_LINE_SLOTS - 1) count = COMMAND_LINE_SLOTS - 1;
  g_CommandLine.mCount = count;
  // Copies argv[0] through argv[count], so slot 0 holds the program path and a null entry leaves
  // its slot empty.
  for (int i = 0; i <= count && i < argc; ++i)
    if (argv != nullptr && argv[i] != nullptr) g_CommandLine.mArgs[i] = Utf8ToCp932(argv[i]);
}

bool ReadSettingsSlots(const char* fileName, int32_t (&slots)[SETTINGS_SLOT_COUNT]) {
  std::memset(slots, 0, sizeof(slots));
  PlatformFile file = PlatformOpenRead(g_Paths.mExeFolder + fileName);
  if (!file.IsOpen()) return false;
  // The zeroed rest of the block stands for the slots a short file lacks.
  uint8_t bytes[SETTINGS_SLOT_COUNT * 4] = {};
  size_t got = 0;
  // Reads continue from the offset reached until the block is full or a read returns 0 or less, so
  // a failed read keeps what came before.
  while (got < sizeof(bytes)) {
    int64_t n = PlatformReadSomeAt(file, got, bytes + got, sizeof(bytes) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  for (int i = 0; i < SETTINGS_SLOT_COUNT; ++i) slots[i] = LoadI32(bytes + 4 * i);
  return true;
}

int32_t LoadLauncherConfig() {
  int32_t slot[SETTINGS_SLOT_COUNT];
  if (!ReadSettingsSlots(LAUNCHER_CONFIG_FILE, slot)) return 0;

  if (slot[0] == MOVIE_BACKEND_MCI || slot[0] == MOVIE_BACKEND_DIRECTSHOW)
    g_MovieState.mBackend = static_cast<uint8_t>(slot[0]);
  TakeFlag(slot[22], g_LauncherConfig.mDisableComposition);
  TakeFlag(slot[1], g_LauncherConfig.mSlot1Byte);
  TakeFlag(slot[2], g_LauncherConfig.mSseAllowed);
  TakeFlag(slot[3], g_LauncherConfig.mSse2Allowed);
  // A 0 in slot 4 caps the workers at one; any other value leaves the cap unchanged.
  if (slot[4] == 0) g_SystemInfo.mWorkerCap = 1;
  TakeFlag(slot[5], g_LauncherConfig.mSlot5Byte);
  // The flag is inverted: a 0 in slot 6 turns the same-aspect search on, and a 1 turns it off.
  if (slot[6] == 0 || slot[6] == 1) g_DisplayMode.mSameAspectSearch = static_cast<uint8_t>(slot[6] == 0);
  static constexpr uint8_t SCALE_MODE_BY_SLOT[4] = {1, 2, 3, 0};
  // Slot values 0 to 3 map through the table, for example 0 to scale mode 1 and 3 to mode 0.
  if (slot[7] >= 0 && slot[7] <= 3) g_DisplayMode.mScaleMode = SCALE_MODE_BY_SLOT[slot[7]];
  ApplyDrawingMode(slot[8]);
  TakeFlag(slot[9], g_LauncherConfig.mCaptionDoubleClick);
  TakeFlag(slot[10], g_LauncherConfig.mScriptFlag);
  TakeFlag(slot[12], g_NoHardwareVertexProcessing);
  TakeFlag(slot[13], g_Use16BitTextures);
  // Follows the 16-bit flag even when slot 13 held no 0 or 1 and left the flag as it was.
  g_TextureFormat = g_Use16BitTextures ? D3DFMT_A4R4G4B4 : D3DFMT_A8R8G8B8;
  TakeFlag(slot[14], g_DitherTextures);
  if (slot[15] >= 0 && slot[15] <= 2) g_LauncherConfig.mSlot15Byte = static_cast<uint8_t>(slot[15]);

  // These values are set after all the slots, whatever the file held.
  g_Direct3D.mMaxTileWidth = 512;
  g_Direct3D.mMaxTileHeight = 256;
  g_SamplerMagFilter = 1;
  g_SamplerMinFilter = 1;
  g_SamplerMipFilter = 0;
  return 0;
}

int32_t LoadSaveFolderConfig() {
  int32_t slot[SETTINGS_SLOT_COUNT];
  // Without the file, or when slot 21 is outside 0 to 3, the mode keeps its current value, which
  // is 0 after a reset.
  if (ReadSettingsSlots(SAVE_FOLDER_CONFIG_FILE, slot) && slot[21] >= 0 && slot[21] <= 3)
    g_SaveFolderMode = slot[21];

  // For example, mode 2 gives the documents folder plus "\TOLVENA_SaveData\wintrail\save\"; mode 0
  // gives the relative "save\".
  std::string tail = std::string("\\") + SAVE_FOLDER_MAKER + "_SaveData\\" + SAVE_FOLDER_TITLE + "\\save\\";
  switch (g_SaveFolderMode) {
    case 1:
      g_Paths.mSaveFolder = g_Paths.mAppDataFolder + tail;
      break;
    case 2:
      g_Paths.mSaveFolder = g_Paths.mDocumentsFolder + tail;
      break;
    case 3:
      g_Paths.mSaveFolder = g_Paths.mDocumentsFolder + "\\My Games" + tail;
      break;
    default:
      g_Paths.mSaveFolder = "save\\";
      break;
  }
  return 0;
}

}  // namespace orv
