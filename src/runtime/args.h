#pragma once
#include <cstdint>

namespace orv {

constexpr int ARG_SLOT_COUNT = 100;  // slots 1..99; ids 0..99

// Argument slots of the command being evaluated; overwritten by every
// evaluation. Slot 0 means absent.
extern uint8_t g_ArgSlotById[ARG_SLOT_COUNT];
extern uint8_t g_ArgId[ARG_SLOT_COUNT];
extern uint8_t g_ArgValueType[ARG_SLOT_COUNT];
extern uint8_t g_ArgOperator[ARG_SLOT_COUNT];
extern uint32_t g_ArgExprLength[ARG_SLOT_COUNT];
extern uint32_t g_ArgExprOffset[ARG_SLOT_COUNT];
extern int64_t g_ArgIntValue[ARG_SLOT_COUNT];
extern int32_t g_ArgVarIndex[ARG_SLOT_COUNT];
extern int32_t g_ArgElementIndex[ARG_SLOT_COUNT];
extern uint8_t g_ArgIsReference[ARG_SLOT_COUNT];
extern const uint8_t* g_ArgRawData[ARG_SLOT_COUNT];
extern char* g_ArgStringValue[ARG_SLOT_COUNT];  // 4096-byte buffers, kept
extern uint8_t g_CurrentArgCount;

// Evaluates the current command's argument records for command index cmd.
// 0 on success, -1 after a reported error.
int32_t EvalCommandArgs(int cmd);
int32_t EvalCallArgs(int cmd);

// Helpers for handlers: is id present, and its values.
inline bool ArgPresent(int id) { return id >= 0 && id < ARG_SLOT_COUNT && g_ArgSlotById[id] != 0; }
inline int64_t ArgInt(int id, int64_t fallback = 0) {
  return ArgPresent(id) ? g_ArgIntValue[g_ArgSlotById[id]] : fallback;
}
inline const char* ArgText(int id) { return ArgPresent(id) ? g_ArgStringValue[g_ArgSlotById[id]] : nullptr; }

}  // namespace orv
