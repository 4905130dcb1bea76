// Command arguments: every argument record of the running command is
// evaluated into a numbered slot by the kind that the command definitions
// give its id, then range-checked by the id's check kind.
#include "runtime/args.h"

#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/window_records.h"
#include "common/wrap.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"

namespace orv {

namespace {

struct ArgState {
  uint8_t mSlotById[ARG_SLOT_COUNT] = {};
  uint8_t mId[ARG_SLOT_COUNT] = {};
  uint8_t mValueType[ARG_SLOT_COUNT] = {};
  uint8_t mOperator[ARG_SLOT_COUNT] = {};
  uint32_t mExprLength[ARG_SLOT_COUNT] = {};
  uint32_t mExprOffset[ARG_SLOT_COUNT] = {};
  int64_t mIntValue[ARG_SLOT_COUNT] = {};
  int32_t mVarIndex[ARG_SLOT_COUNT] = {};
  int32_t mElementIndex[ARG_SLOT_COUNT] = {};
  uint8_t mIsReference[ARG_SLOT_COUNT] = {};
  const uint8_t* mRawData[ARG_SLOT_COUNT] = {};
  uint8_t mCurrentCount = 0;
};
ArgState s_args;

}  // namespace

uint8_t (&g_ArgSlotById)[ARG_SLOT_COUNT] = s_args.mSlotById;
uint8_t (&g_ArgId)[ARG_SLOT_COUNT] = s_args.mId;
uint8_t (&g_ArgValueType)[ARG_SLOT_COUNT] = s_args.mValueType;
uint8_t (&g_ArgOperator)[ARG_SLOT_COUNT] = s_args.mOperator;
uint32_t (&g_ArgExprLength)[ARG_SLOT_COUNT] = s_args.mExprLength;
uint32_t (&g_ArgExprOffset)[ARG_SLOT_COUNT] = s_args.mExprOffset;
int64_t (&g_ArgIntValue)[ARG_SLOT_COUNT] = s_args.mIntValue;
int32_t (&g_ArgVarIndex)[ARG_SLOT_COUNT] = s_args.mVarIndex;
int32_t (&g_ArgElementIndex)[ARG_SLOT_COUNT] = s_args.mElementIndex;
uint8_t (&g_ArgIsReference)[ARG_SLOT_COUNT] = s_args.mIsReference;
const uint8_t* (&g_ArgRawData)[ARG_SLOT_COUNT] = s_args.mRawData;
uint8_t& g_CurrentArgCount = s_args.mCurrentCount;
// Grown once per slot and kept for the run, so the reset leaves them.
char* g_ArgStringValue[ARG_SLOT_COUNT];

namespace {

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_OUT_OF_RANGE = 101000;
constexpr uint32_t ERR_BELOW_MINIMUM = 101010;
constexpr uint32_t ERR_NOT_COLOUR = 101020;
constexpr uint32_t ERR_NOT_RGB = 101030;
constexpr uint32_t ERR_TOO_LARGE = 101210;
constexpr uint32_t ERR_NEGATIVE = 101220;
// Argument records that the definitions cannot evaluate: an id the command
// does not define, a value type without an entry, an expression outside the
// script's data, more records than slots.
constexpr uint32_t ERR_BAD_RECORD = 900000;

struct RangeCheck {
  uint32_t mMin;
  uint32_t mMax;
};
// Check kinds 3 to 23, by kind.
constexpr RangeCheck RANGE_CHECKS[24] = {
    {0, 0},   {0, 0},    {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},    {0, 4},
    {0, 8},   {1, 8},    {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},  {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// Low halves are compared unsigned: lo - min must not exceed max - min, so a
// negative value fails and a value above 2^32 is judged by its low half.
inline bool InUnsignedRange(uint32_t lo, uint32_t min, uint32_t max) { return lo - min <= max - min; }

bool PassesCheck(int cmd, uint32_t id, uint8_t check, int64_t v) {
  uint32_t lo = Low32U(v);
  switch (check) {
    case 0:
      return true;
    case 1:
    case 2: {
      int64_t min = check == 1 ? 0 : 1;
      if (v >= min) return true;
      ReportErrorAtLineF(ERR_BELOW_MINIMUM, 1, CommandName(cmd), ArgName(cmd, id), v, min);
      return false;
    }
    case 24:
      if (lo + 1u <= 16777216u) return true;
      ReportErrorAtLineF(ERR_NOT_COLOUR, 1, CommandName(cmd), ArgName(cmd, id), v);
      return false;
    case 25:
      if (lo <= 16777215u) return true;
      ReportErrorAtLineF(ERR_NOT_RGB, 1, CommandName(cmd), ArgName(cmd, id), v);
      return false;
    case 26:
    case 27: {
      // The main window's game size; without a main window record there is
      // no size to test against and every value passes.
      const WindowRecord* main = g_WindowRecords[0];
      int32_t size = main ? (check == 26 ? main->mGameWidth : main->mGameHeight) : 0;
      int32_t max = size - 1;
      if (InUnsignedRange(lo, 0, static_cast<uint32_t>(max))) return true;
      ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, CommandName(cmd), ArgName(cmd, id), v, 0, max);
      return false;
    }
    case 28:
      if (v < 0) {
        ReportErrorAtLineF(ERR_NEGATIVE, 1, CommandName(cmd), ArgName(cmd, id), v);
        return false;
      }
      if (v >= 4) {
        ReportErrorAtLineF(ERR_TOO_LARGE, 1, CommandName(cmd), ArgName(cmd, id), v, 3);
        return false;
      }
      return true;
    default:
      if (check > 28) return true;
      {
        const RangeCheck& rc = RANGE_CHECKS[check];
        if (InUnsignedRange(lo, rc.mMin, rc.mMax)) return true;
        ReportErrorAtLineF(ERR_OUT_OF_RANGE, 1, CommandName(cmd), ArgName(cmd, id), v, rc.mMin, rc.mMax);
        return false;
      }
  }
}

inline bool InData(uint32_t offset, uint32_t length, uint32_t size) {
  return offset <= size && length <= size - offset;
}

int32_t EvalArgs(int cmd, bool call) {
  std::memset(g_ArgSlotById, 0, sizeof g_ArgSlotById);
  g_CurrentArgCount = 0;
  if (cmd < 0 || cmd >= COMMAND_SLOTS) {
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }
  CommandView view;
  if (!CurrentCommandView(&view) || view.mCount > MAX_ARG_RECORDS) return ReportBadArgRecord(cmd, view.mCount);
  const uint8_t* records = view.mRecords;
  const uint32_t count = view.mCount;
  g_CurrentArgCount = static_cast<uint8_t>(count);
  const uint8_t* data = view.mData;
  const uint32_t size = view.mDataSize;
  const uint32_t defined = g_CommandArgCount[cmd];
  const uint8_t* kinds = g_ArgKinds[cmd];
  const uint8_t* checks = g_ArgChecks[cmd];

  for (uint32_t i = 1; i <= count; ++i) {
    const uint8_t* r = records + (i - 1) * 12;
    const uint8_t id = r[0];
    if (id >= ARG_SLOT_COUNT || id >= defined || !kinds || !checks) return ReportBadArgRecord(cmd, id);
    const uint8_t type = r[2];
    const uint32_t length = LoadU32(r + 4);
    const uint32_t offset = LoadU32(r + 8);
    g_ArgId[i] = id;
    g_ArgValueType[i] = type;
    g_ArgOperator[i] = r[3];
    g_ArgExprLength[i] = length;
    g_ArgExprOffset[i] = offset;
    g_ArgSlotById[id] = static_cast<uint8_t>(i);
    g_ArgIntValue[i] = 0;
    const bool inData = InData(offset, length, size);
    // Every kind gets the pointer (null outside the data), so that no slot
    // keeps one from an earlier command: handlers evaluate a raw argument
    // by whatever kind its definitions gave it.
    g_ArgRawData[i] = inData ? data + offset : nullptr;
    switch (kinds[id]) {
      case ARG_KIND_NUMBER: {
        ExprIntEntry entry = ExprToIntFor(type);
        if (!entry || !inData) return ReportBadArgRecord(cmd, id);
        g_ArgIntValue[i] = entry(data + offset, length);
        break;
      }
      case ARG_KIND_STRING: {
        ExprStringEntry entry = call ? &EvalStringInt : ExprToStringFor(type);
        if (!entry || !inData) return ReportBadArgRecord(cmd, id);
        if (!g_ArgStringValue[i]) {
          g_ArgStringValue[i] = static_cast<char*>(std::malloc(EXPR_TEXT_BUFFER));
          if (!g_ArgStringValue[i]) {
            ReportErrorAtLine(ERR_MEMORY, 1);
            return -1;
          }
        }
        entry(g_ArgStringValue[i], data + offset, length);
        break;
      }
      case ARG_KIND_RAW:
        // The length field of a raw record may hold a target instead of a
        // length; only an expression that lies in the data has a pointer.
        g_ArgVarIndex[i] = 0;
        g_ArgElementIndex[i] = 0;
        g_ArgIsReference[i] = 0;
        continue;  // nothing evaluated, nothing to check
      default:
        g_ArgVarIndex[i] = 0;
        g_ArgElementIndex[i] = 0;
        g_ArgIsReference[i] = 0;
        continue;
    }
    g_ArgVarIndex[i] = g_ExprRefVar;
    g_ArgElementIndex[i] = Low32(g_ExprRefElement);
    g_ArgIsReference[i] = g_ExprIsReference;
    // A reported expression error has asked for the end: the handler must
    // not act on what the evaluation left.
    if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
    // Checks belong to number arguments; a text argument has no number to test.
    if (kinds[id] == ARG_KIND_NUMBER && !PassesCheck(cmd, id, checks[id], g_ArgIntValue[i])) return -1;
  }
  return 0;
}

void ResetArgs() { s_args = {}; }
EngineResetRegistrar s_reset(&ResetArgs);

}  // namespace


int32_t EvalCommandArgs(int cmd) { return EvalArgs(cmd, false); }
int32_t EvalCallArgs(int cmd) { return EvalArgs(cmd, true); }

int32_t ReportBadArgRecord(int cmd, uint32_t record) {
  ReportErrorAtLineF(ERR_BAD_RECORD, 1, CommandName(cmd), record);
  return -1;
}

}  // namespace orv
