#pragma once
#include <cstdint>

#include "runtime/tree.h"

namespace orv {

using CommandHandler = int32_t (*)();
constexpr int MAX_FRAMES = 64;  // per stack; at most 63 open frames
constexpr int TASK_ARG_SLOTS = 17;  // entries 1 to 16 used

struct IfFrame {
  uint8_t mLoopDepth = 0;
  int32_t mStart = 0;  // command index of the opening IF
  int32_t mEnd = 0;    // command index of the block's END IF
};

struct LoopFrame {
  uint8_t mIfDepth = 0;
  int32_t mStart = 0;  // command after the LOOP command
  int32_t mEnd = 0;    // the loop's LOOP END command
  int64_t mCounter = 1;
  int64_t mLimit = -1;  // -1: endless
};

struct CallFrame {
  uint8_t mIfDepth = 0;
  uint8_t mLoopDepth = 0;
  int32_t mReturnCommand = 0;
  uint16_t mReturnScript = 0;
  int32_t mCallLine = 0;
  int64_t mIntArgs[TASK_ARG_SLOTS] = {};
  double mRealArgs[TASK_ARG_SLOTS] = {};
  char* mStringArgs[TASK_ARG_SLOTS] = {};  // heap buffers grown as needed
  uint32_t mStringArgCapacity[TASK_ARG_SLOTS] = {};
  int64_t mIntReturns[TASK_ARG_SLOTS] = {};
  double mRealReturns[TASK_ARG_SLOTS] = {};
  char* mStringReturns[TASK_ARG_SLOTS] = {};
  uint32_t mStringReturnCapacity[TASK_ARG_SLOTS] = {};
  uint8_t mArgCount = 0;
  uint8_t mArgPresent[16] = {};
  uint8_t mReturnCount = 0;
  uint8_t mReturnPresent[16] = {};
};

struct ArgumentRecord;  // script.h

// The execution state of one script task; payload of a task-tree node.
struct TaskContext {
  int64_t mTickStamp = 0;
  uint8_t mSystemFlag = 0;
  uint8_t mTextWait = 0;
  uint32_t mTextRecordA = 0;
  uint32_t mTextRecordB = 0;
  uint8_t mEnableA = 1;
  uint8_t mEnableB = 1;
  int32_t mWaitFrames = 0;
  uint32_t mWaitUntil = 0;
  int32_t mProgramCounter = 0;
  // The current script's tables (always those of g_Scripts[mScriptIndex]).
  CommandHandler* mHandlerArrays[2] = {nullptr, nullptr};
  const uint8_t* mThirdBytes = nullptr;
  const uint8_t* mArgCounts = nullptr;
  uint8_t* const* mArgRecords = nullptr;  // per command: its first 12-byte argument record
  const uint8_t* mExprData = nullptr;
  const int32_t* mLineNumbers = nullptr;
  int32_t mCommandCount = 0;  // bounds mProgramCounter
  uint16_t mScriptIndex = 0;
  int8_t mIfDepth = 0;
  IfFrame* mIfFrames[MAX_FRAMES] = {};
  int8_t mCallDepth = 0;
  CallFrame* mCallFrames[MAX_FRAMES] = {};
  int8_t mLoopDepth = 0;
  LoopFrame* mLoopFrames[MAX_FRAMES] = {};
  int64_t mIntArgs[TASK_ARG_SLOTS] = {};
  double mRealArgs[TASK_ARG_SLOTS] = {};
  char* mStringArgs[TASK_ARG_SLOTS] = {};
};

extern TaskContext* g_CurrentTask;
extern NamedNode* g_CurrentTaskNode;
extern int32_t g_CurrentCommand;
extern int64_t g_TaskTick;
extern uint8_t g_LastHandlerResult;
extern uint8_t g_RunTasksAgain;

int32_t RunTaskTree(NamedNode* node);
TaskContext* CreateTaskContext(NamedNode* node);
// Makes sure frame d of a stack exists (frames are kept for reuse); false
// after reporting 100010.
bool EnsureIfFrame(TaskContext* task, int depth);
bool EnsureLoopFrame(TaskContext* task, int depth);
bool EnsureCallFrame(TaskContext* task, int depth);
// Points the task at script n's tables (loading it first). False when the
// script cannot be had (reported).
bool SwitchTaskScript(TaskContext* task, uint16_t scriptIndex);
int32_t CmdWait();

// The per-pass text progress of the message text, called for every visited
// task before its waits are tested. Set by the message-text module.
extern void (*g_TaskTextProgressHook)(TaskContext* task);

}  // namespace orv
