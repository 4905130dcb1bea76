#pragma once
#include <cstdint>
#include <vector>

#include "runtime/task.h"

namespace orv {

// Offsets within a 12-byte argument record of a compiled script.
constexpr int ARG_REC_SIZE = 12;
constexpr int ARG_REC_ID = 0;
constexpr int ARG_REC_VALUE_TYPE = 2;   // for a call's label record: uint16 label index at 2
constexpr int ARG_REC_OPERATOR = 3;
constexpr int ARG_REC_LENGTH = 4;       // uint32: expression length or target
constexpr int ARG_REC_OFFSET = 8;       // uint32: offset in the data section
constexpr uint32_t RESOLVED_LABEL_MARK = 0x10000000u;

// One loaded compiled script; scripts are never unloaded.
struct ScriptRecord {
  int32_t mCommandCount = 0;
  CommandHandler* mHandlerArrays[2] = {nullptr, nullptr};
  uint8_t* mThirdBytes = nullptr;
  uint8_t* mArgCounts = nullptr;
  uint8_t** mArgRecords = nullptr;
  const uint8_t* mExprData = nullptr;
  uint32_t mExprDataSize = 0;
  const int32_t* mLineNumbers = nullptr;
  std::vector<uint8_t> mImage;  // the descrambled file image
};

extern std::vector<ScriptRecord*> g_Scripts;  // per script index, null until loaded

struct LabelRecord {
  const char* mName = nullptr;
  uint32_t mHash = 0;
  int32_t mCommandIndex = 0;
  uint16_t mScriptIndex = 0;
  uint8_t mIfDepth = 0;
  uint8_t mLoopDepth = 0;
};
extern LabelRecord* g_Labels;
extern int32_t g_LabelCount;
extern int32_t g_LabelBuckets[256];

extern uint8_t g_ScriptKey[4];

int32_t LoadScript(int32_t n);
int32_t FindLabel(const char* text, int32_t length);
int32_t DeclareScriptVariables(int32_t key);

}  // namespace orv
