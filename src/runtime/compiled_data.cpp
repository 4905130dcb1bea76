// The compiled data files of a game: variable slots, script list, compiled
// settings, labels and variable declarations, and the start-up order that
// loads them and points the system task at "SYSTEM_START".
#include "runtime/compiled_data.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/screen_state.h"
#include "common/window_records.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// Every loaded list lives in this one record. The exported references below alias its fields, so
// the single assignment in ResetCompiledData clears them all and leaves every reference valid.
struct CompiledData {
  int32_t mScriptCount = 0;
  std::vector<std::string> mScriptFileNames;
  // Indexed by an entry's position in the list file, not by the script index the entry names.
  std::vector<int32_t> mScriptValues;
  uint32_t mVariableFileValue = 0;
  // The whole "ovbin\ovv.obn" image. The mDimensionsAt and mValueAt offsets of each declaration
  // are positions in it.
  std::vector<uint8_t> mVariableTable;
  uint32_t mVariableDeclCount = 0;
  // The declarations grouped by the key DeclareScriptVariables is called
  // with: first those of scopes 1 and 3, then the scope-2 ones of script 0,
  // 1, ..., each group in file order. Script n's group is
  // [mScriptGroupStart[n], mScriptGroupStart[n + 1]).
  std::vector<VariableDeclaration> mDeclarations;
  // The count of scope 1 and 3 declarations, which is also the value of mScriptGroupStart[0].
  size_t mStartGroupSize = 0;
  // Holds one more entry than the highest scope-2 script index plus one. A script past its end has
  // no group.
  std::vector<uint32_t> mScriptGroupStart;
};
CompiledData s_data;

}  // namespace

CompiledSettings g_CompiledSettings;
// Bound once at static initialisation to fields of s_data, which is defined earlier in this file.
int32_t& g_ScriptCount = s_data.mScriptCount;
std::vector<std::string>& g_ScriptFileNames = s_data.mScriptFileNames;
std::vector<int32_t>& g_ScriptValues = s_data.mScriptValues;
uint32_t& g_VariableFileValue = s_data.mVariableFileValue;
std::vector<uint8_t>& g_VariableTable = s_data.mVariableTable;
uint32_t& g_VariableDeclCount = s_data.mVariableDeclCount;

namespace {

constexpr const char* VARIABLE_SLOTS_FILE = "ovbin\\ovt.obn";
constexpr const char* SCRIPT_LIST_FILE = "ovbin\\ovt_list.obn";
constexpr const char* LABEL_FILE = "ovbin\\ovl.obn";
constexpr const char* VARIABLE_TABLE_FILE = "ovbin\\ovv.obn";
constexpr const char* START_LABEL = "SYSTEM_START";
constexpr const char* SYSTEM_TASK = "SYSTEM";

// Sizes of the fixed parts of the files.
constexpr size_t VARIABLE_SLOTS_SIZE = 16;
// The script count is the 32-bit value at offset 8; entries start at 12.
constexpr size_t SCRIPT_LIST_HEADER = 12;
// The fixed part of an entry is index (4) + name length (4) + 16 unread bytes + value (4) = 28.
constexpr size_t SCRIPT_ENTRY_FIXED = 28;
// The title length is the 16-bit value at 76, and the title follows at 78.
constexpr size_t SETTINGS_FIXED = 78;
// A 12-byte head (count at 8) followed by 256 four-byte hash buckets: 12 + 1024 = 1036.
constexpr size_t LABEL_HEADER = 1036;
// The fixed part of a label is length byte (1) + hash (4) + command (4) + script (2) + if depth
// (1) + loop depth (1) = 13.
constexpr size_t LABEL_ENTRY_FIXED = 13;
// The 16-bit declaration count is at offset 8.
constexpr size_t VARIABLE_TABLE_HEADER = 10;
// Depths are 1-based: StartScripts ensures a frame for each level from 1 to the depth.
constexpr int MAX_OPEN_DEPTH = MAX_FRAMES - 1;

std::vector<VariableDeclaration>& s_declarations = s_data.mDeclarations;
size_t& s_startGroupSize = s_data.mStartGroupSize;
std::vector<uint32_t>& s_scriptGroupStart = s_data.mScriptGroupStart;

// Only settings and loaded lists are cleared here. Records held by g_Scripts are deleted by the
// next AllocScriptTable.
void ResetCompiledData() {
  g_CompiledSettings = {};
  s_data = {};
}
EngineResetRegistrar s_reset(&ResetCompiledData);

// Returns -1 so that most parsers can end with it. ParseCompiledSettings ignores the value and
// returns 1.
int32_t Malformed(const char* name) {
  ReportErrorF(104010, 1, name);
  return -1;
}

// Takes one declaration of "ovbin\ovv.obn" apart and moves past it; false
// when it does not lie inside the table or has an unknown layout.
bool ReadDeclaration(ByteReader& in, VariableDeclaration& decl) {
  // Seven fixed bytes, then 4 per dimension, then an 8-byte value or a 16-bit length plus the
  // expression. For example, a string with 2 dimensions and a 5-byte expression takes 7 + 8 + 2 +
  // 5 = 22 bytes.
  decl.mScope = in.U8();
  decl.mScript = in.U16();
  decl.mVariable = in.U16();
  decl.mType = in.U8();
  decl.mDimensionCount = in.U8();
  // Failed is tested first so that the type and dimension checks never judge bytes read past the
  // end.
  if (in.Failed() || decl.mType < VAR_TYPE_INT || decl.mType > VAR_TYPE_STRING ||
      decl.mDimensionCount > MAX_DIMENSIONS) {
    return false;
  }
  // Only the offset is kept. The sizes are read later from g_VariableTable.
  decl.mDimensionsAt = in.Position();
  in.Skip(size_t{decl.mDimensionCount} * 4);
  if (decl.mType == VAR_TYPE_STRING) {
    decl.mExprLength = in.U16();
    decl.mValueAt = in.Position();
    in.Skip(decl.mExprLength);
  } else {
    decl.mValueAt = in.Position();
    in.Skip(8);
  }
  // The skips do not stop the read, so a dimension list or value running past the end shows up
  // only here.
  return in.Ok();
}

bool DeclaredAtStart(const VariableDeclaration& decl) { return decl.mScope == 1 || decl.mScope == 3; }

}  // namespace

