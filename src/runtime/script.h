#pragma once
// Script state belongs to the thread that runs frames; no lock.
#include <cstdint>
#include <span>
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
constexpr uint32_t RESOLVED_LABEL_MASK = 0xF0000000u;  // any of these bits: a resolved jump

// Layout of a compiled script file "ovbin\ovt%05d.obn".
constexpr int SCRIPT_HEADER_SIZE = 32;
constexpr int COMMAND_RECORD_SIZE = 4;
// Label texts are evaluated into buffers of the evaluator's text size.
constexpr int LABEL_TEXT_BUFFER = 4096;

// One loaded compiled script; scripts are never unloaded. The pointers point
// into the record's own storage (the descrambled file image and the tables
// built from it), which lives until the process ends.
struct ScriptRecord {
  int32_t mCommandCount = 0;
  CommandHandler* mHandlerArrays[2] = {nullptr, nullptr};
  uint8_t* mThirdBytes = nullptr;
  uint8_t* mArgCounts = nullptr;
  uint8_t** mArgRecords = nullptr;
  const uint8_t* mExprData = nullptr;
  uint32_t mExprDataSize = 0;
  const int32_t* mLineNumbers = nullptr;  // aligned copy of the line section
  std::vector<uint8_t> mImage;  // the descrambled file image
  std::vector<CommandHandler> mHandlerStore[2];
  std::vector<uint8_t> mThirdByteStore;
  std::vector<uint8_t> mArgCountStore;
  std::vector<uint8_t*> mArgRecordStore;
  std::vector<int32_t> mLineStore;
};

extern std::vector<ScriptRecord*> g_Scripts;  // per script index, null until loaded

struct LabelRecord {
  const char* mName = nullptr;  // zero-ended
  uint32_t mHash = 0;
  int32_t mCommandIndex = 0;
  uint16_t mScriptIndex = 0;
  uint8_t mIfDepth = 0;
  uint8_t mLoopDepth = 0;
  uint8_t mNameLength = 0;
};
// The labels and the key are fields of one record in script.cpp, whose
// member defaults are the start values and the reset's.
extern LabelRecord*& g_Labels;
extern int32_t& g_LabelCount;
extern int32_t (&g_LabelBuckets)[256];

// XOR key of the compiled script sections; CreateObjectTrees fills it from
// SCRIPT_KEY_SOURCE (runtime/script_key.h), most significant byte first.
extern uint8_t (&g_ScriptKey)[4];

// 1 when script n is loaded (now or before); 0 when it cannot be (not found,
// unreadable or malformed: reported, with the end request set).
int32_t LoadScript(int32_t n);
// The label index of text (length bytes, a zero byte after them) or -1.
int32_t FindLabel(const char* text, int32_t length);
int32_t DeclareScriptVariables(int32_t key);

// LoadScript's body for an image already read (the file bytes, scrambled).
// name is the file name for reports. Returns the new record or null after a
// report; the record is not registered in g_Scripts.
ScriptRecord* BuildScriptRecord(std::vector<uint8_t> image, const char* name);

// Replaces the label table (the label loader's output): record i's name is
// the zero-ended text at nameOffsets[i] in names; bucket 0 is forced to 0.
void InstallLabels(std::vector<LabelRecord> labels, const std::vector<uint32_t>& nameOffsets, std::vector<char> names,
                   const int32_t buckets[256]);

}  // namespace orv
