#pragma once
// The argument slots belong to the thread that runs frames (the main thread,
// or the script thread in script-thread mode): one command's arguments at a
// time, no lock.
#include <cstdint>

#include "runtime/script.h"
#include "runtime/task.h"

namespace orv {

constexpr int ARG_SLOT_COUNT = 100;  // slots 1..99; ids 0..99
constexpr int MAX_ARG_RECORDS = 99;

// Argument slots of the command being evaluated; overwritten by every
// evaluation. Slot 0 means absent. All but the text buffers are fields of
// one record in args.cpp, whose member defaults are the start values and the
// reset's.
extern uint8_t (&g_ArgSlotById)[ARG_SLOT_COUNT];
extern uint8_t (&g_ArgId)[ARG_SLOT_COUNT];
extern uint8_t (&g_ArgValueType)[ARG_SLOT_COUNT];
extern uint8_t (&g_ArgOperator)[ARG_SLOT_COUNT];
extern uint32_t (&g_ArgExprLength)[ARG_SLOT_COUNT];
extern uint32_t (&g_ArgExprOffset)[ARG_SLOT_COUNT];
extern int64_t (&g_ArgIntValue)[ARG_SLOT_COUNT];   // number arguments; 0 for the other kinds
extern int32_t (&g_ArgVarIndex)[ARG_SLOT_COUNT];
extern int32_t (&g_ArgElementIndex)[ARG_SLOT_COUNT];
extern uint8_t (&g_ArgIsReference)[ARG_SLOT_COUNT];
// The expression bytes of every argument (what raw arguments are evaluated
// from), or null when the record's offset and length do not lie inside the
// script's expression data (evaluating null with a non-zero length reports
// instead of reading).
extern const uint8_t* (&g_ArgRawData)[ARG_SLOT_COUNT];
extern char* g_ArgStringValue[ARG_SLOT_COUNT];  // 4096-byte buffers, kept
extern uint8_t& g_CurrentArgCount;

// Evaluates the current command's argument records for command index cmd
// (the handler's own index). 0 on success; -1 after a failed check, a
// malformed record (an id the command does not define, a value type without
// an entry) or an expression error that was reported: later records are not
// evaluated and the handler must not act.
int32_t EvalCommandArgs(int cmd);
// The call command's twin: string arguments are always evaluated as text
// with integer arithmetic, since a call's label record keeps part of its
// resolved label index in the value type byte.
int32_t EvalCallArgs(int cmd);
// Reports an argument record command cmd cannot use (900000, with the
// command's name and the record's number or id, end request); -1.
int32_t ReportBadArgRecord(int cmd, uint32_t record);

// The current command's records together with its script's expression data,
// for handlers that read several records.
struct CommandView {
  const uint8_t* mRecords = nullptr;
  uint32_t mCount = 0;
  const uint8_t* mData = nullptr;  // expression data of the task's script
  uint32_t mDataSize = 0;
};
// (Inline: every command that reads its records starts here.)
inline bool CurrentCommandView(CommandView* view) {
  const TaskContext* t = g_CurrentTask;
  if (!t || g_CurrentCommand < 0 || g_CurrentCommand >= t->mCommandCount || !t->mArgCounts || !t->mArgRecords) {
    return false;
  }
  view->mCount = t->mArgCounts[g_CurrentCommand];
  view->mRecords = t->mArgRecords[g_CurrentCommand];
  if (view->mCount != 0 && !view->mRecords) return false;
  // The data size is known only through the script record whose data the
  // task runs.
  view->mData = t->mExprData;
  view->mDataSize = 0;
  if (t->mScriptIndex < g_Scripts.size()) {
    const ScriptRecord* s = g_Scripts[t->mScriptIndex];
    if (s && s->mExprData == t->mExprData) view->mDataSize = s->mExprDataSize;
  }
  return true;
}
// Record r's expression inside the view's data; false when it lies outside.
inline bool ViewExpression(const CommandView& view, uint32_t r, const uint8_t** data, uint32_t* length) {
  if (r >= view.mCount) return false;
  const uint8_t* rec = view.mRecords + 12 * static_cast<size_t>(r);
  const uint32_t len = static_cast<uint32_t>(rec[4]) | (static_cast<uint32_t>(rec[5]) << 8) |
                       (static_cast<uint32_t>(rec[6]) << 16) | (static_cast<uint32_t>(rec[7]) << 24);
  const uint32_t off = static_cast<uint32_t>(rec[8]) | (static_cast<uint32_t>(rec[9]) << 8) |
                       (static_cast<uint32_t>(rec[10]) << 16) | (static_cast<uint32_t>(rec[11]) << 24);
  if (!view.mData || off > view.mDataSize || len > view.mDataSize - off) return false;
  *data = view.mData + off;
  *length = len;
  return true;
}

// Helpers for handlers: is id present, and its values.
inline bool ArgPresent(int id) { return id >= 0 && id < ARG_SLOT_COUNT && g_ArgSlotById[id] != 0; }
inline int64_t ArgInt(int id, int64_t fallback = 0) {
  return ArgPresent(id) ? g_ArgIntValue[g_ArgSlotById[id]] : fallback;
}
inline const char* ArgText(int id) { return ArgPresent(id) ? g_ArgStringValue[g_ArgSlotById[id]] : nullptr; }
// The variable element that argument id named, for commands that store a
// result there or act on the variable; false when the id is absent.
inline bool ArgTarget(int id, int32_t* var, int32_t* element) {
  if (!ArgPresent(id)) return false;
  const uint8_t slot = g_ArgSlotById[id];
  *var = g_ArgVarIndex[slot];
  *element = g_ArgElementIndex[slot];
  return true;
}
// An absent text argument reads as "".
inline const char* ArgString(int id) {
  const char* text = ArgText(id);
  return text != nullptr ? text : "";
}

// The variable element an argument names; mVar is -1 when it is absent.
struct ArgElementRef {
  int32_t mVar = -1;
  int32_t mElement = 0;
};
inline ArgElementRef ArgElement(int id) {
  if (!ArgPresent(id)) return {};
  const uint8_t slot = g_ArgSlotById[id];
  return {g_ArgVarIndex[slot], g_ArgElementIndex[slot]};
}

}  // namespace orv
