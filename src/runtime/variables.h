#pragma once
// Variables belong to the thread that runs frames; no lock.
#include <array>
#include <cstdint>

namespace orv {

constexpr uint8_t VAR_TYPE_INT = 1;
constexpr uint8_t VAR_TYPE_REAL = 2;
constexpr uint8_t VAR_TYPE_STRING = 3;
constexpr int64_t MAX_VARIABLE_ELEMENTS = 4000000;
constexpr int32_t FIRST_SCRIPT_VARIABLE = 1000;
constexpr int MAX_VARIABLE_DIMENSIONS = 8;

// One numbered variable. The arrays of each type are kept apart, each with
// the element count it was made for, so that a re-declaration that fails
// half-way never leaves an element count larger than the array behind it.
struct VariableRecord {
  uint8_t mType = 0;
  int8_t mDimensionCount = 0;
  int32_t mDimensions[MAX_VARIABLE_DIMENSIONS] = {};
  int64_t mElementCount = 0;
  int64_t* mInts = nullptr;
  double* mReals = nullptr;
  char** mTexts = nullptr;             // per element a heap buffer ending in a zero byte (null: empty)
  uint32_t* mTextCapacities = nullptr;  // 32-bit: element texts may exceed 65,534 bytes
  int64_t mIntCount = 0;   // elements in mInts
  int64_t mRealCount = 0;  // elements in mReals
  int64_t mTextCount = 0;  // elements in mTexts and mTextCapacities
};

extern VariableRecord** g_Variables;
extern int32_t g_VariableCount;

// Creates records 0..count-1 (all untyped), replacing any earlier table; the
// compiled-data loader calls it. 0, or -1 after reporting 100010.
int32_t CreateVariableTable(int32_t count);

// The record of variable n, or null when n has none.
inline VariableRecord* FindVariable(int32_t n) {
  return (n >= 0 && n < g_VariableCount) ? g_Variables[n] : nullptr;
}
// Element index e is usable for the record's own type.
inline bool VariableElementInRange(const VariableRecord* r, int64_t e) {
  if (!r || e < 0 || e >= r->mElementCount) return false;
  switch (r->mType) {
    case VAR_TYPE_INT: return e < r->mIntCount;
    case VAR_TYPE_REAL: return e < r->mRealCount;
    case VAR_TYPE_STRING: return e < r->mTextCount;
    default: return false;
  }
}

int32_t SetIntElement(int32_t var, int32_t index, int64_t value);
int32_t SetRealElement(int32_t var, int32_t index, double value);
int32_t SetStringElement(int32_t var, int32_t index, const char* text);
int32_t SetStringValue(int32_t var, int32_t index, const char* bytes, uint32_t length);
int64_t GetIntElement(int32_t var, int32_t index);
double GetRealElement(int32_t var, int32_t index);
const char* GetStringElement(int32_t var, int32_t index);

// Stores the empty value of the variable's own type into one element: 0, 0.0
// or the empty text (what an information command stores for something that
// does not exist). Nothing for a number without a record.
void SetElementEmpty(int32_t var, int32_t index);

int32_t InitIntVariable(int32_t var, int64_t value);
int32_t InitRealVariable(int32_t var, const uint8_t bytes[8]);
int32_t InitStringVariable(int32_t var, const char* text, uint32_t length);
int32_t ComputeElementCount(int32_t var);

// Element operators: slots 0-8 take mInt, slots 9-17 take mReal (slot 9 +
// operator byte). An index outside the element array does nothing.
union AssignValue {
  int64_t mInt;
  double mReal;
};
using AssignOperator = void (*)(int32_t var, int64_t index, AssignValue value);
constexpr int ASSIGN_OPERATOR_SLOTS = 18;
constexpr int ASSIGN_REAL_BASE = 9;
using AssignOperatorTable = std::array<AssignOperator, ASSIGN_OPERATOR_SLOTS>;
extern const AssignOperatorTable g_AssignOperators;

int32_t CmdDeclareReal();
int32_t CmdDeclareInt();
int32_t CmdDeclareString();
int32_t CmdAssign();
// Binds commands 26, 42, 81 and 45 in the command table (engine set-up).
void BindVariableCommands();

}  // namespace orv