// A load that fails after a successful search frees what the search left. A failed search loaded
// nothing, so nothing is freed.
bool SearchAndLoadFile(FoundFile& found, const char* name) {
  const int32_t located = LocateFile(found, name, 0);
  if (located == 0) {
    ReportErrorF(104060, 1, name);
    return false;
  }
  if (located == -2) {
    ReportErrorF(901040, 1, name);
    return false;
  }
  if (located < 0) {
    ReportErrorF(104010, 1, name);
    return false;
  }
  if (LoadFoundFile(found, name) != 0) {
    FreeFoundFile(found);
    return false;
  }
  return true;
}

bool ReadCompiledFile(const char* name, std::vector<uint8_t>& out) {
  FoundFile found{};
  if (!SearchAndLoadFile(found, name)) return false;
  // The bytes are copied so that the found file can be freed at once.
  out.assign(found.mData, found.mData + found.mSize);
  FreeFoundFile(found);
  return true;
}

// Version at offset 4, highest variable number at 8, and the system-variable value at 12. The
// table gets highest + 1 slots, so highest 65535 gives 65536 slots.
int32_t ParseVariableSlots(std::span<const uint8_t> image) {
  if (image.size() < VARIABLE_SLOTS_SIZE) return Malformed(VARIABLE_SLOTS_FILE);
  const int32_t version = LoadI32(image.data() + 4);
  if (version != DATA_VERSION) {
    ReportErrorF(105000, 1, version);
    return -1;
  }
  const int32_t highest = LoadI32(image.data() + 8);
  if (highest < 0 || highest > MAX_HIGHEST_VARIABLE) return Malformed(VARIABLE_SLOTS_FILE);
  g_VariableFileValue = LoadU32(image.data() + 12);
  if (CreateVariableTable(highest + 1) != 0) return -1;
  return 0;
}

int32_t AllocScriptTable() {
  // Records of an earlier list are deleted before the table is resized to count empty entries.
  for (ScriptRecord* record : g_Scripts) delete record;
  g_Scripts.assign(static_cast<size_t>(g_ScriptCount), nullptr);
  return 0;
}

