#pragma once
// Loaded by start-up on the main thread before frames run; only read
// afterwards.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/file_search.h"

namespace orv {

// Version of the compiled data this engine reads ("ovbin\ovt.obn", packs,
// save files).
constexpr int32_t DATA_VERSION = 480;

// Limits of the compiled settings.
constexpr int32_t MIN_GAME_WIDTH = 128;
constexpr int32_t MIN_GAME_HEIGHT = 16;
constexpr int32_t MAX_GAME_SIZE = 8192;
constexpr uint32_t MAX_TITLE_LENGTH = 128;
// Variable numbers are 16-bit in the declarations and the scripts.
constexpr int32_t MAX_HIGHEST_VARIABLE = 65535;
constexpr int MAX_DIMENSIONS = 8;

// The compiled settings file: the first file a game cannot be without.
constexpr const char* SETTINGS_FILE = "ovbin\\ovcfg.obn";

// The compiled settings ("ovbin\ovcfg.obn") as the loader took them. The
// loader also hands the fields to their owners (window 0's record, the
// script-thread mode, the extension orders and search-order flags, the debug
// mode); the window style bytes and the sound switch are read from here.
struct CompiledSettings {
  int32_t mWidth = 0;   // 0 x 0 in the file gives the desktop size
  int32_t mHeight = 0;
  uint8_t mVisible = 0;
  uint8_t mImageExtOrder[5] = {};
  uint8_t mSoundExtOrder[2] = {};
  int32_t mScriptThreadMode = 0;
  uint8_t mDebugMode = 0;
  uint8_t mSoundEnabled = 0;
  uint8_t mResizable = 0;
  uint8_t mFramed = 0;  // 0 pop-up, 1 captioned window, other: captioned tool window
  int32_t mUnused60 = 0;
  uint8_t mOrderFlagUnpacked = 0;
  uint8_t mOrderFlagPacked = 0;
  std::string mTitle;  // CP932, never empty (" " stands for an empty title)
  bool mLoaded = false;
};
extern CompiledSettings g_CompiledSettings;

// Script list ("ovbin\ovt_list.obn"): per script index its source file name
// (empty where the list has a gap), and the per-script values in file order.
// These and the variable table below are fields of one record in
// compiled_data.cpp, whose member defaults are the start values and the
// reset's.
extern int32_t& g_ScriptCount;
extern std::vector<std::string>& g_ScriptFileNames;
extern std::vector<int32_t>& g_ScriptValues;

// The value "ovbin\ovt.obn" keeps for system variable 114.
extern uint32_t& g_VariableFileValue;

// "ovbin\ovv.obn", kept whole for the run.
extern std::vector<uint8_t>& g_VariableTable;
extern uint32_t& g_VariableDeclCount;

// One declaration of the table, taken apart when the table is read; the
// offsets point into g_VariableTable.
struct VariableDeclaration {
  uint8_t mScope = 0;   // 1 or 3: declared at start; 2: with its script
  uint16_t mScript = 0;
  uint16_t mVariable = 0;
  uint8_t mType = 0;    // VAR_TYPE_*
  uint8_t mDimensionCount = 0;
  uint16_t mExprLength = 0;  // type 3: length of the initial-value expression
  size_t mDimensionsAt = 0;  // mDimensionCount unsigned 32-bit sizes
  size_t mValueAt = 0;       // the 8 value bytes, or the expression
};
// The declarations DeclareScriptVariables(key) makes, in file order: key -1
// those of scopes 1 and 3, a script index the scope-2 ones of that script.
// Grouped once when the table is read, so that a script load does not walk
// the whole table.
std::span<const VariableDeclaration> DeclarationsOf(int32_t key);

int32_t StartScripts();
int32_t LoadCompiledSettings();
int32_t LoadVariableSlots();
int32_t LoadScriptList();
int32_t LoadVariableTable();
int32_t LoadLabels();
int32_t AllocScriptTable();

// The parsing halves of the loaders, for images already in memory (the
// loaders above find and read the file, then call these). Each reports its
// own errors, with the results of its loader.
int32_t ParseVariableSlots(std::span<const uint8_t> image);
int32_t ParseScriptList(std::span<const uint8_t> image);
int32_t ParseCompiledSettings(std::span<const uint8_t> image);
int32_t ParseLabels(std::span<const uint8_t> image);
int32_t ParseVariableTable(std::vector<uint8_t> image);

// Searches a file and loads it whole into found (the caller frees it). On
// failure it is reported (104060 found nowhere, 901040 a pack that cannot be
// opened, 104010 another search error, or the load's own report, all with
// the end request) and false returned with nothing loaded.
bool SearchAndLoadFile(FoundFile& found, const char* name);
// Reads a compiled data file whole through the file search. On failure the
// search or load error is reported (104060, 901040, 104010...) and false is
// returned.
bool ReadCompiledFile(const char* name, std::vector<uint8_t>& out);

}  // namespace orv
