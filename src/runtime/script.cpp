// Compiled scripts: loading and descrambling "ovbin\ovt%05d.obn", binding
// every command to its handler, folding constant jump and call labels, the
// label lookup and the compiler's variable declarations.
#include "runtime/script.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/hash.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/variables.h"

namespace orv {

// Read for every command's arguments: kept a plain global (a reference
// would cost the interpreter a load each time); the reset empties it.
std::vector<ScriptRecord*> g_Scripts;

namespace {

struct ScriptState {
  LabelRecord* mLabels = nullptr;
  int32_t mLabelCount = 0;
  int32_t mLabelBuckets[256] = {};
  uint8_t mScriptKey[4] = {};
  // What mLabels and the labels' names point into.
  std::vector<LabelRecord> mLabelStore;
  std::vector<char> mLabelNames;
};
ScriptState s_scripts;

}  // namespace

LabelRecord*& g_Labels = s_scripts.mLabels;
int32_t& g_LabelCount = s_scripts.mLabelCount;
int32_t (&g_LabelBuckets)[256] = s_scripts.mLabelBuckets;
uint8_t (&g_ScriptKey)[4] = s_scripts.mScriptKey;

namespace {

void ResetScripts() {
  for (ScriptRecord* record : g_Scripts) delete record;
  g_Scripts = {};
  s_scripts = {};
}
EngineResetRegistrar s_reset(&ResetScripts);

// Scripts stay loaded until the process ends; they are released with the
// table that holds them.
struct ScriptTableRelease {
  ~ScriptTableRelease() {
    for (ScriptRecord*& record : g_Scripts) {
      delete record;
      record = nullptr;
    }
  }
} s_release;

void Descramble(uint8_t* section, size_t size) {
  for (size_t i = 0; i < size; ++i) section[i] ^= g_ScriptKey[i & 3];
}

// Records whose length field carries a command index or other data rather
// than an expression length: IF's else and end targets, ELSE IF's target,
// LOOP's end target and the text records of the text-end command.
bool IsTargetRecord(uint8_t command, uint32_t position) {
  switch (command) {
    case CMD_IF: return position == 1 || position == 2;
    case CMD_ELSE_IF: return position == 1;
    case CMD_LOOP: return position == 1;
    case CMD_TEXT_END: return position == 0;
    default: return false;
  }
}

// Evaluates a label expression in folding mode; returns the label index when
// the expression is a constant naming a known label, else -1.
int32_t FoldLabel(const ScriptRecord& record, const uint8_t* arg) {
  const uint32_t length = LoadU32(arg + ARG_REC_LENGTH);
  const uint32_t offset = LoadU32(arg + ARG_REC_OFFSET);
  static char buffer[LABEL_TEXT_BUFFER];
  buffer[0] = 0;
  g_ExprHasVariable = 0;
  int32_t textLength = EvalStringInt(buffer, record.mExprData + offset, length);
  if (g_ExprHasVariable) return -1;
  if (textLength < 0 || textLength >= LABEL_TEXT_BUFFER) return -1;
  return FindLabel(buffer, textLength);
}

}  // namespace

void InstallLabels(std::vector<LabelRecord> labels, const std::vector<uint32_t>& nameOffsets, std::vector<char> names,
                   const int32_t buckets[256]) {
  s_scripts.mLabelNames = std::move(names);
  s_scripts.mLabelStore = std::move(labels);
  for (size_t i = 0; i < s_scripts.mLabelStore.size(); ++i) {
    s_scripts.mLabelStore[i].mName = i < nameOffsets.size() && nameOffsets[i] < s_scripts.mLabelNames.size()
                                ? s_scripts.mLabelNames.data() + nameOffsets[i]
                                : "";
  }
  g_Labels = s_scripts.mLabelStore.empty() ? nullptr : s_scripts.mLabelStore.data();
  g_LabelCount = static_cast<int32_t>(s_scripts.mLabelStore.size());
  std::memcpy(g_LabelBuckets, buckets, sizeof g_LabelBuckets);
  g_LabelBuckets[0] = 0;
}

ScriptRecord* BuildScriptRecord(std::vector<uint8_t> image, const char* name) {
  auto record = std::make_unique<ScriptRecord>();
  record->mImage = std::move(image);
  std::vector<uint8_t>& bytes = record->mImage;
  auto refuse = [&]() -> ScriptRecord* {
    ReportErrorF(104010, 1, name);
    return nullptr;
  };
  if (bytes.size() < SCRIPT_HEADER_SIZE) return refuse();
  const uint32_t count = LoadU32(bytes.data() + 8);
  const uint64_t sizeC = LoadU32(bytes.data() + 12);
  const uint64_t sizeA = LoadU32(bytes.data() + 16);
  const uint64_t sizeD = LoadU32(bytes.data() + 20);
  const uint64_t sizeL = LoadU32(bytes.data() + 24);
  // Every section must lie inside the file, and the command and line
  // sections must hold one entry per command.
  if (SCRIPT_HEADER_SIZE + sizeC + sizeA + sizeD + sizeL > bytes.size()) return refuse();
  if (static_cast<uint64_t>(count) * COMMAND_RECORD_SIZE > sizeC) return refuse();
  if (static_cast<uint64_t>(count) * 4 > sizeL) return refuse();

  uint8_t* commands = bytes.data() + SCRIPT_HEADER_SIZE;
  uint8_t* args = commands + sizeC;
  uint8_t* data = args + sizeA;
  uint8_t* lines = data + sizeD;
  Descramble(commands, sizeC);
  Descramble(args, sizeA);
  Descramble(data, sizeD);
  Descramble(lines, sizeL);

  record->mCommandCount = static_cast<int32_t>(count);
  record->mExprData = data;
  record->mExprDataSize = static_cast<uint32_t>(sizeD);
  record->mHandlerStore[0].assign(count, &StepCommand);
  record->mHandlerStore[1].assign(count, &CmdUnbound);
  record->mThirdByteStore.assign(count, 0);
  record->mArgCountStore.assign(count, 0);
  record->mArgRecordStore.assign(count, nullptr);
  record->mLineStore.assign(count, 0);

  // Argument records: each command's records follow those of the command
  // before it; all of them must lie inside the argument section, and every
  // expression inside the data section.
  uint64_t argPos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* command = commands + static_cast<size_t>(i) * COMMAND_RECORD_SIZE;
    const uint8_t argCount = command[1];
    if (argPos + uint64_t{argCount} * ARG_REC_SIZE > sizeA) return refuse();
    record->mArgRecordStore[i] = args + argPos;
    for (uint32_t k = 0; k < argCount; ++k) {
      const uint8_t* arg = args + argPos + uint64_t{k} * ARG_REC_SIZE;
      if (IsTargetRecord(command[0], k)) continue;
      const uint64_t length = LoadU32(arg + ARG_REC_LENGTH);
      const uint64_t offset = LoadU32(arg + ARG_REC_OFFSET);
      if (offset + length > sizeD) return refuse();
    }
    argPos += uint64_t{argCount} * ARG_REC_SIZE;
    record->mArgCountStore[i] = argCount;
    record->mThirdByteStore[i] = command[2];
    record->mLineStore[i] = LoadI32(lines + static_cast<size_t>(i) * 4);
    record->mHandlerStore[1][i] = command[0] < COMMAND_SLOTS ? g_CommandHandlers[command[0]] : &CmdUnbound;
    if (record->mHandlerStore[1][i] == nullptr) record->mHandlerStore[1][i] = &CmdUnbound;
  }
  record->mHandlerArrays[0] = record->mHandlerStore[0].data();
  record->mHandlerArrays[1] = record->mHandlerStore[1].data();
  record->mThirdBytes = record->mThirdByteStore.data();
  record->mArgCounts = record->mArgCountStore.data();
  record->mArgRecords = record->mArgRecordStore.data();
  record->mLineNumbers = record->mLineStore.data();