int32_t ParseScriptList(std::span<const uint8_t> image) {
  // This check also keeps the subtraction in the count test from wrapping.
  if (image.size() < SCRIPT_LIST_HEADER) return Malformed(SCRIPT_LIST_FILE);
  const int32_t count = LoadI32(image.data() + 8);
  // Each entry takes at least 28 bytes, which bounds the count by the file.
  if (count < 0 || static_cast<uint64_t>(count) * SCRIPT_ENTRY_FIXED > image.size() - SCRIPT_LIST_HEADER ||
      count > 0x10000) {
    return Malformed(SCRIPT_LIST_FILE);
  }
  g_ScriptCount = count;
  if (AllocScriptTable() != 0) return -1;
  g_ScriptFileNames.assign(static_cast<size_t>(count), std::string());
  g_ScriptValues.assign(static_cast<size_t>(count), 0);
  ByteReader in(image);
  in.Seek(SCRIPT_LIST_HEADER);
  // Names are stored under the index each entry carries, so a repeated index overwrites the
  // earlier name and leaves another index empty. Values follow file position.
  for (int32_t position = 0; position < count; ++position) {
    const int32_t index = in.I32();
    if (in.Failed()) return Malformed(SCRIPT_LIST_FILE);
    if (index < 0 || index >= count) {
      ReportErrorF(901030, 1, index);
      return -1;
    }
    const uint32_t length = in.U32();
    // The name pointer is taken before the skip, which then proves that length bytes exist.
    const uint8_t* name = in.Here();
    if (!in.Skip(length) || !in.Skip(16)) return Malformed(SCRIPT_LIST_FILE);
    const int32_t value = in.I32();
    if (in.Failed()) return Malformed(SCRIPT_LIST_FILE);
    g_ScriptFileNames[static_cast<size_t>(index)].assign(reinterpret_cast<const char*>(name), length);
    g_ScriptValues[static_cast<size_t>(position)] = value;
  }
  return 0;
}

int32_t ParseCompiledSettings(std::span<const uint8_t> image) {
  // Every failure of this parser returns 1, as LoadCompiledSettings does.
  if (image.size() < SETTINGS_FIXED) {
    Malformed(SETTINGS_FILE);
    return 1;
  }
  const uint8_t* p = image.data();
  CompiledSettings& s = g_CompiledSettings;
  s = CompiledSettings{};
  // Width is at 16, height at 20 and the visibility byte at 24.
  int32_t width = LoadI32(p + 16);
  int32_t height = LoadI32(p + 20);
  const uint8_t visible = p[24];
  const uint16_t titleLength = LoadU16(p + 76);

  if (width == 0 && height == 0) {
    width = g_ScreenGeometry.mDesktopWidth;
    height = g_ScreenGeometry.mDesktopHeight;
  } else if (width < MIN_GAME_WIDTH || width > MAX_GAME_SIZE || height < MIN_GAME_HEIGHT || height > MAX_GAME_SIZE) {
    ReportErrorF(901020, 1, width, height);
    return 1;
  }
  s.mWidth = width;
  s.mHeight = height;
  s.mVisible = visible;
  // Window 0 may have no record yet; the settings record is filled either way.
  if (WindowRecord* main = g_WindowRecords[0]) {
    main->mGameWidth = width;
    main->mGameHeight = height;
    main->mVisible = visible;
  }

  // The title is tested before any of it is copied.
  if (titleLength > MAX_TITLE_LENGTH) {
    ReportErrorF(901000, 1, static_cast<int>(titleLength));
    return 1;
  }
  // The fixed size was checked above, so this subtraction cannot wrap.
  if (image.size() - SETTINGS_FIXED < titleLength) {
    Malformed(SETTINGS_FILE);
    return 1;
  }
  s.mTitle.assign(reinterpret_cast<const char*>(p + SETTINGS_FIXED), titleLength);
  if (s.mTitle.empty()) s.mTitle = " ";
  if (WindowRecord* main = g_WindowRecords[0]) {
    // The field is zeroed and at most its size minus one bytes are copied, so it always ends in a
    // zero.
    std::memset(main->mTitle, 0, sizeof main->mTitle);
    std::memcpy(main->mTitle, s.mTitle.data(), std::min(s.mTitle.size(), sizeof main->mTitle - 1));
  }

  // The mode at offset 40 must be 0 or 1. The extension orders come from 28 (5 bytes) and 36 (2
  // bytes).
  const int32_t threadMode = LoadI32(p + 40);
  if (threadMode != 0 && threadMode != 1) {
    ReportErrorF(901020, 1, threadMode);
    return 1;
  }
  s.mScriptThreadMode = threadMode;
  std::memcpy(s.mImageExtOrder, p + 28, sizeof s.mImageExtOrder);
  std::memcpy(s.mSoundExtOrder, p + 36, sizeof s.mSoundExtOrder);
  s.mDebugMode = p[44];
  s.mSoundEnabled = p[48];
  s.mResizable = p[52];
  s.mFramed = p[56];
  s.mUnused60 = LoadI32(p + 60);
  s.mOrderFlagUnpacked = p[64];
  s.mOrderFlagPacked = p[68];
  // Set only once every check above has passed.
  s.mLoaded = true;

  // The owners' globals get the same values the settings record keeps.
  g_ScriptThreadMode = static_cast<uint8_t>(threadMode);
  std::memcpy(g_ImageExtOrder, s.mImageExtOrder, sizeof g_ImageExtOrder);
  std::memcpy(g_SoundExtOrder, s.mSoundExtOrder, sizeof g_SoundExtOrder);
  g_DebugMode = s.mDebugMode;
  g_OrderFlagUnpacked = s.mOrderFlagUnpacked;
  g_OrderFlagPacked = s.mOrderFlagPacked;
  return 0;
}

