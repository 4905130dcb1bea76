#pragma once
#include <cstdint>
#include <vector>

namespace orv {

constexpr uint8_t VAR_TYPE_INT = 1;
constexpr uint8_t VAR_TYPE_REAL = 2;
constexpr uint8_t VAR_TYPE_STRING = 3;
constexpr int64_t MAX_VARIABLE_ELEMENTS = 4000000;
constexpr int32_t FIRST_SCRIPT_VARIABLE = 1000;

struct VariableRecord {
  uint8_t mType = 0;
  int8_t mDimensionCount = 0;
  int32_t mDimensions[8] = {};
  int64_t mElementCount = 0;
  int64_t* mInts = nullptr;
  double* mReals = nullptr;
  char** mTexts = nullptr;
  uint16_t* mTextCapacities = nullptr;
  int64_t mTextCount = 0;  // element count the text array was made for
};

extern VariableRecord** g_Variables;
extern int32_t g_VariableCount;

// Creates records 0..count-1 (all untyped); the compiled-data loader calls it.
int32_t CreateVariableTable(int32_t count);

int32_t SetIntElement(int32_t var, int32_t index, int64_t value);
int32_t SetRealElement(int32_t var, int32_t index, double value);
int32_t SetStringElement(int32_t var, int32_t index, const char* text);
int32_t SetStringValue(int32_t var, int32_t index, const char* bytes, uint32_t length);
int64_t GetIntElement(int32_t var, int32_t index);
double GetRealElement(int32_t var, int32_t index);
const char* GetStringElement(int32_t var, int32_t index);

int32_t InitIntVariable(int32_t var, int64_t value);
int32_t InitRealVariable(int32_t var, const uint8_t bytes[8]);
int32_t InitStringVariable(int32_t var, const char* text, uint32_t length);
int32_t ComputeElementCount(int32_t var);

int32_t CmdDeclareReal();
int32_t CmdDeclareInt();
int32_t CmdDeclareString();
int32_t CmdAssign();
void InstallAssignOperators();

}  // namespace orv