  // Constant labels of jumps and calls are resolved once, here, so that a
  // running jump or call reads its label index from the record.
  InstallExprOpcodes(0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t index = commands[static_cast<size_t>(i) * COMMAND_RECORD_SIZE];
    const uint8_t argCount = record->mArgCountStore[i];
    uint8_t* first = record->mArgRecordStore[i];
    if (index == CMD_JUMP && argCount > 0) {
      int32_t label = FoldLabel(*record, first);
      if (label >= 0 && static_cast<uint32_t>(label) < RESOLVED_LABEL_MARK) {
        StoreU32(first + ARG_REC_LENGTH, static_cast<uint32_t>(label) + RESOLVED_LABEL_MARK);
      }
    } else if (index == CMD_CALL) {
      for (uint32_t k = 0; k < argCount; ++k) {
        uint8_t* arg = first + static_cast<size_t>(k) * ARG_REC_SIZE;
        if (arg[ARG_REC_ID] != 0) continue;
        StoreU16(arg + ARG_REC_VALUE_TYPE, 0);
        int32_t label = FoldLabel(*record, arg);
        // The record has 16 bits for the index; larger ones are looked up
        // when the call runs.
        if (label > 0 && label <= 0xFFFF) StoreU16(arg + ARG_REC_VALUE_TYPE, static_cast<uint16_t>(label));
      }
    }
  }
  InstallExprOpcodes(1);
  return record.release();
}