int32_t ParseLabels(std::span<const uint8_t> image) {
  if (image.size() < LABEL_HEADER) return Malformed(LABEL_FILE);
  const int32_t count = LoadI32(image.data() + 8);
  if (count < 0 || static_cast<uint64_t>(count) * LABEL_ENTRY_FIXED > image.size() - LABEL_HEADER) {
    return Malformed(LABEL_FILE);
  }
  int32_t buckets[256];
  // The buckets are passed through as the file holds them.
  for (int b = 0; b < 256; ++b) buckets[b] = LoadI32(image.data() + 12 + b * 4);
  std::vector<LabelRecord> labels(static_cast<size_t>(count));
  std::vector<uint32_t> offsets(static_cast<size_t>(count));
  std::vector<char> names;
  ByteReader in(image);
  in.Seek(LABEL_HEADER);
  for (int32_t i = 0; i < count; ++i) {
    // Each name length is one byte, so a name has at most 255 bytes.
    const uint8_t length = in.U8();
    const uint8_t* name = in.Here();
    if (!in.Skip(length)) return Malformed(LABEL_FILE);
    LabelRecord& label = labels[static_cast<size_t>(i)];
    label.mHash = in.U32();
    label.mCommandIndex = in.I32();
    label.mScriptIndex = in.U16();
    label.mIfDepth = in.U8();
    label.mLoopDepth = in.U8();
    label.mNameLength = length;
    if (in.Failed()) return Malformed(LABEL_FILE);
    // A label stands inside at most 63 open blocks of each kind.
    if (label.mIfDepth > MAX_OPEN_DEPTH || label.mLoopDepth > MAX_OPEN_DEPTH) return Malformed(LABEL_FILE);
    // Names are packed zero-ended into one buffer. For example, "A" and "BC" give offsets 0 and 2
    // in "A\0BC\0".
    offsets[static_cast<size_t>(i)] = static_cast<uint32_t>(names.size());
    names.insert(names.end(), name, name + length);
    names.push_back(0);
  }
  InstallLabels(std::move(labels), offsets, std::move(names), buckets);
  return 0;
}

// Taken by value so the image can be moved into g_VariableTable. A malformed table returns before
// anything is installed, leaving the previous one.
int32_t ParseVariableTable(std::vector<uint8_t> image) {
  if (image.size() < VARIABLE_TABLE_HEADER) return Malformed(VARIABLE_TABLE_FILE);
  const uint16_t count = LoadU16(image.data() + 8);
  std::vector<VariableDeclaration> inFileOrder(count);
  ByteReader in(image);
  in.Seek(VARIABLE_TABLE_HEADER);
  for (VariableDeclaration& decl : inFileOrder) {
    if (!ReadDeclaration(in, decl)) return Malformed(VARIABLE_TABLE_FILE);
  }

  // Group once here, so that loading a script reads only its own records
  // rather than the whole table: a stable counting sort by key.
  size_t startCount = 0;
  // Becomes the highest scope-2 script index plus one; 0 when there is none.
  size_t scriptSlots = 0;
  for (const VariableDeclaration& decl : inFileOrder) {
    if (DeclaredAtStart(decl)) ++startCount;
    if (decl.mScope == 2) scriptSlots = std::max(scriptSlots, size_t{decl.mScript} + 1);
  }
  std::vector<uint32_t> groupStart(scriptSlots + 1, 0);
  for (const VariableDeclaration& decl : inFileOrder) {
    // Counts go one slot to the right, so that the prefix sum below turns them into group starts.
    if (decl.mScope == 2) ++groupStart[decl.mScript + 1];
  }
  groupStart[0] = static_cast<uint32_t>(startCount);
  // Worked example: 2 start declarations and scope-2 ones for scripts 0, 2, 0 give counts
  // [0,2,0,1]. Setting the first entry to 2 and summing yields [2,4,4,5], so script 1's group
  // [4,4) is empty.
  for (size_t n = 1; n < groupStart.size(); ++n) groupStart[n] += groupStart[n - 1];
  std::vector<VariableDeclaration> grouped(groupStart.back());
  // One write cursor per script, beginning at each group's start.
  std::vector<uint32_t> next(groupStart.begin(), groupStart.end() - 1);
  size_t nextStart = 0;
  for (const VariableDeclaration& decl : inFileOrder) {
    if (DeclaredAtStart(decl)) grouped[nextStart++] = decl;
    // A declaration of any other scope fits no group and is dropped.
    if (decl.mScope == 2) grouped[next[decl.mScript]++] = decl;
  }

  g_VariableTable = std::move(image);
  g_VariableDeclCount = count;
  s_declarations = std::move(grouped);
  s_startGroupSize = startCount;
  s_scriptGroupStart = std::move(groupStart);
  return 0;
}

