/*
 * Tests the loaders for the launcher settings file ovcfg.dat and the save-folder file ovsfs.dat,
 * plus the command-line copy and the special-folder lookups that read environment variables and
 * the user-dirs file. SettingsTest points the engine's executable folder at a fresh temporary
 * directory, and it clears the cached folder listings after each write so the next load sees the
 * new file. Snapshot gathers every global the launcher file can touch into one LauncherView. Each
 * test compares that view against START_VALUES or an all-zero baseline changed in just the
 * expected fields. EnvGuard sets environment variables for a single test and restores them when it
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "fixture/files.h"
#include "fixture/settings_files.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "shell/display_mode.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "sound/movie.h"
#include "support/test_support.h"

namespace orv {
namespace {

// Turns a host path into the engine's form: backslash separators and exactly one trailing
// backslash. For example "/tmp/x" becomes "\tmp\x\", and an empty path becomes "\".
std::string EngineFolder(const std::filesystem::path& host) {
  std::string out = host.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

class SettingsTest : public ::testing::Test {
 protected:
  // EachSlotSetsItsSetting and ShortFilesReadTheirMissingSlotsAsZero also call this by hand after
  // ResetEngineForTest, so it must rebuild everything the loaders need.
  void SetUp() override {
    g_Paths.mExeFolder = EngineFolder(mDir.Path());
    // Folder listings are cached, and forgetting them makes the loaders rescan the directory.
    // Every write below does the same.
    PlatformForgetFolderListings();
  }
  // Writes the 32-slot file built by the fixture. Slots missing from the map are written as 0.
  void WriteLauncher(const std::map<int, int32_t>& slots) {
    fixture::WriteFileBytes(mDir.Path() / "ovcfg.dat", fixture::BuildSettingsSlots(slots));
    PlatformForgetFolderListings();
  }
  // Writes exactly the given bytes, for files that are shorter or longer than the 32 slots.
  void WriteRaw(const char* name, std::vector<uint8_t> bytes) {
    fixture::WriteFileBytes(mDir.Path() / name, bytes);
    PlatformForgetFolderListings();
  }
  test::TempDir mDir;
};

// Everything the launcher file can change, as one comparable snapshot.
struct LauncherView {
  // Field order must match Snapshot's initialiser and START_VALUES, because all three are
  // positional. The defaulted == then compares every field, so adding a setting means changing all
  // three together.
  int movie, sse, sse2, cap, sameAspect, scale, presentFilter, gdi, gpuPresent, gpuLayers, caption, scriptFlag,
      noHwVp, use16, format, dither, slot1, slot5, slot15, noComposition, tileW, tileH, magF, minF, mipF;
  bool operator==(const LauncherView&) const = default;
};
LauncherView Snapshot() {
  return {g_MovieState.mBackend, g_LauncherConfig.mSseAllowed, g_LauncherConfig.mSse2Allowed,
          g_SystemInfo.mWorkerCap, g_DisplayMode.mSameAspectSearch, g_DisplayMode.mScaleMode, g_PresentFilter,
          g_DisplayMode.mGdiScalingFilter, g_GpuPresent, g_GpuLayerDrawing, g_LauncherConfig.mCaptionDoubleClick,
          g_LauncherConfig.mScriptFlag, g_NoHardwareVertexProcessing, g_Use16BitTextures, g_TextureFormat,
          g_DitherTextures, g_LauncherConfig.mSlot1Byte, g_LauncherConfig.mSlot5Byte, g_LauncherConfig.mSlot15Byte,
          g_LauncherConfig.mDisableComposition, g_Direct3D.mMaxTileWidth, g_Direct3D.mMaxTileHeight,
          g_SamplerMagFilter, g_SamplerMinFilter, g_SamplerMipFilter};
}

// These are the globals as they stand before any file is read, as
// MissingLauncherFileKeepsEveryStartValue asserts.
const LauncherView START_VALUES = {MOVIE_BACKEND_DIRECTSHOW, 1, 1, 4, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 21, 1, 1, 0, 0,
                                   0, 0, 0, 1, 1, 0};

TEST_F(SettingsTest, MissingLauncherFileKeepsEveryStartValue) {
  // A missing file is not an error: the loader still returns 0.
  EXPECT_EQ(LoadLauncherConfig(), 0);
  EXPECT_EQ(Snapshot(), START_VALUES);
}

TEST_F(SettingsTest, ValuesOutsideEachSlotsListChangeNothingButTheFileStillSetsTileCaps) {
  // Every slot gets 7, which is outside each slot's accepted list. Slot 15 gets 3 and slot 8 gets
  // -1, which are also refused.
  std::map<int, int32_t> slots;
  for (int i = 0; i < 32; ++i) slots[i] = 7;
  slots[15] = 3;
  slots[8] = -1;
  WriteLauncher(slots);
  // These two are moved off their start values to show that reading any file sets the sampler
  // filters back.
  g_SamplerMagFilter = 2;  // the file puts the sampler filters back to their start values
  g_SamplerMipFilter = 1;
  EXPECT_EQ(LoadLauncherConfig(), 0);
  LauncherView expected = START_VALUES;
  expected.tileW = 512;
  expected.tileH = 256;
  EXPECT_EQ(Snapshot(), expected);
}

// A file whose slots are all 0 except the one under test: slot 8 then asks
// for drawing mode 0 and slot 7 for scale mode 1.
TEST_F(SettingsTest, EachSlotSetsItsSetting) {
  // This is the expected state after a file of all zeros. Slot 0 = 0 selects MCI movies, slot 4 =
  // 0 gives worker cap 1, and drawing mode 0 gives present filter 3 and GPU present 1. Any file
  // read sets the tile caps to 512 x 256.
  LauncherView allZero = START_VALUES;
  allZero.movie = MOVIE_BACKEND_MCI;
  allZero.sse = allZero.sse2 = 0;
  allZero.cap = 1;
  allZero.sameAspect = 1;
  allZero.scale = 1;
  allZero.presentFilter = 3;
  allZero.gdi = 1;
  allZero.gpuPresent = 1;
  allZero.caption = allZero.scriptFlag = allZero.noHwVp = allZero.use16 = 0;
  allZero.dither = 0;
  allZero.slot1 = allZero.slot5 = allZero.slot15 = allZero.noComposition = 0;
  allZero.tileW = 512;
  allZero.tileH = 256;

  // Each case names one slot, the value written to it, and how the expected view differs from
  // allZero.
  struct Case {
    int slot;
    int32_t value;
    std::function<void(LauncherView&)> change;
  };
  // Slot 7 maps 1→2, 2→3, 3→0 and 4→1. Drawing modes 2, 3 and 4 in slot 8 turn GPU present off,
  // and mode 3 also turns off GDI scaling.
  const Case cases[] = {
      {0, 1, [](LauncherView& v) { v.movie = MOVIE_BACKEND_DIRECTSHOW; }},
      {0, 2, [](LauncherView& v) { v.movie = MOVIE_BACKEND_DIRECTSHOW; }},  // not listed: start value
      {1, 1, [](LauncherView& v) { v.slot1 = 1; }},
      {2, 1, [](LauncherView& v) { v.sse = 1; }},
      {3, 1, [](LauncherView& v) { v.sse2 = 1; }},
      {4, 7, [](LauncherView& v) { v.cap = 4; }},
      {5, 1, [](LauncherView& v) { v.slot5 = 1; }},
      {6, 1, [](LauncherView& v) { v.sameAspect = 0; }},
      {7, 1, [](LauncherView& v) { v.scale = 2; }},
      {7, 2, [](LauncherView& v) { v.scale = 3; }},
      {7, 3, [](LauncherView& v) { v.scale = 0; }},
      {7, 4, [](LauncherView& v) { v.scale = 1; }},
      {8, 1, [](LauncherView& v) { v.presentFilter = 2; }},
      {8, 2, [](LauncherView& v) { v.presentFilter = 1; v.gpuPresent = 0; }},
      {8, 3, [](LauncherView& v) { v.presentFilter = 0; v.gdi = 0; v.gpuPresent = 0; }},
      {8, 4, [](LauncherView& v) { v.presentFilter = 0; v.gpuPresent = 0; }},
      {9, 1, [](LauncherView& v) { v.caption = 1; }},
      {10, 1, [](LauncherView& v) { v.scriptFlag = 1; }},
      {12, 1, [](LauncherView& v) { v.noHwVp = 1; }},
      {13, 1, [](LauncherView& v) { v.use16 = 1; v.format = D3DFMT_A4R4G4B4; }},
      {14, 1, [](LauncherView& v) { v.dither = 1; }},
      {15, 2, [](LauncherView& v) { v.slot15 = 2; }},
      {22, 1, [](LauncherView& v) { v.noComposition = 1; }},
      {11, 1, [](LauncherView&) {}},  // never read
      {21, 1, [](LauncherView&) {}},
  };
  // Each case resets the engine and reruns SetUp, so no global set by one case leaks into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " = " + std::to_string(c.value));
    ResetEngineForTest();
    SetUp();
    WriteLauncher({{c.slot, c.value}});
    LoadLauncherConfig();
    LauncherView expected = allZero;
    c.change(expected);
    EXPECT_EQ(Snapshot(), expected);
  }
}

// Only drawing modes 2 and 3 clear g_GpuLayerDrawing. Modes 0 and 1 and the unlisted 9 leave it at
// 1.
TEST_F(SettingsTest, DrawingModeTouchesGpuLayerDrawingOnlyWhenItSwitchesGpuOff) {
  const std::pair<int32_t, int> cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {9, 1}};
  for (auto [mode, layers] : cases) {
    SCOPED_TRACE(mode);
    // It is set to 1 before each case so that a clear done by an earlier case cannot hide the
    // result.
    g_GpuLayerDrawing = 1;
    WriteLauncher({{8, mode}});
    LoadLauncherConfig();
    EXPECT_EQ(g_GpuLayerDrawing, layers);
  }
}

TEST_F(SettingsTest, ShortFilesReadTheirMissingSlotsAsZero) {
  // 4 bytes holding 1: DirectShow movies, and slots 7 and 8 read as 0.
  WriteRaw("ovcfg.dat", {1, 0, 0, 0});
  // Slots 1 to 31 are missing and read as 0. Slot 7 = 0 therefore gives scale 1, and slot 8 = 0
  // gives present filter 3 with GPU present on.
  LoadLauncherConfig();
  EXPECT_EQ(g_MovieState.mBackend, MOVIE_BACKEND_DIRECTSHOW);
  EXPECT_EQ(g_DisplayMode.mScaleMode, 1);
  EXPECT_EQ(g_PresentFilter, 3);
  EXPECT_EQ(g_GpuPresent, 1);
  EXPECT_EQ(g_SystemInfo.mWorkerCap, 1);
  EXPECT_EQ(g_Direct3D.mMaxTileWidth, 512);

  // A slot cut in the middle keeps the bytes it has: 6 bytes give slot 1 = 1.
  ResetEngineForTest();
  SetUp();
  // The start value of this byte is 1, so it is zeroed first. Seeing 1 afterwards then proves the
  // two bytes of slot 1 were read.
  g_LauncherConfig.mSlot1Byte = 0;
  WriteRaw("ovcfg.dat", {0, 0, 0, 0, 1, 0});
  LoadLauncherConfig();
  EXPECT_EQ(g_MovieState.mBackend, MOVIE_BACKEND_MCI);
  EXPECT_EQ(g_LauncherConfig.mSlot1Byte, 1);

  // An empty file still counts as read.
  ResetEngineForTest();
  SetUp();
  // Zero bytes still take the file path: tile caps are set and slot 0 reads as 0, which selects
  // MCI.
  WriteRaw("ovcfg.dat", {});
  LoadLauncherConfig();
  EXPECT_EQ(g_Direct3D.mMaxTileHeight, 256);
  EXPECT_EQ(g_MovieState.mBackend, MOVIE_BACKEND_MCI);
}

TEST_F(SettingsTest, BytesAfterTheThirtyTwoSlotsAreIgnored) {
  std::vector<uint8_t> bytes = fixture::BuildSettingsSlots({{7, 1}});
  // This pads the tail past the 32 slots with 0xFF bytes. Slot 31 reading 0 shows those bytes are
  // never read.
  bytes.resize(200, 0xFF);
  WriteRaw("ovsfs.dat", bytes);
  int32_t slots[SETTINGS_SLOT_COUNT];
  ASSERT_TRUE(ReadSettingsSlots("ovsfs.dat", slots));
  EXPECT_EQ(slots[7], 1);
  EXPECT_EQ(slots[31], 0);
  // A missing file returns false and still zeroes the output array, as slots[7] shows.
  EXPECT_FALSE(ReadSettingsSlots("missing.dat", slots));
  EXPECT_EQ(slots[7], 0);
}

// Slot 21 of ovsfs.dat picks the save folder. Modes 1 to 3 build it under the application-data or
// documents folder, while mode 0, any other value, or no file give the relative "save\" and store
// mode 0.
TEST_F(SettingsTest, SaveFolderModes) {
  g_Paths.mAppDataFolder = "\\home\\a\\.local\\share";
  g_Paths.mDocumentsFolder = "C:\\Users\\a\\Documents";
  const std::pair<std::optional<int32_t>, std::string> cases[] = {
      {std::nullopt, "save\\"},
      {0, "save\\"},
      {1, "\\home\\a\\.local\\share\\TOLVENA_SaveData\\wintrail\\save\\"},
      {2, "C:\\Users\\a\\Documents\\TOLVENA_SaveData\\wintrail\\save\\"},
      {3, "C:\\Users\\a\\Documents\\My Games\\TOLVENA_SaveData\\wintrail\\save\\"},
      {4, "save\\"},
      {-1, "save\\"},
  };
  for (const auto& [mode, folder] : cases) {
    SCOPED_TRACE(mode.value_or(-100));
    g_SaveFolderMode = 0;
    // The file is removed so that the nullopt case really has no file to read.
    std::filesystem::remove(mDir.Path() / "ovsfs.dat");
    PlatformForgetFolderListings();
    if (mode) WriteRaw("ovsfs.dat", fixture::BuildSettingsSlots({{21, *mode}}));
    EXPECT_EQ(LoadSaveFolderConfig(), 0);
    EXPECT_EQ(g_Paths.mSaveFolder, folder);
    EXPECT_EQ(g_SaveFolderMode, mode && *mode >= 0 && *mode <= 3 ? *mode : 0);
  }
}

// The program path is stored in mArgs[0] and at most eight arguments follow it. mCount counts only
// those arguments: 13 entries give 8, and the path alone gives 0.
TEST(CommandLineCopy, KeepsTheProgramPathAndAtMostEightArguments) {
  const char* twelve[] = {"/opt/game/orvane", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11",
                          "a12"};
  CopyCommandLine(13, twelve);
  EXPECT_EQ(g_CommandLine.mCount, 8);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(g_CommandLine.mArgs[i], twelve[i]);

  const char* alone[] = {"/opt/game/orvane"};
  CopyCommandLine(1, alone);
  EXPECT_EQ(g_CommandLine.mCount, 0);
  EXPECT_EQ(g_CommandLine.mArgs[0], "/opt/game/orvane");
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(g_CommandLine.mArgs[i].empty());

  // With no argv at all, even slot 0 stays empty.
  CopyCommandLine(0, nullptr);  // a process started without even its path
  EXPECT_EQ(g_CommandLine.mCount, 0);
  EXPECT_TRUE(g_CommandLine.mArgs[0].empty());

  const char* japanese[] = {"x", "/セーブ"};
  CopyCommandLine(2, japanese);
  // Non-ASCII arguments are stored in the engine's text encoding, which matches what SjisText
  // produces.
  EXPECT_EQ(g_CommandLine.mArgs[1], SjisText("/セーブ"));
}

// Environment changes for one test, undone afterwards.
class EnvGuard {
 public:
  // The first Set of a name saves the value from before the guard, so later Sets cannot overwrite
  // what the destructor puts back. A null value unsets the variable.
  void Set(const char* name, const char* value) {
    if (!mSaved.count(name)) {
      const char* old = std::getenv(name);
      mSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // Each saved name is set back to its old value, or unset if it was absent before.
  ~EnvGuard() {
    for (const auto& [name, value] : mSaved) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> mSaved;
};

// An absolute XDG_DATA_HOME is used with its trailing slash dropped. A relative one is ignored in
// favour of $HOME/.local/share, and an unknown folder id gives "".
TEST(SpecialFolders, ApplicationDataFollowsXdgDataHome) {
  EnvGuard env;
  env.Set("HOME", "/home/tester");
  env.Set("XDG_DATA_HOME", "/data/home/");
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_APPDATA), "\\data\\home");
  env.Set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_APPDATA), "\\home\\tester\\.local\\share");
  env.Set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_APPDATA), "\\home\\tester\\.local\\share");
  EXPECT_EQ(PlatformSpecialFolder(99), "");
}

TEST(SpecialFolders, DocumentsFollowTheUserDirsFile) {
  test::TempDir dir;
  EnvGuard env;
  env.Set("HOME", "/home/tester");
  // The user-dirs file is looked up under XDG_CONFIG_HOME, so it points at the temporary
  // directory.
  env.Set("XDG_CONFIG_HOME", dir.Str().c_str());
  // No user-dirs file: ~/Documents.
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_PERSONAL), "\\home\\tester\\Documents");

  fixture::WriteFileBytes(dir.Path() / "user-dirs.dirs", [] {
    std::string text = "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/文書\"\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  // $HOME inside the value is expanded, other keys and comment lines are skipped, and the result
  // is converted with SjisText.
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_PERSONAL), SjisText("\\home\\tester\\文書"));

  fixture::WriteFileBytes(dir.Path() / "user-dirs.dirs", [] {
    std::string text = "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  // An absolute value is used as it is, with its separators flipped.
  EXPECT_EQ(PlatformSpecialFolder(CSIDL_PERSONAL), "\\srv\\docs");
}

}  // namespace
}  // namespace orv