int32_t LoadScript(int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "ovbin\\ovt%05d.obn", n);
  // An index outside the script list has no file to load.
  if (n < 0 || static_cast<size_t>(n) >= g_Scripts.size()) {
    ReportErrorF(104060, 1, name);
    return 0;
  }
  if (g_Scripts[n]) return 1;
  std::vector<uint8_t> image;
  if (!ReadCompiledFile(name, image)) return 0;
  ScriptRecord* record = BuildScriptRecord(std::move(image), name);
  if (!record) return 0;
  g_Scripts[n] = record;
  DeclareScriptVariables(n);
  return 1;
}

int32_t FindLabel(const char* text, int32_t length) {
  if (!text || length < 0 || g_LabelCount <= 0) return -1;
  const uint32_t hash = NameHash(text, static_cast<size_t>(length));
  const uint32_t bucket = hash >> 24;
  const int32_t start = g_LabelBuckets[bucket];
  if (start < 0 || start >= g_LabelCount) return -1;
  // Labels are stored grouped by the top byte of their hash: the bucket ends
  // at the first label of another top byte, so a missing name costs one
  // bucket rather than the rest of the table.
  for (int32_t i = start; i < g_LabelCount && (g_Labels[i].mHash >> 24) == bucket; ++i) {
    const LabelRecord& label = g_Labels[i];
    if (label.mHash == hash && label.mNameLength == length &&
        std::memcmp(label.mName, text, static_cast<size_t>(length)) == 0) {
      return i;
    }
  }
  return -1;
}

int32_t DeclareScriptVariables(int32_t key) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[LABEL_TEXT_BUFFER]);
  if (!buffer) {
    ReportErrorAtLine(100010, 1);
    return -1;
  }
  // The table was checked whole when it was read: every declaration lies
  // inside it, with a known type and at most 8 dimensions.
  for (const VariableDeclaration& decl : DeclarationsOf(key)) {
    const uint16_t variable = decl.mVariable;
    const uint8_t dimCount = decl.mDimensionCount;
    if (variable >= g_VariableCount || !g_Variables || !g_Variables[variable]) {
      ReportErrorF(900070, 1, static_cast<int>(variable));
      return -1;
    }
    VariableRecord* var = g_Variables[variable];
    var->mDimensionCount = static_cast<int8_t>(dimCount);
    const uint8_t* dims = g_VariableTable.data() + decl.mDimensionsAt;
    for (int k = 0; k < MAX_DIMENSIONS; ++k) {
      var->mDimensions[k] = k < dimCount ? static_cast<int32_t>(LoadU32(dims + k * 4)) : 0;
    }
    const uint8_t* value = g_VariableTable.data() + decl.mValueAt;
    int32_t result = 0;
    if (decl.mType == VAR_TYPE_INT) {
      result = InitIntVariable(variable, LoadI64(value));
    } else if (decl.mType == VAR_TYPE_REAL) {
      result = InitRealVariable(variable, value);
    } else {
      buffer[0] = 0;
      int32_t length = EvalStringInt(buffer.get(), value, decl.mExprLength);
      if (length < 0) length = 0;
      if (length >= LABEL_TEXT_BUFFER) length = LABEL_TEXT_BUFFER - 1;
      result = InitStringVariable(variable, buffer.get(), static_cast<uint32_t>(length));
    }
    if (result != 0) return -1;
  }
  return 0;
}

}  // namespace orv