// Key -1 gives the start group. A negative key other than -1, or a script past the last group,
// gives an empty span.
std::span<const VariableDeclaration> DeclarationsOf(int32_t key) {
  const std::span<const VariableDeclaration> all(s_declarations);
  if (key == -1) return all.first(s_startGroupSize);
  if (key < 0 || static_cast<size_t>(key) + 1 >= s_scriptGroupStart.size()) return {};
  const uint32_t begin = s_scriptGroupStart[static_cast<size_t>(key)];
  return all.subspan(begin, s_scriptGroupStart[static_cast<size_t>(key) + 1] - begin);
}

int32_t LoadVariableSlots() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(VARIABLE_SLOTS_FILE, image)) return -1;
  return ParseVariableSlots(image);
}

int32_t LoadScriptList() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(SCRIPT_LIST_FILE, image)) return -1;
  return ParseScriptList(image);
}

// Returns 1 on any failure, as the settings parser does, where the other loaders return -1.
int32_t LoadCompiledSettings() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(SETTINGS_FILE, image)) return 1;
  return ParseCompiledSettings(image) == 0 ? 0 : 1;
}

int32_t LoadLabels() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(LABEL_FILE, image)) return -1;
  return ParseLabels(image);
}

int32_t LoadVariableTable() {
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(VARIABLE_TABLE_FILE, image)) return -1;
  return ParseVariableTable(std::move(image));
}

// The order matters: the slots must exist and the declarations must be grouped before
// DeclareScriptVariables(-1) runs. Load failures return 1; a missing start label or system task
// returns -1.
int32_t StartScripts() {
  if (LoadErrorTexts() != 0) return 1;
  if (LoadCommandTable() != 0) return 1;
  if (LoadVariableSlots() != 0) return 1;
  if (LoadScriptList() != 0) return 1;
  if (LoadVariableTable() != 0) return 1;
  if (DeclareScriptVariables(-1) != 0) return 1;
  if (LoadLabels() != 0) return 1;

  const int32_t label = FindLabel(START_LABEL, static_cast<int32_t>(std::strlen(START_LABEL)));
  if (label < 0) {
    ReportErrorF(108180, 1, START_LABEL);
    return -1;
  }
  // The task tree root may not exist yet, in which case there is no system task.
  NamedNode* node = g_TaskTreeRoot ? FindNodeByPath(g_TaskTreeRoot, SYSTEM_TASK, FIND_LEAF) : nullptr;
  TaskContext* task = node ? static_cast<TaskContext*>(node->mPayload) : nullptr;
  if (!task) {
    ReportError(900000, 1);
    return -1;
  }
  const LabelRecord& start = g_Labels[label];
  // The start script must be there: a task pointed at a script that could
  // not be loaded would have nothing to run.
  if (!SwitchTaskScript(task, start.mScriptIndex)) return 1;
  // An index equal to the command count, one past the last command, is accepted.
  if (start.mCommandIndex < 0 || start.mCommandIndex > task->mCommandCount) {
    ReportErrorF(104010, 1, LABEL_FILE);
    return 1;
  }
  // Each nesting level up to the label's depths gets a frame before the depths are set, so the
  // task never stands at a depth without its frame.
  for (int d = 1; d <= start.mIfDepth; ++d) {
    if (!EnsureIfFrame(task, d)) return 1;
  }
  for (int d = 1; d <= start.mLoopDepth; ++d) {
    if (!EnsureLoopFrame(task, d)) return 1;
  }
  // The task resumes at the label's command with the label's nesting depths.
  task->mProgramCounter = start.mCommandIndex;
  task->mIfDepth = static_cast<int8_t>(start.mIfDepth);
  task->mLoopDepth = static_cast<int8_t>(start.mLoopDepth);
  return 0;
}

}  // namespace orv
